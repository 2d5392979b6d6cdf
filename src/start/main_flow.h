// The main flow: one call is one run, from the settings to the exit status.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orlamo {

// Runs the launcher once and returns the exit status (0 to 6). `argv` replaces
// the process's own arguments after the first when given; the application
// folder and `argv_count` always come from the process's own list. Throws
// CliExit for a help request or a malformed command line; any other escaping
// exception means exit status 1.
int main(std::optional<std::vector<std::string>> argv = std::nullopt);

}  // namespace orlamo
