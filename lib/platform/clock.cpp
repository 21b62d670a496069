#include "platform/clock.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace quem::platform {

namespace {

RealClock g_real_clock;
std::atomic<Clock *> g_clock{&g_real_clock};

// Milliseconds for ::poll, rounded up so that a wait is never cut short.
int poll_millis(Nanos timeout) {
  if (timeout < 0) return -1;
  Nanos ms = (timeout + kNanosPerMilli - 1) / kNanosPerMilli;
  return static_cast<int>(std::min<Nanos>(ms, 0x7FFFFFFF));
}

}  // namespace

Clock &clock() { return *g_clock.load(); }

void set_clock(Clock *c) { g_clock.store(c != nullptr ? c : &g_real_clock); }

Nanos RealClock::now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Nanos RealClock::wall() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void RealClock::sleep(Nanos duration) {
  if (duration > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(duration));
}

bool RealClock::wait(std::condition_variable &cv, std::unique_lock<std::mutex> &lock,
                     Nanos duration, const std::function<bool()> &pred) {
  if (duration < 0) {
    cv.wait(lock, pred);
    return true;
  }
  // Waited in slices of at most an hour: the standard wait_for adds the
  // duration to the current time, which overflows for a very long time-out.
  constexpr Nanos kSlice = 3600 * kNanosPerSecond;
  const Nanos deadline = saturating_add(now(), duration);
  while (!pred()) {
    Nanos left = deadline - now();
    if (left <= 0) return pred();
    cv.wait_for(lock, std::chrono::nanoseconds(std::min(left, kSlice)));
  }
  return true;
}

int RealClock::poll(struct pollfd *fds, unsigned long count, Nanos timeout) {
  Nanos deadline = saturating_add(now(), timeout);
  for (;;) {
    int r = ::poll(fds, count, poll_millis(timeout < 0 ? -1 : std::max<Nanos>(0, deadline - now())));
    if (r >= 0 || errno != EINTR) return r;
  }
}

VirtualClock::VirtualClock(Nanos start_wall)
    : now_(1'000 * kNanosPerSecond), start_(1'000 * kNanosPerSecond),
      wall_offset_(start_wall - 1'000 * kNanosPerSecond) {}

Nanos VirtualClock::now() { return now_.load(); }

Nanos VirtualClock::wall() { return now_.load() + wall_offset_; }

void VirtualClock::advance(Nanos duration) {
  if (duration > 0) now_.fetch_add(duration);
}

void VirtualClock::sleep(Nanos duration) { advance(duration); }

void VirtualClock::jump_to(Nanos deadline) {
  Nanos current = now_.load();
  while (current < deadline && !now_.compare_exchange_weak(current, deadline)) {
  }
}

bool VirtualClock::wait(std::condition_variable &cv, std::unique_lock<std::mutex> &lock,
                        Nanos duration, const std::function<bool()> &pred) {
  const Nanos deadline = duration < 0 ? INT64_MAX : saturating_add(now(), duration);
  const auto real_start = std::chrono::steady_clock::now();
  for (;;) {
    if (pred()) return true;
    if (now() >= deadline) return false;
    // Real slices, so that a notify or another thread's advance() is seen.
    cv.wait_for(lock, std::chrono::milliseconds(1));
    if (pred()) return true;
    if (auto_advance_.load() && duration >= 0 &&
        std::chrono::steady_clock::now() - real_start >= std::chrono::nanoseconds(grace_.load())) {
      jump_to(deadline);
    }
  }
}

int VirtualClock::poll(struct pollfd *fds, unsigned long count, Nanos timeout) {
  const Nanos deadline = timeout < 0 ? INT64_MAX : saturating_add(now(), timeout);
  const auto real_start = std::chrono::steady_clock::now();
  for (;;) {
    int r = ::poll(fds, count, 1);
    if (r != 0) {
      if (r < 0 && errno == EINTR) continue;
      return r;
    }
    if (now() >= deadline) return 0;
    if (auto_advance_.load() && timeout >= 0 &&
        std::chrono::steady_clock::now() - real_start >= std::chrono::nanoseconds(grace_.load())) {
      jump_to(deadline);
      return 0;
    }
  }
}

}  // namespace quem::platform
