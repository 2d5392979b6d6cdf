// What every platform's hold shares: ownership moves, release() per platform.
#include "platform/path_lock.h"

namespace orlamo::platform {

PathLock::PathLock(PathLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

PathLock& PathLock::operator=(PathLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

PathLock::~PathLock() { release(); }

}  // namespace orlamo::platform
