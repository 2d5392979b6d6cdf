/*
 * Takes an exclusive flock on an existing path and returns it as a PathLock holding the open
 * descriptor. Both ways in open the path, lock it, then check that the path still names the locked
 * inode, because an earlier holder may have removed or replaced it in the meantime. acquire()
 * waits for the lock and throws on errors other than a missing path, while try_acquire() never
 * waits for a holder and turns each failure into nullopt.
 */
#include "platform/path_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"

namespace orlamo::platform {

namespace {

// O_NONBLOCK keeps a FIFO under a matching name from stalling the open.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// Whether `path` still names the file open as `descriptor`.
bool still_named_by(int descriptor, const std::filesystem::path& path) noexcept {
  struct stat open_info {
  }, named_info{};
  if (::fstat(descriptor, &open_info) != 0 || ::lstat(path.c_str(), &named_info) != 0) {
    return false;
  }
  // Inode numbers are unique only within one device, so both must agree.
  return open_info.st_dev == named_info.st_dev && open_info.st_ino == named_info.st_ino;
}

bool is_file_or_folder(int descriptor) noexcept {
  struct stat info {};
  return ::fstat(descriptor, &info) == 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode));
}

int flock_retrying(int descriptor, int operation) noexcept {
  int result = 0;
  do {
    result = ::flock(descriptor, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

std::optional<PathLock> PathLock::acquire(const std::filesystem::path& path) {
  const int descriptor = ::open(path.c_str(), kOpenFlags);
  if (descriptor < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw OSError::from_errno(errno, path.string());
  }
  PathLock lock(descriptor);
  if (flock_retrying(descriptor, LOCK_EX) != 0) throw OSError::from_errno(errno, path.string());
  // Here nullopt means the lock was won on a file that no longer stands at the path.
  if (!still_named_by(descriptor, path)) return std::nullopt;
  return lock;
}

std::optional<PathLock> PathLock::try_acquire(const std::filesystem::path& path) noexcept {
  const int descriptor = ::open(path.c_str(), kOpenFlags);
  if (descriptor < 0) return std::nullopt;
  PathLock lock(descriptor);
  if (!is_file_or_folder(descriptor) || flock_retrying(descriptor, LOCK_EX | LOCK_NB) != 0 ||
      !still_named_by(descriptor, path)) {
    return std::nullopt;
  }
  return lock;
}

void PathLock::release() noexcept {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  // Makes a second release do nothing.
  handle_ = -1;
}

}  // namespace orlamo::platform
