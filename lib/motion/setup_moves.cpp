// Absolute moves by role: X/Y together, Z, theta, one axis by index, and
// roll/pitch held and released together. Each sets absolute mode where it
// is not set and follows the wait pattern (setup_common.h).
#include <initializer_list>

#include "core/boundary.h"
#include "motion/backend.h"
#include "motion/setup_common.h"
#include "quem/errors.h"
#include "quem/motion.h"

namespace quem::motion {
namespace {

// Waits for each listed axis (a role of -1 is skipped) after the settle time.
int settle_and_wait(mci *m, std::initializer_list<int> axes) {
  // One settle sleep covers the whole list, followed by the waits in order. The first failing wait
  // stops the loop and returns its code.
  settle(m);
  for (int axis : axes) {
    if (axis == MC_AXIS_NOT_FOUND) continue;
    const int code = mc_wait_for_stop(m, axis);
    if (code != 0) return code;
  }
  return 0;
}

// Moves whichever of X and Y is given; the entry point has already rejected the case where neither
// is given. Both roles are checked before the wait pattern begins, so a bad role leaves the
// joystick and reports untouched.
int move_xy(mci *m, double x, double y, bool wait) {
  int code = mc_check_state(m);
  if (code != 0) return code;
  int ax = MC_AXIS_NOT_FOUND, ay = MC_AXIS_NOT_FOUND;
  if (given(x) && (code = role_axis(m, m->x_axis, &ax)) != 0) return code;
  if (given(y) && (code = role_axis(m, m->y_axis, &ay)) != 0) return code;
  WaitPattern pattern(m, wait);
  if ((code = pattern.begin()) != 0) return pattern.finish(code);
  if (given(x)) code = ensure_mode(m, ax, MC_MODE_ABSOLUTE);
  if (code == 0 && given(y)) code = ensure_mode(m, ay, MC_MODE_ABSOLUTE);
  if (code == 0) {
    // With both coordinates given, one coordinated call moves both axes. With only one given, a
    // point move goes to that axis alone.
    if (given(x) && given(y))
      code = mc_coordinate(m, ax, x, ay, y);
    else
      code = given(x) ? mc_point(m, ax, x) : mc_point(m, ay, y);
  }
  // An axis that was not given stays MC_AXIS_NOT_FOUND, which settle_and_wait skips.
  if (code == 0 && wait) code = settle_and_wait(m, {ax, ay});
  return pattern.finish(code);
}

// One axis to an absolute coordinate (the axis already checked).
int move_one(mci *m, int axis, double target, bool wait) {
  // The destructor's finish(0) after this explicit finish pops nothing, because finish clears its
  // flags as it pops.
  WaitPattern pattern(m, wait);
  int code = pattern.begin();
  if (code == 0) code = ensure_mode(m, axis, MC_MODE_ABSOLUTE);
  if (code == 0) code = mc_point(m, axis, target);
  if (code == 0 && wait) code = settle_and_wait(m, {axis});
  return pattern.finish(code);
}

// The state check comes before the role check. Either failure returns before the wait pattern
// begins.
int move_role(mci *m, int role, double target, bool wait) {
  int code = mc_check_state(m);
  int axis = MC_AXIS_NOT_FOUND;
  if (code == 0) code = role_axis(m, role, &axis);
  return code != 0 ? code : move_one(m, axis, target, wait);
}

// A negative units value means target is a step count. The axis must then have found home, the
// count must fit in int32, and the count is converted to travel before the move. For example, 1000
// steps becomes mc_steps_to_travel(m, axis, 1000). The axis index is checked before the state
// check.
int move_axis(mci *m, int axis, int units, double target, bool wait) {
  if (!valid_axis(axis)) return ERR_MC_INVALID_AXIS;
  int code = mc_check_state(m);
  if (code != 0) return code;
  if (m->axis[axis].active == 0) return ERR_MC_AXIS_INACTIVE;
  if (units < 0) {
    if (m->axis[axis].homeFound == 0) return ERR_MC_NO_HOME;
    // Written as a negated in-range test, so a NaN target also fails with ERR_MC_RANGE.
    if (!(target >= INT32_MIN && target <= INT32_MAX)) return ERR_MC_RANGE;
    target = mc_steps_to_travel(m, axis, static_cast<std::int32_t>(target));
    // A converted value at or above MC_NO_COORD is reported as a configuration error.
    if (!given(target)) return ERR_MC_INVALID_CONFIG;
  }
  return move_one(m, axis, target, wait);
}

// Roll and pitch are moved with plain controller moves (no range or home
// check), held and released together; a failure while held cancels the
// held motion before the stacks are popped.
int move_rp(mci *m, double roll, double pitch, bool wait) {
  int code = mc_check_state(m);
  if (code != 0) return code;
  int ar = MC_AXIS_NOT_FOUND, ap = MC_AXIS_NOT_FOUND;
  if (given(roll) && (code = role_axis(m, m->roll_axis, &ar)) != 0) return code;
  if (given(pitch) && (code = role_axis(m, m->pitch_axis, &ap)) != 0) return code;
  WaitPattern pattern(m, wait);
  if ((code = pattern.begin()) != 0) return pattern.finish(code);
  const Backend ops = backend(m);
  // No held flag is kept here. Once delay_motion(m, 1) succeeds, every failure cancels the held
  // motion, including a failure of the release itself.
  if ((code = ops.delay_motion(m, 1)) != 0) return pattern.finish(code);
  auto fail = [&](int c) {
    ops.cancel_delayed_motion(m);
    return pattern.finish(c);
  };
  const struct {
    int axis;
    double value;
  } moves[] = {{ar, roll}, {ap, pitch}};
  for (const auto &mv : moves) {
    if (mv.axis == MC_AXIS_NOT_FOUND) continue;
    const mc_axis &a = m->axis[mv.axis];
    std::int32_t steps = 0;
    if ((code = ensure_mode(m, mv.axis, MC_MODE_ABSOLUTE)) != 0) return fail(code);
    // The absolute target in controller travel is the requested value plus the axis's zero and
    // user zero. For example, roll 1.5 with zero 10 and user zero -0.5 gives 11.0 before
    // conversion to steps.
    const double target = mv.value + static_cast<double>(a.zero) + static_cast<double>(a.userZero);
    if ((code = mc_travel_to_steps(m, mv.axis, target, &steps)) != 0) return fail(code);
    if ((code = mc_move(m, mv.axis, steps)) != 0) return fail(code);
  }
  if ((code = ops.delay_motion(m, 0)) != 0) return fail(code);
  // An axis that was not given is still MC_AXIS_NOT_FOUND here and is skipped by settle_and_wait.
  if (wait) code = settle_and_wait(m, {ar, ap});
  return pattern.finish(code);
}

}  // namespace
}  // namespace quem::motion

using namespace quem::motion;

extern "C" int mc_move_xy_abs(mci *m, double x, double y, int wait) try {
  int code = 0;
  if (m == nullptr) {
    code = ERR_MC_NOT_AVAIL;
  } else if (!given(x) && !given(y)) {
    u_print("mc_move_xy_abs: X and Y position values are invalid\n");
    code = ERR_PARAM_OUT_OF_RANGE;
  } else {
    code = move_xy(m, x, y, wait != 0);
  }
  return report_failure("mc_move_xy_abs", code);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_move_z_abs(mci *m, double z, int wait) try {
  return report_failure("mc_move_z_abs", m == nullptr ? ERR_MC_NOT_AVAIL : move_role(m, m->z_axis, z, wait != 0));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_move_t_abs(mci *m, double t, int wait) try {
  return report_failure("mc_move_t_abs", m == nullptr ? ERR_MC_NOT_AVAIL : move_role(m, m->theta_axis, t, wait != 0));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_move_axis_abs(mci *m, int axis, int units, double target, int wait) try {
  return report_failure("mc_move_axis_abs",
                m == nullptr ? ERR_MC_NOT_AVAIL : move_axis(m, axis, units, target, wait != 0));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_move_rp_abs(mci *m, double roll, double pitch, int wait) try {
  int code = 0;
  if (m == nullptr) {
    code = ERR_MC_NOT_AVAIL;
  } else if (!given(roll) && !given(pitch)) {
    u_print("mc_move_rp_abs: Roll and Pitch position values are invalid\n");
    code = ERR_PARAM_OUT_OF_RANGE;
  } else {
    code = move_rp(m, roll, pitch, wait != 0);
  }
  return report_failure("mc_move_rp_abs", code);
} QUEM_CATCH(ERR_NO_MEM)
