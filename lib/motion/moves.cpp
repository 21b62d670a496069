// Coordinate moves: every axis is checked before anything moves, then the
// moves are held, commanded and released together; an axis with backlash is
// first sent past its target and then brought back to it.
#include <array>
#include <cfloat>

#include "core/boundary.h"
#include "motion/backend.h"
#include "motion/internal.h"
#include "quem/errors.h"
#include "quem/motion.h"

namespace quem::motion {
namespace {

// Moves one or more axes to coordinates together. plan_axis checks every requested axis and works
// out its step counts before anything is sent. run_points then holds motion, commands each planned
// move, releases them to start together, and waits the settle time. Axes with backlash get a
// second pass: each waits until stopped and then moves back by its overshoot. If a step fails
// after the hold, mc_points cancels the delayed motion. plan_axis multiplies backlash by this
// constant.
constexpr double kInchesPerMicrometre = 0.00003937007874015748;
// Lets an absolute coordinate lie up to a millionth of a unit outside min..max.
constexpr double kRangeSlack = 0.000001;

struct Plan {
  bool go = false;
  bool overshoot = false;
  std::int32_t first = 0;  // the (possibly overshot) move
  std::int32_t last = 0;   // the move back after an overshoot
};

// MC_NO_COORD or more means leave the axis alone. NaN fails every comparison, so it counts as a
// coordinate and is rejected later by the range test or scaled_steps.
bool has_coord(double c) { return !(c >= MC_NO_COORD); }

int plan_axis(const mci *m, int axis, double coord, Plan &plan) {
  const mc_axis &a = m->axis[axis];
  if (a.active == 0) {
    u_print("mc_points: axis %d (%c) is inactive\n", axis, a.label);
    return ERR_MC_AXIS_INACTIVE;
  }
  if (a.joyOn != 0) {
    u_print("mc_points: joystick is ON on axis %d (%c)\n", axis, a.label);
    return ERR_MC_MISC;
  }
  const double scale = axis_scale(m, axis);
  if (scale == 0.0) {
    u_print("mc_points: axis %d (%c) has no scale\n", axis, a.label);
    return ERR_MC_INVALID_CONFIG;
  }
  double target = coord;
  const bool absolute = a.mode == MC_MODE_ABSOLUTE;
  if (absolute) {
    if (a.homeFound == 0) {
      u_print("mc_points: no home on axis %d (%c)\n", axis, a.label);
      return ERR_MC_NO_HOME;
    }
    // homeType 5, or min equal to max, skips the range test.
    if (a.homeType != 5 && a.min != a.max &&
        !(coord >= a.min - kRangeSlack && coord <= a.max + kRangeSlack)) {
      u_print("mc_points: axis %d (%c) coord=%g out of range [%g,%g]\n", axis, a.label, coord,
              static_cast<double>(a.min), static_cast<double>(a.max));
      return ERR_MC_RANGE;
    }
    // Adds the zeros that mc_steps_to_travel subtracts, so absolute targets round-trip.
    target += static_cast<double>(a.zero) + static_cast<double>(a.userZero);
  }
  const double over = static_cast<double>(a.backlash) * kInchesPerMicrometre;
  plan.go = true;
  plan.overshoot = a.backlash != 0.0f;
  // Example: absolute target 10 with backlash 25 gives over of about 0.000984, so first goes to
  // 10.000984 and last back to 10. A relative move instead returns by −over.
  int code = scaled_steps(plan.overshoot ? target + over : target, scale, &plan.first);
  if (code == 0 && plan.overshoot)
    code = scaled_steps(absolute ? target : -over, scale, &plan.last);
  if (code != 0)
    u_print("mc_points: axis %d (%c) coord=%g has no step count\n", axis, a.label, coord);
  return code;
}

int run_points(mci *m, const double *coords, bool &commanded) {
  int code = mc_check_state(m);
  if (code != 0) return code;
  std::array<Plan, MC_MAX_AXES> plans{};
  for (int axis = 0; axis < MC_MAX_AXES; ++axis)
    if (has_coord(coords[axis]) && (code = plan_axis(m, axis, coords[axis], plans[axis])) != 0)
      return code;
  const Backend ops = backend(m);
  if ((code = ops.delay_motion(m, 1)) != 0) return code;
  // Set once motion is held, so any later failure cancels it.
  commanded = true;
  bool any_overshoot = false;
  for (int axis = 0; axis < MC_MAX_AXES; ++axis) {
    if (!plans[axis].go) continue;
    if ((code = mc_move(m, axis, plans[axis].first)) != 0) return code;
    any_overshoot = any_overshoot || plans[axis].overshoot;
  }
  if ((code = ops.delay_motion(m, 0)) != 0) return code;
  sleep_ms_idle(m->settleTime);
  if (!any_overshoot) return 0;
  for (int axis = 0; axis < MC_MAX_AXES; ++axis) {
    if (!plans[axis].overshoot) continue;
    // Each overshoot axis must stop before its return move is sent.
    if ((code = mc_wait_for_stop(m, axis)) != 0) return code;
    if ((code = mc_move(m, axis, plans[axis].last)) != 0) return code;
  }
  sleep_ms_idle(m->settleTime);
  return 0;
}

}  // namespace
}  // namespace quem::motion

using namespace quem::motion;

extern "C" int mc_points(mci *m, const double coords[MC_MAX_AXES]) try {
  bool commanded = false;
  int code = coords == nullptr ? ERR_INVALID_PARAM
             : m == nullptr    ? ERR_MC_NOT_AVAIL
                               : run_points(m, coords, commanded);
  if (code != 0) {
    u_print("mc_points: %s\n", err_name(code));
    // Only after the hold began is there delayed motion to cancel. m is non-null here, because
    // commanded is set only inside run_points.
    if (commanded) backend(m).cancel_delayed_motion(m);
  }
  return code;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_point(mci *m, int axis, double coord) try {
  int code = 0;
  if (!valid_axis(axis)) {
    u_print("mc_point: axis=%d does not exist\n", axis);
    code = ERR_MC_INVALID_AXIS;
  } else {
    double coords[MC_MAX_AXES];
    // Every other axis keeps MC_NO_COORD and is left alone.
    for (double &c : coords) c = MC_NO_COORD;
    coords[axis] = coord;
    code = mc_points(m, coords);
  }
  if (code != 0) u_print("mc_point() failed - %s\n", err_name(code));
  return code;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_coordinate(mci *m, int axis1, double coord1, int axis2, double coord2) try {
  int code = 0;
  if (!valid_axis(axis1)) {
    u_print("mc_coordinate: axis1=%d does not exist\n", axis1);
    code = ERR_MC_INVALID_AXIS;
  } else if (!valid_axis(axis2)) {
    u_print("mc_coordinate: axis2=%d does not exist\n", axis2);
    code = ERR_MC_INVALID_AXIS;
  } else {
    double coords[MC_MAX_AXES];
    for (double &c : coords) c = MC_NO_COORD;
    coords[axis1] = coord1;
    // If both indexes are equal, coord2 wins.
    coords[axis2] = coord2;
    code = mc_points(m, coords);
  }
  if (code != 0) u_print("mc_coordinate() failed - %s\n", err_name(code));
  return code;
} QUEM_CATCH(ERR_NO_MEM)
