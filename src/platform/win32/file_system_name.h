// What a volume's file system name (GetVolumeInformationByHandleW) tells
// about the identities of the files on it.
#pragma once

#include <string_view>

namespace orlamo::platform {

// True for the file systems that move a file's ChangeTime on every write and
// give a replacement another file ID ("NTFS", "ReFS"); false for FAT, exFAT
// and every name not known here.
bool file_system_tracks_every_write(std::wstring_view name) noexcept;

}  // namespace orlamo::platform
