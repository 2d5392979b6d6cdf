// Start of the application and the wait for its first window.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log/log.h"
#include "platform/process.h"

namespace orlamo {

// The launch guard state handed to the application through its environment.
struct LaunchOptions {
  bool enforce_start_launch = true;
  std::string launch_token;
  std::optional<std::filesystem::path> launch_token_file;
};

// Starts `exe_path` with `passthrough_args` unchanged, in the executable's
// folder, with a copy of this environment where TRESKAPP_ENFORCE_START_LAUNCH,
// TRESKAPP_START_TOKEN and TRESKAPP_START_TOKEN_FILE follow the guard. Returns
// the child, or null after an ERROR log line when it cannot be started. Never throws.
std::unique_ptr<platform::Process> launch_executable(const std::filesystem::path& exe_path,
                                                     const std::vector<std::string>& passthrough_args,
                                                     Logger& logger,
                                                     const LaunchOptions& options) noexcept;

// Waits max(1, whole seconds of `timeout_sec`) seconds, polling every 0.2 s,
// for a visible unowned window of `proc`. True when one appeared, false when the
// child ended or the time ran out. Never stops the child; never throws.
bool wait_for_app_ready(platform::Process& proc, std::optional<double> timeout_sec,
                        Logger& logger) noexcept;

}  // namespace orlamo
