// Windows error codes as the launcher's OSError.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace orlamo::platform {

// The system's text for `code`, without the trailing period and line break;
// "Unknown error N" when the system has none.
std::string windows_error_text(unsigned long code);

// The errno value that stands for `code` (a Winsock code itself; EINVAL for
// codes without one).
int errno_for_windows_error(unsigned long code) noexcept;

// OSError "[WinError N] <text>" or "[WinError N] <text>: 'detail'", carrying
// `code` as winerror and its errno.
OSError windows_error(unsigned long code, std::string_view detail = {},
                      std::source_location where = std::source_location::current());

// The same for the calling thread's last error.
OSError last_windows_error(std::string_view detail = {},
                           std::source_location where = std::source_location::current());

}  // namespace orlamo::platform
