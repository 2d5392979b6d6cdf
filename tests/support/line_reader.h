// Lines of a byte stream that arrives in pieces (a pipe or a socket), read
// against a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace orlamo::test {

class LineReader {
 public:
  // `receive(left_ms)` waits at most that long for more bytes and returns
  // them (empty when none came); it throws when the stream has ended.
  explicit LineReader(std::function<std::string(int)> receive) : receive_(std::move(receive)) {}

  // The next line without its line feed. Throws std::runtime_error with
  // `timeout_message` when none is complete within 30 s.
  std::string next(const std::string& timeout_message);

 private:
  std::function<std::string(int)> receive_;
  std::string pending_;
};

}  // namespace orlamo::test
