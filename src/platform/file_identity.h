// What tells one state of a file from another without reading it: where it
// lives, which file it is, its size and its times.
#pragma once

#include <cstdint>
#include <filesystem>

namespace orlamo::platform {

// Equal identities mean, short of a deliberate forgery by the system's owner,
// the same content: writing the file moves its change time, replacing it
// gives another file ID.
struct FileIdentity {
  std::uint64_t volume = 0;        // device (POSIX) or volume serial number (Windows)
  std::uint64_t file_id_high = 0;  // 0 on POSIX; the upper half of a 128-bit file ID
  std::uint64_t file_id_low = 0;   // inode (POSIX) or the file ID's lower half
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // last write, nanoseconds since the Unix epoch
  std::int64_t changed_ns = 0;   // last change of content or metadata (ctime; ChangeTime)

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file at `path` (links followed). Throws OSError.
FileIdentity file_identity(const std::filesystem::path& path);

}  // namespace orlamo::platform
