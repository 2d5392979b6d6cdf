/*
 * Fills a FileIdentity from a single stat call and throws OSError with the path when that call
 * fails.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/errors.h"

namespace orlamo::platform {

namespace {

std::int64_t nanoseconds(const timespec& time) {
  // The cast comes first so that the product is formed in 64 bits even where time_t is narrower; 2
  // s and 5 ns give 2000000005.
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

FileIdentity file_identity(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw OSError::from_errno(errno, path.string());
  return FileIdentity{.volume = static_cast<std::uint64_t>(info.st_dev),
                      .file_id_high = 0,
                      .file_id_low = static_cast<std::uint64_t>(info.st_ino),
                      .size = static_cast<std::uint64_t>(info.st_size),
                      .modified_ns = nanoseconds(info.st_mtim),
                      .changed_ns = nanoseconds(info.st_ctim)};
}

}  // namespace orlamo::platform
