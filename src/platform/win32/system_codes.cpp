#include "platform/system_codes.h"

#include "platform/win32/windows_error.h"

namespace orlamo::platform {

std::string system_code_text(int code) {
  return windows_error_text(static_cast<unsigned long>(code));
}

OSError system_code_error(int code, std::string_view detail, std::source_location where) {
  return windows_error(static_cast<unsigned long>(code), detail, where);
}

}  // namespace orlamo::platform
