// Homing: groups of axes by role, the homed query, the Z home type, the
// smart Z home and the position-instrument reading it uses.
#include <atomic>
#include <initializer_list>
#include <utility>

#include "core/boundary.h"
#include "motion/backend.h"
#include "motion/setup_common.h"
#include "quem/errors.h"
#include "quem/motion.h"

namespace quem::motion {
namespace {

constexpr int kZReferenceChannel = 14;

// Used while no reader is registered. The call fails with ERR_NOT_IMPLEMENTED, which ends the
// smart Z home before the user zero is set.
int no_reader(sysInfo *, int, double *) { return ERR_NOT_IMPLEMENTED; }

// Stored by mc_set_pos_instr_reader. Being atomic, it can be stored and loaded on different
// threads without a data race.
std::atomic<mc_pos_instr_reader> g_reader{nullptr};

// Builds the axis list in the order given and puts MC_AXIS_NOT_FOUND in place of each role without
// a valid axis, so count stays equal to the number of roles. For example, mc_home_stage passes 5
// entries and mc_home_all passes 8.
int home_group(mci *m, std::initializer_list<std::int16_t> roles, std::int32_t serial) {
  int axes[MC_MAX_AXES];
  int count = 0;
  for (std::int16_t role : roles) axes[count++] = valid_axis(role) ? role : MC_AXIS_NOT_FOUND;
  return mc_home_multiple_axes(m, axes, count, serial);
}

// The ranges are inclusive: type 13 matches {11, 13}, while type 14 matches none of the ranges
// used below.
bool in_types(std::int32_t type, std::initializer_list<std::pair<int, int>> ranges) {
  for (const auto &r : ranges)
    if (type >= r.first && type <= r.second) return true;
  return false;
}

int smart_z_home(sysInfo *sip, mci *m) {
  int code = mc_check_state(m);
  if (code != 0) return code;
  const int z = m->z_axis;
  const std::int32_t type = sip->sysType;
  // Types in the listed ranges home Z with mc_z_home and the serial number. Otherwise, type 17, an
  // invalid Z role or an unhomed Z searches for home. Any other case makes the present position
  // the focus zero.
  if (in_types(type, {{4, 7}, {11, 13}, {19, 23}, {27, 35}})) {
    code = mc_z_home(m, sip->serialNumber);
  } else if (type == 17 || !valid_axis(z) || m->axis[z].homeFound == 0) {
    code = mc_find_home(m, z);
  } else {
    code = mc_set_focus_zero(m);
  }
  if (code != 0) return code;
  // Compares the reported home type, which mc_z_home_type may turn from 5 into 1. With type 5, a
  // position instrument present and the encoded radius scale on, the negated reading becomes the Z
  // user zero.
  if (mc_z_home_type(m, sip->serialNumber) == 5 && sip->posInstrType != 0 &&
      sip->encodedRadiusScale.on != 0) {
    double reading = 0.0;
    // Loaded once, so a concurrent store cannot change the reader between the null test and the
    // call.
    mc_pos_instr_reader reader = g_reader.load();
    if ((code = (reader != nullptr ? reader : no_reader)(sip, kZReferenceChannel, &reading)) != 0)
      return code;
    code = mc_set_user_zero(m, z, -reading);
  }
  return code;
}

}  // namespace
}  // namespace quem::motion

using namespace quem::motion;

extern "C" void mc_set_pos_instr_reader(mc_pos_instr_reader reader) try {
  g_reader.store(reader);
} QUEM_CATCH_VOID

extern "C" int mc_home_stage(mci *m) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  const int code = mc_check_state(m);
  if (code != 0) return code;
  // The stage group leaves out Z and both tilt axes, and it homes with serial 0.
  return home_group(m, {m->x_axis, m->y_axis, m->theta_axis, m->aux_axis[2], m->aux_axis[0]}, 0);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_home_tilt(mci *m) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return home_group(m, {m->roll_axis, m->pitch_axis}, 0);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_home_all(mci *m, int32_t serialNumber) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  return home_group(m,
                    {m->z_axis, m->x_axis, m->y_axis, m->theta_axis, m->aux_axis[2], m->aux_axis[0],
                     m->pitch_axis, m->roll_axis},
                    serialNumber);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_all_homed(mci *m) try {
  // A null record counts as not homed.
  if (m == nullptr) return 0;
  bool any = false;
  for (int axis = 0; axis < MC_MAX_AXES; ++axis) {
    if (m->axis[axis].active == 0) continue;
    int homed = 0;
    // Any query failure or unhomed active axis gives 0. With no active axes, any stays false and
    // the result is also 0.
    if (mc_home_state(m, axis, &homed) != 0 || homed == 0) return 0;
    any = true;
  }
  return any ? 1 : 0;
} QUEM_CATCH(0)

extern "C" int mc_z_home_type(mci *m, int32_t serialNumber) try {
  if (m == nullptr || !valid_axis(m->z_axis) || m->axis[m->z_axis].active == 0) return 0;
  const int type = m->axis[m->z_axis].homeType;
  // Home type 5 is reported as 1 when the serial is in smart Z group 1 and mc_supports(m, 2,
  // serial) holds. Every other type is returned unchanged.
  if (type == 5 && smart_z_group(serialNumber) == 1 && mc_supports(m, 2, serialNumber)) return 1;
  return type;
} QUEM_CATCH(0)

extern "C" int mc_smart_z_home(sysInfo *sip, mci *m) try {
  int code = 0;
  if (sip == nullptr) {
    u_print("mc_smart_z_home: System info parameter is NULL\n");
    code = ERR_INVALID_PARAM;
  } else {
    code = m == nullptr ? ERR_MC_NOT_AVAIL : smart_z_home(sip, m);
  }
  if (code != 0) u_print("mc_smart_z_home failed: %s\n", err_name(code));
  return code;
} QUEM_CATCH(ERR_NO_MEM)
