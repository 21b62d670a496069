// The automatic-gain operations: start, pause, stop of the gain thread.
//
// The caller's thread changes the state while no gain thread runs; the
// thread itself only clears the active mode when it fails. A thread that
// does not stop in time keeps its handle, so no second thread starts beside
// it; can_agc_free waits for it as long as it takes.
#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "can/agc_state.h"
#include "can/frame_source.h"
#include "can/llc.h"
#include "can/state.h"
#include "core/boundary.h"
#include "platform/clock.h"
#include "quem/can.h"
#include "quem/errors.h"
#include "quem/lightlevel.h"

namespace quem::can {
namespace {

// Runs the automatic-gain loop on at most one background thread and keeps the state that decides
// when it runs. The thread is asked to end through the stop event and reports its end through the
// done event, so a stop waits on done before joining. can_agc_start records the requested mode and
// starts the thread only when no pause is pending and the frame source uses a live buffer. Pauses
// nest, and the last resume restarts with the recorded mode; can_agc_stop clears all of it and
// rereads the light level.
struct Agc {
  std::mutex mutex;  // one operation at a time
  std::unique_ptr<platform::Event> stop;
  std::thread thread;
  std::unique_ptr<platform::Event> done;  // set by the thread as it ends
  std::atomic<int> activeMode{0};
  // The mode a resume restarts with; a start records it even when the thread cannot start yet.
  int savedMode = 0;
  // The nesting count of pauses; the thread may start only at 0.
  int pauses = 0;
  std::atomic<bool> disabled{false};
  std::atomic<int> exitCode{0};
};

Agc &agc() {
  static Agc *a = new Agc;  // lives for the process: a late thread may still read it
  return *a;
}

bool live_buffer(sysInfo *si) {
  FrameSettings s;
  return frame_source().settings(si, &s) == 0 && s.liveBuffer;
}

int start_thread_locked(Agc &a, sysInfo *si) {
  // A thread whose stop timed out is still joinable, so no second thread starts beside it.
  if (a.thread.joinable()) {
    u_print_timed("%s: AGC thread is still running\n", "can_agc_start_thread");
    return ERR_INTERNAL_TQ;
  }
  // A stop request left from the previous thread is cleared so the new one does not end at once;
  // done is made afresh, manual reset and unset.
  if (a.stop) a.stop->reset();
  a.done = std::make_unique<platform::Event>(platform::Event::Reset::manual, false);
  platform::Event *stop = a.stop.get();
  platform::Event *done = a.done.get();
  g_auto_gain_running = true;
  try {
    // The thread holds raw event pointers and a reference to the Agc, which is never deleted.
    a.thread = platform::participant_thread([si, stop, done, &a] {
      int code = ERR_INTERNAL_TQ;
      try {
        code = agc_thread_body(si, stop);
      } catch (...) {
        u_print_timed("%s: unexpected failure\n", "can_agc_thread_func");
      }
      // A failing body or an escaped exception clears the active mode; exitCode keeps the code for
      // agc_last_exit_code.
      if (code != 0) a.activeMode = 0;
      a.exitCode = code;
      done->set();
    });
  } catch (const std::system_error &) {
    g_auto_gain_running = false;
    u_print_timed("%s: Failed to create AGC thread\n", "can_agc_start_thread");
    return ERR_INTERNAL_TQ;
  }
  return 0;
}

// Waits `limit` (negative: as long as it takes) for the thread.
int stop_thread_locked(Agc &a, platform::Nanos limit) {
  if (!a.thread.joinable()) return 0;
  if (a.stop) a.stop->set();
  // On timeout the thread and done stay in place, so the handle stays joinable. Example:
  // kStopLimit of 5 s logs "5 sec".
  if (!a.done->wait(limit)) {
    u_print_timed("%s: failed to stop thread within %g sec\n", "can_agc_stop_thread",
                  static_cast<double>(limit) / platform::kNanosPerSecond);
    return ERR_INTERNAL_TQ;
  }
  platform::join_thread(a.thread);
  a.done.reset();
  g_auto_gain_running = false;
  return 0;
}

constexpr platform::Nanos kStopLimit = 5 * platform::kNanosPerSecond;

}  // namespace

int agc_last_exit_code() { return agc().exitCode.load(); }

}  // namespace quem::can

using quem::can::agc;

extern "C" int can_agc_init(void) try {
  auto &a = agc();
  std::lock_guard lock(a.mutex);
  // A thread of an earlier start stops before its state is reset.
  if (int err = quem::can::stop_thread_locked(a, quem::can::kStopLimit)) return err;
  if (!a.stop) {
    try {
      a.stop = std::make_unique<quem::platform::Event>(quem::platform::Event::Reset::manual, false);
    } catch (const std::bad_alloc &) {
      u_print_timed("%s: Error creating event object\n", "can_agc_init");
      return ERR_INTERNAL_TQ;
    }
  }
  a.activeMode = 0;
  a.disabled = false;
  a.savedMode = 0;
  a.pauses = 0;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_agc_start_thread(sysInfo *si) try {
  auto &a = agc();
  std::lock_guard lock(a.mutex);
  return quem::can::start_thread_locked(a, si);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_agc_stop_thread(void) try {
  auto &a = agc();
  std::lock_guard lock(a.mutex);
  return quem::can::stop_thread_locked(a, quem::can::kStopLimit);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_agc_start(sysInfo *si, int mode) try {
  static const char *const kName = "can_agc_start";
  if (!quem::can::agc_applies(si)) {
    u_print_timed("%s: CAN AGC is not applicable\n", kName);
    return 0;
  }
  auto &a = agc();
  if (a.disabled) return 0;
  // Mode 0 is rejected only after the applicability, disabled and AV checks, each of which returns
  // 0 without starting.
  if (mode == 0) return ERR_INVALID_PARAM;
  uint8_t av = 0;
  if (int err = can_get_av_mode(si, &av)) return err;
  if (av == 1) return 0;
  std::lock_guard lock(a.mutex);
  a.savedMode = mode;
  if (a.pauses == 0 && quem::can::live_buffer(si)) {
    a.activeMode = mode;
    return quem::can::start_thread_locked(a, si);
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_agc_pause(sysInfo *si, int pause) try {
  if (!quem::can::agc_applies(si)) return 0;
  auto &a = agc();
  if (a.disabled) return 0;
  std::lock_guard lock(a.mutex);
  if (pause != 0) {
    ++a.pauses;
    // Only the pause that finds a thread running stops it and moves its mode into savedMode;
    // deeper pauses just count.
    if (a.pauses > 0 && a.thread.joinable()) {
      if (int err = quem::can::stop_thread_locked(a, quem::can::kStopLimit)) return err;
      a.savedMode = a.activeMode;
      a.activeMode = 0;
    }
    return 0;
  }
  if (a.pauses > 0) --a.pauses;
  // Example: two pauses and then two resumes count 1, 2, 1, 0. The thread restarts only on the
  // last resume, given a saved mode and a live buffer.
  if (a.pauses == 0 && !a.thread.joinable() && a.savedMode != 0 && quem::can::live_buffer(si)) {
    a.activeMode = a.savedMode;
    return quem::can::start_thread_locked(a, si);
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_agc_stop(sysInfo *si) try {
  if (!quem::can::agc_applies(si)) return 0;
  auto &a = agc();
  std::lock_guard lock(a.mutex);
  if (!a.thread.joinable()) return 0;
  if (int err = quem::can::stop_thread_locked(a, quem::can::kStopLimit)) return err;
  a.activeMode = 0;
  a.savedMode = 0;
  a.pauses = 0;
  uint16_t level = 0;
  // The level is reread only after a running thread has stopped, and its error becomes the result.
  int err = can_read_ndw_llcLevel(si, &level, 1);
  if (err == 0) quem::can::current_channel(si).level = level;
  return err;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" void can_agc_free(void) try {
  auto &a = agc();
  std::lock_guard lock(a.mutex);
  // Waits without limit and ignores the result; the stop event is then released.
  quem::can::stop_thread_locked(a, -1);
  a.stop.reset();
  a.activeMode = 0;
  a.savedMode = 0;
  a.pauses = 0;
} QUEM_CATCH_VOID

extern "C" int can_agc_running(void) try {
  auto &a = agc();
  std::lock_guard lock(a.mutex);
  return a.thread.joinable() ? 1 : 0;
} QUEM_CATCH(0)

extern "C" int can_agc_active_mode(void) try {
  // Read without the mutex, because the thread itself may clear it.
  return agc().activeMode.load();
} QUEM_CATCH(0)

extern "C" void can_agc_set_disabled(int disabled) try {
  agc().disabled = disabled != 0;
} QUEM_CATCH_VOID
