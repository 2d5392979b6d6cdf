// Socket failures in the system's own numbering.
#pragma once

#include <source_location>

#include "platform/errors.h"

namespace orlamo::platform {

// The OSError for a failed socket operation whose system error number is
// `code`: "[Errno 111] Connection refused" with errno on POSIX; on Windows the
// Winsock code as winerror and errno, "[WinError 10061] <system text>".
OSError socket_error(long code, std::source_location where = std::source_location::current());

}  // namespace orlamo::platform
