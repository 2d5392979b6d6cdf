#include "platform/environment.h"

extern char** environ;

namespace orlamo::platform {

Environment Environment::current() {
  Environment copy;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    // An entry without "=" cannot be passed on as a variable; it is dropped.
    if (equals == std::string_view::npos) continue;
    copy.entries_.emplace_back(std::string(text.substr(0, equals)),
                               std::string(text.substr(equals + 1)));
  }
  return copy;
}

bool Environment::same_name(std::string_view a, std::string_view b) noexcept { return a == b; }

}  // namespace orlamo::platform
