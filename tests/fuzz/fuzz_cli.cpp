// The command line: any argument list (the input split at zero bytes) ends in
// help (status 0), an error (status 2) or a settings record whose clamped
// values hold, with logging only behind the unlock flag and a pass-through
// list taken from the arguments in their order.
#include <sstream>
#include <string>
#include <vector>

#include "config/cli.h"
#include "fuzz_support.h"

namespace {

using orlamo::fuzz::check;

// Whether `part` can be picked out of `whole` in order.
bool is_subsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  std::size_t next = 0;
  for (const std::string& item : whole) {
    if (next < part.size() && part[next] == item) ++next;
  }
  return next == part.size();
}

bool contains(const std::vector<std::string>& items, const std::string& wanted) {
  for (const std::string& item : items) {
    if (item == wanted) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orlamo::fuzz::init_settings_or_die();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> argv;
  if (size > 0) argv = orlamo::fuzz::split(orlamo::fuzz::as_text(data, size), '\0');
  std::ostringstream out;
  std::ostringstream err;
  try {
    const orlamo::CliResult result = orlamo::parse_cli(argv, out, err, "start");
    const orlamo::LauncherConfig& c = result.config;
    check(out.str().empty() && err.str().empty(), "a parsed command line prints nothing");
    check(c.timeout_sec >= 3, "the time-out is at least 3 s");
    check(c.max_download_bytes >= 33554432, "the download limit is at least 32 MiB");
    check(c.wait_app_ready_sec >= 1, "the window wait is at least 1 s");
    check(c.redownload_retries >= 0, "the retries are never negative");
    check(!c.log_console || c.enable_logs, "the console copy needs logging");
    check(!c.enable_logs || contains(argv, orlamo::startup_settings().HIDDEN_DIAG_UNLOCK_FLAG),
          "logging needs the unlock flag written in full");
    check(is_subsequence(result.passthrough_args, argv),
          "the pass-through list is the arguments in their order");
  } catch (const orlamo::CliExit& exit) {
    check(exit.status == 0 || exit.status == 2, "help ends with 0, errors with 2");
    if (exit.status == 0) check(out.str().starts_with("usage: start"), "help starts with usage");
    if (exit.status == 2) {
      check(out.str().empty() && err.str().find("start: error: ") != std::string::npos,
            "an error names itself on standard error");
    }
  }
  return 0;
}
