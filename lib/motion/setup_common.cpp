// The helpers of the role operations.
#include "motion/setup_common.h"

#include "quem/errors.h"

namespace quem::motion {

// axis receives the role even when the check fails. Validity is tested before the axis array is
// indexed, so an invalid role never reads the record.
int role_axis(const mci *m, int role, int *axis) {
  *axis = role;
  if (!valid_axis(role)) return ERR_MC_INVALID_AXIS;
  if (m->axis[role].active == 0) return ERR_MC_AXIS_INACTIVE;
  return 0;
}

// The controller call is skipped when the stored mode already matches, so repeated moves of one
// axis set the mode only once.
int ensure_mode(mci *m, int axis, int mode) {
  if (m->axis[axis].mode == mode) return 0;
  return mc_set_mode(m, axis, mode);
}

int report_failure(const char *op, int code) {
  if (code != 0) u_print("%s failed: %s\n", op, err_name(code));
  return code;
}

void settle(const mci *m) { sleep_ms_idle(m->settleTime); }

// Without wait nothing is pushed, so finish() has nothing to pop. With wait, each flag is set only
// after its push succeeds, so finish() pops exactly what was pushed.
int WaitPattern::begin() {
  if (!wait_) {
    int code = mc_disable_joy(m_, MC_ALL_AXES);
    return code != 0 ? code : mc_disable_pos_report(m_);
  }
  int code = mc_push_joystick(m_, 0);
  if (code != 0) return code;
  joystick_ = true;
  if ((code = mc_push_pos_report(m_, 0)) != 0) return code;
  reports_ = true;
  return 0;
}

// Each flag is cleared before its pop, so the destructor's later finish(0) pops nothing a second
// time. The caller's failure code takes precedence over a pop failure.
int WaitPattern::finish(int code) {
  if (joystick_) {
    joystick_ = false;
    const int popped = mc_pop_joystick(m_);
    if (code == 0) code = popped;
  }
  if (reports_) {
    reports_ = false;
    const int popped = mc_pop_pos_report(m_);
    if (code == 0) code = popped;
  }
  return code;
}

}  // namespace quem::motion
