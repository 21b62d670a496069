// Helpers shared by the motion core's files.
#pragma once

#include <cstdint>

#include "quem/motion.h"

namespace quem::motion {

inline bool valid_axis(int axis) { return axis >= 0 && axis < MC_MAX_AXES; }

// True when the axis holds the theta, pitch or roll role (positions in
// degrees). A missing role (-1) matches no axis.
bool is_angle_axis(const mci *m, int axis);

// Steps per travel unit (0 for an index outside 0..7).
double axis_scale(const mci *m, int axis);

// travel * scale rounded half away from zero into *steps; ERR_MC_RANGE when
// the value is not finite or does not fit 32 bits. No axis checks.
int scaled_steps(double travel, double scale, std::int32_t *steps);

// Sleeps on the library clock, then calls the idle hook.
void sleep_ms_idle(int milliseconds);

// The smart-Z-home group (1..3) of an instrument serial number, 0 for none.
int smart_z_group(std::int32_t serial_number);

// Stops the joystick stack's and the position-report stack's storage.
void free_stacks(mci *m);

}  // namespace quem::motion
