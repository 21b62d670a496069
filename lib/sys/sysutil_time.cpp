// Wall-clock time and its text, the stopwatch, the high-resolution timer and
// sleeps. Everything reads and waits through the library's clock.
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

#include "platform/clock.h"
#include "quem/sysutil.h"
#include "core/boundary.h"

namespace {

namespace pf = quem::platform;

void load_time_zone_once() {
  static std::once_flag once;
  std::call_once(once, [] { tzset(); });
}

std::atomic<double> g_stopwatch_start{0.0};

// The high-resolution timer: the counter is the clock's monotonic time in
// nanoseconds, so the frequency is 10^9 per second.
struct PerfTimer {
  std::mutex mutex;
  std::int64_t frequency = 0;
  std::int64_t previous = 0;
  std::int64_t overhead = -1;  // -1: not calibrated

  void calibrate_locked() {
    frequency = pf::kNanosPerSecond;
    std::int64_t first = pf::clock().now();
    std::int64_t second = pf::clock().now();
    overhead = second - first;
    previous = second;
  }
};

PerfTimer &perf() {
  static PerfTimer timer;
  return timer;
}

// Ticks to whole microseconds (truncated), as an unsigned 64-bit number.
std::uint64_t ticks_to_us(std::int64_t ticks, std::int64_t frequency) {
  if (ticks <= 0 || frequency <= 0) return 0;
  // Integer arithmetic keeps every tick: ticks * 10^6 / frequency without overflow.
  const auto t = static_cast<std::uint64_t>(ticks);
  const auto f = static_cast<std::uint64_t>(frequency);
  return (t / f) * 1'000'000u + (t % f) * 1'000'000u / f;
}

}  // namespace

extern "C" void u_time_now(int64_t *seconds, int32_t *microseconds) try {
  load_time_zone_once();
  pf::Nanos wall = pf::clock().wall();
  pf::Nanos s = wall / pf::kNanosPerSecond;
  pf::Nanos rest = wall % pf::kNanosPerSecond;
  if (rest < 0) {
    rest += pf::kNanosPerSecond;
    --s;
  }
  if (seconds != nullptr) *seconds = s;
  if (microseconds != nullptr) *microseconds = static_cast<int32_t>(rest / 1000);
} QUEM_CATCH_VOID

extern "C" double u_time_now_double(void) try {
  int64_t s = 0;
  int32_t us = 0;
  u_time_now(&s, &us);
  return static_cast<double>(s) + us / 1'000'000.0;
} QUEM_CATCH(0.0)

extern "C" double u_stopwatch_start(void) try {
  double now = u_time_now_double();
  g_stopwatch_start.store(now);
  return now;
} QUEM_CATCH(0.0)

extern "C" double u_stopwatch_elapsed(void) try { return u_time_now_double() - g_stopwatch_start.load(); } QUEM_CATCH(0.0)

extern "C" char *u_time_text_of(int64_t seconds, char *dest) try {
  if (dest == nullptr) return dest;
  load_time_zone_once();
  dest[0] = '\0';
  time_t t = static_cast<time_t>(seconds);
  struct tm parts {};
  if (localtime_r(&t, &parts) == nullptr) return dest;
  if (strftime(dest, U_TIME_TEXT_SIZE, "%Y-%m-%d %H:%M:%S", &parts) == 0) dest[0] = '\0';
  return dest;
} QUEM_CATCH(dest)

extern "C" char *u_time_text(char *dest) try {
  int64_t s = 0;
  u_time_now(&s, nullptr);
  return u_time_text_of(s, dest);
} QUEM_CATCH(dest)

extern "C" void u_perf_calibrate(void) try {
  PerfTimer &t = perf();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.calibrate_locked();
} QUEM_CATCH_VOID

extern "C" uint32_t u_perf_lap_us(void) try {
  PerfTimer &t = perf();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.overhead < 0) t.calibrate_locked();
  std::int64_t reading = pf::clock().now();
  std::int64_t ticks = reading - t.previous - t.overhead;
  t.previous = reading;
  std::uint64_t us = ticks_to_us(ticks, t.frequency);
  return us > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                   : static_cast<uint32_t>(us);
} QUEM_CATCH(0)

extern "C" uint32_t u_perf_now_us(void) try {
  PerfTimer &t = perf();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.overhead < 0) t.calibrate_locked();
  std::int64_t ticks = pf::clock().now() - t.overhead;
  // The 32-bit microsecond counter wraps, as a hardware counter would.
  return static_cast<uint32_t>(ticks_to_us(ticks, t.frequency) & 0xFFFFFFFFu);
} QUEM_CATCH(0)

extern "C" int64_t u_perf_count(void) try { return pf::clock().now(); } QUEM_CATCH(0)

extern "C" int64_t u_perf_diff_us(int64_t first, int64_t second) try {
  std::int64_t frequency;
  {
    PerfTimer &t = perf();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.frequency == 0) t.frequency = pf::kNanosPerSecond;
    frequency = t.frequency;
  }
  // Exact rounding half away from zero in integers; the difference of two
  // counts may not fit 64 bits, so it is taken as a 128-bit number.
  __int128 diff = static_cast<__int128>(second) - first;
  bool negative = diff < 0;
  if (negative) diff = -diff;
  __int128 us = (diff * 1'000'000 + frequency / 2) / frequency;
  if (us > std::numeric_limits<int64_t>::max()) us = std::numeric_limits<int64_t>::max();
  return negative ? -static_cast<int64_t>(us) : static_cast<int64_t>(us);
} QUEM_CATCH(0)

extern "C" void u_sleep_ms(uint32_t milliseconds) try {
  pf::clock().sleep(static_cast<pf::Nanos>(milliseconds) * pf::kNanosPerMilli);
} QUEM_CATCH_VOID

extern "C" void u_sleep_s(uint32_t seconds) try {
  pf::clock().sleep(static_cast<pf::Nanos>(seconds) * pf::kNanosPerSecond);
} QUEM_CATCH_VOID
