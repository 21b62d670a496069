// The wrapper library's forwarding operations (mc_*_vtx) and the back-end
// table of kind 3.
//
// Each operation checks the axis index (0..5; MC_ALL_AXES where all axes
// make sense, MC_CONTROLLER for status and error), the controller state and
// that the library is loaded, calls the library with the record's handle,
// converts its code and on failure prints "<name> failed: <error>; <library
// text>" (timed).
#include <cstdint>
#include <cstring>

#include "motion/internal.h"
#include "motion/vtx.h"
#include "quem/errors.h"
#include "quem/motion.h"

namespace quem::motion::vtx {
namespace {

// Size of the buffer handed to GetErrorString; error_text zero-fills it and then forces the last
// byte to 0, so the text ends inside the buffer even if the library fills all 512 bytes.
constexpr int kErrorTextSize = 512;

// Casts the record's handle to the std::int32_t that every library call in this file takes.
std::int32_t h(const mci *m) { return static_cast<std::int32_t>(m->handle); }

// Only 0..MWI_AXES-1 pass here; MC_ALL_AXES and MC_CONTROLLER are admitted only through the flags
// that ready takes.
bool axis_ok(int axis) { return axis >= 0 && axis < MWI_AXES; }

// The checks every forwarder makes first; 0 when the call may go on.
int ready(mci *m, const char *name, int axis, bool all_ok, bool controller_ok) {
  // A null record returns silently, because report needs m->handle.
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  const bool valid = axis_ok(axis) || (all_ok && axis == MC_ALL_AXES) ||
                     (controller_ok && axis == MC_CONTROLLER);
  // The axis is checked before the controller state, so a bad index is reported even when the
  // state is also bad.
  if (!valid) return report(name, ERR_MC_INVALID_AXIS, m->handle);
  if (int code = mc_check_state(m); code != 0) return report(name, code, m->handle);
  // The loaded check comes last and, like the null case, returns without printing anything.
  if (!library_loaded()) return ERR_MC_NOT_AVAIL;
  return 0;
}

// Converts a library code; a failure is reported under `name`.
int result(const mci *m, const char *name, std::int32_t library_code) {
  // Only a converted code of 0 counts as success; any other code is printed once and returned
  // unchanged.
  const int code = convert_code(library_code);
  return code == 0 ? 0 : report(name, code, m->handle);
}

// Expects a variable named m in scope. On a nonzero check code it returns that code from the
// enclosing function.
#define VTX_READY(name, axis, all_ok, controller_ok) \
  if (int code_ = ready(m, name, axis, all_ok, controller_ok); code_ != 0) return code_;

int get_axis_config(mci *m, int axis) {
  VTX_READY("mc_get_axis_config_vtx", axis, false, false);
  const Api &a = api();
  mc_axis &ax = m->axis[axis];
  char label = ' ';
  double pitch = 0, min = 0, max = 0, zero = 0;
  std::int32_t home_type = 0;
  // Each read runs only while every earlier one succeeded, so code ends as the first failure, or
  // 0.
  std::int32_t code = a.GetLabel(h(m), axis, &label);
  if (code == 0) code = a.GetPitch(h(m), axis, &pitch);
  if (code == 0) code = a.GetTravelMin(h(m), axis, &min);
  if (code == 0) code = a.GetTravelMax(h(m), axis, &max);
  if (code == 0) code = a.GetTravelZero(h(m), axis, &zero);
  if (code == 0) code = a.GetHomeType(h(m), axis, &home_type);
  // An inactive axis clears the record's active flag and returns without printing; any other
  // failure is reported and leaves the record untouched.
  if (convert_code(code) == ERR_MC_AXIS_INACTIVE) {
    ax.active = 0;
    return ERR_MC_AXIS_INACTIVE;
  }
  if (code != 0) return result(m, "mc_get_axis_config_vtx", code);
  // The axis fields are written only after all six reads have succeeded.
  ax.active = 1;
  ax.label = label;
  // The library gives steps per travel unit: one step, one microstep.
  ax.steps = 1;
  ax.microsteps = 1;
  ax.pitch = static_cast<float>(pitch);
  ax.min = static_cast<float>(min);
  ax.max = static_cast<float>(max);
  ax.zero = static_cast<float>(zero);
  ax.homeType = static_cast<std::int16_t>(home_type);
  return 0;
}

int set_accel(mci *m, int axis, std::int32_t accel) {
  VTX_READY("mc_set_accel_vtx", axis, false, false);
  return result(m, "mc_set_accel_vtx", api().SetAcceleration(h(m), axis, accel));
}

int set_velocity(mci *m, int axis, std::int32_t velocity) {
  VTX_READY("mc_set_velocity_vtx", axis, false, false);
  return result(m, "mc_set_velocity_vtx", api().SetVelocity(h(m), axis, velocity));
}

int no_effect_velocity(mci *, int, std::int32_t) { return 0; }
int no_effect(mci *) { return 0; }

int set_mode(mci *m, int axis, int mode) {
  VTX_READY("mc_set_mode_vtx", axis, false, false);
  return result(m, "mc_set_mode_vtx", api().SetMoveMode(h(m), axis, mode));
}

// Switches the joystick on one axis or all, then reads each switched axis
// back: an axis that did not follow gives ERR_MC_JOYSTICK_ENABLE.
int joystick(mci *m, int axis, bool on) {
  // The name is chosen before the checks, so even a failed check is reported under the enable or
  // disable name.
  const char *name = on ? "mc_enable_joystick_vtx" : "mc_disable_joystick_vtx";
  // Accepts MC_ALL_AXES but not MC_CONTROLLER.
  VTX_READY(name, axis, true, false);
  const Api &a = api();
  std::int32_t code;
  if (axis == MC_ALL_AXES)
    code = on ? a.EnableJoystick(h(m)) : a.DisableJoystick(h(m));
  else
    code = on ? a.EnableAxisJoystick(h(m), axis) : a.DisableAxisJoystick(h(m), axis);
  if (int err = result(m, name, code); err != 0) return err;
  // For one axis, only that index is read back; for all axes, every axis whose active flag is set
  // is read back. For example, axis 2 reads only index 2.
  for (int i = 0; i < MWI_AXES; ++i) {
    if (axis != MC_ALL_AXES && i != axis) continue;
    if (axis == MC_ALL_AXES && m->axis[i].active == 0) continue;
    std::int32_t state = 0;
    if (int err = result(m, name, a.GetIsJoystickEnabled(h(m), i, &state)); err != 0) return err;
    // Any nonzero state counts as enabled: with on true and state 0, the call gives
    // ERR_MC_JOYSTICK_ENABLE.
    if ((state != 0) != on) return report(name, ERR_MC_JOYSTICK_ENABLE, m->handle);
  }
  return 0;
}
int enable_joy(mci *m, int axis) { return joystick(m, axis, true); }
int disable_joy(mci *m, int axis) { return joystick(m, axis, false); }

int enable_pos_report(mci *m) {
  // This operation has no axis, so 0 is passed only to pass the axis check.
  VTX_READY("mc_enable_pos_report_vtx", 0, false, false);
  return result(m, "mc_enable_pos_report_vtx", api().EnablePositionReports(h(m)));
}

int disable_pos_report(mci *m) {
  VTX_READY("mc_disable_pos_report_vtx", 0, false, false);
  return result(m, "mc_disable_pos_report_vtx", api().DisablePositionReports(h(m)));
}

// A step count through the axis's correction table: to travel, corrected,
// back to steps. ERR_MC_RANGE when the correction fails.
int corrected_steps(const mci *m, int axis, std::int32_t steps, std::int32_t *out) {
  const mc_corr_table *table = m->axis[axis].corrTable;
  const double scale = axis_scale(m, axis);
  // Without a table, an apply function or a nonzero scale, the steps pass through unchanged, and
  // the division below never sees zero.
  if (table == nullptr || table->apply == nullptr || scale == 0.0) {
    *out = steps;
    return 0;
  }
  // Example: steps 1000 at scale 200 gives travel 5.0; apply may change it in place, and
  // scaled_steps turns the result back into steps with the same scale.
  double travel = static_cast<double>(steps) / scale;
  if (table->apply(table->context, axis, &travel) != 0) return ERR_MC_RANGE;
  return scaled_steps(travel, scale, out) == 0 ? 0 : ERR_MC_RANGE;
}

int read_position(mci *m, int axis, std::int32_t *steps) {
  const Api &a = api();
  // Prefers the library's actual position when that entry exists, and otherwise uses the commanded
  // position. This returns the raw library code and does no checks of its own, so callers run
  // ready first and pass the code through result.
  return a.GetPosition != nullptr ? a.GetPosition(h(m), axis, steps)
                                  : a.GetCommandedPosition(h(m), axis, steps);
}

int move(mci *m, int axis, std::int32_t target) {
  VTX_READY("mc_move_vtx", axis, false, false);
  mc_axis &ax = m->axis[axis];
  // A move is refused while the axis's joystick flag is set. The message is printed untimed and
  // without library text.
  if (ax.joyOn != 0) {
    u_print("mc_move_vtx failed: joy_on\n");
    return ERR_MC_MISC;
  }
  std::int32_t steps = target;
  if (ax.corrTable != nullptr) {
    int code = 0;
    // In absolute mode the target itself goes through the correction table.
    if (ax.mode == MC_MODE_ABSOLUTE) {
      code = corrected_steps(m, axis, target, &steps);
    } else {
      // In relative mode the current position and the destination are both corrected, and the
      // difference is sent. Example: now 1000 and target 500 correct 1000 and 1500; if these map
      // to 1010 and 1520, the move is 510 steps.
      std::int32_t now = 0, from = 0, to = 0;
      if (int err = result(m, "mc_move_vtx", read_position(m, axis, &now)); err != 0) return err;
      code = corrected_steps(m, axis, now, &from);
      if (code == 0) code = corrected_steps(m, axis, now + target, &to);
      steps = to - from;
    }
    // A correction failure reaches the caller as a reported ERR_MC_RANGE, and nothing is sent.
    if (code != 0) return report("mc_move_vtx", code, m->handle);
  }
  if (int err = result(m, "mc_move_vtx", api().Move(h(m), axis, steps)); err != 0) return err;
  // Set only once the library has accepted the move; mc_wait_for_stop watches only axes with this
  // flag and clears it.
  ax.moved = 1;
  return 0;
}

int stop(mci *m, int axis) {
  VTX_READY("mc_stop_vtx", axis, true, false);
  const Api &a = api();
  // MC_ALL_AXES stops the whole controller through one call instead of stopping axis by axis.
  return result(m, "mc_stop_vtx",
                axis == MC_ALL_AXES ? a.Stop(h(m)) : a.StopAxis(h(m), axis));
}

int get_status(mci *m, int axis, int *status) {
  // Accepts MC_CONTROLLER for the controller's own status, but not MC_ALL_AXES. The output is
  // written only on success.
  VTX_READY("mc_get_status_vtx", axis, false, true);
  const Api &a = api();
  std::int32_t value = 0;
  const std::int32_t code =
      axis == MC_CONTROLLER ? a.GetStatus(h(m), &value) : a.GetAxisStatus(h(m), axis, &value);
  if (int err = result(m, "mc_get_status_vtx", code); err != 0) return err;
  *status = value;
  return 0;
}

int get_error(mci *m, int axis, int *error) {
  // Same axis rules as get_status; the output stays untouched on failure.
  VTX_READY("mc_get_error_vtx", axis, false, true);
  const Api &a = api();
  std::int32_t value = 0;
  const std::int32_t code =
      axis == MC_CONTROLLER ? a.GetError(h(m), &value) : a.GetAxisError(h(m), axis, &value);
  if (int err = result(m, "mc_get_error_vtx", code); err != 0) return err;
  *error = value;
  return 0;
}

int get_ipos(mci *m, int axis, std::int32_t *steps) {
  VTX_READY("mc_get_ipos_vtx", axis, false, false);
  std::int32_t value = 0;
  // Returns the library's position in steps without passing it back through the correction table.
  if (int err = result(m, "mc_get_ipos_vtx", read_position(m, axis, &value)); err != 0) return err;
  *steps = value;
  return 0;
}

int get_revision(mci *m) {
  // Prints the stored firmware revision without calling the library, so only the null check
  // applies.
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  u_print("Motion Controller Firmware version: major = %hu\tminor = %hu\n", m->fwRevision[0],
          m->fwRevision[1]);
  return 0;
}

int home_state(mci *m, int axis, int *homed) {
  VTX_READY("mc_home_state_vtx", axis, false, false);
  std::int32_t value = 0;
  if (int err = result(m, "mc_home_state_vtx", api().GetHomeState(h(m), axis, &value)); err != 0)
    return err;
  *homed = value;
  return 0;
}

// Starts homing on every axis of the mask, then watches them: done when
// every one reports home; an axis that has stopped without home stops all
// axes and gives ERR_MC_CANT_FIND_HOME.
int home_axes(mci *m, int mask, const char *name) {
  // Callers must already have passed ready for the axes in the mask. Mask bits at MWI_AXES and
  // above are ignored.
  const Api &a = api();
  // Homing starts on every masked axis before any polling, so a mask's axes home together. A
  // failed start returns at once, leaving axes already started in motion.
  for (int axis = 0; axis < MWI_AXES; ++axis)
    if ((mask & (1 << axis)) != 0)
      if (int err = result(m, name, a.FindHome(h(m), axis)); err != 0) return err;
  // There is no time limit or abort check: the loop ends only when every masked axis is home, when
  // one stops without home, or when a library call fails.
  for (;;) {
    bool all = true;
    for (int axis = 0; axis < MWI_AXES; ++axis) {
      if ((mask & (1 << axis)) == 0) continue;
      std::int32_t homed = 0, status = 0;
      if (int err = result(m, name, a.GetHomeState(h(m), axis, &homed)); err != 0) return err;
      if (homed != 0) {
        m->axis[axis].homeFound = 1;
        continue;
      }
      all = false;
      if (int err = result(m, name, a.GetAxisStatus(h(m), axis, &status)); err != 0) return err;
      // Any status other than MC_STAT_MOVING on an axis that is not home counts as having stopped
      // short of home.
      if (status != MC_STAT_MOVING) {
        // Stops every axis, not just the masked ones. Its return code is ignored in favour of
        // ERR_MC_CANT_FIND_HOME.
        a.Stop(h(m));
        return report(name, ERR_MC_CANT_FIND_HOME, m->handle);
      }
    }
    if (all) return 0;
    // Polls every settleTime milliseconds, or every 1 ms when settleTime is zero or negative.
    sleep_ms_idle(m->settleTime > 0 ? m->settleTime : 1);
  }
}

int find_home(mci *m, int axis) {
  VTX_READY("mc_find_home_vtx", axis, false, false);
  // ready has already validated the axis, so the shift stays within the axis bits.
  return home_axes(m, 1 << axis, "mc_find_home_vtx");
}

// Homes the Z role axis; the library knows its stage, so the serial number
// is not needed.
int z_home(mci *m, std::int32_t /*serial_number*/) {
  // Avoids reading z_axis through a null record; ready then returns ERR_MC_NOT_AVAIL for it.
  const int axis = m == nullptr ? -1 : m->z_axis;
  VTX_READY("mc_z_home_vtx", axis, false, false);
  return home_axes(m, 1 << axis, "mc_z_home_vtx");
}

// Homes the listed axes one after another (-1 entries skipped); every index
// is checked before the first one moves.
int home_multiple_axes(mci *m, const int *axes, int count, std::int32_t /*serial_number*/) {
  VTX_READY("mc_home_multiple_axes_vtx", 0, false, false);
  // A null list is accepted only when count is 0 or less, in which case nothing is homed.
  if (axes == nullptr && count > 0) return ERR_INVALID_PARAM;
  // Validation runs as a separate pass: a list such as {0, -1, 99} fails with ERR_MC_INVALID_AXIS
  // before axis 0 moves.
  for (int i = 0; i < count; ++i)
    if (axes[i] != -1 && !axis_ok(axes[i]))
      return report("mc_home_multiple_axes_vtx", ERR_MC_INVALID_AXIS, m->handle);
  // Each listed axis is homed to completion before the next one starts, unlike a combined mask.
  for (int i = 0; i < count; ++i) {
    if (axes[i] == -1) continue;
    if (int err = home_axes(m, 1 << axes[i], "mc_home_multiple_axes_vtx"); err != 0) return err;
  }
  return 0;
}

int get_event(mci *m, int *event, int *axis, std::int32_t *value) {
  VTX_READY("mc_get_event_vtx", 0, false, false);
  std::int32_t e = 0, ax = 0, v = 0;
  // The three outputs are written only when the library call succeeds.
  if (int err = result(m, "mc_get_event_vtx", api().GetEvent(h(m), &e, &ax, &v)); err != 0)
    return err;
  *event = e;
  *axis = ax;
  *value = v;
  return 0;
}

int get_config(mci *m, char *name, std::uint16_t *version) {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  // The library is not asked. name must hold MC_CONFIG_NAME_SIZE bytes, and it is zeroed first so
  // the eight copied characters stay terminated; version needs two entries, both set to 0.
  std::memset(name, 0, MC_CONFIG_NAME_SIZE);
  std::memcpy(name, "file.cfg", 8);
  version[0] = version[1] = 0;
  return 0;
}

int axis_pos_report(mci *m, int axis, int on) {
  VTX_READY("mc_axis_pos_report_vtx", axis, false, false);
  return result(m, "mc_axis_pos_report_vtx", api().SetPositionReport(h(m), axis, on));
}

int kind(mci *) { return MC_KIND_WRAPPER; }
int axis_count(mci *) { return MWI_AXES; }

// The external-closed-loop entries need the distance-measuring group.
int ecl_supported(mci *m, int axis, int *yes) {
  VTX_READY("mc_get_supports_external_closed_loop_vtx", axis, false, false);
  const Api &a = api();
  // This library entry is optional: when it is absent, the call returns ERR_MC_NOT_AVAIL after the
  // checks and without printing.
  if (a.GetSupportsExternalClosedLoop == nullptr) return ERR_MC_NOT_AVAIL;
  std::int32_t v = 0;
  if (int err = result(m, "mc_get_supports_external_closed_loop_vtx",
                       a.GetSupportsExternalClosedLoop(h(m), axis, &v));
      err != 0)
    return err;
  *yes = v;
  return 0;
}

int ecl_enabled(mci *m, int axis, int *on) {
  VTX_READY("mc_get_external_closed_loop_enabled_vtx", axis, false, false);
  const Api &a = api();
  // Optional entry, handled as in ecl_supported.
  if (a.GetExternalClosedLoopEnabled == nullptr) return ERR_MC_NOT_AVAIL;
  std::int32_t v = 0;
  if (int err = result(m, "mc_get_external_closed_loop_enabled_vtx",
                       a.GetExternalClosedLoopEnabled(h(m), axis, &v));
      err != 0)
    return err;
  *on = v;
  return 0;
}

int ecl_set(mci *m, int axis, int on) {
  VTX_READY("mc_set_external_closed_loop_enabled_vtx", axis, false, false);
  const Api &a = api();
  // Optional entry; when it is present, on is forwarded as given.
  if (a.SetExternalClosedLoopEnabled == nullptr) return ERR_MC_NOT_AVAIL;
  return result(m, "mc_set_external_closed_loop_enabled_vtx",
                a.SetExternalClosedLoopEnabled(h(m), axis, on));
}

int ecl_fault(mci *m, int axis, int *fault) {
  VTX_READY("mc_get_external_closed_loop_amp_fault_vtx", axis, false, false);
  const Api &a = api();
  // Optional entry; the fault flag is copied out only on success.
  if (a.GetExternalClosedLoopAmplifierFault == nullptr) return ERR_MC_NOT_AVAIL;
  std::int32_t v = 0;
  if (int err = result(m, "mc_get_external_closed_loop_amp_fault_vtx",
                       a.GetExternalClosedLoopAmplifierFault(h(m), axis, &v));
      err != 0)
    return err;
  *fault = v;
  return 0;
}

int set_align_view_indicator(mci *m, int on) {
  VTX_READY("mc_set_align_view_indicator_vtx", 0, false, false);
  const Api &a = api();
  // Optional entry with no axis, so 0 is passed only to pass the axis check.
  if (a.SetAlignViewIndicator == nullptr) return ERR_MC_NOT_AVAIL;
  return result(m, "mc_set_align_view_indicator_vtx", a.SetAlignViewIndicator(h(m), on));
}

// There is no input buffer to flush here, so it always succeeds.
int flush_input(mci *) { return 0; }

}  // namespace

std::string error_text(std::int64_t handle) {
  const Api &a = api();
  // Gives an empty string when the library is not loaded or lacks GetErrorString, so report then
  // prints nothing after the semicolon.
  if (!library_loaded() || a.GetErrorString == nullptr) return {};
  char text[kErrorTextSize] = {};
  a.GetErrorString(static_cast<std::int32_t>(handle), text, kErrorTextSize);
  text[kErrorTextSize - 1] = 0;
  return text;
}

int report(const char *operation, int code, std::int64_t handle) {
  // Returns the code unchanged, so callers can return report(...) directly.
  u_print_timed("%s failed: %s; %s\n", operation, err_name(code), error_text(handle).c_str());
  return code;
}

Backend table() {
  Backend b;
  b.get_axis_config = get_axis_config;
  b.set_accel = set_accel;
  b.set_velocity = set_velocity;
  // Entries with no library counterpart get the no-effect functions, so callers of the table
  // receive success.
  b.set_ss_vel = no_effect_velocity;
  b.set_mode = set_mode;
  b.enable_fkey = no_effect;
  b.disable_fkey = no_effect;
  b.enable_joy = enable_joy;
  b.disable_joy = disable_joy;
  b.enable_pos_report = enable_pos_report;
  b.disable_pos_report = disable_pos_report;
  b.move = move;
  b.stop = stop;
  b.get_status = get_status;
  b.get_error = get_error;
  b.get_ipos = get_ipos;
  b.get_revision = get_revision;
  b.z_home = z_home;
  b.find_home = find_home;
  b.get_event = get_event;
  b.get_config = get_config;
  b.home_state = home_state;
  b.axis_pos_report = axis_pos_report;
  b.kind = kind;
  b.home_multiple_axes = home_multiple_axes;
  b.axis_count = axis_count;
  b.get_supports_external_closed_loop = ecl_supported;
  b.get_external_closed_loop_enabled = ecl_enabled;
  b.set_external_closed_loop_enabled = ecl_set;
  b.get_external_closed_loop_amp_fault = ecl_fault;
  b.set_align_view_indicator = set_align_view_indicator;
  // close_comm and open_comm are not defined in this file; they come from elsewhere in this
  // namespace.
  b.close_comm = close_comm;
  b.open_comm = open_comm;
  b.flush_input = flush_input;
  return b;
}

}  // namespace quem::motion::vtx

namespace quem::motion::vtx {
namespace {

// The back end joins the motion table at the library's start-up, as the
// device event manager's hooks are registered; reset_backends (tests) takes
// it out again and register_backend(MC_KIND_WRAPPER, vtx::table()) puts it
// back.
struct Registrar {
  // Runs during static initialization, before main.
  Registrar() { register_backend(MC_KIND_WRAPPER, table()); }
} registrar;

}  // namespace
}  // namespace quem::motion::vtx
