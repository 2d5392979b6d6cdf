// Bytes as lower-case hexadecimal text, for the test applications' reports.
#pragma once

#include <string>

namespace orlamo::test {

inline std::string to_hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace orlamo::test
