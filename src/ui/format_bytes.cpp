#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

#include "ui/status_window.h"

namespace orlamo {

namespace {

// The correctly rounded decimal of the double (ties to even on the exact
// binary value), independent of the locale.
std::string fixed(double value, int decimals) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) return std::to_string(value);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string format_bytes(std::int64_t value) {
  constexpr std::int64_t kKiB = 1024;
  constexpr std::int64_t kMiB = kKiB * 1024;
  constexpr std::int64_t kGiB = kMiB * 1024;
  if (value < kKiB) return std::to_string(value) + " B";
  const auto number = static_cast<double>(value);
  if (value < kMiB) return fixed(number / kKiB, 1) + " KB";
  if (value < kGiB) return fixed(number / kMiB, 1) + " MB";
  return fixed(number / kGiB, 2) + " GB";
}

}  // namespace orlamo
