// Conversions between controller steps and travel units, and the linear
// velocity conversion.
#include <cfloat>
#include <cmath>

#include "core/boundary.h"
#include "motion/backend.h"
#include "motion/internal.h"
#include "platform/clock.h"
#include "quem/errors.h"
#include "quem/motion.h"

namespace quem::motion {

// Converts between controller step counts and travel units. axis_scale gives steps per unit as
// steps × pitch × microsteps, divided by 360 on theta, pitch or roll axes so those read in
// degrees. Steps-to-travel divides by the scale, passes through any correction table, subtracts
// zero and userZero, and wraps theta. Travel-to-steps multiplies and rounds. The velocity call
// builds its own factor, which also includes mult.
bool is_angle_axis(const mci *m, int axis) {
  if (!valid_axis(axis)) return false;
  return axis == m->theta_axis || axis == m->pitch_axis || axis == m->roll_axis;
}

// Zero also means no scale: invalid input, or a product that overflows to infinity, returns 0. For
// example, 200 steps, pitch 5 and 10 microsteps give 10000 per unit.
double axis_scale(const mci *m, int axis) {
  if (m == nullptr || !valid_axis(axis)) return 0.0;
  const mc_axis &a = m->axis[axis];
  double scale = static_cast<double>(a.steps) * static_cast<double>(a.pitch) *
                 static_cast<double>(a.microsteps);
  if (is_angle_axis(m, axis)) scale /= 360.0;
  return std::isfinite(scale) ? scale : 0.0;
}

int scaled_steps(double travel, double scale, std::int32_t *steps) {
  // std::round rounds halves away from zero (2.5 → 3, −2.5 → −3). The range is tested in double
  // before the cast, so the conversion is never out of range.
  const double v = std::round(travel * scale);
  if (!std::isfinite(v) || v < static_cast<double>(INT32_MIN) || v > static_cast<double>(INT32_MAX))
    return ERR_MC_RANGE;
  *steps = static_cast<std::int32_t>(v);
  return 0;
}

void sleep_ms_idle(int milliseconds) {
  platform::clock().sleep(static_cast<platform::Nanos>(milliseconds) * platform::kNanosPerMilli);
  if (u_idle != nullptr) u_idle();
}

}  // namespace quem::motion

using namespace quem::motion;

extern "C" double mc_axis_scale(const mci *m, int axis) try {
  return axis_scale(m, axis);
} QUEM_CATCH(0.0)

extern "C" double mc_steps_to_travel(const mci *m, int axis, int32_t steps) try {
  const double scale = axis_scale(m, axis);
  if (scale == 0.0) return MC_NO_COORD;
  const mc_axis &a = m->axis[axis];
  double pos = static_cast<double>(steps) / scale;
  if (a.corrTable != nullptr && a.corrTable->apply != nullptr &&
      a.corrTable->apply(a.corrTable->context, axis, &pos) != 0)
    return MC_NO_COORD;
  pos -= static_cast<double>(a.zero) + static_cast<double>(a.userZero);
  if (axis == m->theta_axis) {
    // fmod keeps the sign, so −30 stays −30. It then becomes 330 when the y axis is inactive, or
    // stays within (−180, 180] when the y axis is active.
    pos = std::fmod(pos, 360.0);
    if (m->y_axis != MC_AXIS_NOT_FOUND && valid_axis(m->y_axis)) {
      if (m->axis[m->y_axis].active != 0) {
        if (pos <= -180.0) pos += 360.0;
        if (pos > 180.0) pos -= 360.0;
      } else if (pos < 0.0) {
        pos += 360.0;
      }
    }
  }
  return pos;
} QUEM_CATCH(0.0)

extern "C" int mc_travel_to_steps(const mci *m, int axis, double travel, int32_t *steps) try {
  if (steps == nullptr) return ERR_INVALID_PARAM;
  *steps = 0;
  // An inactive or unknown axis gives 0 steps and success.
  if (m == nullptr || !valid_axis(axis) || m->axis[axis].active == 0) return 0;
  return scaled_steps(travel, axis_scale(m, axis), steps);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_set_lin_velocity(mci *m, int axis, double velocity, double *actual) try {
  int code = 0;
  if (m == nullptr) {
    code = ERR_MC_NOT_AVAIL;
  } else if (!valid_axis(axis)) {
    code = ERR_MC_INVALID_AXIS;
  } else {
    const mc_axis &a = m->axis[axis];
    const double factor = static_cast<double>(a.pitch) * a.steps * a.microsteps * a.mult *
                          32768.0 / 8000000.0;
    const double v = std::round(velocity * factor);
    if (factor == 0.0 || !std::isfinite(factor)) {
      code = ERR_MC_INVALID_CONFIG;
    } else if (!std::isfinite(v) || v < INT16_MIN || v > INT16_MAX) {
      code = ERR_MC_RANGE;
    } else {
      code = backend(m).set_velocity(m, axis, static_cast<int32_t>(v));
      // actual reports the velocity that the rounded value really gives.
      if (code == 0 && actual != nullptr) *actual = v / factor;
    }
  }
  if (code != 0) u_print("mc_set_lin_velocity() failed - %s\n", err_name(code));
  return code;
} QUEM_CATCH(ERR_NO_MEM)
