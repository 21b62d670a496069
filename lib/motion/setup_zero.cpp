// User zeros: per axis and by role (focus, pitch, roll), and the focus and
// tilt zeros that make the present position read 0.
#include "core/boundary.h"
#include "motion/setup_common.h"
#include "quem/errors.h"
#include "quem/motion.h"

namespace quem::motion {
namespace {

// The value is narrowed to float, so precision beyond float is lost, and the zero is marked as
// set.
void store_user_zero(mc_axis &a, double value) {
  a.userZero = static_cast<float>(value);
  a.userZeroSet = 1;
}

// Checks run in order: record, axis index, activity, home type, then home found. Only then is the
// value stored. Nothing is sent to the controller; the record alone changes.
int set_user_zero(mci *m, int axis, double value) {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  if (!valid_axis(axis)) return ERR_MC_INVALID_AXIS;
  mc_axis &a = m->axis[axis];
  if (a.active == 0) return ERR_MC_AXIS_INACTIVE;
  if (a.homeType == 0) return ERR_MC_NO_HOME;
  if (a.homeFound == 0) return ERR_MC_AXIS_NOT_HOMED;
  store_user_zero(a, value);
  return 0;
}

// Clearing needs only an active axis. No home type or found home is required, unlike setting.
int unset_user_zero(mci *m, int axis) {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  if (!valid_axis(axis)) return ERR_MC_INVALID_AXIS;
  mc_axis &a = m->axis[axis];
  if (a.active == 0) return ERR_MC_AXIS_INACTIVE;
  a.userZero = 0.0f;
  a.userZeroSet = 0;
  return 0;
}

// Returns null for a null record, an invalid index or an inactive axis, so both getters report 0
// in each of these cases.
const mc_axis *active_axis(const mci *m, int axis) {
  if (m == nullptr || !valid_axis(axis) || m->axis[axis].active == 0) return nullptr;
  return &m->axis[axis];
}

// The user zero and its flag of an active axis; 0 for any other.
double user_zero(const mci *m, int axis) {
  const mc_axis *a = active_axis(m, axis);
  return a == nullptr ? 0.0 : static_cast<double>(a->userZero);
}

int user_zero_set(const mci *m, int axis) {
  const mc_axis *a = active_axis(m, axis);
  return a == nullptr ? 0 : a->userZeroSet;
}

// A null record yields MC_AXIS_NOT_FOUND. set_user_zero and unset_user_zero test the record first,
// so they still return ERR_MC_NOT_AVAIL in that case.
int role_of(const mci *m, std::int16_t mci::*role) { return m == nullptr ? MC_AXIS_NOT_FOUND : m->*role; }

// The present position of an axis becomes its user zero. When the position
// cannot be read the old user zero and flag stay.
int zero_here(mci *m, int axis) {
  // The joystick is pushed with mask 0 around the read and popped on both paths. A read failure
  // takes precedence over a pop failure.
  int code = mc_push_joystick(m, 0);
  if (code != 0) return code;
  mc_axis &a = m->axis[axis];
  const float old_zero = a.userZero;
  const std::uint8_t old_set = a.userZeroSet;
  // The user zero is 0 while mc_get_pos runs. If the read fails, the old zero and flag are put
  // back.
  a.userZero = 0.0f;
  double pos = 0.0;
  code = mc_get_pos(m, axis, &pos);
  if (code == 0) {
    store_user_zero(a, pos);
  } else {
    a.userZero = old_zero;
    a.userZeroSet = old_set;
  }
  const int popped = mc_pop_joystick(m);
  return code != 0 ? code : popped;
}

// State, Z role, home type and home found are checked in that order, each failure with its own
// message, before the present Z position becomes the user zero.
int set_focus_zero(mci *m) {
  int code = mc_check_state(m);
  if (code != 0) return code;
  int axis = 0;
  code = role_axis(m, m->z_axis, &axis);
  if (code == ERR_MC_INVALID_AXIS) u_print("mc_set_focus_zero: Z axis does not exist\n");
  if (code == ERR_MC_AXIS_INACTIVE) u_print("mc_set_focus_zero: Z axis is inactive\n");
  if (code != 0) return code;
  if (m->axis[axis].homeType == 0) {
    u_print("mc_set_focus_zero: Z axis does not have a home\n");
    return ERR_MC_NO_HOME;
  }
  if (m->axis[axis].homeFound == 0) {
    u_print("mc_set_focus_zero: Z has not found home\n");
    return ERR_MC_AXIS_NOT_HOMED;
  }
  return zero_here(m, axis);
}

// At least one of roll and pitch must exist. Each existing one is checked fully before either is
// zeroed, and a missing home type returns ERR_MC_SET_ZERO before activity is checked.
int set_tilt_zero(mci *m) {
  int code = mc_check_state(m);
  if (code != 0) return code;
  const struct {
    int axis;
    const char *name;
  } roles[] = {{m->roll_axis, "Roll"}, {m->pitch_axis, "Pitch"}};
  if (!valid_axis(roles[0].axis) && !valid_axis(roles[1].axis)) return ERR_MC_INVALID_AXIS;
  for (const auto &r : roles) {
    if (!valid_axis(r.axis)) continue;
    const mc_axis &a = m->axis[r.axis];
    if (a.homeType == 0) {
      u_print("mc_set_tilt_zero: %s axis does not have a home\n", r.name);
      return ERR_MC_SET_ZERO;
    }
    if (a.active == 0) {
      u_print("mc_set_tilt_zero: %s axis is inactive\n", r.name);
      return ERR_MC_AXIS_INACTIVE;
    }
    if (a.homeFound == 0) return ERR_MC_AXIS_NOT_HOMED;
  }
  // Roll is zeroed before pitch, so a failure on pitch leaves roll already zeroed.
  for (const auto &r : roles)
    if (valid_axis(r.axis) && (code = zero_here(m, r.axis)) != 0) return code;
  return 0;
}

// Both tilt roles must exist and be active (and, to set, homed with a home type).
int tilt_checks(const mci *m, const char *op, bool to_set) {
  const int axes[] = {m->roll_axis, m->pitch_axis};
  for (int axis : axes)
    if (!valid_axis(axis)) {
      u_print("%s: The Roll and/or Pitch axis does not exist\n", op);
      return ERR_MC_INVALID_AXIS;
    }
  for (int axis : axes)
    if (m->axis[axis].active == 0) {
      u_print("%s: The Roll and/or Pitch axis does is not active\n", op);
      return ERR_MC_AXIS_INACTIVE;
    }
  // Unsetting stops here, since it needs neither a home type nor a found home.
  if (!to_set) return 0;
  for (int axis : axes)
    if (m->axis[axis].homeType == 0) {
      u_print("%s: The Roll and/or Pitch axis does not have a home\n", op);
      return ERR_MC_NO_HOME;
    }
  for (int axis : axes)
    if (m->axis[axis].homeFound == 0) {
      u_print("%s: The Roll and/or Pitch axis has not been homed\n", op);
      return ERR_MC_AXIS_NOT_HOMED;
    }
  return 0;
}

}  // namespace
}  // namespace quem::motion

using namespace quem::motion;

extern "C" int mc_set_user_zero(mci *m, int axis, double value) try {
  return set_user_zero(m, axis, value);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_unset_user_zero(mci *m, int axis) try {
  return unset_user_zero(m, axis);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" double mc_get_user_zero(mci *m, int axis) try {
  return user_zero(m, axis);
} QUEM_CATCH(0.0)

extern "C" int mc_is_user_zero_set(mci *m, int axis) try {
  return user_zero_set(m, axis);
} QUEM_CATCH(0)

// The four user-zero operations of a role (mc_set_<name>_user_zero,
// mc_unset_..., mc_get_..., mc_is_..._set): the per-axis ones on the axis
// the role names.
#define QUEM_ROLE_USER_ZERO(name, role)                                                           \
  int mc_set_##name##_user_zero(mci *m, double value) try {                                       \
    return set_user_zero(m, role_of(m, &mci::role), value);                                       \
  } QUEM_CATCH(ERR_NO_MEM)                                                                        \
  int mc_unset_##name##_user_zero(mci *m) try {                                                   \
    return unset_user_zero(m, role_of(m, &mci::role));                                            \
  } QUEM_CATCH(ERR_NO_MEM)                                                                        \
  double mc_get_##name##_user_zero(mci *m) try { return user_zero(m, role_of(m, &mci::role)); }   \
  QUEM_CATCH(0.0)                                                                                 \
  int mc_is_##name##_user_zero_set(mci *m) try { return user_zero_set(m, role_of(m, &mci::role)); } \
  QUEM_CATCH(0)

extern "C" {
// Each line expands to the four user-zero entries of one role, with C linkage from the enclosing
// block. A null record reaches the per-axis helpers as MC_AXIS_NOT_FOUND.
QUEM_ROLE_USER_ZERO(focus, z_axis)
QUEM_ROLE_USER_ZERO(pitch, pitch_axis)
QUEM_ROLE_USER_ZERO(roll, roll_axis)
}
#undef QUEM_ROLE_USER_ZERO

// Failures are not printed here, apart from the messages set_focus_zero prints itself, unlike
// mc_set_tilt_zero.
extern "C" int mc_set_focus_zero(mci *m) try {
  return m == nullptr ? ERR_MC_NOT_AVAIL : set_focus_zero(m);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_set_tilt_zero(mci *m) try {
  const int code = m == nullptr ? ERR_MC_NOT_AVAIL : set_tilt_zero(m);
  if (code != 0) u_print("mc_set_tilt_zero failed: %s\n", err_name(code));
  return code;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_set_tilt_zero_to(mci *m, double first, double second) try {
  // Both tilt axes pass every check before either user zero is written, so the two values are
  // stored together or not at all.
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  const int code = tilt_checks(m, "mc_set_tilt_zero_to", true);
  if (code != 0) return code;
  // first is stored on the pitch axis and second on the roll axis.
  store_user_zero(m->axis[m->pitch_axis], first);
  store_user_zero(m->axis[m->roll_axis], second);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_unset_tilt_zero(mci *m) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  int code = tilt_checks(m, "mc_unset_tilt_zero", false);
  // Pitch is cleared before roll. tilt_checks has already confirmed that both axes exist and are
  // active, which are the only conditions unset_user_zero tests besides the record.
  if (code == 0) code = unset_user_zero(m, m->pitch_axis);
  if (code == 0) code = unset_user_zero(m, m->roll_axis);
  return code;
} QUEM_CATCH(ERR_NO_MEM)
