// Waiting for moved axes to stop. Each axis that was commanded to move is
// watched until the controller reports it stopped; a CAN closed-loop axis on
// the serial controller is stopped only when its amplifier says the target
// was reached, or when its position error lies inside the position window
// after five seconds of this wait (timed per axis, from this wait's start).
#include <array>
#include <cstdlib>

#include "core/boundary.h"
#include "motion/backend.h"
#include "motion/internal.h"
#include "platform/clock.h"
#include "quem/errors.h"
#include "quem/motion.h"

namespace quem::motion {
namespace {

namespace qp = quem::platform;

constexpr std::uint16_t kAmpFault = 1u << 3;
constexpr std::uint16_t kAmpTargetReached = 1u << 10;
constexpr qp::Nanos kWindowWait = 5 * qp::kNanosPerSecond;
constexpr int kAbortPauseMs = 250;

// A stopped closed-loop axis: its amplifier decides. *done = true when the
// axis counts as stopped.
int closed_loop_stopped(mci *m, int axis, qp::Nanos &started, bool *done) {
  std::uint16_t status = 0;
  std::int32_t reg = 0;
  int code = mc_ccl_get_amplifier_status(m, axis, &status, &reg);
  if (code != 0) return code;
  if ((status & kAmpFault) != 0) {
    m->axis[axis].homeFound = 0;
    return ERR_MC_CAN_AMPLIFIER_FAULT;
  }
  if ((status & kAmpTargetReached) != 0) {
    *done = true;
    return 0;
  }
  const qp::Nanos now = qp::clock().now();
  if (started < 0) started = now;
  if (now - started <= kWindowWait) {
    *done = false;
    return 0;
  }
  std::int32_t window = 0, error = 0;
  if ((code = mc_ccl_set_closed_loop(m, axis, 0)) != 0) return code;
  int read = mc_ccl_get_amplifier_position_window(m, axis, &window);
  if (read == 0) read = mc_ccl_get_amplifier_position_error(m, axis, &error);
  if ((code = mc_ccl_set_closed_loop(m, axis, 1)) != 0) return code;
  if (read != 0) return read;
  if (std::llabs(static_cast<long long>(error)) > 2LL * window) return ERR_MC_CAN_CLOSED_LOOP_TIMEOUT;
  *done = true;
  return 0;
}

// An axis that reports neither moving nor stopped: its error decides.
int axis_fault(mci *m, int axis, int status) {
  int error = 0;
  int code = backend(m).get_error(m, axis, &error);
  if (code != 0) return code;
  switch (error) {
    case MC_ERR_AT_LIMIT: return ERR_MC_AXIS_AT_LIMIT;
    case MC_ERR_Z_STOP: return ERR_MC_Z_AXIS_HIT_Z_STOP;
    case MC_ERR_KILL_SWITCH: return ERR_MC_KILL_SWITCH;
    default: break;
  }
  u_print("mc_wait_for_stop: axis %d  err = %d\n", axis, error);
  u_print("status = %s\n", mc_status_text(status, error));
  const Backend ops = backend(m);
  int supports = 0, fault = 0;
  if (ops.get_supports_external_closed_loop(m, axis, &supports) == 0 && supports != 0 &&
      ops.get_external_closed_loop_amp_fault(m, axis, &fault) == 0 && fault != 0)
    return ERR_MC_CAN_AMPLIFIER_FAULT;
  return ERR_MC_MISC;
}

int run_wait(mci *m, int axis) {
  if (axis < 0 || axis > MC_ALL_AXES) return ERR_MC_INVALID_AXIS;
  if (axis != MC_ALL_AXES) {
    if (m->axis[axis].active == 0) {
      u_print("mc_wait_for_stop: axis inactive\n");
      return ERR_MC_AXIS_INACTIVE;
    }
    if (m->axis[axis].joyOn != 0) {
      u_print("mc_wait_for_stop: joy on\n");
      return ERR_MC_MISC;
    }
  }
  const int first = axis == MC_ALL_AXES ? 0 : axis;
  const int last = axis == MC_ALL_AXES ? MC_MAX_AXES - 1 : axis;
  std::array<qp::Nanos, MC_MAX_AXES> started;
  started.fill(-1);
  const Backend ops = backend(m);
  for (;;) {
    int code = mc_check_state(m);
    if (code != 0) return code;
    int ctrl = 0;
    if ((code = ops.get_status(m, MC_CONTROLLER, &ctrl)) != 0) return code;
    if (ctrl == MC_ERR_KILL_SWITCH) return ERR_MC_KILL_SWITCH;
    bool waiting = false;
    for (int a = first; a <= last; ++a) {
      mc_axis &x = m->axis[a];
      if (x.active == 0 || x.joyOn != 0 || x.moved == 0) continue;
      int status = 0;
      if ((code = ops.get_status(m, a, &status)) != 0) return code;
      if (status == MC_STAT_MOVING) {
        waiting = true;
        continue;
      }
      bool done = true;
      if (status == MC_STAT_NOT_MOVING) {
        if (x.can_closed_loop != 0 && m->kind == MC_KIND_SERIAL)
          code = closed_loop_stopped(m, a, started[a], &done);
      } else {
        code = axis_fault(m, a, status);
      }
      if (code != 0) {
        x.moved = 0;
        return code;
      }
      if (done)
        x.moved = 0;
      else
        waiting = true;
    }
    if (!waiting) return 0;
    if (u_abort_check != nullptr && u_abort_check(0) != 0) {
      ops.stop(m, MC_ALL_AXES);
      sleep_ms_idle(kAbortPauseMs);
      return ERR_RIZEVAZA_ABORTED;
    }
    sleep_ms_idle(m->settleTime > 0 ? m->settleTime : 1);
  }
}

}  // namespace
}  // namespace quem::motion

extern "C" int mc_wait_for_stop(mci *m, int axis) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return quem::motion::run_wait(m, axis);
} QUEM_CATCH(ERR_NO_MEM)
