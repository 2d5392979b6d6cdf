// Windows command lines: how an argument vector becomes the one text that the
// Microsoft C runtime splits back into the same arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orlamo::platform {

// One argument in its command-line form: quoted when empty or holding a space
// or tab; a double quote becomes \" with the backslashes before it doubled;
// backslashes before the closing quote doubled; other backslashes single.
std::string quote_windows_argument(std::string_view argument);

// The arguments in their quoted form, separated by one space. Pure; never fails.
std::string join_windows_command_line(const std::vector<std::string>& arguments);

}  // namespace orlamo::platform
