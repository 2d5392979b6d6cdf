/*
 * Gives the process's id, executable path and environment values, converts times to calendar form,
 * and can make the process ignore SIGPIPE.
 */
#include "platform/this_process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace orlamo::platform {

long current_process_id() noexcept { return static_cast<long>(::getpid()); }

std::filesystem::path current_executable_path() {
  std::error_code error;
  auto path = std::filesystem::canonical("/proc/self/exe", error);
  if (error) throw std::filesystem::filesystem_error("cannot resolve /proc/self/exe", error);
  return path;
}

std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // A variable that is set but empty gives an empty string, not nullopt.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Writing to a closed pipe or socket then fails with EPIPE instead of ending the process.
// Process::start resets the signal to its default for children.
void ignore_broken_pipe_signal() noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

std::tm local_time(std::time_t when) noexcept {
  std::tm out{};
  // Fills the caller's struct, unlike localtime, whose result is shared between threads.
  localtime_r(&when, &out);
  return out;
}

std::tm utc_time(std::time_t when) noexcept {
  std::tm out{};
  gmtime_r(&when, &out);
  return out;
}

}  // namespace orlamo::platform
