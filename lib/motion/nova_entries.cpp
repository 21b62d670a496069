// The serial motion controller's back-end entries. Each one checks the
// controller state and its axis, holds the controller's lock for the whole
// operation (every transaction and event read goes through the link's
// lock), talks through the building blocks of nova_ops.h and keeps the
// motion record in step: stored settings, joystick and report flags, home
// flags, reported positions in travel units (the core's conversion).
#include "motion/nova_entries.h"

#include <cfloat>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/format.h"
#include "motion/internal.h"
#include "motion/nova_ops.h"
#include "platform/clock.h"
#include "quem/errors.h"
#include "quem/motion.h"

namespace quem::motion {
namespace {

// Settle times in the record are in milliseconds, and this scales them to the clock's nanoseconds.
constexpr platform::Nanos kMs = platform::kNanosPerMilli;
// This is the status get_status reports for an inactive axis 0..5, without asking the controller.
constexpr std::uint16_t kStatusInactive = 254;
// These are feature numbers passed to mc_supports, used by enable_pos_report, axis_pos_report and
// the joystick enable check respectively.
constexpr int kFeatureReports = 0;
constexpr int kFeatureAxisReports = 3;
constexpr int kFeatureJoystickCheck = 6;

// What the back end keeps per controller besides the record.
struct Controller {
  // All traffic with the controller goes through this link. Its recursive lock is what every
  // operation holds, and nested entries such as joystick inside homing relock it on the same
  // thread.
  NovaLink link;
  // The handle stays INVALID_HANDLE_VALUE until open_port succeeds. close_comm closes the port
  // only when it holds a real handle.
  quem_handle handle = INVALID_HANDLE_VALUE;
  // move updates this value. Homing and open_comm reset it to kUnknownSteps.
  AxisSteps last{};  // the last commanded position in steps (kUnknownSteps: unknown)
  // Every axis starts out unknown, so a relative move never adds onto an undefined value.
  Controller() { last.fill(kUnknownSteps); }
};

// The registry maps each motion record's address to its controller. Shared ownership lets an
// operation that already found a controller finish with it even after close_comm removes the
// entry.
struct Registry {
  std::mutex lock;
  std::map<const mci *, std::shared_ptr<Controller>> controllers;
};

// This function-local static is built once, on first use, and that initialisation is thread-safe
// in C++11 and later.
Registry &registry() {
  static Registry r;
  return r;
}

// The registry mutex guards only the map lookup. The returned copy keeps the controller alive
// after the mutex is released.
std::shared_ptr<Controller> find(const mci *m) {
  Registry &r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.controllers.find(m);
  return it == r.controllers.end() ? nullptr : it->second;
}

std::shared_ptr<Controller> find_or_add(const mci *m) {
  Registry &r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  // operator[] inserts an empty slot for a new record, so a reopened record reuses its existing
  // controller and link.
  auto &slot = r.controllers[m];
  if (!slot) slot = std::make_shared<Controller>();
  return slot;
}

void forget(const mci *m) {
  Registry &r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  // Erasing drops only the registry's reference. The controller is destroyed when the last Entry
  // or ControllerHold holding it goes away.
  r.controllers.erase(m);
}

// Only nonzero codes are logged. rc is returned unchanged, so callers can write `return
// failed(name, rc)`.
int failed(const char *format_name, int rc) {
  if (rc != 0) u_print("%s() failed - %s\n", format_name, err_name(rc));
  return rc;
}

// For example, a settleTime of 50 becomes 50 × 1,000,000 ns.
platform::Nanos settle_of(const mci *m) { return static_cast<platform::Nanos>(m->settleTime) * kMs; }

// With no abort callback installed, an abort is never requested.
bool abort_requested() { return u_abort_check != nullptr && u_abort_check(0) != 0; }

// The bits of the active axes among 0..5.
unsigned active_mask(const mci *m) {
  // For example, active axes 0 and 2 give 0b101 = 5.
  unsigned bits = 0;
  for (int i = 0; i < kNovaAxes; ++i)
    if (m->axis[i].active != 0) bits |= 1u << i;
  return bits;
}

// An operation's start: the controller state, the open controller and the
// wire number of `axis` (0..5 must be active; 8 is all axes, 9 the
// controller where `controller` allows it).
struct Entry {
  std::shared_ptr<Controller> c;
  std::uint16_t wire = 0;
  // The lock is released when the Entry goes out of scope, so an entry holds the controller's lock
  // from begin until it returns.
  std::unique_lock<std::recursive_mutex> hold;
};

// Without a registered controller, a failing state check wins. Otherwise the result is
// ERR_MC_COMM, because nothing is open to talk to.
int begin(mci *m, Entry &e) {
  e.c = find(m);
  if (!e.c) {
    const int rc = mc_check_state(m);
    return rc != 0 ? rc : ERR_MC_COMM;
  }
  // The state is set by event reads under the same lock.
  e.hold = e.c->link.lock();
  // The state is checked only after locking, so it reflects every event read that finished before
  // this operation started.
  return mc_check_state(m);
}

int begin_axis(mci *m, int axis, bool all, bool controller, Entry &e) {
  if (const int rc = begin(m, e); rc != 0) return rc;
  // When `all` is false, only axes 0..5 pass. When it is true, any value is handed to wire_axis to
  // map or reject.
  if (!all && !(axis >= 0 && axis < kNovaAxes)) return ERR_MC_INVALID_AXIS;
  if (const int rc = wire_axis(axis, controller, e.wire); rc != 0) return rc;
  // Wire numbers 8 (all axes) and 9 (the controller) skip the active check. Only a single real
  // axis must be active.
  if (e.wire < kNovaAxes && m->axis[e.wire].active == 0) return ERR_MC_AXIS_INACTIVE;
  return 0;
}

// The amplifier of a CAN closed-loop axis: *fault when it reports an error.
int amplifier_fault(mci *m, int axis, bool &fault) {
  std::uint16_t status = 0;
  std::int32_t error = 0;
  const int rc = mc_ccl_get_amplifier_status(m, axis, &status, &error);
  // A failed status query counts as a fault too, so amplifier_ready resets the amplifier in that
  // case as well.
  fault = rc != 0 || error != 0;
  return rc;
}

// A healthy amplifier, reset once on a fault; ERR_MC_CAN_AMPLIFIER_FAULT
// when the fault stays.
int amplifier_ready(mci *m, int axis) {
  // The first query's result code is ignored and only its fault flag matters. The amplifier is
  // reset at most once before the verdict.
  bool fault = false;
  (void)amplifier_fault(m, axis, fault);
  if (!fault) return 0;
  (void)mc_ccl_reset_amplifier(m, axis);
  (void)amplifier_fault(m, axis, fault);
  return fault ? ERR_MC_CAN_AMPLIFIER_FAULT : 0;
}

float travel_of(const mci *m, int axis, std::int32_t steps) {
  // Unknown steps map to FLT_MAX, which the record uses to mean no known position.
  if (steps == kUnknownSteps) return FLT_MAX;
  const double t = mc_steps_to_travel(m, axis, steps);
  // Converted travel outside float range also becomes FLT_MAX rather than overflowing the cast to
  // float.
  return t >= static_cast<double>(FLT_MAX) || t <= -static_cast<double>(FLT_MAX) ? FLT_MAX : static_cast<float>(t);
}

NovaHooks hooks_for(mci *m) {
  NovaHooks h;
  h.controller_state = [m](int state) { m->ctrlState = state; };
  // Axes 6 and 7 always get FLT_MAX. Only the first kNovaAxes positions come from the controller.
  h.positions = [m](const AxisSteps &steps) {
    for (int i = 0; i < MC_MAX_AXES; ++i)
      m->axis[i].posReport = i < kNovaAxes ? travel_of(m, i, steps[static_cast<std::size_t>(i)]) : FLT_MAX;
  };
  return h;
}

// ---- entries 1 to 19

int get_axis_config(mci *m, int axis) {
  Entry e;
  // Here `all` is false, so only a single active axis 0..5 can be queried.
  int rc = begin_axis(m, axis, false, false, e);
  if (rc != 0) return failed("mc_get_axis_config_nova", rc);
  std::uint16_t config = 0;
  return query_axis_config(e.c->link, e.wire, config);
}

// Only a failure in begin_axis is logged under `name`. A send failure is returned without a log
// line.
int setting(mci *m, int axis, AxisSetting which, long value, const char *name) {
  Entry e;
  if (const int rc = begin_axis(m, axis, true, false, e); rc != 0) return failed(name, rc);
  return send_axis_setting(e.c->link, which, e.wire, value);
}

// Wire 8 visits every active axis, and a wire 0..5 visits that one axis. Wire 9 visits none.
template <class F>
void each_addressed(mci *m, std::uint16_t wire, F f) {
  for (int i = 0; i < kNovaAxes; ++i)
    if (wire == kWireAllAxes ? m->axis[i].active != 0 : wire == i) f(m->axis[i]);
}

int set_accel(mci *m, int axis, std::int32_t accel) {
  const int rc = setting(m, axis, AxisSetting::accel, accel, "mc_set_accel_nova");
  // The record is updated only after the controller accepted the value. The core's all-axes number
  // is translated to the wire's.
  if (rc == 0)
    each_addressed(m, axis == kCoreAllAxes ? kWireAllAxes : static_cast<std::uint16_t>(axis),
                   [&](mc_axis &a) { a.progAccel = static_cast<std::uint16_t>(accel); });
  return rc;
}

int set_velocity(mci *m, int axis, std::int32_t velocity) {
  const int rc = setting(m, axis, AxisSetting::velocity, velocity, "mc_set_velocity_nova");
  if (rc == 0)
    each_addressed(m, axis == kCoreAllAxes ? kWireAllAxes : static_cast<std::uint16_t>(axis),
                   [&](mc_axis &a) { a.progRate = static_cast<std::uint16_t>(velocity); });
  return rc;
}

int set_ss_vel(mci *m, int axis, std::int32_t velocity) {
  return setting(m, axis, AxisSetting::ss_velocity, velocity, "mc_set_ss_vel_nova");
}

int set_mode(mci *m, int axis, int mode) {
  Entry e;
  if (const int rc = begin_axis(m, axis, true, false, e); rc != 0) return failed("mc_set_mode_nova", rc);
  // A single axis already in mode 0 or 1 needs no traffic. All-axes requests and other mode values
  // are always sent.
  if (e.wire < kNovaAxes && (mode == 0 || mode == 1) && m->axis[e.wire].mode == mode) return 0;
  const int rc = send_axis_setting(e.c->link, AxisSetting::mode, e.wire, mode);
  if (rc == 0)
    each_addressed(m, axis == kCoreAllAxes ? kWireAllAxes : static_cast<std::uint16_t>(axis),
                   [&](mc_axis &a) { a.mode = static_cast<std::uint16_t>(mode); });
  return rc;
}

int plain_command(mci *m, const char *code, const char *name) {
  Entry e;
  int rc = begin(m, e);
  if (rc == 0) rc = e.c->link.send_command(cmd_plain(code));
  // failed logs any failure here, whether from begin or from the send.
  return failed(name, rc);
}

int enable_fkey(mci *m) { return plain_command(m, "FE", "mc_enable_fkey_nova"); }
int disable_fkey(mci *m) { return plain_command(m, "FD", "mc_disable_fkey_nova"); }

int joystick(mci *m, int axis, bool enable) {
  const char *name = enable ? "mc_enable_joy" : "mc_disable_joy";
  Entry e;
  if (const int rc = begin_axis(m, axis, true, false, e); rc != 0) return failed(name, rc);
  // If the axis is already in the requested state, only its joyMask bit is brought in line and
  // nothing is sent. For example, wire 2 sets or clears bit 4.
  if (e.wire < kNovaAxes && (m->axis[e.wire].joyOn != 0) == enable) {
    const auto bit = static_cast<std::uint8_t>(1u << e.wire);
    m->joyMask = static_cast<std::uint8_t>(enable ? (m->joyMask | bit) : (m->joyMask & ~bit));
    return 0;
  }
  // The extra check is used only when enabling, and only when the controller supports feature 6.
  const bool check = enable && mc_supports(m, kFeatureJoystickCheck, 0);
  const int rc = send_joystick(e.c->link, enable, e.wire, active_mask(m), check, settle_of(m));
  if (rc != 0) return rc;
  each_addressed(m, e.wire, [&](mc_axis &a) {
    a.joyOn = enable ? 1 : 0;
    // Under joystick control the last reported position no longer holds, so it is marked unknown.
    if (enable) a.posReport = FLT_MAX;
  });
  if (e.wire == kWireAllAxes) {
    // For all axes the mask is set to MC_JOY_ALL or cleared as a whole, not bit by bit.
    m->joyMask = enable ? MC_JOY_ALL : 0;
  } else {
    const auto bit = static_cast<std::uint8_t>(1u << e.wire);
    m->joyMask = static_cast<std::uint8_t>(enable ? (m->joyMask | bit) : (m->joyMask & ~bit));
  }
  return 0;
}

int enable_joy(mci *m, int axis) { return joystick(m, axis, true); }
int disable_joy(mci *m, int axis) { return joystick(m, axis, false); }

int enable_pos_report(mci *m) {
  const char *name = "mc_enable_pos_report_nova";
  Entry e;
  int rc = begin(m, e);
  // If reports are already on, this returns 0 without traffic. disable_pos_report, by contrast,
  // always sends PD.
  if (rc == 0 && m->posReport != 0) return 0;
  if (rc == 0 && !mc_supports(m, kFeatureReports, 0)) rc = ERR_NOT_IMPLEMENTED;
  if (rc == 0) rc = e.c->link.send_command(cmd_plain("PE"));
  if (rc == 0) m->posReport = 1;
  return failed(name, rc);
}

int disable_pos_report(mci *m) {
  Entry e;
  int rc = begin(m, e);
  if (rc == 0) rc = e.c->link.send_command(cmd_plain("PD"));
  if (rc == 0) m->posReport = 0;
  return failed("mc_disable_pos_report_nova", rc);
}

int move(mci *m, int axis, std::int32_t steps) {
  const char *name = "mc_move_nova";
  Entry e;
  int rc = begin_axis(m, axis, false, false, e);
  if (rc != 0) return failed(name, rc);
  // Indexing by `axis` is within bounds, because begin_axis with `all` false accepted only 0..5.
  mc_axis &a = m->axis[axis];
  // A move is refused while the joystick drives the axis. The caller must disable the joystick
  // first.
  if (a.joyOn != 0) {
    u_print("mc_move_nova failed: joy_on\n");
    return ERR_MC_MISC;
  }
  // A CAN closed-loop axis must have a healthy amplifier, reset once if needed, before it is
  // commanded.
  if (a.can_closed_loop != 0 && (rc = amplifier_ready(m, axis)) != 0) return failed(name, rc);
  if ((rc = e.c->link.send_command(cmd_move(e.wire, steps))) != 0) return failed(name, rc);
  a.moved = 1;
  std::int32_t &last = e.c->last[static_cast<std::size_t>(axis)];
  // An absolute move replaces the last position. A relative move adds to it only when it is known,
  // so unknown stays unknown. For example, 100 followed by a relative -30 gives 70.
  if (a.mode == MC_MODE_ABSOLUTE)
    last = steps;
  else if (last != kUnknownSteps)
    last = static_cast<std::int32_t>(static_cast<std::int64_t>(last) + steps);
  return 0;
}

int stop(mci *m, int axis) {
  Entry e;
  int rc = begin_axis(m, axis, true, false, e);
  if (rc == 0) rc = e.c->link.send_command(cmd_axis("ST", e.wire));
  return failed("mc_stop_nova", rc);
}

// RS and RE: one value for an axis 0..5 or the controller (9), eight for
// all axes (8; axes 6 and 7 answer `beyond`).
int axis_words(mci *m, int axis, int *out, bool errors) {
  Entry e;
  // Both flags are true, so an axis 0..5, wire 8 (all axes) or wire 9 (the controller) is
  // accepted.
  int rc = begin_axis(m, axis, true, true, e);
  if (rc == 0 && out == nullptr) rc = ERR_INVALID_PARAM;
  if (rc != 0) return errors ? failed("mc_get_error_nova", rc) : (u_print("mc_get_status_nova failed: %s\n", err_name(rc)), rc);
  AxisWords w{};
  rc = errors ? query_errors(e.c->link, w) : query_status(e.c->link, settle_of(m), w);
  // A failed query is returned without logging.
  if (rc != 0) return rc;
  if (e.wire == kWireAllAxes) {
    for (int i = 0; i < MC_MAX_AXES; ++i)
      out[i] = i < kNovaAxes ? w[static_cast<std::size_t>(i)] : (errors ? 255 : MC_STAT_UNAVAILABLE);
  } else {
    // The reply holds the six axes, then the controller's own value.
    *out = w[e.wire == kWireController ? kNovaAxes : e.wire];
  }
  return 0;
}

int get_status(mci *m, int axis, int *status) {
  // An inactive single axis would be rejected by begin_axis. Instead it gets kStatusInactive after
  // just the state check and lock.
  if (axis >= 0 && axis < kNovaAxes && m->axis[axis].active == 0 && status != nullptr) {
    Entry e;
    if (const int rc = begin(m, e); rc != 0) {
      u_print("mc_get_status_nova failed: %s\n", err_name(rc));
      return rc;
    }
    *status = kStatusInactive;
    return 0;
  }
  return axis_words(m, axis, status, false);
}

int get_error(mci *m, int axis, int *error) { return axis_words(m, axis, error, true); }

int get_ipos(mci *m, int axis, std::int32_t *steps) {
  Entry e;
  int rc = begin_axis(m, axis, true, false, e);
  if (rc == 0 && steps == nullptr) rc = ERR_INVALID_PARAM;
  // The position of an unhomed single axis is refused. An all-axes read skips the home check.
  if (rc == 0 && e.wire < kNovaAxes && m->axis[e.wire].homeFound == 0) rc = ERR_MC_NO_HOME;
  if (rc != 0) {
    u_print("mc_get_ipos_nova() failed: %s\n", err_name(rc));
    return rc;
  }
  AxisSteps got{};
  if ((rc = query_positions(e.c->link, got)) != 0) return rc;
  if (e.wire == kWireAllAxes) {
    // Slots 6 and 7 are filled with kUnknownSteps.
    for (int i = 0; i < MC_MAX_AXES; ++i) steps[i] = i < kNovaAxes ? got[static_cast<std::size_t>(i)] : kUnknownSteps;
  } else {
    *steps = got[e.wire];
  }
  return 0;
}

int get_revision(mci *m) {
  Entry e;
  if (const int rc = begin(m, e); rc != 0) return failed("mc_get_revision_nova", rc);
  // The revision is written straight into the record, and z_home later uses fwRevision[0] to
  // choose its plan.
  return query_revision(e.c->link, m->fwRevision[0], m->fwRevision[1]);
}

// The key number is ignored. A null label is sent as an empty one.
int fkey_label(mci *m, int, const char *label) {
  Entry e;
  if (const int rc = begin(m, e); rc != 0) return failed("mc_fkey_label_nova", rc);
  return send_fkey_label(e.c->link, label != nullptr ? label : "");
}

// ---- homing

int find_home_locked(mci *m, Controller &c, int axis) {
  mc_axis &a = m->axis[axis];
  const auto wire = static_cast<std::uint16_t>(axis);
  int rc = 0;
  if (a.joyOn != 0 && (rc = joystick(m, axis, false)) != 0) return rc;
  // A pending user zero of a type-5 axis survives the new home.
  const bool keep_zero = a.homeType == 5 && a.homeFound != 0 && a.userZero != 0.0f;
  const float kept = a.userZero;
  // The home flag is cleared before FH is sent, so a failed or aborted search leaves the axis
  // unhomed.
  a.homeFound = 0;
  if ((rc = c.link.send_command(cmd_axis("FH", wire))) != 0) return rc;
  if ((rc = wait_for_home(c.link, wire, abort_requested)) != 0) return rc;
  a.homeFound = 1;
  // After homing, the last commanded position is unknown until the next absolute move.
  c.last[static_cast<std::size_t>(axis)] = kUnknownSteps;
  if (keep_zero) a.userZero = kept;
  if (a.homeType == 5) a.corrTable = nullptr;
  return 0;
}

int find_home(mci *m, int axis) {
  Entry e;
  int rc = begin_axis(m, axis, false, false, e);
  if (rc == 0) rc = find_home_locked(m, *e.c, axis);
  if (rc != 0) u_print("mc_find_home_nova failed\n");
  return rc;
}

// Pops what was pushed, keeping the first failure.
void pop_pushed(mci *m, bool joy, bool reports, int &rc) {
  if (reports) {
    const int p = mc_pop_pos_report(m);
    if (rc == 0) rc = p;
  }
  if (joy) {
    const int p = mc_pop_joystick(m);
    if (rc == 0) rc = p;
  }
}

int z_home_locked(mci *m, Controller &c, std::int32_t serial) {
  static constexpr const char *kName = "mc_z_home_nova";
  const int axis = m->z_axis;
  // The record's z_axis must name an active axis 0..5.
  if (!(axis >= 0 && axis < kNovaAxes)) return ERR_MC_INVALID_AXIS;
  mc_axis &a = m->axis[axis];
  if (a.active == 0) return ERR_MC_AXIS_INACTIVE;
  int rc = 0;
  if (a.can_closed_loop != 0 && (rc = amplifier_ready(m, axis)) != 0) return rc;
  const ZHomeProfile *profile = nullptr;
  // The plan depends on the firmware revision, the serial argument and the home type. profile is
  // set only for the drive plan.
  switch (plan_z_home(m->fwRevision[0], serial, a.homeType, profile)) {
    case ZHomePlan::find_home: return find_home_locked(m, c, axis);
    case ZHomePlan::invalid_config:
      u_print("%s failed: %s\n", kName, err_name(ERR_MC_INVALID_CONFIG));
      return ERR_MC_INVALID_CONFIG;
    case ZHomePlan::drive: break;
  }
  std::int32_t target = 0;
  // The axis's home-limit distance, when it has one (FLT_MAX: none), stands
  // for the profile's.
  const double distance = a.homeLimitPos > 0.0f && a.homeLimitPos < FLT_MAX ? static_cast<double>(a.homeLimitPos) : 0.0;
  if ((rc = z_home_target(*profile, distance, axis_scale(m, axis), target)) != 0) {
    u_print("%s failed: %s\n", kName, err_name(rc));
    // Every failure to compute a target is reported as ERR_MC_CANT_FIND_Z_HOME. The cause is
    // logged just before.
    return ERR_MC_CANT_FIND_Z_HOME;
  }
  // Reports are pushed only if the joystick push succeeded. The two flags tell pop_pushed exactly
  // what to undo.
  const bool joy = (rc = mc_push_joystick(m, 0)) == 0;
  const bool reports = joy && (rc = mc_push_pos_report(m, 0)) == 0;
  // set_mode runs as a nested entry under the same recursive lock and also updates the record's
  // mode.
  if (rc == 0 && a.mode != MC_MODE_RELATIVE) rc = set_mode(m, axis, MC_MODE_RELATIVE);
  if (rc == 0) {
    a.moved = 1;
    rc = drive_z_home(c.link, static_cast<std::uint16_t>(axis), target, profile->limit_seconds, settle_of(m),
                      abort_requested);
  } else {
    u_print("%s failed: %s\n", kName, err_name(rc));
    rc = ERR_MC_CANT_FIND_Z_HOME;
  }
  if (rc == 0) {
    a.homeFound = 1;
    c.last[static_cast<std::size_t>(axis)] = kUnknownSteps;
    // A CAN closed-loop axis also has its home-ok flag set, which home_state later requires.
    if (a.can_closed_loop != 0) (void)mc_ccl_set_home_ok(m, axis, 1);
    a.corrTable = nullptr;
  }
  // moved is cleared on every path, whether the drive succeeded or not.
  a.moved = 0;
  pop_pushed(m, joy, reports, rc);
  return rc;
}

int z_home(mci *m, std::int32_t serial) {
  Entry e;
  int rc = begin(m, e);
  if (rc == 0) rc = z_home_locked(m, *e.c, serial);
  return rc;
}

int home_multiple_axes(mci *m, const int *axes, int count, std::int32_t serial) {
  Entry e;
  int rc = begin(m, e);
  if (rc != 0) return rc;
  unsigned listed = 0;
  for (int i = 0; i < count; ++i)
    if (axes[i] >= 0 && axes[i] < kNovaAxes) listed |= 1u << axes[i];
  // The joystick stays enabled on axes that are not being homed. For example, joyMask 0b111 with
  // axes 0 and 2 listed pushes 0b010.
  const bool joy = (rc = mc_push_joystick(m, static_cast<int>(m->joyMask & ~listed))) == 0;
  const bool reports = joy && (rc = mc_push_pos_report(m, 0)) == 0;
  bool first = true;
  for (int i = 0; rc == 0 && i < count; ++i) {
    const int axis = axes[i];
    if (!(axis >= 0 && axis < kNovaAxes)) continue;  // a missing role
    const mc_axis &a = m->axis[axis];
    // Inactive axes, and axes with home type 0, are skipped without failing.
    if (a.active == 0 || a.homeType == 0) continue;
    // An abort is checked only between axes, never before the first homing.
    if (!first && abort_requested()) {
      rc = ERR_RIZEVAZA_ABORTED;
      break;
    }
    first = false;
    // The z axis is homed with its special procedure, and every other axis with FH.
    rc = axis == m->z_axis ? z_home_locked(m, *e.c, serial) : find_home_locked(m, *e.c, axis);
  }
  pop_pushed(m, joy, reports, rc);
  return rc;
}

// ---- events and the rest

int get_event(mci *m, int *event, int *axis, std::int32_t *value) {
  // No Entry lock is taken here, because read_event itself goes through the link's lock.
  auto c = find(m);
  if (!c) return ERR_MC_COMM;
  NovaEvent ev;
  const int rc = c->link.read_event(ev);
  if (rc != 0) return rc;
  if (event != nullptr) *event = ev.kind;
  // Events carry no axis, so the reported axis is always 0.
  if (axis != nullptr) *axis = 0;
  if (value != nullptr) *value = ev.value;
  return 0;
}

int drain_events(mci *m) {
  auto c = find(m);
  // A record with no controller has nothing to drain and succeeds.
  return c ? c->link.drain_events(nullptr) : 0;
}

int get_config(mci *m, char *name, std::uint16_t *version) {
  Entry e;
  int rc = begin(m, e);
  if (rc == 0 && (name == nullptr || version == nullptr)) rc = ERR_INVALID_PARAM;
  if (rc != 0) return failed("mc_get_config_nova", rc);
  std::string text;
  if ((rc = query_config(e.c->link, text, version[0], version[1])) != 0) return rc;
  // snprintf truncates the name to MC_CONFIG_NAME_SIZE - 1 characters and always terminates it.
  std::snprintf(name, MC_CONFIG_NAME_SIZE, "%s", text.c_str());
  return 0;
}

int home_state(mci *m, int axis, int *homed) {
  Entry e;
  int rc = begin_axis(m, axis, false, false, e);
  if (rc != 0) return failed("mc_home_state_nova", rc);
  std::uint16_t state = 0;
  if ((rc = query_home_state(e.c->link, e.wire, state)) != 0) return rc;
  bool found = state != 0;
  // For a CAN closed-loop axis, being homed also requires the amplifier's home-ok flag. A failed
  // query counts as not homed.
  if (found && m->axis[axis].can_closed_loop != 0) {
    int ok = 0;
    found = mc_ccl_get_home_ok(m, axis, &ok) == 0 && ok != 0;
  }
  m->axis[axis].homeFound = found ? 1 : 0;
  if (homed != nullptr) *homed = found ? 1 : 0;
  return 0;
}

int axis_pos_report(mci *m, int axis, int on) {
  Entry e;
  int rc = begin_axis(m, axis, true, false, e);
  if (rc != 0) return failed("mc_axis_pos_report_nova", rc);
  // Without per-axis report support this returns 0 without sending anything.
  if (!mc_supports(m, kFeatureAxisReports, 0)) return 0;
  const auto flag = static_cast<std::uint16_t>(on != 0 ? 1 : 0);
  if ((rc = e.c->link.send_command(cmd_axis_value("AP", e.wire, flag))) != 0)
    return failed("mc_axis_pos_report_nova", rc);
  // The per-axis report flag is the axis's last report: unknown until a report comes.
  each_addressed(m, e.wire, [&](mc_axis &a) { a.posReport = FLT_MAX; });
  // An all-axes request also marks the absent axes 6 and 7 unknown.
  if (e.wire == kWireAllAxes) m->axis[6].posReport = m->axis[7].posReport = FLT_MAX;
  return 0;
}

int kind(mci *) { return MC_KIND_SERIAL; }
int axis_count(mci *) { return kNovaAxes; }
int nothing(mci *) { return 0; }
int nothing_on(mci *, int) { return 0; }
// This answers "off" for features the serial controller lacks.
int answer_off(mci *, int *v) {
  if (v != nullptr) *v = 0;
  return 0;
}

int queue_joystick(mci *m, int axis, int operation) {
  if (!(axis >= 0 && axis < kNovaAxes)) return ERR_MC_INVALID_AXIS;
  if (operation == MC_QJOY_ENABLE) return enable_joy(m, axis);
  if (operation == MC_QJOY_DISABLE) return disable_joy(m, axis);
  // Operations other than enable and disable are ignored.
  return 0;
}

int supports_ecl(mci *m, int axis, int *yes) {
  // The bound here is MC_MAX_AXES, not kNovaAxes. These closed-loop entries take no controller
  // lock.
  if (!(axis >= 0 && axis < MC_MAX_AXES)) return failed("mc_get_supports_external_closed_loop_nova", ERR_MC_INVALID_AXIS);
  if (yes != nullptr) *yes = m->axis[axis].can_closed_loop != 0 ? 1 : 0;
  return 0;
}

int get_ecl(mci *m, int axis, int *on) {
  if (!(axis >= 0 && axis < MC_MAX_AXES)) return failed("mc_get_external_closed_loop_enabled_nova", ERR_MC_INVALID_AXIS);
  int v = 0;
  if (m->axis[axis].can_closed_loop != 0) {
    if (const int rc = mc_ccl_get_closed_loop(m, axis, &v); rc != 0)
      return failed("mc_get_external_closed_loop_enabled_nova", rc);
  }
  if (on != nullptr) *on = v;
  return 0;
}

int set_ecl(mci *m, int axis, int on) {
  if (!(axis >= 0 && axis < MC_MAX_AXES)) return failed("mc_set_external_closed_loop_enabled_nova", ERR_MC_INVALID_AXIS);
  // An axis without CAN closed loop silently accepts any setting.
  if (m->axis[axis].can_closed_loop == 0) return 0;
  return failed("mc_set_external_closed_loop_enabled_nova", mc_ccl_set_closed_loop(m, axis, on));
}

int ecl_amp_fault(mci *m, int axis, int *fault) {
  if (!(axis >= 0 && axis < MC_MAX_AXES)) return failed("mc_get_external_closed_loop_amp_fault_nova", ERR_MC_INVALID_AXIS);
  bool f = false;
  const int rc = amplifier_fault(m, axis, f);
  if (rc != 0) return failed("mc_get_external_closed_loop_amp_fault_nova", rc);
  if (fault != nullptr) *fault = f ? 1 : 0;
  return 0;
}

int close_comm(mci *m) {
  // Only a serial record may be closed through this table.
  if (m->kind != MC_KIND_SERIAL) return ERR_MC_WRONG_MC;
  auto c = find(m);
  int rc = 0;
  if (c) {
    auto hold = c->link.lock();
    if (c->handle != INVALID_HANDLE_VALUE) rc = close_port(c->link, c->handle);
  }
  // The controller is forgotten and the record's handle cleared even when closing the port failed.
  forget(m);
  m->handle = INVALID_HANDLE_VALUE;
  return rc;
}

int open_comm(mci *m, const char *device, int, int) {
  if (m->kind != MC_KIND_SERIAL) return ERR_MC_WRONG_MC;
  // Reopening reuses the existing controller. Its hooks and last positions are reset before the
  // port is opened.
  auto c = find_or_add(m);
  auto hold = c->link.lock();
  c->link.set_hooks(hooks_for(m));
  c->last.fill(kUnknownSteps);
  const int rc = open_port(c->link, device, c->handle);
  // The record shows a real handle only when the port opened.
  m->handle = rc == 0 ? static_cast<std::int64_t>(c->handle) : INVALID_HANDLE_VALUE;
  return rc;
}

int flush_input(mci *m) {
  auto c = find(m);
  return c ? c->link.flush() : 0;
}

}  // namespace

ControllerHold hold_controller(const mci *m) {
  ControllerHold h;
  // The result is empty, with nothing locked, when the record has no registered controller.
  if (std::shared_ptr<Controller> c = find(m)) {
    h.hold = c->link.lock();
    // owner is assigned after hold, so the controller is alive while the lock is held. The field
    // order in ControllerHold releases the lock first.
    h.owner = std::move(c);
  }
  return h;
}

// Every entry of the serial table is filled. Features the controller lacks map to stubs that
// succeed and answer off.
Backend nova_backend() {
  Backend b;
  b.get_axis_config = get_axis_config;
  b.set_accel = set_accel;
  b.set_velocity = set_velocity;
  b.set_ss_vel = set_ss_vel;
  b.set_mode = set_mode;
  b.enable_fkey = enable_fkey;
  b.disable_fkey = disable_fkey;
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
  b.fkey_label = fkey_label;
  b.z_home = z_home;
  b.find_home = find_home;
  b.get_event = get_event;
  b.drain_events = drain_events;
  b.get_config = get_config;
  b.home_state = home_state;
  b.axis_pos_report = axis_pos_report;
  b.kind = kind;
  b.vect_motion = nothing_on;
  b.get_vect_motion = answer_off;
  b.queue_joystick = queue_joystick;
  b.delay_motion = nothing_on;
  b.get_delay_motion = answer_off;
  b.home_multiple_axes = home_multiple_axes;
  b.cancel_delayed_motion = nothing;
  b.clamp_stage = nothing;
  b.unclamp_stage = nothing;
  b.enable_auto_clamp = nothing;
  b.disable_auto_clamp = nothing;
  b.enable_auto_focus = nothing;
  b.disable_auto_focus = nothing;
  b.auto_focus_zero_set = nothing;
  b.auto_focus_zero_clear = nothing;
  b.is_auto_focus_enabled = answer_off;
  b.is_auto_focus_zero_set = answer_off;
  b.is_stage_clamped = answer_off;
  b.axis_count = axis_count;
  b.get_supports_external_closed_loop = supports_ecl;
  b.get_external_closed_loop_enabled = get_ecl;
  b.set_external_closed_loop_enabled = set_ecl;
  b.get_external_closed_loop_amp_fault = ecl_amp_fault;
  b.set_align_view_indicator = nothing_on;
  b.close_comm = close_comm;
  b.open_comm = open_comm;
  b.flush_input = flush_input;
  return b;
}

}  // namespace quem::motion
