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

// The fields a back end's event reads write from another thread (the device
// event manager's, or any thread whose exchange reads an unsolicited line):
// the controller state and each axis's last reported position. The core
// reads and writes them through these, under the controller's lock (no lock
// when the record has no open serial controller).
int ctrl_state(const mci *m);
void set_ctrl_state(mci *m, int state);
float pos_report(const mci *m, int axis);
void set_pos_report(mci *m, int axis, float value);

}  // namespace quem::motion
