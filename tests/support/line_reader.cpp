/*
 * Cuts received bytes into lines, keeping what follows a line feed in pending_ for the next call.
 */
#include "support/line_reader.h"

#include <stdexcept>

namespace orlamo::test {

std::string LineReader::next(const std::string& timeout_message) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const auto end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    // One deadline covers the whole line, so trickling pieces do not extend it; less than 1 ms
    // left truncates to 0 and throws.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error(timeout_message);
    pending_ += receive_(static_cast<int>(left.count()));
  }
}

}  // namespace orlamo::test
