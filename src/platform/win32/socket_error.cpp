#include "platform/socket_error.h"

#include "platform/win32/windows_error.h"

namespace orlamo::platform {

// Winsock codes are not errno values; the C runtime's ECONNREFUSED is another
// number. The code itself goes into both fields, as Windows programs report it.
OSError socket_error(long code, std::source_location where) {
  return windows_error(static_cast<unsigned long>(code), {}, where);
}

}  // namespace orlamo::platform
