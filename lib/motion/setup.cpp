// Motion set-up from the system information: opens the controller named by
// the record's motionCtrl pair (configuration file, device), homes the axes
// that home by themselves and switches off the auxiliary position reports.
// A failure leaves no controller open and no record behind.
#include <string>

#include "core/boundary.h"
#include "motion/setup_common.h"
#include "quem/alloc.h"
#include "quem/devevent.h"
#include "quem/dirs.h"
#include "quem/errors.h"
#include "quem/motion.h"

namespace quem::motion {
namespace {

constexpr int kSelfHoming = 5;

// System types whose Z axis is homed later by mc_smart_z_home.
bool z_left_for_smart_home(std::int32_t type) {
  for (int t : {5, 6, 7, 11, 12, 13, 22, 28, 29, 31, 34, 35})
    if (type == t) return true;
  return false;
}

bool empty(const char *text) { return text == nullptr || text[0] == 0; }

// Takes an open controller off the device event manager, then closes it.
void unregister_and_close(mci *m) {
  if (m->handle == INVALID_HANDLE_VALUE) return;
  const auto handle = static_cast<quem_handle>(m->handle);
  if (dev_is_registered(handle)) dev_remove_device(handle);
  mc_close_comm(m);
  m->handle = INVALID_HANDLE_VALUE;
}

int home_axes(sysInfo *sip, mci *m) {
  for (int axis = 0; axis < MC_MAX_AXES; ++axis) {
    mc_axis &a = m->axis[axis];
    if (a.active == 0) continue;
    const bool is_z = axis == m->z_axis;
    if (is_z && sip->zAxisCal != 0.0f) a.pitch /= sip->zAxisCal;
    int code = 0;
    if (a.homeType == kSelfHoming && a.homeFound == 0 &&
        !(is_z && z_left_for_smart_home(sip->sysType) && mc_supports(m, 2, sip->serialNumber)))
      code = mc_find_home(m, axis);
    if (code == 0 && is_z && a.homeType == kSelfHoming && a.homeFound != 0) code = mc_set_focus_zero(m);
    if (code != 0) return code;
  }
  return 0;
}

int run_setup(sysInfo *sip, int flag) {
  mci *m = sip->motionCtrlInfo;
  if (m != nullptr) unregister_and_close(m);
  const char *config = sip->motionCtrl[0];
  const char *device = sip->motionCtrl[1];
  if (empty(config) || empty(device)) {
    u_print("Missing motion controller config file or device file name\n");
    return ERR_INVALID_PARAM;
  }
  std::string path = config;
  if (config[0] != '/') {
    const char *found = nullptr;
    if (u_find_file(config, &found) != 0 || found == nullptr) {
      u_print("Cannot access motion controller config file %s\n", config);
      return ERR_CANT_READ_FILE;
    }
    path = found;
  }
  if (m == nullptr) {
    m = static_cast<mci *>(u_calloc(1, sizeof(mci)));
    if (m == nullptr) return ERR_NO_MEM;
    m->handle = INVALID_HANDLE_VALUE;
    sip->motionCtrlInfo = m;
  }
  u_print("Initializing motion controller\n");
  u_print("\tConfig file: %s\n", path.c_str());
  u_print("\tDevice file: %s\n", device);
  int code = mc_init(sip, path.c_str(), device, 1, flag);
  if (code == 0) code = home_axes(sip, m);
  for (int role : {m->aux_axis[1], m->aux_axis[3]})
    if (code == 0 && valid_axis(role)) code = mc_axis_pos_report(m, role, 0);
  return code;
}

}  // namespace
}  // namespace quem::motion

using namespace quem::motion;

extern "C" int mc_setup(sysInfo *sip, int flag) try {
  const int code = sip == nullptr ? ERR_INVALID_PARAM : run_setup(sip, flag);
  if (code != 0) {
    if (sip != nullptr && sip->motionCtrlInfo != nullptr) {
      mci *m = sip->motionCtrlInfo;
      unregister_and_close(m);
      free_stacks(m);
      u_free(m);
      sip->motionCtrlInfo = nullptr;
    }
    u_print("mc_setup failed: %s\n", err_name(code));
  }
  return code;
} QUEM_CATCH(ERR_NO_MEM)
