// UTF-8 and UTF-16 text for the Windows calls of the test support.
#pragma once

#include <string>
#include <string_view>

namespace orlamo::test {

std::wstring to_wide(std::string_view text);
std::string from_wide(std::wstring_view text);

}  // namespace orlamo::test
