// Usage and help texts of the command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/cli_options.h"

namespace orlamo {

// The width that usage and help are wrapped to: the COLUMNS variable (when it
// is a positive number) or 80, minus 2.
int help_width();

// "usage: PROG [-h] [--server-base-url SERVER_BASE_URL] ...", wrapped to
// `width` with continuation lines under the first option; ends with "\n".
std::string usage_text(const std::vector<CliOption>& table, std::string_view prog, int width);

// The usage, the description, and the "options:" list of the shown options.
std::string help_text(const std::vector<CliOption>& table, std::string_view prog, int width);

}  // namespace orlamo
