#include "platform/file_identity.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/errors.h"

namespace orlamo::platform {

namespace {

std::int64_t nanoseconds(const timespec& time) {
  // The cast comes first so that the product is formed in 64 bits even where time_t is narrower; 2
  // s and 5 ns give 2000000005.
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// File systems known to keep a change time apart from the modification time
// and to move it on every write. Anything else, FUSE among them (it reports
// whatever its program says), counts as not tracking: that costs only a
// re-hash.
bool tracks_every_write(__fsword_t type) noexcept {
  switch (static_cast<std::uint32_t>(type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 share it
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

FileIdentity file_identity(const std::filesystem::path& path) {
  // O_PATH opens nothing but the name: no read access needed, no device or
  // FIFO woken.
  const int descriptor = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (descriptor < 0) throw OSError::from_errno(errno, path.string());
  struct stat info {};
  struct statfs file_system {};
  const bool stated = ::fstat(descriptor, &info) == 0;
  const int stat_error = errno;
  const bool typed = stated && ::fstatfs(descriptor, &file_system) == 0;
  ::close(descriptor);
  if (!stated) throw OSError::from_errno(stat_error, path.string());
  return FileIdentity{.volume = static_cast<std::uint64_t>(info.st_dev),
                      .file_id_high = 0,
                      .file_id_low = static_cast<std::uint64_t>(info.st_ino),
                      .size = static_cast<std::uint64_t>(info.st_size),
                      .modified_ns = nanoseconds(info.st_mtim),
                      .changed_ns = nanoseconds(info.st_ctim),
                      .tracks_every_write = typed && tracks_every_write(file_system.f_type)};
}

}  // namespace orlamo::platform
