#include <gtest/gtest.h>

#include <cstdint>

#include "ui/status_window.h"

namespace orlamo {
namespace {

TEST(FormatBytes, UnitsThresholdsAndRounding) {
  const struct {
    std::int64_t value;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1280, "1.2 KB"},  // exactly 1.25: the tie goes to the even digit
      {1792, "1.8 KB"},  // 1.75: to even is up here
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.00 GB"},
      {1073741824 + 5368709, "1.00 GB"},  // 1.004999...: just below the tie
      {3LL * 1024 * 1073741824, "3072.00 GB"},
      {-5, "-5 B"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_bytes(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace orlamo
