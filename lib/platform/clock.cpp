#include "platform/clock.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace quem::platform {

namespace detail {
// One attached thread. `away` counts ClockAway guards; `waiting` is true
// while the thread is registered as a waiter. Guarded by the core's lock.
struct ParticipantRecord {
  int away = 0;
  bool waiting = false;
};
}  // namespace detail

using detail::ParticipantRecord;

namespace {

using Steady = std::chrono::steady_clock;

RealClock g_real_clock;
std::atomic<Clock *> g_clock{&g_real_clock};

// The participant record of the calling thread, if it is attached.
thread_local ParticipantRecord *t_participant = nullptr;

// Real time a waiter sleeps before it looks at its condition again; a change
// of the clock's state wakes condition-variable waiters and sleepers sooner.
constexpr auto kWaitSlice = std::chrono::milliseconds(2);
constexpr int kPollSliceMillis = 2;

// Milliseconds for ::poll, rounded up so that a wait is never cut short.
int poll_millis(Nanos timeout) {
  if (timeout < 0) return -1;
  Nanos ms = (timeout + kNanosPerMilli - 1) / kNanosPerMilli;
  return static_cast<int>(std::min<Nanos>(ms, 0x7FFFFFFF));
}

}  // namespace

// A thread waiting in a clock.
struct Waiter {
  VirtualClock *clock = nullptr;  // null: an attached thread in a real-clock wait
  Nanos deadline = INT64_MAX;     // INT64_MAX: none
  std::condition_variable *cv = nullptr;  // notified on every change
  std::vector<pollfd> fds;        // real descriptors waited on (copies)
  Steady::time_point since{};     // when the wait began (real)
  std::uint64_t looked = 0;       // the change count when it last found nothing
  bool sleeper = false;
  bool stepped = false;  // a sleeper that time moved past another deadline
  ParticipantRecord *participant = nullptr;
};

// The state that all clocks share: participants, waiters and holds.
struct ClockCore {
  std::mutex mutex;
  std::condition_variable changed;  // sleepers and await_waiters wait here
  std::vector<Waiter *> waiters;
  std::uint64_t changes = 1;  // bumped on every change of the state
  int attached = 0;           // participants not away
  int attached_waiting = 0;   // of which waiting
  int holds = 0;
  Steady::time_point hold_changed{};

  static ClockCore &get() {
    static ClockCore *core = new ClockCore;  // never destroyed: threads may outlive statics
    return *core;
  }

  // Something changed: every waiter must look again before time moves.
  void bump() {
    ++changes;
    for (Waiter *w : waiters)
      if (w->cv != nullptr) w->cv->notify_all();
    changed.notify_all();
  }

  void enter(Waiter &w) {
    ParticipantRecord *p = t_participant;
    if (p != nullptr && p->away == 0) {
      w.participant = p;
      p->waiting = true;
      ++attached_waiting;
    }
    w.since = Steady::now();
    waiters.push_back(&w);
    bump();
  }

  void leave(Waiter &w) {
    waiters.erase(std::find(waiters.begin(), waiters.end(), &w));
    if (w.participant != nullptr) {
      w.participant->waiting = false;
      --attached_waiting;
    }
    bump();
  }

  // Whether a waiter's real descriptors have something to report.
  static bool descriptors_ready(const Waiter &w) {
    if (w.fds.empty()) return false;
    std::vector<pollfd> copy = w.fds;
    return ::poll(copy.data(), copy.size(), 0) != 0;
  }

  // Called by waiter `self` of clock `c` after it found nothing: moves the
  // time to the earliest deadline when the rule allows it. True when it did.
  bool try_advance(VirtualClock &c, Waiter &self) {
    Nanos target = INT64_MAX;
    for (const Waiter *w : waiters) {
      if (w->clock != nullptr && w->looked != changes) return false;
      if (w->clock == &c) target = std::min(target, w->deadline);
    }
    const Nanos now = c.now_.load();
    if (target == INT64_MAX || target <= now) return false;
    const bool running = attached_waiting < attached;
    bool allowed;
    if (self.sleeper && self.participant == nullptr && !self.stepped && self.deadline == target) {
      allowed = true;  // an unattached sleeper moves its own time at once
    } else if (self.sleeper) {
      allowed = !running;
    } else {
      allowed = c.auto_advance_ && !running && holds == 0 && descriptors_quiet(c);
    }
    if (!allowed) return false;
    for (const Waiter *w : waiters)
      if (descriptors_ready(*w)) return false;
    c.now_.store(target);
    for (Waiter *w : waiters)
      if (w->clock == &c && w->sleeper && w->deadline > target) w->stepped = true;
    bump();
    return true;
  }

  // The real grace of every descriptor waiter has run out.
  bool descriptors_quiet(const VirtualClock &c) const {
    const auto now = Steady::now();
    for (const Waiter *w : waiters) {
      if (w->fds.empty()) continue;
      auto quiet_since = std::max(w->since, hold_changed);
      if (now - quiet_since < std::chrono::nanoseconds(c.grace_)) return false;
    }
    return true;
  }
};

namespace {

// Registers the calling thread as a waiter for the life of the guard. The
// caller may hold its own lock; the core's lock is always taken last.
class Enrolment {
 public:
  explicit Enrolment(Waiter &w) : w_(w) {
    ClockCore &core = ClockCore::get();
    std::lock_guard<std::mutex> lock(core.mutex);
    core.enter(w_);
  }
  ~Enrolment() {
    ClockCore &core = ClockCore::get();
    std::lock_guard<std::mutex> lock(core.mutex);
    core.leave(w_);
  }
  Enrolment(const Enrolment &) = delete;
  Enrolment &operator=(const Enrolment &) = delete;

 private:
  Waiter &w_;
};

// An attached thread waiting on the real clock still counts as waiting.
bool attached_here() { return t_participant != nullptr && t_participant->away == 0; }

}  // namespace

Clock &clock() { return *g_clock.load(); }

void set_clock(Clock *c) { g_clock.store(c != nullptr ? c : &g_real_clock); }

// ---------------------------------------------------------------------------
// Participants and holds

namespace detail {

ParticipantRecord *enlist_participant() {
  ClockCore &core = ClockCore::get();
  auto *record = new ParticipantRecord;
  std::lock_guard<std::mutex> lock(core.mutex);
  ++core.attached;
  core.bump();
  return record;
}

void retire_participant(ParticipantRecord *record) {
  ClockCore &core = ClockCore::get();
  {
    std::lock_guard<std::mutex> lock(core.mutex);
    if (record->away == 0) --core.attached;
    core.bump();
  }
  delete record;
}

}  // namespace detail

ClockParticipant::ClockParticipant() {
  if (t_participant != nullptr) return;
  record_ = detail::enlist_participant();
  t_participant = record_;
}

ClockParticipant::ClockParticipant(ParticipantRecord *enlisted) {
  if (t_participant != nullptr) {
    detail::retire_participant(enlisted);
    return;
  }
  record_ = enlisted;
  t_participant = record_;
}

ClockParticipant::~ClockParticipant() {
  if (record_ == nullptr) return;
  t_participant = nullptr;
  detail::retire_participant(record_);
}

ClockAway::ClockAway() : record_(t_participant) {
  if (record_ == nullptr) return;
  ClockCore &core = ClockCore::get();
  std::lock_guard<std::mutex> lock(core.mutex);
  if (record_->away++ == 0) --core.attached;
  core.bump();
}

ClockAway::~ClockAway() {
  if (record_ == nullptr) return;
  ClockCore &core = ClockCore::get();
  std::lock_guard<std::mutex> lock(core.mutex);
  if (--record_->away == 0) ++core.attached;
  core.bump();
}

void hold_clock() {
  ClockCore &core = ClockCore::get();
  std::lock_guard<std::mutex> lock(core.mutex);
  ++core.holds;
  core.hold_changed = Steady::now();
  core.bump();
}

void release_clock() {
  ClockCore &core = ClockCore::get();
  std::lock_guard<std::mutex> lock(core.mutex);
  --core.holds;
  core.hold_changed = Steady::now();
  core.bump();
}

ClockHold::ClockHold() { hold_clock(); }
ClockHold::~ClockHold() { release_clock(); }

// ---------------------------------------------------------------------------
// Real clock

Nanos RealClock::now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch())
      .count();
}

Nanos RealClock::wall() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void RealClock::sleep(Nanos duration) {
  if (duration <= 0) return;
  Waiter w;
  std::optional<Enrolment> enrolled;
  if (attached_here()) enrolled.emplace(w);
  std::this_thread::sleep_for(std::chrono::nanoseconds(duration));
}

bool RealClock::wait(std::condition_variable &cv, std::unique_lock<std::mutex> &lock,
                     Nanos duration, const std::function<bool()> &pred) {
  if (pred()) return true;
  if (duration == 0) return false;
  Waiter w;
  std::optional<Enrolment> enrolled;
  if (attached_here()) enrolled.emplace(w);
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
  Waiter w;
  std::optional<Enrolment> enrolled;
  if (timeout != 0 && attached_here()) enrolled.emplace(w);
  Nanos deadline = saturating_add(now(), timeout);
  for (;;) {
    int r = ::poll(fds, count, poll_millis(timeout < 0 ? -1 : std::max<Nanos>(0, deadline - now())));
    if (r >= 0 || errno != EINTR) return r;
  }
}

// ---------------------------------------------------------------------------
// Virtual clock

VirtualClock::VirtualClock(Nanos start_wall)
    : now_(1'000 * kNanosPerSecond), start_(1'000 * kNanosPerSecond),
      wall_offset_(start_wall - 1'000 * kNanosPerSecond) {}

VirtualClock::~VirtualClock() = default;

Nanos VirtualClock::now() { return now_.load(); }

Nanos VirtualClock::wall() { return now_.load() + wall_offset_; }

void VirtualClock::set_auto_advance(bool on) {
  ClockCore &core = ClockCore::get();
  std::lock_guard<std::mutex> lock(core.mutex);
  auto_advance_ = on;
  core.bump();
}

void VirtualClock::set_grace(Nanos real_grace) {
  ClockCore &core = ClockCore::get();
  std::lock_guard<std::mutex> lock(core.mutex);
  grace_ = std::max<Nanos>(real_grace, 0);
  core.bump();
}

void VirtualClock::advance(Nanos duration) {
  if (duration <= 0) return;
  ClockCore &core = ClockCore::get();
  std::lock_guard<std::mutex> lock(core.mutex);
  const Nanos target = saturating_add(now_.load(), duration);
  now_.store(target);
  for (Waiter *w : core.waiters)
    if (w->clock == this && w->sleeper && w->deadline > target) w->stepped = true;
  core.bump();
}

void VirtualClock::sleep(Nanos duration) {
  if (duration <= 0) return;
  ClockCore &core = ClockCore::get();
  Waiter w;
  w.clock = this;
  w.sleeper = true;
  std::unique_lock<std::mutex> lock(core.mutex);
  w.deadline = saturating_add(now_.load(), duration);
  core.enter(w);
  while (now_.load() < w.deadline) {
    w.looked = core.changes;
    if (!core.try_advance(*this, w)) core.changed.wait_for(lock, kWaitSlice);
  }
  core.leave(w);
}

bool VirtualClock::wait(std::condition_variable &cv, std::unique_lock<std::mutex> &lock,
                        Nanos duration, const std::function<bool()> &pred) {
  if (pred()) return true;
  const Nanos deadline = duration < 0 ? INT64_MAX : saturating_add(now(), duration);
  if (now() >= deadline) return false;
  ClockCore &core = ClockCore::get();
  Waiter w;
  w.clock = this;
  w.deadline = deadline;
  w.cv = &cv;
  Enrolment enrolled(w);
  for (;;) {
    if (pred()) return true;
    if (now() >= deadline) return false;
    bool moved;
    {
      std::lock_guard<std::mutex> guard(core.mutex);
      w.looked = core.changes;
      moved = core.try_advance(*this, w);
    }
    if (!moved) cv.wait_for(lock, kWaitSlice);
  }
}

int VirtualClock::poll(struct pollfd *fds, unsigned long count, Nanos timeout) {
  const Nanos deadline = timeout < 0 ? INT64_MAX : saturating_add(now(), timeout);
  for (;;) {
    int r = ::poll(fds, count, 0);
    if (r > 0 || (r < 0 && errno != EINTR)) return r;
    if (r == 0) break;
  }
  if (now() >= deadline) return 0;
  ClockCore &core = ClockCore::get();
  Waiter w;
  w.clock = this;
  w.deadline = deadline;
  w.fds.assign(fds, fds + count);
  for (pollfd &p : w.fds) p.revents = 0;
  Enrolment enrolled(w);
  for (;;) {
    int r = ::poll(fds, count, kPollSliceMillis);
    if (r > 0 || (r < 0 && errno != EINTR)) return r;
    if (now() >= deadline) return 0;
    if (r < 0) continue;
    std::lock_guard<std::mutex> guard(core.mutex);
    w.looked = core.changes;
    core.try_advance(*this, w);
  }
}

bool VirtualClock::await_waiters(int count, Nanos real_limit) {
  ClockCore &core = ClockCore::get();
  const auto until = Steady::now() + std::chrono::nanoseconds(real_limit);
  std::unique_lock<std::mutex> lock(core.mutex);
  for (;;) {
    int settled = 0;
    for (const Waiter *w : core.waiters)
      if (w->clock == this && w->looked == core.changes) ++settled;
    if (settled >= count) return true;
    if (Steady::now() >= until) return false;
    core.changed.wait_for(lock, kWaitSlice);
  }
}

}  // namespace quem::platform
