// The test application: a small X11 program that stands in for the launched
// application in tests.
//
// On start it writes a JSON report to the file named by ORLAMO_TEST_APP_REPORT
// (through a temporary file and a rename, so a report that exists is whole):
//   {"pid": n, "argv": [...], "cwd": "...", "env": {"TRESKAPP_...": "...", ...},
//    "token_file_exists": bool, "token_file_hex": "...", "open_fds": [0, 1, ...],
//    "ignored_signals": [n, ...], "blocked_signals": [n, ...]}
// "env" holds every TRESKAPP_ variable; "token_file_hex" is the content of the
// file named by TRESKAPP_START_TOKEN_FILE as read at start ("" when absent);
// "open_fds" the descriptors open at start (one of them is the listing's own);
// "ignored_signals" and "blocked_signals" the signals it found ignored or
// blocked at start.
// Then it acts by ORLAMO_TEST_APP_MODE:
//   "exit" (the default) exit 0 at once; "exit:N" exit with status N;
//   "window[:delay_ms]"  after the delay, map a visible top-level window;
//   "hidden"             create a window that is never mapped;
//   "transient"          map only a window owned (WM_TRANSIENT_FOR) by an
//                        unmapped window;
//   "sleep"              no window.
// Every mode but the exits then stays for ORLAMO_TEST_APP_LINGER_MS (default
// 30000) and exits 0; SIGTERM ends it at once. A mode that needs a window and
// cannot open the display exits with status 3.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace orlamo::test {

// Full path of the built test application.
std::filesystem::path test_app_path();

// This process's environment with the test application's report file and
// mode set, for a run that starts it directly.
platform::Environment test_app_environment(const std::filesystem::path& report,
                                           const std::string& mode);

// Probes the window test of `pid` every 50 ms for up to `ms`; true as soon as
// one probe sees a visible top-level window.
bool visible_window_within(long pid, int ms);

struct TestAppReport {
  long pid = 0;
  std::vector<std::string> argv;
  std::string cwd;
  std::map<std::string, std::string> env;  // the TRESKAPP_ variables
  bool token_file_exists = false;
  std::string token_file_content;  // decoded from token_file_hex
  std::vector<int> open_fds;
  std::vector<int> ignored_signals;
  std::vector<int> blocked_signals;
};

// The report at `path`, or nullopt when no report is there (yet).
// Throws std::runtime_error for a report that is not valid.
std::optional<TestAppReport> read_test_app_report(const std::filesystem::path& path);

// Waits up to `timeout_ms` for the report to appear, then reads it.
// Throws std::runtime_error when none appears.
TestAppReport wait_for_test_app_report(const std::filesystem::path& path, int timeout_ms = 10000);

// Ends a child that is still running (SIGTERM; terminated on Windows) and
// waits for it.
void stop_and_wait(platform::Process& process) noexcept;

}  // namespace orlamo::test
