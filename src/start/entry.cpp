// Process entry: start-up settings, then the main flow; its result is the exit status.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "config/cli.h"
#include "config/crypto_setup.h"
#include "config/process_args.h"
#include "config/settings.h"
#include "platform/errors.h"
#include "platform/this_process.h"
#include "start/main_flow.h"

int main(int argc, char** argv) {
  // A standard output without a reader (the console log copy, the "file
  // logging unavailable" line) must cost a log entry, not the run.
  orlamo::platform::ignore_broken_pipe_signal();
  // Most runs only hash: the crypto configuration is read when TLS needs it.
  orlamo::init_crypto_for_digests();
  std::vector<std::string> args(argv, argv + argc);
  try {
    args.at(0) = orlamo::platform::current_executable_path().string();
  } catch (const std::exception&) {
    // Keep the name as started; the main flow resolves it again.
  }
  orlamo::set_process_argv(args);
  try {
    orlamo::init_startup_settings();
  } catch (const orlamo::Error& error) {
    std::fprintf(stderr, "%s\n", orlamo::format_error_trace(error).c_str());
    return 1;
  }
  try {
    return orlamo::main();
  } catch (const orlamo::CliExit& exit) {
    return exit.status;
  } catch (const orlamo::Error& error) {
    std::fprintf(stderr, "%s\n", orlamo::format_error_trace(error).c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", orlamo::kind_name_of(error).c_str(), error.what());
  } catch (...) {
    std::fputs("unknown error\n", stderr);
  }
  return 1;
}
