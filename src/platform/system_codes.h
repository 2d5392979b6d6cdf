// Error codes of std::system_category() (errno values on POSIX, Windows
// error codes on Windows) in the launcher's UTF-8 texts. The C++ library's
// own message() for them is in the system's one-byte code page on Windows.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace orlamo::platform {

// The system's text for `code`, in UTF-8.
std::string system_code_text(int code);

// OSError for `code`: "[Errno N] text" on POSIX; "[WinError N] text" on
// Windows, carrying the code as winerror and its errno; then ": 'detail'"
// when `detail` is given.
OSError system_code_error(int code, std::string_view detail = {},
                          std::source_location where = std::source_location::current());

}  // namespace orlamo::platform
