// Position reads: from the last position report when reports are on and one
// came, else from the controller's step count.
#include <cfloat>

#include "core/boundary.h"
#include "motion/backend.h"
#include "motion/internal.h"
#include "quem/errors.h"
#include "quem/motion.h"

namespace quem::motion {
namespace {

// The checks run in a fixed order: inactive, then no home, then reading. A stored report is used
// only while reports are on and one has arrived since the last move; otherwise the step count is
// fetched and converted.
int read_axis(mci *m, int axis, double *pos) {
  const mc_axis &a = m->axis[axis];
  if (a.active == 0) return ERR_MC_AXIS_INACTIVE;
  if (a.homeFound == 0) return ERR_MC_NO_HOME;
  if (m->posReport != 0) {
    const float reported = pos_report(m, axis);
    // Only a value below FLT_MAX counts as a report, because mc_move stores FLT_MAX to mark it
    // stale.
    if (reported < FLT_MAX) {
      *pos = reported;
      return 0;
    }
  }
  std::int32_t steps = 0;
  int code = backend(m).get_ipos(m, axis, &steps);
  if (code != 0) return code;
  const double value = mc_steps_to_travel(m, axis, steps);
  // A conversion at or above MC_NO_COORD is treated as a failed read rather than passed on as a
  // coordinate.
  if (value >= MC_NO_COORD) return ERR_MC_GET_POS;
  *pos = value;
  return 0;
}

// `*pos` is set to MC_NO_COORD before the axis and state checks, so callers see that value when
// those checks fail. For MC_ALL_AXES, `pos` must hold MC_MAX_AXES values.
int read_pos(mci *m, int axis, double *pos) {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  if (pos == nullptr) return ERR_INVALID_PARAM;
  *pos = MC_NO_COORD;
  if (axis < 0 || axis > MC_ALL_AXES) return ERR_MC_INVALID_AXIS;
  int code = mc_check_state(m);
  if (code != 0) return code;
  if (axis != MC_ALL_AXES) return read_axis(m, axis, pos);
  for (int i = 0; i < MC_MAX_AXES; ++i) pos[i] = MC_NO_COORD;
  // Inactive and unhomed axes are skipped and keep MC_NO_COORD. The first failing axis stops the
  // loop and returns its code, leaving later entries at MC_NO_COORD.
  for (int i = 0; i < MC_MAX_AXES; ++i) {
    if (m->axis[i].active == 0 || m->axis[i].homeFound == 0) continue;
    if ((code = read_axis(m, i, &pos[i])) != 0) return code;
  }
  return 0;
}

// One role's position read, with its messages.
struct RoleRead {
  const char *op;        // the operation's name
  const char *missing;   // the operation named when the role has no axis
  const char *axisName;  // "X", "Y", "Z", "Pitch", "Roll"
  // A pointer to the record's role field, read at call time, so a role changed by mc_find_roles
  // takes effect without rebuilding these rows.
  std::int16_t mci::*role;
};

// The role checks here only choose the message. The final read goes through mc_get_pos, which
// repeats its own checks and prints its own failure line before this one adds the role's line.
int read_role(mci *m, const RoleRead &r, double *pos) {
  int code = 0;
  if (m == nullptr) {
    code = ERR_MC_NOT_AVAIL;
  } else {
    const int axis = m->*r.role;
    // A role left as MC_AXIS_NOT_FOUND, or holding any other invalid index, takes this branch and
    // prints the `missing` name.
    if (!valid_axis(axis)) {
      u_print("%s: %s axis does not exist\n", r.missing, r.axisName);
      code = ERR_MC_INVALID_AXIS;
    } else if (m->axis[axis].active == 0) {
      u_print("%s: %s axis is inactive\n", r.op, r.axisName);
      code = ERR_MC_AXIS_INACTIVE;
    } else if (m->axis[axis].homeFound == 0) {
      u_print("%s: %s axis does not have a home position\n", r.op, r.axisName);
      code = ERR_MC_NO_HOME;
    } else {
      code = mc_get_pos(m, axis, pos);
    }
  }
  if (code != 0) u_print("%s() failed: %s\n", r.op, err_name(code));
  return code;
}

// The pitch and roll reads have always named the Z read when their axis is
// missing; host programs match these texts.
constexpr RoleRead kX{"mc_get_x_pos", "mc_get_x_pos", "X", &mci::x_axis};
constexpr RoleRead kY{"mc_get_y_pos", "mc_get_y_pos", "Y", &mci::y_axis};
constexpr RoleRead kZ{"mc_get_z_pos", "mc_get_z_pos", "Z", &mci::z_axis};
constexpr RoleRead kPitch{"mc_get_pitch_pos", "mc_get_z_pos", "Pitch", &mci::pitch_axis};
constexpr RoleRead kRoll{"mc_get_roll_pos", "mc_get_z_pos", "Roll", &mci::roll_axis};

}  // namespace
}  // namespace quem::motion

using namespace quem::motion;

extern "C" int mc_get_pos(mci *m, int axis, double *pos) try {
  const int code = read_pos(m, axis, pos);
  if (code != 0) u_print("mc_get_pos() failed: %s\n", err_name(code));
  return code;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_get_x_pos(mci *m, double *pos) try { return read_role(m, kX, pos); } QUEM_CATCH(ERR_NO_MEM)
extern "C" int mc_get_y_pos(mci *m, double *pos) try { return read_role(m, kY, pos); } QUEM_CATCH(ERR_NO_MEM)
extern "C" int mc_get_z_pos(mci *m, double *pos) try { return read_role(m, kZ, pos); } QUEM_CATCH(ERR_NO_MEM)
extern "C" int mc_get_pitch_pos(mci *m, double *pos) try {
  return read_role(m, kPitch, pos);
} QUEM_CATCH(ERR_NO_MEM)
extern "C" int mc_get_roll_pos(mci *m, double *pos) try {
  return read_role(m, kRoll, pos);
} QUEM_CATCH(ERR_NO_MEM)
