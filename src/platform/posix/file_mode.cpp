#include "platform/file_mode.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/errors.h"

namespace orlamo::platform {

void copy_executable_mode(const std::filesystem::path& file, const std::filesystem::path& like) {
  // Only the permission bits travel: set-id bits of an old file are not inherited.
  mode_t mode = 0755;
  struct stat info {};
  if (::stat(like.c_str(), &info) == 0) mode = info.st_mode & 0777;
  if (::chmod(file.c_str(), mode) != 0) throw OSError::from_errno(errno, file.string());
}

}  // namespace orlamo::platform
