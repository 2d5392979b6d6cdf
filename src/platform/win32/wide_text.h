// UTF-8 inside the launcher, UTF-16 at every Windows call.
#pragma once

#include <string>
#include <string_view>

namespace orlamo::platform {

// UTF-16 of UTF-8 `text`; invalid sequences become U+FFFD. Throws
// std::bad_alloc only.
std::wstring to_wide(std::string_view text);

// UTF-8 of UTF-16 `text`; unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view text);

}  // namespace orlamo::platform
