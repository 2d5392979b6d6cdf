/*
 * Records log entries in memory: the logger owns a MemoryOutput that appends to a vector shared
 * with CapturingLogger, whose queries scan it in logging order.
 */
#include "support/log_capture.h"

namespace orlamo::test {
namespace {

class MemoryOutput : public LogOutput {
 public:
  explicit MemoryOutput(std::shared_ptr<std::vector<CapturedEntry>> entries)
      : entries_(std::move(entries)) {}
  void write(const LogRecord& record) noexcept override {
    entries_->push_back({record.level, record.message, record.trace});
  }

 private:
  std::shared_ptr<std::vector<CapturedEntry>> entries_;
};

}  // namespace

CapturingLogger::CapturingLogger()
    : logger_("orlamo.start.test"), entries_(std::make_shared<std::vector<CapturedEntry>>()) {
  logger_.set_threshold(static_cast<int>(LogLevel::kDebug));
  logger_.add_output(std::make_unique<MemoryOutput>(entries_));
}

std::vector<std::string> CapturingLogger::messages() const {
  std::vector<std::string> out;
  for (const auto& entry : *entries_) out.push_back(entry.message);
  return out;
}

bool CapturingLogger::has_message_starting_with(const std::string& prefix) const {
  return find(prefix) != nullptr;
}

// The pointer goes into the vector, so it holds only until the next entry is logged, which may
// reallocate the storage.
const CapturedEntry* CapturingLogger::find(const std::string& prefix) const {
  for (const auto& entry : *entries_) {
    // rfind from position 0 can match only at the very start: "start" matches "start ok" but not
    // "restart".
    if (entry.message.rfind(prefix, 0) == 0) return &entry;
  }
  return nullptr;
}

}  // namespace orlamo::test
