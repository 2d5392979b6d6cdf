// The command line: option table, pass-through arguments, effective settings.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"

namespace orlamo {

// Thrown by parse_cli after it printed the help (status 0) or a command-line
// error (status 2); the process entry ends the process with `status`. Not an
// error kind: no handler of the main flow intercepts it.
struct CliExit {
  int status;
};

struct CliResult {
  LauncherConfig config;
  std::vector<std::string> passthrough_args;
};

// Parses `argv` (without the program path) against the option table. The help
// goes to `out`, errors to `err`; `prog` is the program name in the usage.
// Throws CliExit for a help request or a malformed command line.
CliResult parse_cli(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err,
                    std::string_view prog);

// The same with standard output and error and the running program's name.
CliResult parse_cli(const std::vector<std::string>& argv);

}  // namespace orlamo
