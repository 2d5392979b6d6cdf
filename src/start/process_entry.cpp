#include "start/process_entry.h"

#include <cstdio>
#include <exception>

#include "config/cli.h"
#include "config/crypto_setup.h"
#include "config/process_args.h"
#include "config/settings.h"
#include "platform/errors.h"
#include "platform/this_process.h"
#include "platform/utf8_path.h"
#include "start/main_flow.h"

namespace orlamo {

int run_process(std::vector<std::string> args) noexcept {
  // A standard output without a reader (the console log copy, the "file
  // logging unavailable" line) must cost a log entry, not the run.
  platform::ignore_broken_pipe_signal();
  // Most runs never go online: the crypto configuration is read when TLS needs it.
  init_crypto_library();
  try {
    const std::string self = platform::path_to_utf8(platform::current_executable_path());
    if (args.empty()) {
      args.push_back(self);
    } else {
      args.front() = self;
    }
  } catch (const std::exception&) {
    // Keep the name as started; the main flow resolves it again.
  }
  try {
    set_process_argv(args);
    try {
      init_startup_settings();
    } catch (const Error& error) {
      std::fprintf(stderr, "%s\n", format_error_trace(error).c_str());
      return 1;
    }
    return main();
  } catch (const CliExit& exit) {
    return exit.status;
  } catch (const Error& error) {
    std::fprintf(stderr, "%s\n", format_error_trace(error).c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", kind_name_of(error).c_str(), error.what());
  } catch (...) {
    std::fputs("unknown error\n", stderr);
  }
  return 1;
}

}  // namespace orlamo
