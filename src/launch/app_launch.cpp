#include "launch/app_launch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>

#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/saturating_time.h"
#include "platform/utf8_path.h"
#include "platform/window_probe.h"
#include "text/text.h"

namespace orlamo {

namespace {

constexpr std::string_view kEnforceVar = "TRESKAPP_ENFORCE_START_LAUNCH";
constexpr std::string_view kTokenVar = "TRESKAPP_START_TOKEN";
constexpr std::string_view kTokenFileVar = "TRESKAPP_START_TOKEN_FILE";
constexpr auto kPollInterval = std::chrono::milliseconds(200);

// From the last "." of the file name on, trimmed and lower-cased.
std::string executable_suffix(const std::filesystem::path& exe_path) {
  const std::string name = platform::path_to_utf8(exe_path.filename());
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  return to_lower_ascii(trim(name.substr(dot)));
}

platform::Environment child_environment(const LaunchOptions& options) {
  platform::Environment env = platform::Environment::current();
  if (options.enforce_start_launch) {
    env.set(kEnforceVar, "1");
    if (!options.launch_token.empty() && options.launch_token_file) {
      env.set(kTokenVar, options.launch_token);
      env.set(kTokenFileVar, platform::path_to_utf8(*options.launch_token_file));
    }
  } else {
    env.set(kEnforceVar, "0");
    env.remove(kTokenVar);
    env.remove(kTokenFileVar);
  }
  return env;
}

// The error text of a failed start, in the system's own words.
std::string start_error_text() {
  try {
    throw;
  } catch (const std::filesystem::filesystem_error& error) {
    return OSError::from_error_code(error.code(), platform::path_to_utf8(error.path1())).message();
  } catch (const std::system_error& error) {
    return OSError::from_error_code(error.code()).message();
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

// The whole seconds of the wait: at least 1; a value past the integer range
// saturates (a non-finite one counts as absent).
std::int64_t whole_wait_seconds(std::optional<double> timeout_sec) {
  constexpr double kPastLargest = 9223372036854775808.0;  // 2^63
  double whole = 0;
  if (timeout_sec && std::isfinite(*timeout_sec)) whole = std::trunc(*timeout_sec);
  if (whole >= kPastLargest) return std::numeric_limits<std::int64_t>::max();
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::max(whole, 0.0)));
}

// The window test: a visible top-level window without owner belongs to `pid`.
// False on every failure.
bool process_has_visible_window_windows(long pid) noexcept {
  return platform::has_visible_unowned_window(pid);
}

}  // namespace

std::unique_ptr<platform::Process> launch_executable(const std::filesystem::path& exe_path,
                                                     const std::vector<std::string>& passthrough_args,
                                                     Logger& logger,
                                                     const LaunchOptions& options) noexcept {
  try {
    const std::string suffix = executable_suffix(exe_path);
    std::vector<std::string> cmd;
    cmd.reserve(passthrough_args.size() + 1);
    cmd.push_back(platform::path_to_utf8(exe_path));
    cmd.insert(cmd.end(), passthrough_args.begin(), passthrough_args.end());
    const std::filesystem::path cwd = exe_path.parent_path();
    const platform::Environment env = child_environment(options);

    logger.info("Launching executable path=%s cwd=%s passthrough_count=%s suffix=%s", exe_path, cwd,
                passthrough_args.size(), suffix.empty() ? std::string("<none>") : suffix);
    auto proc = platform::Process::start(cmd, cwd, env);
    logger.info("Launched executable successfully: %s pid=%s", exe_path, proc->pid());
    return proc;
  } catch (...) {
    logger.error("Failed to launch executable %s: %s", exe_path, start_error_text());
    return nullptr;
  }
}

bool wait_for_app_ready(platform::Process& proc, std::optional<double> timeout_sec,
                        Logger& logger) noexcept {
  const std::int64_t wait_sec = whole_wait_seconds(timeout_sec);
  if (proc.poll()) {
    logger.warning("Process exited before window wait started: returncode=%s", proc.exit_code());
    return false;
  }
  // Where processes have no input-idle state (POSIX) the polling below is the
  // whole wait. The result is only logged: it decides nothing.
  const auto idle_limit = std::chrono::seconds(std::min<std::int64_t>(wait_sec, 5));
  if (const std::optional<long> idle = proc.wait_for_input_idle(idle_limit)) {
    logger.info("WaitForInputIdle returned: %s", *idle);
  }
  const auto deadline =
      platform::saturating_add(std::chrono::steady_clock::now(), std::chrono::seconds(wait_sec));
  while (std::chrono::steady_clock::now() < deadline) {
    if (proc.poll()) {
      logger.warning("Process exited during window wait: returncode=%s", proc.exit_code());
      return false;
    }
    if (process_has_visible_window_windows(proc.pid())) {
      logger.info("Detected main window for pid=%s", proc.pid());
      return true;
    }
    // Ends early when the child exits, so an exit is noticed at once.
    proc.wait_for_exit(kPollInterval);
  }
  logger.info("Window wait timeout reached (pid=%s, timeout_sec=%s)", proc.pid(), wait_sec);
  return false;
}

}  // namespace orlamo
