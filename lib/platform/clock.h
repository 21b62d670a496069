// The one clock under every wait of the library.
//
// Library code never calls std::this_thread::sleep_for, ::poll with a time-out
// or condition_variable::wait_for directly: it asks clock() for the time and
// waits through it. Tests install a VirtualClock, so a 125-second wait runs
// at once and the test can still see that 125 seconds passed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

struct pollfd;

namespace quem::platform {

using Nanos = std::int64_t;

inline constexpr Nanos kNanosPerMilli = 1'000'000;
inline constexpr Nanos kNanosPerSecond = 1'000'000'000;

// a + b, held at the ends of the range instead of overflowing (a deadline of
// "now + a very long time-out" stays far in the future).
inline constexpr Nanos saturating_add(Nanos a, Nanos b) {
  if (b > 0 && a > INT64_MAX - b) return INT64_MAX;
  if (b < 0 && a < INT64_MIN - b) return INT64_MIN;
  return a + b;
}

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time, for intervals and time-outs.
  virtual Nanos now() = 0;
  // Wall-clock time: nanoseconds since 1970-01-01 00:00 UTC.
  virtual Nanos wall() = 0;
  // Waits the duration (nothing for zero or less).
  virtual void sleep(Nanos duration) = 0;
  // With `lock` held on the mutex that guards pred's state: waits on `cv`
  // until pred() is true or `duration` has passed. Returns pred().
  virtual bool wait(std::condition_variable &cv, std::unique_lock<std::mutex> &lock,
                    Nanos duration, const std::function<bool()> &pred) = 0;
  // ::poll with a time-out on this clock (negative: no limit). Returns what
  // ::poll returns: the number of ready descriptors, 0 on time-out, -1 on error.
  virtual int poll(struct pollfd *fds, unsigned long count, Nanos timeout) = 0;
};

// The system clock (steady clock, system time, real sleeps).
class RealClock final : public Clock {
 public:
  Nanos now() override;
  Nanos wall() override;
  void sleep(Nanos duration) override;
  bool wait(std::condition_variable &cv, std::unique_lock<std::mutex> &lock, Nanos duration,
            const std::function<bool()> &pred) override;
  int poll(struct pollfd *fds, unsigned long count, Nanos timeout) override;
};

// A clock whose time moves only when told. sleep() advances it at once. A
// wait or poll whose condition does not come true within a short real grace
// period jumps the clock to its deadline (auto-advance), so that a peer
// that answers promptly is still seen and a silent one times out at once.
// With auto-advance off, only sleep() and advance() move the time, and
// waiters wake when another thread moves it past their deadline.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(Nanos start_wall = 1'700'000'000LL * kNanosPerSecond);

  Nanos now() override;
  Nanos wall() override;
  void sleep(Nanos duration) override;
  bool wait(std::condition_variable &cv, std::unique_lock<std::mutex> &lock, Nanos duration,
            const std::function<bool()> &pred) override;
  int poll(struct pollfd *fds, unsigned long count, Nanos timeout) override;

  // Moves the time forward (nothing for zero or less).
  void advance(Nanos duration);
  void set_auto_advance(bool on) { auto_advance_.store(on); }
  // Real time a blocked wait is given before the clock jumps to its deadline.
  void set_grace(Nanos real_grace) { grace_.store(real_grace); }
  // Total time passed on this clock since it was made.
  Nanos elapsed() { return now() - start_; }

 private:
  void jump_to(Nanos deadline);

  std::atomic<Nanos> now_;
  Nanos start_;
  Nanos wall_offset_;
  std::atomic<bool> auto_advance_{true};
  std::atomic<Nanos> grace_{20 * kNanosPerMilli};
};

// The clock in use; the real clock unless one was installed.
Clock &clock();
// Installs a clock (nullptr: the real clock again). Set it before the
// threads that wait on it start, and restore it after they end.
void set_clock(Clock *clock);

// Installs a clock for the life of a scope.
class ScopedClock {
 public:
  explicit ScopedClock(Clock &clock) { set_clock(&clock); }
  ~ScopedClock() { set_clock(nullptr); }
  ScopedClock(const ScopedClock &) = delete;
  ScopedClock &operator=(const ScopedClock &) = delete;
};

}  // namespace quem::platform
