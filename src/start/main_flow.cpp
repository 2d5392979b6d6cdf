// The main flow: settings, update step, launch, exit status.
#include "start/main_flow.h"

#include "launcher/cli.h"
#include "launcher/process_args.h"

namespace orlamo {

int main(std::optional<std::vector<std::string>> argv) {
  std::vector<std::string> args;
  if (argv) {
    args = *argv;
  } else if (!process_argv().empty()) {
    args.assign(process_argv().begin() + 1, process_argv().end());
  }
  CliResult cli = parse_cli(args);
  (void)cli;
  return 0;
}

}  // namespace orlamo
