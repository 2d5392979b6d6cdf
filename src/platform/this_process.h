// Facts about the running process that only the operating system knows.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace orlamo::platform {

// The process id of the launcher itself.
long current_process_id() noexcept;

// Full path of the running executable, symbolic links resolved. Throws OSError.
std::filesystem::path current_executable_path();

// The value of an environment variable, or nullopt when it is not set (a set
// but empty variable gives ""). Names are looked up the platform's way
// (without regard to case on Windows).
std::optional<std::string> get_env(const std::string& name);

// Makes a write to a pipe or socket whose reader has gone fail with an error
// instead of ending the process. Children still start with default handling
// (Process::start resets every signal). Never fails.
void ignore_broken_pipe_signal() noexcept;

// Broken-down local and UTC time of a Unix time.
std::tm local_time(std::time_t when) noexcept;
std::tm utc_time(std::time_t when) noexcept;

}  // namespace orlamo::platform
