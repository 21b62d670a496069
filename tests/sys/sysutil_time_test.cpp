// Time texts, stopwatch, high-resolution timer and sleeps on the virtual clock.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "quem/sysutil.h"

namespace pf = quem::platform;

namespace {

TEST(Time, NowFollowsTheClock) {
  // The clock starts at 1,700,000,000 s plus 250 ms, given in nanoseconds; u_time_now splits it
  // into 1,700,000,000 s and 250,000 µs.
  pf::VirtualClock clock(1'700'000'000LL * pf::kNanosPerSecond + 250'000'000);
  pf::ScopedClock use(clock);
  int64_t s = 0;
  int32_t us = 0;
  u_time_now(&s, &us);
  EXPECT_EQ(s, 1'700'000'000);
  EXPECT_EQ(us, 250'000);
  EXPECT_DOUBLE_EQ(u_time_now_double(), 1'700'000'000.25);
}

TEST(Time, TextsInLocalTime) {
  setenv("TZ", "UTC0", 1);
  tzset();
  char text[U_TIME_TEXT_SIZE];
  // Each TZ change is followed by tzset so that it takes effect; under EST5 the same instant reads
  // five hours earlier.
  EXPECT_STREQ(u_time_text_of(1'309'269'839, text), "2011-06-28 14:03:59");
  pf::VirtualClock clock(86'400LL * pf::kNanosPerSecond);
  pf::ScopedClock use(clock);
  // u_time_text reads the virtual clock: 86,400 s after the epoch is the start of 1970-01-02.
  EXPECT_STREQ(u_time_text(text), "1970-01-02 00:00:00");
  setenv("TZ", "EST5", 1);
  tzset();
  EXPECT_STREQ(u_time_text_of(1'309'269'839, text), "2011-06-28 09:03:59");
}

TEST(Time, LongSleepsRunInVirtualTime) {
  pf::VirtualClock clock;
  pf::ScopedClock use(clock);
  // Sleeps advance the virtual clock instead of waiting, and the stopwatch reads the same clock,
  // so it shows exactly 125 s.
  u_stopwatch_start();
  u_sleep_s(125);
  EXPECT_EQ(clock.elapsed(), 125 * pf::kNanosPerSecond);
  EXPECT_DOUBLE_EQ(u_stopwatch_elapsed(), 125.0);
  u_sleep_ms(1500);
  EXPECT_EQ(clock.elapsed(), 126'500 * pf::kNanosPerMilli);
  u_sleep_s(4'000'000);  // no overflow in the conversion to nanoseconds
  EXPECT_EQ(clock.elapsed(), 126'500 * pf::kNanosPerMilli + 4'000'000 * pf::kNanosPerSecond);
}

TEST(PerfTimer, LapsAreNeverNegativeAndSaturate) {
  pf::VirtualClock clock;
  pf::ScopedClock use(clock);
  // u_perf_calibrate sets the start of the first lap; each u_perf_lap_us then measures from the
  // previous one.
  u_perf_calibrate();
  EXPECT_EQ(u_perf_lap_us(), 0u);  // nothing passed: 0, not a huge number
  EXPECT_EQ(u_perf_lap_us(), 0u);
  clock.advance(1234 * 1000 + 999);
  // 1,234,999 ns is 1234.999 µs, cut to 1234 rather than rounded.
  EXPECT_EQ(u_perf_lap_us(), 1234u);  // truncated
  clock.advance(5'000 * pf::kNanosPerSecond);  // beyond 32-bit microseconds
  // 5000 s is 5×10^9 µs, more than UINT32_MAX, so the lap gives UINT32_MAX.
  EXPECT_EQ(u_perf_lap_us(), UINT32_MAX);
}

TEST(PerfTimer, MicrosecondCounterWraps) {
  pf::VirtualClock clock;
  pf::ScopedClock use(clock);
  uint32_t before = u_perf_now_us();
  clock.advance(4'294'967'296LL * 1000 + 5'000'000);  // 2^32 us + 5 ms
  uint32_t after = u_perf_now_us();
  // After 2^32 µs the 32-bit counter wraps around, and unsigned subtraction still gives the 5000
  // µs beyond that.
  EXPECT_EQ(static_cast<uint32_t>(after - before), 5'000u);
}

TEST(PerfTimer, DiffRoundsHalfAwayFromZero) {
  struct Case { int64_t first, second, us; } cases[] = {
      {0, 1'499, 1}, {0, 1'500, 2}, {1'500, 0, -2}, {0, 1'000'000'000, 1'000'000},
      {INT64_MIN, INT64_MAX, 18'446'744'073'709'552},  // 2^64 - 1 ns
  };
  for (const auto &c : cases) EXPECT_EQ(u_perf_diff_us(c.first, c.second), c.us) << c.second;
  pf::VirtualClock clock;
  pf::ScopedClock use(clock);
  // On the virtual clock the counts are nanoseconds, so 2,500,000 ns gives 2,500 µs.
  int64_t a = u_perf_count();
  clock.advance(2'500'000);
  EXPECT_EQ(u_perf_diff_us(a, u_perf_count()), 2'500);
}

TEST(PerfTimer, RealClockLapsAreSmall) {
  u_perf_calibrate();
  // This lap is thrown away, because it runs from calibration; only the next, back-to-back lap on
  // the real clock is checked against 1 s.
  u_perf_lap_us();
  uint32_t lap = u_perf_lap_us();
  EXPECT_LT(lap, 1'000'000u);
}

}  // namespace
