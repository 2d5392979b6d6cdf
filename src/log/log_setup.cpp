#include "log/log_setup.h"

#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/errors.h"
#include "log/rotating_file_output.h"
#include "config/settings.h"
#include "text/text.h"
#include "platform/this_process.h"
#include "platform/utf8_path.h"

namespace orlamo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogFileName = "start.log";

class DiscardingOutput : public LogOutput {
 public:
  void write(const LogRecord&) noexcept override {}
};

// Writes and flushes `text`; false when it did not all arrive. The stream's
// error mark is cleared so that the next write is tried afresh.
bool write_to_stdout(std::string_view text) noexcept {
  const bool written =
      std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  if (!written) std::clearerr(stdout);
  return written;
}

class ConsoleOutput : public LogOutput {
 public:
  void write(const LogRecord& record) noexcept override {
    try {
      const std::string line = format_log_record(record) + "\n";
      if (!write_to_stdout(line)) report_lost();
    } catch (...) {
      report_lost();
    }
  }

 private:
  static void report_lost() noexcept {
    std::fputs("[start] log entry lost on standard output\n", stderr);
  }
};

std::vector<fs::path> log_folder_candidates(const fs::path& app_dir) {
  std::vector<fs::path> folders;
  // Taken as it stands: a value with spaces around it is still that folder.
  const auto local_app_data = platform::get_env("LOCALAPPDATA");
  if (local_app_data && !local_app_data->empty()) {
    folders.push_back(platform::path_from_utf8(*local_app_data) / std::string(APP_STORAGE_DIR) /
                      "logs");
  }
  folders.push_back(app_dir / "logs");
  return folders;
}

std::unique_ptr<LogOutput> open_log_file(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw OSError::from_error_code(error, platform::path_to_utf8(folder));
  return std::make_unique<RotatingFileOutput>(folder / kLogFileName);
}

std::string failure_text(const std::exception& error) {
  return kind_name_of(error) + ": " + error.what();
}

}  // namespace

int log_threshold_for(std::string_view log_level) {
  const std::string name = to_upper_ascii(trim(log_level));
  if (name == "DEBUG") return 10;
  if (name == "INFO") return 20;
  if (name == "WARNING" || name == "WARN") return 30;
  if (name == "ERROR") return 40;
  if (name == "CRITICAL" || name == "FATAL") return 50;
  // A logger without a level of its own falls back to WARNING.
  if (name == "NOTSET") return 30;
  return 20;
}

LoggerSetup setup_logger(const fs::path& app_dir, std::string_view log_level, bool log_console,
                         bool enabled) {
  Logger& logger = app_logger();
  logger.clear_outputs();
  if (!enabled) {
    logger.set_threshold(Logger::kThresholdOff);
    logger.add_output(std::make_unique<DiscardingOutput>());
    return {logger, std::nullopt};
  }
  logger.set_threshold(log_threshold_for(log_level));

  std::optional<fs::path> log_path;
  std::string last_failure;
  for (const fs::path& folder : log_folder_candidates(app_dir)) {
    try {
      logger.add_output(open_log_file(folder));
      log_path = folder / kLogFileName;
      break;
    } catch (const std::exception& error) {
      last_failure = failure_text(error);
    }
  }
  if (log_console) logger.add_output(std::make_unique<ConsoleOutput>());
  if (!log_path) {
    // Best effort: the run goes on whether or not anyone reads it.
    write_to_stdout("[start] file logging unavailable: " + last_failure + "\n");
  }
  return {logger, log_path};
}

}  // namespace orlamo
