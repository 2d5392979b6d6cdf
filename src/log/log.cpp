/*
 * Renders message templates and sends the resulting entries to the logger's outputs. Logger::write
 * tests the level, fills one LogRecord and hands that same record to each output in the order they
 * were added. format_log_record turns a record into its final text, separately from write, so an
 * output decides for itself whether to format at all.
 */
#include "log/log.h"

#include <cstdio>
#include <ctime>

#include "text/quoted_literal.h"
#include "config/settings.h"
#include "platform/this_process.h"

namespace orlamo {

std::string_view log_level_name(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::kDebug:
      return "DEBUG";
    case LogLevel::kInfo:
      return "INFO";
    case LogLevel::kWarning:
      return "WARNING";
    case LogLevel::kError:
      return "ERROR";
    case LogLevel::kCritical:
      return "CRITICAL";
  }
  // Reached only when an integer outside the enumerators was cast to LogLevel.
  return "INFO";
}

std::string LogValue::as_text() const {
  switch (type_) {
    case Type::kNone:
      return "None";
    case Type::kText:
      return text_;
    case Type::kInteger:
      return std::to_string(integer_);
    case Type::kReal: {
      char buffer[64];
      // Seventeen significant digits let any finite double be read back exactly, at the price of
      // 0.1 showing as 0.10000000000000001.
      std::snprintf(buffer, sizeof buffer, "%.17g", real_);
      return buffer;
    }
  }
  return {};
}

std::string LogValue::as_repr() const {
  return type_ == Type::kText ? quoted_literal(text_) : as_text();
}

std::string LogValue::as_fixed(int decimals) const {
  double number = 0.0;
  if (type_ == Type::kReal) {
    number = real_;
  } else if (type_ == Type::kInteger) {
    number = static_cast<double>(integer_);
  } else {
    return as_text();
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, number);
  return buffer;
}

std::string render_log_template(std::string_view tmpl, std::span<const LogValue> values) {
  // Without values the template is not scanned at all, so "100%%" keeps both percent signs.
  if (values.empty()) return std::string(tmpl);
  std::string out;
  out.reserve(tmpl.size() + 32);
  std::size_t next = 0;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    const char c = tmpl[i];
    if (c != '%' || i + 1 >= tmpl.size()) {
      out += c;
      continue;
    }
    const char spec = tmpl[i + 1];
    if (spec == '%') {
      out += '%';
      ++i;
      continue;
    }
    if (spec == 's' || spec == 'r' || spec == 'd') {
      // A placeholder without a value left shows "None", and surplus values are ignored, so a
      // wrong count cannot read past the span.
      const LogValue& value = next < values.size() ? values[next] : LogValue(std::nullopt);
      ++next;
      out += spec == 'r' ? value.as_repr() : value.as_text();
      ++i;
      continue;
    }
    // Exactly one digit is accepted: "%.2f" with 1.5 gives "1.50". Skipping three here plus the
    // loop's own step passes all four characters.
    if (spec == '.' && i + 3 < tmpl.size() && tmpl[i + 2] >= '0' && tmpl[i + 2] <= '9' &&
        tmpl[i + 3] == 'f') {
      const LogValue& value = next < values.size() ? values[next] : LogValue(std::nullopt);
      ++next;
      out += value.as_fixed(tmpl[i + 2] - '0');
      i += 3;
      continue;
    }
    // An unknown placeholder stays as written and uses up no value; only the percent sign is
    // copied here, the next round handles what follows it.
    out += c;
  }
  return out;
}

std::string format_log_record(const LogRecord& record) {
  using namespace std::chrono;
  const auto since_epoch = record.time.time_since_epoch();
  const auto whole_seconds = duration_cast<seconds>(since_epoch);
  auto millis = duration_cast<milliseconds>(since_epoch - whole_seconds).count();
  // duration_cast truncates toward zero, so a time before the epoch leaves a negative remainder,
  // which would put a minus sign into the three-digit field.
  if (millis < 0) millis = 0;
  const std::time_t seconds_value = static_cast<std::time_t>(whole_seconds.count());
  const std::tm local = platform::local_time(seconds_value);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char head[96];
  std::snprintf(head, sizeof head, "%s.%03d | ", stamp, static_cast<int>(millis));
  std::string line = head;
  line += log_level_name(record.level);
  line += " | pid=" + std::to_string(platform::current_process_id()) + " | ";
  line += record.message;
  if (!record.trace.empty()) {
    line += '\n';
    line += record.trace;
  }
  return line;
}

Logger::Logger(std::string name) : name_(std::move(name)) {}

void Logger::write(LogLevel level, const Error* trace, std::string_view tmpl,
                   std::initializer_list<LogValue> values) noexcept {
  // Tested first so that a dropped entry costs no rendering; the caller has already built its
  // LogValue objects by then.
  if (!is_enabled_for(level)) return;
  try {
    LogRecord record;
    record.level = level;
    record.time = std::chrono::system_clock::now();
    record.message = render_log_template(tmpl, std::span<const LogValue>(values.begin(), values.size()));
    if (trace != nullptr) record.trace = format_error_trace(*trace);
    for (const auto& output : outputs_) output->write(record);
  } catch (...) {
    std::fputs("[start] failed to format a log entry\n", stderr);
  }
}

Logger& app_logger() {
  // Built on the first call and shared from then on. It starts with the threshold at 51, above
  // kCritical's 50, and without outputs, so entries are dropped until both are set.
  static Logger logger{std::string(APP_LOGGER_NAME)};
  return logger;
}

}  // namespace orlamo
