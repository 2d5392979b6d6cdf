// Advisory holds on temporary files and folders, so that the leftover sweep of
// another launcher running at the same moment leaves them alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace orlamo::platform {

// An exclusive hold on the file or folder that a path named when the hold was
// taken; released when the object goes away. The holder itself may still
// write, rename or delete the path. Holds are advisory: they bind only code
// that asks for them.
class PathLock {
 public:
  // Waits until this process holds `path`. nullopt when nothing is there, or
  // when the path no longer names the same file or folder once the wait is
  // over (a sweep removed it meanwhile): the creator then makes a new one.
  // Throws OSError when the path cannot be opened for another reason.
  static std::optional<PathLock> acquire(const std::filesystem::path& path);
  // Takes the hold only when nobody holds `path` now; nullopt when another
  // holder has it, nothing is there, it is no regular file or folder (a link
  // is never followed), or it cannot be opened.
  static std::optional<PathLock> try_acquire(const std::filesystem::path& path) noexcept;

  PathLock(PathLock&& other) noexcept;
  PathLock& operator=(PathLock&& other) noexcept;
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;
  ~PathLock();

 private:
  explicit PathLock(std::intptr_t handle) noexcept : handle_(handle) {}
  void release() noexcept;

  std::intptr_t handle_ = -1;  // the open file's descriptor or handle; -1: none
};

}  // namespace orlamo::platform
