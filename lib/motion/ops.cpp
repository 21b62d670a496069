// The back-end operations of the public interface: each calls its entry of
// the record's back-end table. The few that change what the record knows
// (mode, joystick, position reports, a commanded move) keep it in step.
#include <cfloat>

#include "core/boundary.h"
#include "motion/internal.h"
#include "motion/backend.h"
#include "quem/errors.h"
#include "quem/motion.h"

using quem::motion::backend;

// Every entry point below has the same shape. A null record gives ERR_MC_NOT_AVAIL before any
// dispatch, and any exception from the back end is left to QUEM_CATCH. The argument checks are
// left to the back-end entry.
extern "C" int mc_get_axis_config(mci *m, int axis) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).get_axis_config(m, axis);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_set_accel(mci *m, int axis, int32_t accel) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).set_accel(m, axis, accel);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_set_velocity(mci *m, int axis, int32_t velocity) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).set_velocity(m, axis, velocity);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_set_ss_vel(mci *m, int axis, int32_t velocity) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).set_ss_vel(m, axis, velocity);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_enable_fkey(mci *m) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).enable_fkey(m);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_disable_fkey(mci *m) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).disable_fkey(m);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_stop(mci *m, int axis) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).stop(m, axis);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_get_status(mci *m, int axis, int *status) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).get_status(m, axis, status);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_get_error(mci *m, int axis, int *error) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).get_error(m, axis, error);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_get_ipos(mci *m, int axis, int32_t *steps) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).get_ipos(m, axis, steps);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_get_revision(mci *m) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).get_revision(m);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_fkey_label(mci *m, int key, const char *label) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).fkey_label(m, key, label);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_z_home(mci *m, int32_t serialNumber) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).z_home(m, serialNumber);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_find_home(mci *m, int axis) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).find_home(m, axis);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_get_event(mci *m, int *event, int *axis, int32_t *value) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).get_event(m, event, axis, value);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_drain_events(mci *m) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).drain_events(m);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_get_config(mci *m, char name[MC_CONFIG_NAME_SIZE], uint16_t version[2]) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).get_config(m, name, version);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_home_state(mci *m, int axis, int *homed) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).home_state(m, axis, homed);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_axis_pos_report(mci *m, int axis, int on) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).axis_pos_report(m, axis, on);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_vect_motion(mci *m, int on) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).vect_motion(m, on);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_get_vect_motion(mci *m, int *on) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).get_vect_motion(m, on);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_queue_joystick(mci *m, int axis, int operation) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).queue_joystick(m, axis, operation);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_delay_motion(mci *m, int hold) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).delay_motion(m, hold);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_get_delay_motion(mci *m, int *hold) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).get_delay_motion(m, hold);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_home_multiple_axes(mci *m, const int *axes, int count, int32_t serialNumber) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  // A null list is accepted only with a count of zero or less, which goes to the back end
  // unchanged.
  if (axes == nullptr && count > 0) return ERR_INVALID_PARAM;
  return backend(m).home_multiple_axes(m, axes, count, serialNumber);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_cancel_delayed_motion(mci *m) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).cancel_delayed_motion(m);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_clamp_stage(mci *m) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).clamp_stage(m);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_unclamp_stage(mci *m) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).unclamp_stage(m);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_enable_auto_clamp(mci *m) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).enable_auto_clamp(m);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_disable_auto_clamp(mci *m) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).disable_auto_clamp(m);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_enable_auto_focus(mci *m) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).enable_auto_focus(m);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_disable_auto_focus(mci *m) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).disable_auto_focus(m);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_auto_focus_zero_set(mci *m) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).auto_focus_zero_set(m);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_auto_focus_zero_clear(mci *m) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).auto_focus_zero_clear(m);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_is_auto_focus_enabled(mci *m, int *yes) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).is_auto_focus_enabled(m, yes);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_is_auto_focus_zero_set(mci *m, int *yes) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).is_auto_focus_zero_set(m, yes);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_is_stage_clamped(mci *m, int *yes) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).is_stage_clamped(m, yes);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_get_supports_external_closed_loop(mci *m, int axis, int *yes) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).get_supports_external_closed_loop(m, axis, yes);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_get_external_closed_loop_enabled(mci *m, int axis, int *on) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).get_external_closed_loop_enabled(m, axis, on);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_set_external_closed_loop_enabled(mci *m, int axis, int on) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).set_external_closed_loop_enabled(m, axis, on);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_get_external_closed_loop_amp_fault(mci *m, int axis, int *fault) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).get_external_closed_loop_amp_fault(m, axis, fault);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_set_align_view_indicator(mci *m, int on) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).set_align_view_indicator(m, on);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_close_comm(mci *m) try {
  // Unlike close_controller in the record code, this neither resets `m->handle` nor removes the
  // device from the event manager.
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).close_comm(m);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_open_comm(mci *m, const char *device, int flag1, int flag2) try {
  // This forwards only. Device registration and the controller checks that mc_init makes after
  // opening are not done here.
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).open_comm(m, device, flag1, flag2);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_flush_input(mci *m) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return backend(m).flush_input(m);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_controller_kind(mci *m, int *kind) try {
  // A null output pointer gives ERR_MC_NOT_AVAIL here, not ERR_INVALID_PARAM. The back end's kind
  // entry returns a value rather than a code, so success is always 0.
  if (m == nullptr || kind == nullptr) return ERR_MC_NOT_AVAIL;
  *kind = backend(m).kind(m);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_axis_count(mci *m, int *count) try {
  if (m == nullptr || count == nullptr) return ERR_MC_NOT_AVAIL;
  *count = backend(m).axis_count(m);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_set_mode(mci *m, int axis, int mode) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  // The record's mode is stored only when the back end succeeds and the axis indexes the record.
  // MC_ALL_AXES and other out-of-range values leave every axis mode as it was.
  int code = backend(m).set_mode(m, axis, mode);
  if (code == 0 && axis >= 0 && axis < MC_MAX_AXES) m->axis[axis].mode = static_cast<uint16_t>(mode);
  return code;
} QUEM_CATCH(ERR_NO_MEM)

namespace {

// The record's joystick flags after the joystick was switched on one axis or
// on all (the mask MC_JOY_ALL stands for "all on").
void note_joystick(mci *m, int axis, bool on) {
  // The all-axes case is tested first, so it is never treated as an index. Any other out-of-range
  // axis leaves the record unchanged.
  if (axis == MC_ALL_AXES) {
    for (mc_axis &a : m->axis) a.joyOn = on ? 1 : 0;
    m->joyMask = on ? MC_JOY_ALL : 0;
  } else if (axis >= 0 && axis < MC_MAX_AXES) {
    m->axis[axis].joyOn = on ? 1 : 0;
    // Each axis owns one bit of the mask. For axis 2 the bit is 0x04: switching it on ORs 0x04 in,
    // and switching it off clears only that bit.
    const auto bit = static_cast<uint8_t>(1u << axis);
    m->joyMask = static_cast<uint8_t>(on ? (m->joyMask | bit) : (m->joyMask & ~bit));
  }
}

}  // namespace

extern "C" int mc_enable_joy(mci *m, int axis) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  int code = backend(m).enable_joy(m, axis);
  // The flags are recorded only after the controller accepted the change, so the record never
  // shows a joystick state the controller refused.
  if (code == 0) note_joystick(m, axis, true);
  return code;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_disable_joy(mci *m, int axis) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  int code = backend(m).disable_joy(m, axis);
  if (code == 0) note_joystick(m, axis, false);
  return code;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_enable_pos_report(mci *m) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  int code = backend(m).enable_pos_report(m);
  // Position reads look at this flag to decide whether a stored report may stand in for a
  // controller query.
  if (code == 0) m->posReport = 1;
  return code;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_disable_pos_report(mci *m) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  int code = backend(m).disable_pos_report(m);
  if (code == 0) m->posReport = 0;
  return code;
} QUEM_CATCH(ERR_NO_MEM)

// A commanded move makes the last reported position stale.
extern "C" int mc_move(mci *m, int axis, int32_t target) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  int code = backend(m).move(m, axis, target);
  if (code == 0 && axis >= 0 && axis < MC_MAX_AXES) {
    m->axis[axis].moved = 1;
    // FLT_MAX marks the axis report as absent, so the next position read queries the controller's
    // step count instead.
    quem::motion::set_pos_report(m, axis, FLT_MAX);
  }
  return code;
} QUEM_CATCH(ERR_NO_MEM)
