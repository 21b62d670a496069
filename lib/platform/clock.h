// The one clock under every wait of the library.
//
// Library code never calls std::this_thread::sleep_for, ::poll with a time-out
// or condition_variable::wait_for directly: it asks clock() for the time and
// waits through it. Tests install a VirtualClock, so a 125-second wait runs
// at once and the test can still see that 125 seconds passed.
//
// Virtual time with several threads
// ---------------------------------
// A VirtualClock moves on its own only when nobody could still change what
// the waiters wait for:
//
// - Participants. A thread that takes part in virtual time is attached: a
//   ClockParticipant guard in the thread, or a thread started with
//   participant_thread() (attached before it starts, so that its starter
//   cannot let time pass before the new thread has got going). The library's
//   own threads (the device event poller; the CAN, gain and board threads
//   as they come) start that way. Attachment belongs to the thread, not to
//   a clock instance: it counts for whichever virtual clock is installed,
//   and an attached thread inside a real-clock wait counts as waiting. On
//   the real clock it changes nothing.
// - Waiters. A thread inside wait(), poll() or sleep() of a virtual clock is
//   a waiter with its deadline (none for an unlimited wait). A thread that is
//   not attached also counts as a waiter while it waits, so a test's main
//   thread may call a library wait without ceremony.
// - The rule. Time jumps to the EARLIEST deadline among the waiters of the
//   clock, and only when every attached thread is waiting (in this or any
//   clock), every waiter has looked at its condition since the last change
//   (a waiter that was just notified is not taken for a sleeping one), no
//   hold is taken (ClockHold) and auto-advance is on. Then every waiter looks
//   again; the one whose deadline came wakes with now() equal to it, and
//   since it runs again (if attached), nothing moves until it waits again or
//   ends. When no attached thread runs, a lone waiter moves time to its own
//   deadline at once.
// - Real descriptors. poll() waits on descriptors whose far end may be a
//   thread or process running in real time (a pseudo-terminal simulator).
//   Time passes such a waiter only after its descriptors have stayed quiet
//   for a real grace period (set_grace, default 200 ms) since it began
//   waiting and since the last hold was released, and never while one of
//   them is ready. A simulator that answers in real time takes a ClockHold
//   while it has a reply on its way, so the grace only has to cover the
//   moment between a host's write and the simulator's thread waking.
//   Condition-variable waits (events, memory lines) need no real grace.
// - sleep() needs no real grace and ignores holds and auto-advance. A thread
//   that is not attached moves time at once by its sleep, without waiting
//   for running threads; an attached thread's sleep moves time as soon as
//   every attached thread waits. Either way a sleep never passes another
//   waiter's deadline: time stops there, the other waiter wakes at its own
//   deadline, and the sleeper goes on once every attached thread waits
//   again. advance() moves time at once by the amount given (waiters whose
//   deadlines it passes wake late), and so works with auto-advance off.
// - Threads that matter to the timing of a test should be attached; an
//   unattached thread that runs (not waiting) does not hold time back.
//
// Rules for attached threads: an attached thread that blocks on anything but
// the clock (join(), a blocking flock, a read of a pipe) holds virtual time
// still until it returns. When what it blocks on needs time to pass (joining
// a thread that still waits on the clock), let go for the while: ClockAway,
// or join_thread() for a join. Install a clock before the attached threads
// that wait on it start, and restore the previous one after they end (a
// wait that began on the real clock stays a real wait).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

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
  // until pred() is true or `duration` has passed (negative: no limit).
  // Returns pred().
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

// A clock whose time moves only as the rule above says, or when told
// (sleep, advance). With auto-advance off, only sleep() and advance() move
// the time, and waiters wake when another thread moves it past their
// deadline.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(Nanos start_wall = 1'700'000'000LL * kNanosPerSecond);
  ~VirtualClock() override;
  VirtualClock(const VirtualClock &) = delete;
  VirtualClock &operator=(const VirtualClock &) = delete;

  Nanos now() override;
  Nanos wall() override;
  void sleep(Nanos duration) override;
  bool wait(std::condition_variable &cv, std::unique_lock<std::mutex> &lock, Nanos duration,
            const std::function<bool()> &pred) override;
  int poll(struct pollfd *fds, unsigned long count, Nanos timeout) override;

  // Moves the time forward at once (nothing for zero or less).
  void advance(Nanos duration);
  void set_auto_advance(bool on);
  // The real time the descriptors of a poll() must stay quiet before the
  // clock may pass its deadline (see above).
  void set_grace(Nanos real_grace);
  // Total time passed on this clock since it was made.
  Nanos elapsed() { return now() - start_; }

  // For tests: blocks (in real time, at most `real_limit`) until at least
  // `count` threads wait on this clock and have looked at their conditions
  // since the last change. True when that happened.
  bool await_waiters(int count, Nanos real_limit = 10 * kNanosPerSecond);

 private:
  friend struct ClockCore;
  std::atomic<Nanos> now_;
  Nanos start_;
  Nanos wall_offset_;
  bool auto_advance_ = true;     // guarded by the core's lock
  Nanos grace_ = 200 * kNanosPerMilli;  // guarded by the core's lock
};

// The clock in use; the real clock unless one was installed.
Clock &clock();
// Installs a clock (nullptr: the real clock again). Set it before the
// threads that wait on it start, and restore it after they end.
void set_clock(Clock *clock);

// Installs a clock for the life of a scope and puts back the one that was
// installed before (so scopes nest).
class ScopedClock {
 public:
  explicit ScopedClock(Clock &clock) : previous_(&quem::platform::clock()) { set_clock(&clock); }
  ~ScopedClock() { set_clock(previous_); }
  ScopedClock(const ScopedClock &) = delete;
  ScopedClock &operator=(const ScopedClock &) = delete;

 private:
  Clock *previous_;
};

namespace detail {
struct ParticipantRecord;
// Counts a participant that has not started yet (see participant_thread).
ParticipantRecord *enlist_participant();
// Forgets a participant that never started.
void retire_participant(ParticipantRecord *record);
}  // namespace detail

// Attaches the calling thread to virtual time for the life of the guard
// (nested guards in one thread are one attachment).
class ClockParticipant {
 public:
  ClockParticipant();
  // Takes over a participant counted by enlist_participant() (used by
  // participant_thread).
  explicit ClockParticipant(detail::ParticipantRecord *enlisted);
  ~ClockParticipant();
  ClockParticipant(const ClockParticipant &) = delete;
  ClockParticipant &operator=(const ClockParticipant &) = delete;

 private:
  detail::ParticipantRecord *record_ = nullptr;  // null: the thread was attached already
};

// While it lives, the calling attached thread does not hold virtual time
// still (around a join or another blocking call outside the clock). Nothing
// for a thread that is not attached.
class ClockAway {
 public:
  ClockAway();
  ~ClockAway();
  ClockAway(const ClockAway &) = delete;
  ClockAway &operator=(const ClockAway &) = delete;

 private:
  detail::ParticipantRecord *record_;
};

// While it lives, virtual clocks do not move on their own (sleep and advance
// still do): a simulator running in real time holds the clock while it has a
// reply on its way. Holds count; any thread may take one.
class ClockHold {
 public:
  ClockHold();
  ~ClockHold();
  ClockHold(const ClockHold &) = delete;
  ClockHold &operator=(const ClockHold &) = delete;
};
void hold_clock();
void release_clock();

// Starts a thread that is attached to virtual time from before it starts
// until `fn` returns.
template <class F, class... Args>
std::thread participant_thread(F &&fn, Args &&...args) {
  detail::ParticipantRecord *record = detail::enlist_participant();
  try {
    return std::thread(
        [record](auto f, auto... a) {
          ClockParticipant attached(record);
          std::invoke(std::move(f), std::move(a)...);
        },
        std::forward<F>(fn), std::forward<Args>(args)...);
  } catch (...) {
    detail::retire_participant(record);
    throw;
  }
}

// Joins a thread; an attached caller is away from the clock meanwhile.
inline void join_thread(std::thread &thread) {
  ClockAway away;
  thread.join();
}

}  // namespace quem::platform
