/*
 * Turns errno codes into message text or an OSError, passing on the caller's detail and source
 * location.
 */
#include "platform/system_codes.h"

#include <cstring>

namespace orlamo::platform {

std::string system_code_text(int code) { return std::strerror(code); }

OSError system_code_error(int code, std::string_view detail, std::source_location where) {
  return OSError::from_errno(code, detail, where);
}

}  // namespace orlamo::platform
