// The motion-control information record: initialisation, the back-end
// selection, the controller-state check, the feature table and the roles.
#include <cstring>

#include "core/boundary.h"
#include "motion/backend.h"
#include "motion/internal.h"
#include "motion/vtx.h"
#include "quem/alloc.h"
#include "quem/devevent.h"
#include "quem/errors.h"
#include "quem/motion.h"

namespace quem::motion {
namespace {

// A CAN amplifier that answers with the distance-measuring node's init
// fault is prepared all the same.
constexpr int kAmplifierPrepared = ERR_MC_CAN_CLOSED_LOOP_DMI_INIT;

// A firmware revision as major and minor.
struct Revision {
  int major;
  int minor;
};
// A negative major makes at_least false for any firmware, so kNo marks a feature that kind never
// offers.
constexpr Revision kNo{-1, -1};

// Lowest firmware revision that offers each feature, per kind.
struct FeatureRow {
  Revision serial;
  Revision pmac;
};
// The table is indexed by feature number 0 to 6, the bounds mc_supports checks. Row 2 is never
// read, because feature 2 goes to the serial-number ranges.
constexpr FeatureRow kFeatures[] = {
    {{0, 4}, {0, 5}},  // 0 position reports
    {{0, 4}, {0, 5}},  // 1 home-state query at initialisation
    {kNo, kNo},        // 2 smart Z home: by serial number
    {{2, 1}, {0, 5}},  // 3 per-axis position reports
    {kNo, {0, 6}},     // 4
    {{2, 3}, {1, 8}},  // 5 controller-state tracking
    {{2, 3}, {1, 8}},  // 6 status check after enabling the joystick
};

struct Range {
  std::int32_t low, high;
  int group;
};
// The bounds are inclusive and the first matching row wins; a serial number that matches none
// gives group 0.
constexpr Range kSmartZHomeSerials[] = {
    {50000, 52999, 1},   {501000, 529999, 1}, {59000, 59999, 1}, {591000, 599999, 1},
    {73000, 73999, 1},   {731000, 739999, 1}, {71000, 71999, 1},
    {65000, 65999, 2},   {651000, 659999, 2},
    {680000, 689999, 3},
};

// The major number decides first and the minor only on a tie. With firmware 2.2, row {2, 3} gives
// false; with 3.0 it gives true.
bool at_least(const mci *m, Revision r) {
  if (r.major < 0) return false;
  const int major = m->fwRevision[0], minor = m->fwRevision[1];
  return major > r.major || (major == r.major && minor >= r.minor);
}

// Closes an open controller and takes it off the device event manager.
void close_controller(mci *m) {
  // Resetting the handle at the end makes a second call return at once, so mc_init's failure path
  // and mc_done can both call this.
  if (m->handle == INVALID_HANDLE_VALUE) return;
  const auto handle = static_cast<quem_handle>(m->handle);
  backend(m).close_comm(m);
  if (dev_is_registered(handle)) dev_remove_device(handle);
  m->handle = INVALID_HANDLE_VALUE;
}

void clear_record(mci *m) {
  // The memset also drops the stack pointers, so a reused record must have free_stacks run first,
  // as mc_init does. The top values of -1 mean an empty stack.
  std::memset(m, 0, sizeof *m);
  m->handle = INVALID_HANDLE_VALUE;
  m->kind = 0;
  m->joyStackTop = -1;
  m->posReportStackTop = -1;
  m->x_axis = m->y_axis = m->z_axis = MC_AXIS_NOT_FOUND;
  m->roll_axis = m->pitch_axis = m->theta_axis = MC_AXIS_NOT_FOUND;
  for (auto &role : m->aux_axis) role = MC_AXIS_NOT_FOUND;
}

// The order matters. The controller must be opened and registered before any query. The revision
// is read before mc_supports, because at_least compares `fwRevision`. Roles are found before the
// modes are set, and the settle time is set only when every step succeeded.
int run_init(sysInfo *sip, mci *m, const char *path, const char *device, int flag1, int flag2) {
  const bool wrapper = kind_for_device(device) == MC_KIND_WRAPPER;
  // Wrapper devices skip the configuration file and, further down, the name and version comparison
  // with the controller.
  if (!wrapper && mc_read_config(m, path) != 0) return ERR_MC_CONFIG;
  mc_select_backend(m, device);
  const Backend ops = backend(m);
  const vtx::ScopedOpenContext open_context({sip, path});  // the wrapper's open reads it
  int code = ops.open_comm(m, device, flag1, flag2);
  if (code != 0) return code;
  code = dev_add_device(DEV_MOTION, static_cast<quem_handle>(m->handle), m);
  if (code != 0) return code;
  if (wrapper) {
    int count = ops.axis_count(m);
    for (int axis = 0; axis < count && axis < MC_MAX_AXES; ++axis)
      if ((code = ops.get_axis_config(m, axis)) != 0) return code;
  }
  int error = 0;
  // A kill switch is recorded in the controller state before failing, so later mc_check_state
  // calls report it as well.
  if ((code = ops.get_error(m, MC_CONTROLLER, &error)) != 0) return code;
  if (error == MC_ERR_KILL_SWITCH) {
    set_ctrl_state(m, MC_STATE_KILL_SWITCH);
    return ERR_MC_KILL_SWITCH;
  }
  if ((code = mc_enable_joy(m, MC_ALL_AXES)) != 0) return code;
  if (!wrapper) {
    char name[MC_CONFIG_NAME_SIZE] = {};
    std::uint16_t version[2] = {};
    if ((code = ops.get_config(m, name, version)) != 0) return code;
    // The controller's configuration must match the file read by mc_read_config in both name and
    // version; otherwise initialisation fails with ERR_MC_CONFIG.
    if (std::strncmp(name, m->configName, MC_CONFIG_NAME_SIZE) != 0) {
      u_print("file name\n");
      return ERR_MC_CONFIG;
    }
    if (version[0] != m->configVersion[0] || version[1] != m->configVersion[1]) {
      u_print("vers number\n");
      return ERR_MC_CONFIG;
    }
  }
  if ((code = ops.get_revision(m)) != 0) return code;
  if ((code = mc_enable_joy(m, MC_ALL_AXES)) != 0) return code;
  if ((code = mc_disable_fkey(m)) != 0) return code;
  if ((code = mc_disable_pos_report(m)) != 0) return code;
  // The stacks are emptied after the joystick, function-key and report calls above.
  m->joyStackTop = -1;
  m->posReportStackTop = -1;
  // Without this feature `homeFound` stays 0 from clear_record, so position reads give
  // ERR_MC_NO_HOME until the axis is homed.
  if (mc_supports(m, 1, sip->serialNumber)) {
    for (int axis = 0; axis < MC_MAX_AXES; ++axis) {
      if (m->axis[axis].active == 0) continue;
      int homed = 0;
      if ((code = ops.home_state(m, axis, &homed)) != 0) return code;
      m->axis[axis].homeFound = homed != 0 ? 1 : 0;
    }
  }
  mc_find_roles(m);
  for (int axis = 0; axis < MC_MAX_AXES; ++axis) {
    mc_axis &a = m->axis[axis];
    if (a.active == 0) continue;
    // mc_set_mode writes the record's mode only on success, so a failure leaves MC_MODE_NOT_SET
    // rather than a mode the controller never took.
    a.mode = MC_MODE_NOT_SET;
    if ((code = mc_set_mode(m, axis, 0)) != 0) return code;
    if (a.can_closed_loop != 0) {
      code = mc_ccl_reset_amplifier(m, axis);
      if (code != 0 && code != kAmplifierPrepared) return code;
    }
  }
  sip->zExternalClosedLoop = 0;
  if (m->z_axis != MC_AXIS_NOT_FOUND) {
    int yes = 0;
    code = ops.get_supports_external_closed_loop(m, m->z_axis, &yes);
    // ERR_MC_NOT_AVAIL is taken to mean no support and leaves the flag 0; any other error ends
    // initialisation.
    if (code != 0 && code != ERR_MC_NOT_AVAIL) return code;
    sip->zExternalClosedLoop = (code == 0 && yes != 0) ? 1 : 0;
  }
  m->settleTime = m->kind == MC_KIND_PMAC ? 60 : 5;
  return 0;
}

}  // namespace

// For example, 65500 falls in {65000, 65999} and gives group 2, while 60000 matches no row and
// gives 0.
int smart_z_group(std::int32_t serial_number) {
  for (const Range &r : kSmartZHomeSerials)
    if (serial_number >= r.low && serial_number <= r.high) return r.group;
  return 0;
}

// After this the record holds no stack memory, and repeated calls are harmless.
void free_stacks(mci *m) {
  u_free(m->joyStack);
  m->joyStack = nullptr;
  m->joyStackSize = 0;
  m->joyStackTop = -1;
  u_free(m->posReportStack);
  m->posReportStack = nullptr;
  m->posReportStackSize = 0;
  m->posReportStackTop = -1;
}

}  // namespace quem::motion

using namespace quem::motion;

extern "C" int mc_select_backend(mci *m, const char *device) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  m->kind = kind_for_device(device);
  // Only the serial kind needs its back end prepared here.
  if (m->kind == MC_KIND_SERIAL) ensure_serial_backend();
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_init(sysInfo *sip, const char *configPath, const char *device, int openFlag1,
                       int openFlag2) try {
  if (sip == nullptr) {
    u_print("mc_init failed: %s\n", err_name(ERR_INVALID_PARAM));
    return ERR_INVALID_PARAM;
  }
  register_kind_hook();
  mci *m = sip->motionCtrlInfo;
  // A record already attached is reused: its controller is closed and its stacks freed before
  // clear_record zeroes the pointers.
  if (m == nullptr) {
    m = static_cast<mci *>(u_calloc(1, sizeof(mci)));
    if (m == nullptr) {
      u_print("mc_init failed: %s\n", err_name(ERR_NO_MEM));
      return ERR_NO_MEM;
    }
    sip->motionCtrlInfo = m;
  } else {
    close_controller(m);
    free_stacks(m);
  }
  clear_record(m);
  const int code = run_init(sip, m, configPath, device, openFlag1, openFlag2);
  // On failure the record stays allocated and attached to `sip`, but its controller is closed.
  if (code != 0) {
    u_print("mc_init failed: %s\n", err_name(code));
    close_controller(m);
  }
  return code;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_done(sysInfo *sip) try {
  if (sip == nullptr) return ERR_INVALID_PARAM;
  mci *m = sip->motionCtrlInfo;
  // mc_done without a record succeeds and does nothing.
  if (m == nullptr) return 0;
  close_controller(m);
  free_stacks(m);
  u_free(m);
  sip->motionCtrlInfo = nullptr;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" bool mc_supports(mci *m, int feature, int32_t serialNumber) try {
  // Wrapper controllers report every feature. Kinds other than serial, PMAC and wrapper report
  // none.
  if (m == nullptr || feature < 0 || feature > 6) return false;
  const int kind = backend(m).kind(m);
  if (kind == MC_KIND_WRAPPER) return true;
  if (kind != MC_KIND_SERIAL && kind != MC_KIND_PMAC) return false;
  if (feature == 2) {
    return smart_z_group(serialNumber) != 0;
  }
  const FeatureRow &row = kFeatures[feature];
  return at_least(m, kind == MC_KIND_SERIAL ? row.serial : row.pmac);
} QUEM_CATCH(false)

extern "C" int mc_check_state(const mci *m) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  // Without controller-state tracking every state passes. A serial number of 0 is enough here
  // because only feature 2 reads it.
  if (!mc_supports(const_cast<mci *>(m), 5, 0)) return 0;
  // Any state outside the three listed maps to ERR_MC_MISC.
  switch (ctrl_state(m)) {
    case MC_STATE_OK: return 0;
    case MC_STATE_NEEDS_RESET: return ERR_MC_NEEDS_RESET;
    case MC_STATE_KILL_SWITCH: return ERR_MC_KILL_SWITCH;
    default: return ERR_MC_MISC;
  }
} QUEM_CATCH(ERR_NO_MEM)

extern "C" void mc_find_roles(mci *m) try {
  if (m == nullptr) return;
  // The lowest-numbered active axis with the label wins; inactive axes are never chosen.
  auto find = [m](char label) -> std::int16_t {
    for (int axis = 0; axis < MC_MAX_AXES; ++axis)
      if (m->axis[axis].active != 0 && m->axis[axis].label == label)
        return static_cast<std::int16_t>(axis);
    return MC_AXIS_NOT_FOUND;
  };
  m->x_axis = find('X');
  // The X role falls back to an axis labelled 'r' only when no active axis is labelled 'X'.
  if (m->x_axis == MC_AXIS_NOT_FOUND) m->x_axis = find('r');
  m->y_axis = find('Y');
  m->z_axis = find('Z');
  m->roll_axis = find('R');
  m->pitch_axis = find('P');
  m->theta_axis = find('T');
  m->aux_axis[0] = find('A');
  m->aux_axis[1] = find('a');
  m->aux_axis[2] = find('B');
  m->aux_axis[3] = find('b');
} QUEM_CATCH_VOID
