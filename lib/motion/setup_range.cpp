// The range query of an axis and the Z axis's external closed loop.
#include "core/boundary.h"
#include "motion/can_axis.h"
#include "motion/setup_common.h"
#include "quem/errors.h"
#include "quem/motion.h"

namespace quem::motion {
namespace {

// Tolerance added at both ends of the range. With min 0 and max 10, 10.0000005 is in range and
// 10.00001 is not.
constexpr double kRangeSlack = 0.000001;
constexpr int kZNode = 20;
constexpr std::uint16_t kClosedLoopObject = 0x21D6;

}  // namespace
}  // namespace quem::motion

using namespace quem::motion;

// An absent value counts as in range even for a null record. Otherwise a null record or invalid
// axis gives 0, and an axis with home type 5 or equal min and max has no limits.
extern "C" int mc_in_range(const mci *m, int axis, double value) try {
  if (!given(value)) return 1;
  if (m == nullptr || !valid_axis(axis)) return 0;
  const mc_axis &a = m->axis[axis];
  if (a.homeType == 5 || a.min == a.max) return 1;
  return value >= static_cast<double>(a.min) - kRangeSlack && value <= static_cast<double>(a.max) + kRangeSlack
             ? 1
             : 0;
} QUEM_CATCH(0)

extern "C" int mc_set_z_external_closed_loop_enabled(mci *m, int on) try {
  // With no record, the setting is written directly by SDO to the fixed node and object: value 2
  // when on is non-zero and 0 when it is zero.
  if (m == nullptr)
    return sdo_write("mc_set_z_external_closed_loop_enabled", kZNode, kClosedLoopObject, 2,
                     on != 0 ? 2 : 0);
  if (m->z_axis == MC_AXIS_NOT_FOUND) {
    u_print("mcinfo->z_axis == MC_AXIS_NOT_FOUND\n");
    return ERR_MC_INVALID_AXIS;
  }
  return mc_set_external_closed_loop_enabled(m, m->z_axis, on);
} QUEM_CATCH(ERR_NO_MEM)
