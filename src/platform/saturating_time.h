// Time-outs and deadlines that saturate instead of overflowing: a setting as
// large as its integer allows means "practically never", not "at once".
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <ratio>

namespace orlamo::platform {

// a x b, or the int64 bound of the product's sign when it would overflow.
constexpr std::int64_t saturating_multiply(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t product = 0;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return (a < 0) == (b < 0) ? std::numeric_limits<std::int64_t>::max()
                            : std::numeric_limits<std::int64_t>::min();
}

// `span` in the units of `To`, clamped to To's range instead of wrapping
// (integer representations).
template <class To, class Rep, class Period>
constexpr To saturating_duration_cast(std::chrono::duration<Rep, Period> span) noexcept {
  using ToRep = typename To::rep;
  using Factor = std::ratio_divide<Period, typename To::period>;
  if constexpr (Factor::den == 1 && Factor::num > 1) {
    // Widening to finer units multiplies: test the range before it.
    constexpr auto kHigh = std::numeric_limits<ToRep>::max() / Factor::num;
    constexpr auto kLow = std::numeric_limits<ToRep>::min() / Factor::num;
    if (span.count() > kHigh) return To::max();
    if (span.count() < kLow) return To::min();
  }
  return std::chrono::duration_cast<To>(span);
}

// `start` + `span`, or the clock's last (first) time point when the sum would
// pass it.
template <class Clock, class ClockDuration, class Rep, class Period>
constexpr std::chrono::time_point<Clock, ClockDuration> saturating_add(
    std::chrono::time_point<Clock, ClockDuration> start,
    std::chrono::duration<Rep, Period> span) noexcept {
  using Point = std::chrono::time_point<Clock, ClockDuration>;
  const ClockDuration step = saturating_duration_cast<ClockDuration>(span);
  const ClockDuration since = start.time_since_epoch();
  if (step.count() > 0 && since > ClockDuration::max() - step) return Point::max();
  if (step.count() < 0 && since < ClockDuration::min() - step) return Point::min();
  return start + step;
}

// Whole seconds as milliseconds, saturated.
constexpr std::chrono::milliseconds seconds_as_milliseconds(std::int64_t seconds) noexcept {
  return saturating_duration_cast<std::chrono::milliseconds>(std::chrono::seconds(seconds));
}

}  // namespace orlamo::platform
