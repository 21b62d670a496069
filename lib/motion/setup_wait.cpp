// Waits by role: X and Y, Z, theta, roll and pitch.
#include <initializer_list>

#include "core/boundary.h"
#include "motion/setup_common.h"
#include "quem/errors.h"
#include "quem/motion.h"

namespace quem::motion {
namespace {

// Names a role by member pointer, so wait_roles reads the record's current axis for that role, and
// carries the label used in messages.
struct Role {
  std::int16_t mci::*role;
  const char *name;  // "X", "Z", ...
};

// Each role must exist and be active; then each is waited for in order.
int wait_roles(mci *m, const char *op, std::initializer_list<Role> roles) {
  // Every role is checked before any wait starts, so a bad second role fails without waiting for
  // the first.
  for (const Role &r : roles) {
    int axis = 0;
    const int code = role_axis(m, m->*r.role, &axis);
    if (code == ERR_MC_INVALID_AXIS) u_print("%s: %s axis does not exist\n", op, r.name);
    if (code == ERR_MC_AXIS_INACTIVE) u_print("%s: %s axis is inactive\n", op, r.name);
    if (code != 0) return code;
  }
  for (const Role &r : roles) {
    // Waits on the role value read again through the member pointer. This is the same axis
    // role_axis accepted above.
    const int code = mc_wait_for_stop(m, m->*r.role);
    if (code != 0) return code;
  }
  return 0;
}

// X and Y: at least one must exist; each existing one must be active.
int wait_xy(mci *m) {
  // Unlike wait_roles, one of X and Y may be missing as long as the other exists. For example,
  // with no Y axis and an active X, only X is waited for.
  const int roles[] = {m->x_axis, m->y_axis};
  if (!valid_axis(roles[0]) && !valid_axis(roles[1])) {
    u_print("mc_wait_xy: X or Y axes do not exist\n");
    return ERR_MC_INVALID_AXIS;
  }
  const char *names[] = {"X", "Y"};
  // Both existing axes are checked for activity before any wait, so an inactive Y fails without
  // waiting for X.
  for (int i = 0; i < 2; ++i)
    if (valid_axis(roles[i]) && m->axis[roles[i]].active == 0) {
      u_print("mc_wait_xy: %s axis is inactive\n", names[i]);
      return ERR_MC_AXIS_INACTIVE;
    }
  // Waits for X and then Y, skipping a missing axis; the first failing wait ends the call.
  for (int axis : roles) {
    if (!valid_axis(axis)) continue;
    const int code = mc_wait_for_stop(m, axis);
    if (code != 0) return code;
  }
  return 0;
}

}  // namespace
}  // namespace quem::motion

using namespace quem::motion;

extern "C" int mc_wait_xy(mci *m) try {
  return report_failure("mc_wait_xy", m == nullptr ? ERR_MC_NOT_AVAIL : wait_xy(m));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_wait_z(mci *m) try {
  return report_failure("mc_wait_z", m == nullptr ? ERR_MC_NOT_AVAIL : wait_roles(m, "mc_wait_z", {{&mci::z_axis, "Z"}}));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_wait_t(mci *m) try {
  return report_failure("mc_wait_t",
                m == nullptr ? ERR_MC_NOT_AVAIL : wait_roles(m, "mc_wait_t", {{&mci::theta_axis, "Theta"}}));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_wait_rp(mci *m) try {
  return report_failure("mc_wait_rp", m == nullptr ? ERR_MC_NOT_AVAIL
                                           : wait_roles(m, "mc_wait_rp",
                                                        {{&mci::roll_axis, "Roll"}, {&mci::pitch_axis, "Pitch"}}));
} QUEM_CATCH(ERR_NO_MEM)
