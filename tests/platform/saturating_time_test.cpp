/*
 * Checks time arithmetic that stops at the limits of its type instead of overflowing. Plain 64-bit
 * products come first, then unit conversions, then deadlines on the steady clock.
 */
#include "platform/saturating_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace orlamo::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(SaturatingTime, MultiplyClampsAtTheBoundOfTheProductsSign) {
  struct Case {
    std::int64_t a, b, product;
  };
  // The largest value is 9'223'372'036'854'775'807. The last row ends one below it and must stay
  // exact, while kMax / 10 + 1 is the smallest factor that overflows when multiplied by 10.
  // Negating kMin would give kMax + 1, so it clamps too.
  const Case cases[] = {
      {12, 3, 36},
      {0, kMax, 0},
      {kMax, 1, kMax},
      {kMax, 3, kMax},
      {kMax / 10 + 1, 10, kMax},
      {-5, 4, -20},
      {kMax, -2, kMin},
      {kMin, -1, kMax},
      {3'074'457'345'618'258'602, 3, 9'223'372'036'854'775'806},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " x " << c.b);
    EXPECT_EQ(saturating_multiply(c.a, c.b), c.product);
  }
}

TEST(SaturatingTime, SecondsAsMillisecondsNeverWrap) {
  struct Case {
    std::int64_t sec;
    std::int64_t ms;
  };
  // kMax / 1000 seconds still fit, ending in 775'000 ms; one second more would end in 776'000,
  // past the limit's 775'807, and clamps.
  const Case cases[] = {
      {0, 0},       {12, 12'000}, {kMax / 1000, kMax / 1000 * 1000}, {kMax / 1000 + 1, kMax},
      {kMax, kMax}, {kMin, kMin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sec);
    EXPECT_EQ(seconds_as_milliseconds(c.sec).count(), c.ms);
  }
  // Coarser units only divide: nothing to clamp.
  EXPECT_EQ(saturating_duration_cast<seconds>(milliseconds(kMax)).count(), kMax / 1000);
}

TEST(SaturatingTime, DeadlinePastTheClocksEndIsTheClocksEnd) {
  const Clock::time_point now = Clock::now();
  struct Case {
    const char* name;
    Clock::time_point got, want;
  };
  // On a nanosecond clock the huge durations already overflow in the conversion, while the last
  // two rows convert exactly and overflow only in the addition.
  const Case cases[] = {
      {"ordinary", saturating_add(now, seconds(36)), now + seconds(36)},
      {"zero", saturating_add(now, seconds(0)), now},
      {"negative", saturating_add(now, milliseconds(-5)), now - milliseconds(5)},
      {"huge seconds", saturating_add(now, seconds(kMax)), Clock::time_point::max()},
      {"huge milliseconds", saturating_add(now, milliseconds(kMax)), Clock::time_point::max()},
      {"just past the end",
       saturating_add(Clock::time_point::max() - Clock::duration(1), seconds(1)),
       Clock::time_point::max()},
      {"before the start", saturating_add(Clock::time_point::min() + seconds(1), seconds(-2)),
       Clock::time_point::min()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
}  // namespace orlamo::platform
