// The launcher's diagnostic logger: message templates, levels, outputs.
//
// One Logger is built per run and passed down explicitly as `logger`. With
// logging off it exists all the same and drops every entry, so callers never
// test whether logging is on. Logging never throws to its caller.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/errors.h"
#include "platform/utf8_path.h"

namespace orlamo {

enum class LogLevel : int { kDebug = 10, kInfo = 20, kWarning = 30, kError = 40, kCritical = 50 };

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL".
std::string_view log_level_name(LogLevel level) noexcept;

// One value of a message template: a text, an integer, a real number or none.
class LogValue {
 public:
  enum class Type { kNone, kText, kInteger, kReal };

  LogValue(std::nullopt_t) {}  // NOLINT(google-explicit-constructor)
  LogValue(std::string_view text) : type_(Type::kText), text_(text) {}  // NOLINT
  LogValue(const std::string& text) : type_(Type::kText), text_(text) {}  // NOLINT
  LogValue(const char* text) : type_(Type::kText), text_(text ? text : "") {}  // NOLINT
  LogValue(const std::filesystem::path& path)  // NOLINT
      : type_(Type::kText), text_(platform::path_to_utf8(path)) {}
  // An error is logged by its message text.
  LogValue(const Error& error) : type_(Type::kText), text_(error.message()) {}  // NOLINT
  // Booleans are logged as 1 and 0.
  template <class T>
    requires std::integral<T>
  LogValue(T value) : type_(Type::kInteger), integer_(static_cast<std::int64_t>(value)) {}  // NOLINT
  template <class T>
    requires std::floating_point<T>
  LogValue(T value) : type_(Type::kReal), real_(static_cast<double>(value)) {}  // NOLINT
  // An optional value logs as "None" when empty.
  template <class T>
  LogValue(const std::optional<T>& value)  // NOLINT
      : LogValue(value ? LogValue(*value) : LogValue(std::nullopt)) {}

  Type type() const noexcept { return type_; }
  // "%s": the value as text ("None" for none).
  std::string as_text() const;
  // "%r": the quoted form (a text in single quotes, a number as it reads).
  std::string as_repr() const;
  // "%.Nf": a number with `decimals` decimals.
  std::string as_fixed(int decimals) const;

 private:
  Type type_ = Type::kNone;
  std::string text_;
  std::int64_t integer_ = 0;
  double real_ = 0.0;
};

// Replaces the placeholders of `tmpl` ("%s", "%r", "%d", "%.Nf"; "%%" is one
// percent sign) by `values` from left to right.
std::string render_log_template(std::string_view tmpl, std::span<const LogValue> values);

// One entry as the outputs receive it.
struct LogRecord {
  LogLevel level = LogLevel::kInfo;
  std::chrono::system_clock::time_point time;
  std::string message;
  std::string trace;  // empty unless the entry carries an error's trace
};

// "2026-03-02 09:05:07.042 | INFO | pid=123 | message", local time; a trace
// follows on its own lines. No line end after the last line.
std::string format_log_record(const LogRecord& record);

// A destination of entries. Outputs report their own write failures to
// standard error and never throw.
class LogOutput {
 public:
  virtual ~LogOutput() = default;
  virtual void write(const LogRecord& record) noexcept = 0;
};

class Logger {
 public:
  // Level thresholds; an entry passes when its level is at least the threshold.
  static constexpr int kThresholdOff = 51;

  explicit Logger(std::string name);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  const std::string& name() const noexcept { return name_; }
  int threshold() const noexcept { return threshold_; }
  void set_threshold(int threshold) noexcept { threshold_ = threshold; }
  void clear_outputs() noexcept { outputs_.clear(); }
  void add_output(std::unique_ptr<LogOutput> output) { outputs_.push_back(std::move(output)); }
  bool is_enabled_for(LogLevel level) const noexcept {
    return static_cast<int>(level) >= threshold_ && !outputs_.empty();
  }

  template <class... Args>
  void debug(std::string_view tmpl, const Args&... args) noexcept {
    write(LogLevel::kDebug, nullptr, tmpl, {LogValue(args)...});
  }
  template <class... Args>
  void info(std::string_view tmpl, const Args&... args) noexcept {
    write(LogLevel::kInfo, nullptr, tmpl, {LogValue(args)...});
  }
  template <class... Args>
  void warning(std::string_view tmpl, const Args&... args) noexcept {
    write(LogLevel::kWarning, nullptr, tmpl, {LogValue(args)...});
  }
  template <class... Args>
  void error(std::string_view tmpl, const Args&... args) noexcept {
    write(LogLevel::kError, nullptr, tmpl, {LogValue(args)...});
  }
  // Entries that carry the trace of `failure` (format_error_trace).
  template <class... Args>
  void warning_with_trace(const Error& failure, std::string_view tmpl, const Args&... args) noexcept {
    write(LogLevel::kWarning, &failure, tmpl, {LogValue(args)...});
  }
  template <class... Args>
  void error_with_trace(const Error& failure, std::string_view tmpl, const Args&... args) noexcept {
    write(LogLevel::kError, &failure, tmpl, {LogValue(args)...});
  }

  void write(LogLevel level, const Error* trace, std::string_view tmpl,
             std::initializer_list<LogValue> values) noexcept;

 private:
  std::string name_;
  int threshold_ = kThresholdOff;
  std::vector<std::unique_ptr<LogOutput>> outputs_;
};

// The launcher's one named logger, "orlamo.start".
Logger& app_logger();

}  // namespace orlamo
