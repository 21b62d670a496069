// CAN closed-loop axis services: the amplifier node of an axis, reached
// through the CAN node services (SDO transfers of lib/can), and the
// distance-measuring node's home-required flag.
#include "can/transfer.h"
#include "core/boundary.h"
#include "motion/can_axis.h"
#include "motion/internal.h"
#include "platform/clock.h"
#include "quem/errors.h"
#include "quem/motion.h"
#include "quem/sysinfo.h"

namespace quem::motion {
namespace {

constexpr int kFail = ERR_CAN_SDO_CLM_ERROR;
constexpr std::uint16_t kStatusWord = 0x6041, kErrorRegister = 0x1002, kPositionWindow = 0x6067,
                        kPositionError = 0x60F4, kControlWord = 0x6040, kHomeOffset = 0x6063,
                        kClosedLoop = 0x21D6;

// The amplifier node of an axis, by its role; ERR_MC_INVALID_AXIS without one.
int node_of(const mci *m, int axis, int *node) {
  // Only axes 0..5 are looked up, and the first role equal to the axis picks the node: with z_axis
  // 2, axis 2 gives node 20; an axis no role names gives ERR_MC_INVALID_AXIS.
  if (axis < 0 || axis > 5) return ERR_MC_INVALID_AXIS;
  const struct {
    std::int16_t mci::*role;
    int node;
  } nodes[] = {{&mci::x_axis, 16}, {&mci::y_axis, 18}, {&mci::z_axis, 20},
               {&mci::pitch_axis, 22}, {&mci::roll_axis, 24}};
  for (const auto &n : nodes)
    if (m->*n.role != MC_AXIS_NOT_FOUND && m->*n.role == axis) {
      *node = n.node;
      return 0;
    }
  return ERR_MC_INVALID_AXIS;
}

// The checks every service makes: a record, a closed-loop axis, its node.
int closed_loop_node(const char *op, const mci *m, int axis, int *node) {
  // The order matters: a null record answers ERR_MC_NOT_AVAIL before the axis is looked at, and a
  // non-closed-loop axis prints and answers ERR_INTERNAL_TQ before any node lookup.
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  if (!valid_axis(axis)) return ERR_MC_INVALID_AXIS;
  if (m->axis[axis].can_closed_loop == 0) {
    u_print("%s: mci->axis[axis].can_closed_loop == FALSE\n", op);
    return ERR_INTERNAL_TQ;
  }
  return node_of(m, axis, node);
}

int read_object(const char *op, const mci *m, int axis, std::uint16_t index, int size,
                std::int32_t *value) {
  int node = 0;
  int code = closed_loop_node(op, m, axis, &node);
  // The transfer runs only when every check passed; otherwise *value is untouched.
  if (code == 0) code = sdo_read(op, node, index, size, value);
  return code;
}

}  // namespace

int sdo_read(const char *op, int node, std::uint16_t index, int size, std::int32_t *value) {
  std::uint32_t v = 0;
  // Always sub-index 0; a failed transfer leaves *value as it was.
  const int code = can::read_value(static_cast<std::uint8_t>(node), index, 0, size, v, kFail, op);
  if (code == 0) *value = static_cast<std::int32_t>(v);
  return code;
}

int sdo_write(const char *op, int node, std::uint16_t index, int size, std::int32_t value) {
  return can::write_value(static_cast<std::uint8_t>(node), index, 0, size, static_cast<std::uint32_t>(value),
                          kFail, op);
}

// The status word of the distance-measuring node, bit 22. The services of
// that node take no record: motion has none to give them.
int home_required(int *required) {
  std::uint32_t status = 0;
  const int code = can_dmi_read_all_status(nullptr, &status);
  // Only bit 22 decides: a status of 0x00400000 gives 1; on a failed read *required is left
  // unchanged.
  if (code == 0) *required = static_cast<int>((status >> 22) & 1u);
  return code;
}

}  // namespace quem::motion

using namespace quem::motion;

extern "C" int mc_ccl_get_amplifier_status(mci *m, int axis, uint16_t *status, int32_t *error) try {
  const char *op = "mc_ccl_get_amplifier_status";
  std::int32_t word = 0, reg = 0;
  // The error register is read only after the status word succeeded; either failure returns before
  // the axis is touched, so its cached values stay from the last good read.
  int code = read_object(op, m, axis, kStatusWord, 2, &word);
  if (code == 0) code = read_object(op, m, axis, kErrorRegister, 4, &reg);
  if (code != 0) return code;
  mc_axis &a = m->axis[axis];
  a.ampStatus = static_cast<uint16_t>(word);
  a.ampError = reg;
  // Time of the cached reading, in whole seconds of wall-clock time.
  a.ampTime = quem::platform::clock().wall() / quem::platform::kNanosPerSecond;
  // Both outputs are optional; the values are cached on the axis even when the caller passes null.
  if (status != nullptr) *status = a.ampStatus;
  if (error != nullptr) *error = reg;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_ccl_get_amplifier_position_window(mci *m, int axis, int32_t *window) try {
  std::int32_t v = 0;
  int code = read_object("mc_ccl_get_amplifier_position_window", m, axis, kPositionWindow, 4, &v);
  if (code == 0 && window != nullptr) *window = v;
  return code;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_ccl_get_amplifier_position_error(mci *m, int axis, int32_t *error) try {
  std::int32_t v = 0;
  int code = read_object("mc_ccl_get_amplifier_position_error", m, axis, kPositionError, 4, &v);
  if (code == 0 && error != nullptr) *error = v;
  return code;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_ccl_reset_amplifier(mci *m, int axis) try {
  int node = 0;
  int code = closed_loop_node("mc_ccl_reset_amplifier", m, axis, &node);
  if (code != 0) return code;
  const char *op = "mc_ccl_reset_amplifier";
  std::int32_t control = 0;
  if ((code = sdo_read(op, node, kControlWord, 2, &control)) != 0) return code;
  // Clearing bit 0x80 before setting it makes that bit go from 0 to 1 even when it was already
  // set; a failed transfer stops the sequence with earlier writes in place, and the home offset is
  // zeroed only after both.
  if ((code = sdo_write(op, node, kControlWord, 2, control & ~0x80)) != 0) return code;
  if ((code = sdo_write(op, node, kControlWord, 2, control | 0x80)) != 0) return code;
  return sdo_write(op, node, kHomeOffset, 4, 0);
} QUEM_CATCH(ERR_NO_MEM)

// The closed-loop switch lives on the Z axis's node whatever axis is named.
extern "C" int mc_ccl_get_closed_loop(mci *m, int axis, int *on) try {
  int node = 0;
  int code = closed_loop_node("mc_ccl_get_closed_loop", m, axis, &node);
  // The named axis is still checked for closed loop first; its node is then replaced by the Z
  // axis's, so a z_axis naming no mapped axis answers ERR_MC_INVALID_AXIS.
  if (code == 0) code = node_of(m, m->z_axis, &node);
  std::int32_t v = 0;
  if (code == 0) code = sdo_read("mc_ccl_get_closed_loop", node, kClosedLoop, 2, &v);
  // Only bit 0x2 counts here; the set call writes 2 or 0, replacing the whole value.
  if (code == 0 && on != nullptr) *on = (v & 0x2) != 0 ? 1 : 0;
  return code;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_ccl_set_closed_loop(mci *m, int axis, int on) try {
  int node = 0;
  int code = closed_loop_node("mc_ccl_set_closed_loop", m, axis, &node);
  if (code == 0) code = node_of(m, m->z_axis, &node);
  if (code == 0) code = sdo_write("mc_ccl_set_closed_loop", node, kClosedLoop, 2, on ? 2 : 0);
  return code;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_ccl_set_home_ok(mci *m, int axis, int flag) try {
  int node = 0;
  int code = closed_loop_node("mc_ccl_set_home_ok", m, axis, &node);
  if (code != 0) return code;
  if (flag == 0) {
    m->axis[axis].homeFound = 0;
    return 0;
  }
  int required = 0;
  // Setting the flag needs a successful read of the distance-measuring node; a failed read returns
  // its code with homeFound unchanged.
  if ((code = home_required(&required)) != 0) return code;
  m->axis[axis].homeFound = 1;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_ccl_get_home_ok(mci *m, int axis, int *ok) try {
  int node = 0;
  int code = closed_loop_node("mc_ccl_get_home_ok", m, axis, &node);
  if (code != 0) return code;
  int answer = 0;
  // Answers 1 only when the axis was marked homed and the node reports no home required; a
  // required home also clears homeFound, so later calls answer 0 without asking. A failed read
  // leaves *ok untouched.
  if (m->axis[axis].homeFound != 0) {
    int required = 0;
    if ((code = home_required(&required)) != 0) return code;
    if (required != 0) m->axis[axis].homeFound = 0;
    answer = required != 0 ? 0 : 1;
  }
  if (ok != nullptr) *ok = answer;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_ccl_set_z_closed_loop(sysInfo *sip, int on) try {
  const char *op = "mc_ccl_set_z_closed_loop";
  const char *why = nullptr;
  int code = ERR_INTERNAL_TQ;
  // A null system record answers ERR_INVALID_PARAM with no message; each other failed check prints
  // its reason and answers ERR_INTERNAL_TQ.
  if (sip == nullptr) {
    return ERR_INVALID_PARAM;
  } else if (sip->zExternalClosedLoop == 0) {
    why = "sip->zExternalClosedLoop == FALSE\n";
  } else if (sip->motionCtrlInfo == nullptr) {
    why = "sip->motionCtrlInfo == NULL\n";
  } else if (sip->motionCtrlInfo->z_axis == MC_AXIS_NOT_FOUND) {
    why = "mci->z_axis == MC_AXIS_NOT_FOUND\n";
  } else if (sip->motionCtrlInfo->axis[sip->motionCtrlInfo->z_axis].can_closed_loop == 0) {
    why = "mci->axis[mci->z_axis].can_closed_loop == FALSE\n";
  }
  if (why != nullptr) {
    u_print("%s: %s", op, why);
    return code;
  }
  mci *m = sip->motionCtrlInfo;
  // Goes through the per-axis service, so the record and axis checks run again and the switch is
  // written on the Z node.
  code = mc_ccl_set_closed_loop(m, m->z_axis, on);
  if (code != 0) u_print("%s: %s\n", op, err_name(code));
  return code;
} QUEM_CATCH(ERR_NO_MEM)
