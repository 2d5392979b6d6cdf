// A logger whose entries are kept in memory, for assertions on log lines.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "log/log.h"

namespace orlamo::test {

struct CapturedEntry {
  LogLevel level;
  std::string message;
  std::string trace;
};

// A Logger at DEBUG level that records every entry.
class CapturingLogger {
 public:
  CapturingLogger();
  Logger& logger() { return logger_; }
  operator Logger&() { return logger_; }  // NOLINT(google-explicit-constructor)

  const std::vector<CapturedEntry>& entries() const { return *entries_; }
  // Messages only, in order.
  std::vector<std::string> messages() const;
  // True when some message starts with `prefix`.
  bool has_message_starting_with(const std::string& prefix) const;
  // The first entry whose message starts with `prefix`, or null.
  const CapturedEntry* find(const std::string& prefix) const;

 private:
  Logger logger_;
  std::shared_ptr<std::vector<CapturedEntry>> entries_;
};

}  // namespace orlamo::test
