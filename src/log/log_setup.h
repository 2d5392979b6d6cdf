// Builds the run's diagnostic logger from the effective log settings.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "log/log.h"

namespace orlamo {

// The configured logger and the log file in use (none when logging is off or
// no folder could hold the file).
struct LoggerSetup {
  Logger& logger;
  std::optional<std::filesystem::path> log_path;
};

// The threshold for a level name: trimmed and upper-cased, DEBUG 10, INFO 20,
// WARNING/WARN 30, ERROR 40, CRITICAL/FATAL 50, NOTSET 30; anything else 20.
int log_threshold_for(std::string_view log_level);

// Replaces every output of app_logger(). With `enabled` false the logger drops
// everything and no folder or file is touched. Otherwise "start.log" goes to
// "%LOCALAPPDATA%/OrlamoClient/logs" or, failing that, "<app_dir>/logs", plus a
// copy on standard output with `log_console`; when neither folder works one
// "[start] file logging unavailable: ..." line goes to standard output. Logs
// nothing itself and never throws for a folder or file that fails.
LoggerSetup setup_logger(const std::filesystem::path& app_dir, std::string_view log_level,
                         bool log_console, bool enabled);

}  // namespace orlamo
