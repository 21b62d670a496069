// Status texts and the diagnostic listings.
#include "core/boundary.h"
#include "motion/internal.h"
#include "motion/backend.h"
#include "quem/errors.h"
#include "quem/motion.h"

namespace {

// Any nonzero flag counts as yes.
const char *yes_no(int flag) { return flag != 0 ? "yes" : "no"; }

// Used only for the invalid-move status; an error kind that is not recognised gives the "no error
// ?" text.
const char *invalid_move_text(int kind) {
  switch (kind) {
    case MC_ERR_AXIS_BUSY: return "Invalid axis move: axis busy";
    case MC_ERR_NO_HOME: return "Invalid axis move: no home";
    case MC_ERR_JOYSTICK_ON: return "Invalid axis move: joystick enabled";
    case MC_ERR_MOVE_TOO_LARGE: return "Invalid axis move: move too large";
    default: return "Invalid axis move: no error ?";
  }
}

}  // namespace

extern "C" const char *mc_status_text(int status, int errorKind) try {
  // A status that is not recognised falls through to "bad status value".
  switch (status) {
    case MC_STAT_MOVING: return "Axis is moving";
    case MC_STAT_NOT_MOVING: return "Axis is not moving";
    case MC_STAT_NOT_MOVING_ERROR: return "Axis not moving error";
    case MC_STAT_UNAVAILABLE: return "Axis unavailable";
    case MC_STAT_INVALID_MOVE: return invalid_move_text(errorKind);
    case MC_STAT_JOYSTICK: return "Axis under joystick control";
    case MC_STAT_KILL_SWITCH: return "Kill switch";
    case MC_STAT_UNKNOWN: return "unknown status value";
    default: return "bad status value";
  }
} QUEM_CATCH(nullptr)

extern "C" const char *mc_status_name(int status) try {
  // The array has eight names, looked up directly by the status number; the range check below
  // keeps the index inside the array.
  static const char *const names[] = {"Unknown",      "Moving",         "Not Moving",
                                      "Not Moving Error", "Unavailable", "Invalid Move",
                                      "Joystick Cntrl", "Kill Switch"};
  if (status < 0 || status > 7) return "bad status value";
  return names[status];
} QUEM_CATCH(nullptr)

extern "C" int mc_show_status(mci *m) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  const quem::motion::Backend ops = quem::motion::backend(m);
  int status = 0;
  // The controller's status is read first; if that fails, no axis is listed.
  int code = ops.get_status(m, MC_CONTROLLER, &status);
  if (code != 0) {
    u_print("mc_show_status: %s\n", err_name(code));
    return code;
  }
  // The status is compared against MC_ERR_KILL_SWITCH, not against an MC_STAT value.
  u_print("controller: %d%s\n", status, status == MC_ERR_KILL_SWITCH ? " (kill switch)" : "");
  for (int axis = 0; axis < MC_MAX_AXES; ++axis) {
    // Inactive axes are not queried at all.
    if (m->axis[axis].active == 0) continue;
    int error = 0;
    // The error is read only after the status read succeeds; the first failing code is returned
    // and the remaining axes are not shown.
    if ((code = ops.get_status(m, axis, &status)) != 0 || (code = ops.get_error(m, axis, &error)) != 0) {
      u_print("mc_show_status: axis %d: %s\n", axis, err_name(code));
      return code;
    }
    u_print("axis %d (%c): %s, error %d\n", axis, m->axis[axis].label,
            mc_status_text(status, error), error);
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" void mc_print_axes(const mci *m) try {
  // A null controller prints nothing.
  if (m == nullptr) return;
  for (int axis = 0; axis < MC_MAX_AXES; ++axis) {
    const mc_axis &a = m->axis[axis];
    u_print("axis %d\n", axis);
    // An inactive axis prints only its number and "not active".
    if (a.active == 0) {
      u_print(" not active\n");
      continue;
    }
    u_print("     label: %c\n", a.label);
    u_print("     steps: %d\n", a.steps);
    u_print("microsteps: %d\n", a.microsteps);
    u_print("     pitch: %f\n", static_cast<double>(a.pitch));
    u_print("  limit sw: %s\n", yes_no(a.limitSwitch));
    u_print(" home type: %d\n", a.homeType);
    u_print("       min: %f\n", static_cast<double>(a.min));
    u_print("       max: %f\n", static_cast<double>(a.max));
    u_print("      zero: %f\n", static_cast<double>(a.zero));
    u_print(" user zero: %f\n", static_cast<double>(a.userZero));
    u_print("      mode: %s\n", a.mode == MC_MODE_ABSOLUTE ? "abs" : "rel");
    u_print("      home: %s\n", yes_no(a.homeFound));
    u_print("     moved: %s\n", yes_no(a.moved));
    u_print("   pos rep: %f\n", static_cast<double>(quem::motion::pos_report(m, axis)));
    u_print("    joy on: %s\n", yes_no(a.joyOn));
  }
} QUEM_CATCH_VOID
