// Relative adjustments: focus, roll, pitch and both tilt axes together. An
// overshoot in the direction of the move sends the axis past its target and
// brings it back; an overshoot against the move counts as none.
#include "core/boundary.h"
#include "motion/backend.h"
#include "motion/setup_common.h"
#include "quem/errors.h"
#include "quem/motion.h"

namespace quem::motion {
namespace {

// Scale applied to a focus delta before it becomes travel. For example, a delta of 250 moves the Z
// axis by 250 × 0.000001 = 0.00025 travel units.
constexpr double kFocusUnit = 0.000001;

// Keeps the overshoot only when it is given, non-zero and has the same sign as the delta. For
// example, delta 2.0 with overshoot 0.5 gives 0.5, and delta 2.0 with overshoot -0.5 gives 0. A
// zero delta always gives 0.
double effective_overshoot(double delta, double overshoot) {
  if (!given(overshoot) || delta == 0.0 || overshoot == 0.0) return 0.0;
  return (overshoot > 0.0) == (delta > 0.0) ? overshoot : 0.0;
}

// A relative move of one axis by `travel` units (entry 12).
int move_by(mci *m, int axis, double travel) {
  // The controller converts the travel to a step count, and the move is issued with that count. If
  // the conversion fails, its code is returned and no move is issued.
  std::int32_t steps = 0;
  int code = mc_travel_to_steps(m, axis, travel, &steps);
  return code != 0 ? code : mc_move(m, axis, steps);
}

// One tilt axis's request. axis starts as the role and is replaced by the checked axis, over
// becomes the effective overshoot, and go marks a leg that takes part because its delta is given
// and non-zero.
struct Leg {
  int axis = MC_AXIS_NOT_FOUND;
  double delta = 0.0;
  double over = 0.0;
  bool go = false;
};

// Moves roll and pitch in up to two phases. In the first, both legs are held with delay_motion so
// they start together, and each goes to delta plus overshoot. The second runs only when some leg
// overshoots and moves those legs back by their overshoot. Every failure after begin() goes
// through fail, which cancels held motion and pops the wait pattern.
int adjust_tilt(mci *m, Leg (&legs)[2], bool wait) {
  int code = mc_check_state(m);
  if (code != 0) return code;
  bool any = false, any_over = false;
  for (Leg &leg : legs) {
    // A leg with a missing or zero delta is skipped, including its role check, so a call may move
    // only roll or only pitch.
    leg.go = given(leg.delta) && leg.delta != 0.0;
    if (!leg.go) continue;
    if ((code = role_axis(m, leg.axis, &leg.axis)) != 0) return code;
    leg.over = effective_overshoot(leg.delta, leg.over);
    any = true;
    any_over = any_over || leg.over != 0.0;
  }
  // Nothing to move, so the joystick and position reports are left untouched.
  if (!any) return 0;
  WaitPattern pattern(m, wait);
  // finish() still pops whatever begin() pushed before it failed.
  if ((code = pattern.begin()) != 0) return pattern.finish(code);
  const Backend ops = backend(m);
  // True only while a delay_motion(m, 1) is outstanding, so fail cancels held motion only then.
  bool held = false;
  auto fail = [&](int c) {
    if (held) ops.cancel_delayed_motion(m);
    return pattern.finish(c);
  };
  // Holds motion so the per-leg moves queued below start only when delay_motion(m, 0) releases
  // them.
  if ((code = ops.delay_motion(m, 1)) != 0) return fail(code);
  held = true;
  for (const Leg &leg : legs) {
    if (!leg.go) continue;
    if ((code = ensure_mode(m, leg.axis, MC_MODE_RELATIVE)) != 0) return fail(code);
    if ((code = move_by(m, leg.axis, leg.delta + leg.over)) != 0) return fail(code);
  }
  if ((code = ops.delay_motion(m, 0)) != 0) return fail(code);
  held = false;
  settle(m);
  // A leg is waited for when it overshoots, because its return move is relative to the stopped
  // overshoot position. It is also waited for when the caller asked to wait.
  for (const Leg &leg : legs)
    if (leg.go && (leg.over != 0.0 || wait) && (code = mc_wait_for_stop(m, leg.axis)) != 0)
      return fail(code);
  if (!any_over) return pattern.finish(0);
  if ((code = ops.delay_motion(m, 1)) != 0) return fail(code);
  held = true;
  // Return moves go only to legs with an overshoot, by its negative. For example, delta 1.0 with
  // overshoot 0.2 travels +1.2 and then -0.2, ending 1.0 from the start.
  for (const Leg &leg : legs)
    if (leg.go && leg.over != 0.0 && (code = move_by(m, leg.axis, -leg.over)) != 0) return fail(code);
  if ((code = ops.delay_motion(m, 0)) != 0) return fail(code);
  held = false;
  settle(m);
  // Without wait, the return moves are left running when the call returns.
  if (wait)
    for (const Leg &leg : legs)
      if (leg.go && leg.over != 0.0 && (code = mc_wait_for_stop(m, leg.axis)) != 0) return fail(code);
  return pattern.finish(0);
}

// The same two-phase move for one role, without holding motion. The role is checked directly here,
// and a zero delta returns 0 before the wait pattern begins.
int adjust_one(mci *m, int role, double delta, double overshoot, bool wait) {
  if (!valid_axis(role)) return ERR_MC_INVALID_AXIS;
  if (m->axis[role].active == 0) return ERR_MC_AXIS_INACTIVE;
  if (delta == 0.0) return 0;
  const double over = effective_overshoot(delta, overshoot);
  WaitPattern pattern(m, wait);
  int code = pattern.begin();
  if (code == 0) code = ensure_mode(m, role, MC_MODE_RELATIVE);
  if (code == 0) code = move_by(m, role, delta + over);
  // The settle and wait run before any return move even when the caller did not ask to wait, since
  // that move is relative to where the overshoot ended.
  if (code == 0 && (over != 0.0 || wait)) {
    settle(m);
    code = mc_wait_for_stop(m, role);
  }
  if (code == 0 && over != 0.0) {
    code = move_by(m, role, -over);
    if (code == 0 && wait) {
      settle(m);
      code = mc_wait_for_stop(m, role);
    }
  }
  return pattern.finish(code);
}

// Always waits and uses no overshoot. The Z role is checked before the zero-delta return, so a
// missing or inactive Z axis fails even for a delta of 0.
int adjust_focus(mci *m, double delta) {
  int axis = MC_AXIS_NOT_FOUND;
  int code = role_axis(m, m->z_axis, &axis);
  if (code != 0 || delta == 0.0) return code;
  WaitPattern pattern(m, true);
  code = pattern.begin();
  if (code == 0) code = ensure_mode(m, axis, MC_MODE_RELATIVE);
  if (code == 0) code = move_by(m, axis, delta * kFocusUnit);
  if (code == 0) {
    settle(m);
    code = mc_wait_for_stop(m, axis);
  }
  return pattern.finish(code);
}

}  // namespace
}  // namespace quem::motion

using namespace quem::motion;

extern "C" int mc_adjust_tilt(mci *m, double rollDelta, double pitchDelta, double rollOvershoot,
                              double pitchOvershoot, int wait) try {
  if (m == nullptr) return report_failure("mc_adjust_tilt", ERR_MC_NOT_AVAIL);
  Leg legs[2];
  // Each leg starts with its role number; adjust_tilt replaces it with the checked axis and
  // replaces the overshoot with its effective value.
  legs[0] = {m->roll_axis, rollDelta, rollOvershoot, false};
  legs[1] = {m->pitch_axis, pitchDelta, pitchOvershoot, false};
  return report_failure("mc_adjust_tilt", adjust_tilt(m, legs, wait != 0));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_adjust_roll(mci *m, double delta, double overshoot, int wait) try {
  return report_failure("mc_adjust_roll",
                m == nullptr ? ERR_MC_NOT_AVAIL : adjust_one(m, m->roll_axis, delta, overshoot, wait != 0));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_adjust_pitch(mci *m, double delta, double overshoot, int wait) try {
  return report_failure("mc_adjust_pitch",
                m == nullptr ? ERR_MC_NOT_AVAIL : adjust_one(m, m->pitch_axis, delta, overshoot, wait != 0));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_adjust_focus(mci *m, double delta) try {
  int code = 0;
  if (m == nullptr) {
    code = ERR_MC_NOT_AVAIL;
  } else if (!given(delta)) {
    u_print("mc_adjust_focus: Z delta value is invalid\n");
    code = ERR_PARAM_OUT_OF_RANGE;
  } else {
    code = adjust_focus(m, delta);
  }
  return report_failure("mc_adjust_focus", code);
} QUEM_CATCH(ERR_NO_MEM)
