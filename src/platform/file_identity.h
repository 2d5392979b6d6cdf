// What tells one state of a file from another without reading it: where it
// lives, which file it is, its size and its times.
#pragma once

#include <cstdint>
#include <filesystem>

namespace orlamo::platform {

// On a file system that tracks every write, equal identities mean, short of a
// deliberate forgery by the system's owner, the same content: writing the file
// moves its change time, replacing it gives another file ID. Elsewhere (FAT,
// exFAT, FUSE, network shares) a write or a time set back may keep them all.
struct FileIdentity {
  std::uint64_t volume = 0;        // device (POSIX) or volume serial number (Windows)
  std::uint64_t file_id_high = 0;  // 0 on POSIX; the upper half of a 128-bit file ID
  std::uint64_t file_id_low = 0;   // inode (POSIX) or the file ID's lower half
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // last write, nanoseconds since the Unix epoch
  std::int64_t changed_ns = 0;   // last change of content or metadata (ctime; ChangeTime)
  // The file's file system keeps a change time of its own that every write
  // moves and that touch or cp -p cannot set back (ext2/3/4, XFS, Btrfs,
  // tmpfs; NTFS, ReFS).
  bool tracks_every_write = false;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file at `path` (links followed), every field taken from
// one open handle of it. Throws OSError.
FileIdentity file_identity(const std::filesystem::path& path);

}  // namespace orlamo::platform
