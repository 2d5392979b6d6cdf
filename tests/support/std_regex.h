// Regular-expression matchers that behave the same on every platform:
// GoogleTest's own fall back to a reduced syntax where the system has no
// POSIX regex (Windows).
#pragma once

#include <gmock/gmock.h>

#include <regex>
#include <string>

namespace orlamo::test {

// The whole text matches the ECMAScript expression `pattern`.
MATCHER_P(MatchesStdRegex, pattern, "matches regular expression \"" + std::string(pattern) + "\"") {
  return std::regex_match(std::string(arg), std::regex(std::string(pattern)));
}

// Some part of the text matches the ECMAScript expression `pattern`.
MATCHER_P(ContainsStdRegex, pattern, "contains regular expression \"" + std::string(pattern) + "\"") {
  return std::regex_search(std::string(arg), std::regex(std::string(pattern)));
}

}  // namespace orlamo::test
