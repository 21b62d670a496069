// The record fields that event reads write, read and written by the core
// under the serial controller's lock.
#include "motion/internal.h"
#include "motion/nova_entries.h"

namespace quem::motion {

int ctrl_state(const mci *m) {
  const ControllerHold h = hold_controller(m);
  return m->ctrlState;
}

void set_ctrl_state(mci *m, int state) {
  const ControllerHold h = hold_controller(m);
  m->ctrlState = state;
}

float pos_report(const mci *m, int axis) {
  const ControllerHold h = hold_controller(m);
  return m->axis[axis].posReport;
}

void set_pos_report(mci *m, int axis, float value) {
  const ControllerHold h = hold_controller(m);
  m->axis[axis].posReport = value;
}

}  // namespace quem::motion
