// The sleep-mode thread: counts down sleepTimeout seconds, restarted by
// every user-driven SDO transfer; when the time is up it appends decoded
// event CAN_EV_SLEEP once a second until the consumer acknowledges sleep
// (can_sleep_mode_acknowledge), then waits for the wakeup
// (can_sleep_mode_wakeup) and counts down again.
//
// The events live for the process, so a thread's end never takes away an
// event that a newer thread or a late SDO transfer uses; a new thread starts
// only after the last one was joined.
#include <mutex>
#include <system_error>
#include <thread>

#include "can/events.h"
#include "can/llc.h"
#include "can/state.h"
#include "core/boundary.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "quem/errors.h"
#include "quem/lightlevel.h"

namespace quem::can {
namespace {

using platform::Event;

struct SleepMode {
  std::mutex mutex;  // start and stop
  std::thread thread;
  Event exit{Event::Reset::manual, false};
  Event activity{Event::Reset::manual, false};
  Event wakeup{Event::Reset::manual, true};
  Event asleep{Event::Reset::manual, false};
};

SleepMode &sleep_mode() {
  static SleepMode *s = new SleepMode;  // lives for the process
  return *s;
}

void sleep_thread(SleepMode &s, platform::Nanos timeout) {
  g_activity_event = &s.activity;
  Event *count_down[] = {&s.exit, &s.activity};
  Event *signalling[] = {&s.exit, &s.asleep};
  Event *waking[] = {&s.exit, &s.wakeup};
  auto left = [](platform::Nanos deadline) {
    const platform::Nanos now = platform::clock().now();
    return deadline > now ? deadline - now : 0;
  };
  while (!s.exit.is_set()) {
    // The one-shot timer: a deadline on the library clock.
    platform::Nanos due = platform::saturating_add(platform::clock().now(), timeout);
    const int which = Event::wait_any(count_down, left(due));
    if (which == 0) break;
    if (which == 1) {
      s.activity.reset();
      continue;
    }
    // Time is up: tell the consumer once a second (counted from the timer's
    // deadline, so a late wake does not shift the beat) until it acknowledges.
    s.asleep.reset();
    int seen = -1;
    while (seen < 0) {
      try {
        append_decoded_event(CAN_EV_SLEEP, nullptr);
      } catch (const std::bad_alloc &) {
        u_print("can_sleep_mode: CAN event lock unavailable\n");
      }
      due = platform::saturating_add(due, platform::kNanosPerSecond);
      seen = Event::wait_any(signalling, left(due));
    }
    if (seen == 0) break;
    s.wakeup.reset();
    if (Event::wait_any(waking, -1) == 0) break;
    s.wakeup.reset();
    s.asleep.reset();
    s.activity.reset();
  }
  g_activity_event = nullptr;
}

}  // namespace
}  // namespace quem::can

using quem::can::sleep_mode;

extern "C" int can_sleep_mode_start(sysInfo *si) try {
  if (!quem::can::sleep_mode_applies(si)) return 0;
  auto &s = sleep_mode();
  std::lock_guard lock(s.mutex);
  if (s.thread.joinable()) return 0;
  s.exit.reset();
  s.activity.reset();
  s.wakeup.set();
  s.asleep.reset();
  const quem::platform::Nanos timeout = si->sleepTimeout * quem::platform::kNanosPerSecond;
  try {
    s.thread = quem::platform::participant_thread(quem::can::sleep_thread, std::ref(s), timeout);
  } catch (const std::system_error &) {
    u_print("Failed to start Sleep Mode thread\n");
    return ERR_INTERNAL_TQ;
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_sleep_mode_stop(void) try {
  auto &s = sleep_mode();
  std::lock_guard lock(s.mutex);
  if (!s.thread.joinable()) return 0;
  s.exit.set();
  quem::platform::join_thread(s.thread);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_sleep_mode_running(void) try {
  auto &s = sleep_mode();
  std::lock_guard lock(s.mutex);
  return s.thread.joinable() ? 1 : 0;
} QUEM_CATCH(0)

extern "C" void can_sleep_mode_acknowledge(void) try {
  sleep_mode().asleep.set();
} QUEM_CATCH_VOID

extern "C" void can_sleep_mode_wakeup(void) try {
  sleep_mode().wakeup.set();
} QUEM_CATCH_VOID

extern "C" int can_sleep_mode_asleep(void) try {
  return sleep_mode().asleep.is_set() ? 1 : 0;
} QUEM_CATCH(0)

extern "C" int can_sleep_mode_awake(void) try {
  return sleep_mode().wakeup.is_set() ? 1 : 0;
} QUEM_CATCH(0)
