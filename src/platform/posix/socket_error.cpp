/*
 * Wraps a socket call's errno value in an OSError without a path.
 */
#include "platform/socket_error.h"

namespace orlamo::platform {

OSError socket_error(long code, std::source_location where) {
  return OSError::from_errno(static_cast<int>(code), {}, where);
}

}  // namespace orlamo::platform
