// Version comparison: runs of Unicode decimal digits compared as numbers of
// any length.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "text/text.h"
#include "update/release_rules.h"

namespace orlamo {

namespace {

// The zero digit of every block of category Nd (Unicode 15.0). Each block is
// ten consecutive code points with the values 0 to 9.
constexpr std::array<char32_t, 68> kDecimalZeros = {
    0x30,    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,
    0xC66,   0xCE6,   0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,
    0x1810,  0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,
    0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066,
    0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0,
    0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x11F50, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8,
    0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E4F0, 0x1E950, 0x1FBF0,
};

// The digit value of a Unicode decimal digit, or nullopt.
std::optional<int> decimal_value(char32_t cp) {
  // Finds the first block starting after cp, so the block before it is the only one that can
  // contain cp. This needs the table in ascending order. For U+0665 the search stops at 0x6F0,
  // steps back to 0x660 and yields 5.
  auto it = std::upper_bound(kDecimalZeros.begin(), kDecimalZeros.end(), cp);
  if (it == kDecimalZeros.begin()) return std::nullopt;
  const char32_t zero = *--it;
  // Rejects code points in the gap after a block: ':' is 0x3A, ten past 0x30.
  if (cp - zero >= 10) return std::nullopt;
  return static_cast<int>(cp - zero);
}

// Closes a run and drops its leading zeros: "007" becomes "7" and "000" becomes "0". An empty run
// adds nothing, so neighbouring separators make no empty parts.
void finish_run(std::string& run, std::vector<std::string>& parts) {
  if (run.empty()) return;
  const auto first = run.find_first_not_of('0');
  parts.push_back(first == std::string::npos ? std::string("0") : run.substr(first));
  run.clear();
}

}  // namespace

std::vector<std::string> version_number_parts(std::string_view value) {
  const std::string text = trim(value);
  std::vector<std::string> parts;
  std::string run;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t code_point = 0;
    const std::size_t length = utf8_decode_at(text, pos, code_point);
    // A malformed byte separates runs like any other non-digit.
    pos += length == 0 ? 1 : length;
    if (const auto digit = length == 0 ? std::nullopt : decimal_value(code_point)) {
      // Digits of any script are stored as ASCII, so the later comparison can work on plain
      // characters. "v1.02-rc3" gives "1", "2" and "3".
      run += static_cast<char>('0' + *digit);
    } else {
      finish_run(run, parts);
    }
  }
  // Text that ends in a digit has no separator to close its last run.
  finish_run(run, parts);
  return parts;
}

int compare_version_numbers(std::string_view a, std::string_view b) noexcept {
  // The min turns npos into the full length, so a number of zeros only becomes empty instead of
  // being cut past its end; "0" and "000" compare equal.
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  // Without leading zeros the longer number is the larger, and at equal length character order is
  // numeric order. No conversion takes place, so no length can overflow.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

bool is_version_at_least(std::string_view current_version, std::string_view minimum_version) {
  const std::string current = normalize_release_version(JsonObject(current_version));
  const std::string minimum = normalize_release_version(JsonObject(minimum_version));
  // An empty minimum asks for nothing, and equal texts match even when they hold no digits.
  if (minimum.empty() || current == minimum) return true;
  std::vector<std::string> current_parts = version_number_parts(current);
  std::vector<std::string> minimum_parts = version_number_parts(minimum);
  // A version without digits cannot be ranked, so it does not count as new enough.
  if (current_parts.empty() || minimum_parts.empty()) return false;
  const std::size_t length = std::max(current_parts.size(), minimum_parts.size());
  // Missing parts count as zero, so 1.2 satisfies a minimum of 1.2.0.
  current_parts.resize(length, "0");
  minimum_parts.resize(length, "0");
  for (std::size_t i = 0; i < length; ++i) {
    const int order = compare_version_numbers(current_parts[i], minimum_parts[i]);
    if (order != 0) return order > 0;
  }
  return true;
}

}  // namespace orlamo
