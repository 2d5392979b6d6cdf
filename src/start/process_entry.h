// What every process entry does once it has the command line as UTF-8.
#pragma once

#include <string>
#include <vector>

namespace orlamo {

// Replaces the first of `args` with the launcher's full path, runs the
// start-up set-up and the main flow, and returns the exit status: the main
// flow's, a command-line exit's, or 1 after an error's trace on standard
// error. Never throws.
int run_process(std::vector<std::string> args) noexcept;

}  // namespace orlamo
