// The fake motion controller of the motion tests.
#include "fake_controller.h"

#include <unistd.h>

#include <cstring>
#include <sstream>

#include "motion/backend.h"
#include "motion/can_axis_seam.h"
#include "quem/alloc.h"
#include "quem/devevent.h"

namespace quem::test {
namespace {

FakeController *g_fake = nullptr;

std::string join(std::initializer_list<long long> values) {
  std::string s;
  for (long long v : values) s += " " + std::to_string(v);
  return s;
}

int call(const char *name, std::initializer_list<long long> args = {}) {
  return g_fake->answer(name + join(args));
}

namespace mb = quem::motion;

mb::Backend fake_table() {
  mb::Backend b;
  b.get_axis_config = [](mci *, int axis) { return call("get_axis_config", {axis}); };
  b.set_accel = [](mci *, int axis, std::int32_t v) { return call("set_accel", {axis, v}); };
  b.set_velocity = [](mci *, int axis, std::int32_t v) { return call("set_velocity", {axis, v}); };
  b.set_mode = [](mci *, int axis, int mode) { return call("set_mode", {axis, mode}); };
  b.disable_fkey = [](mci *) { return call("disable_fkey"); };
  b.enable_joy = [](mci *, int axis) { return call("enable_joy", {axis}); };
  b.disable_joy = [](mci *, int axis) { return call("disable_joy", {axis}); };
  b.enable_pos_report = [](mci *) { return call("enable_pos_report"); };
  b.disable_pos_report = [](mci *) { return call("disable_pos_report"); };
  b.move = [](mci *, int axis, std::int32_t t) { return call("move", {axis, t}); };
  b.stop = [](mci *, int axis) { return call("stop", {axis}); };
  b.get_status = [](mci *, int axis, int *status) {
    int code = call("get_status", {axis});
    if (code == 0) *status = g_fake->next_status(axis);
    return code;
  };
  b.get_error = [](mci *, int axis, int *error) {
    int code = call("get_error", {axis});
    if (code == 0) *error = g_fake->error[axis];
    return code;
  };
  b.get_ipos = [](mci *, int axis, std::int32_t *steps) {
    int code = call("get_ipos", {axis});
    if (code == 0) *steps = g_fake->ipos[axis];
    return code;
  };
  b.get_revision = [](mci *m) {
    int code = call("get_revision");
    if (code == 0) std::memcpy(m->fwRevision, g_fake->revision, sizeof m->fwRevision);
    return code;
  };
  b.get_config = [](mci *, char *name, std::uint16_t *version) {
    int code = call("get_config");
    if (code == 0) {
      std::memcpy(name, g_fake->configName, MC_CONFIG_NAME_SIZE);
      version[0] = g_fake->configVersion[0];
      version[1] = g_fake->configVersion[1];
    }
    return code;
  };
  b.home_state = [](mci *, int axis, int *homed) {
    int code = call("home_state", {axis});
    if (code != 0) return code;
    const int own = axis >= 0 && axis < MC_MAX_AXES ? g_fake->homedAxis[axis] : -1;
    *homed = own == 0 || own == 1 ? own : g_fake->homed;
    return 0;
  };
  b.find_home = [](mci *m, int axis) {
    int code = call("find_home", {axis});
    if (code == 0 && axis >= 0 && axis < MC_MAX_AXES) m->axis[axis].homeFound = 1;
    return code;
  };
  b.z_home = [](mci *m, std::int32_t serial) {
    int code = call("z_home", {serial});
    if (code == 0 && m->z_axis >= 0 && m->z_axis < MC_MAX_AXES) m->axis[m->z_axis].homeFound = 1;
    return code;
  };
  b.home_multiple_axes = [](mci *, const int *axes, int count, std::int32_t serial) {
    std::string line = "home_multiple_axes";
    for (int i = 0; i < count; ++i) line += " " + std::to_string(axes[i]);
    return g_fake->answer(line + " " + std::to_string(serial));
  };
  b.axis_pos_report = [](mci *, int axis, int on) { return call("axis_pos_report", {axis, on}); };
  b.set_external_closed_loop_enabled = [](mci *, int axis, int on) {
    return call("set_external_closed_loop_enabled", {axis, on});
  };
  b.kind = [](mci *) { return MC_KIND_SERIAL; };
  b.queue_joystick = [](mci *, int axis, int op) { return call("queue_joystick", {axis, op}); };
  b.delay_motion = [](mci *, int hold) { return call("delay_motion", {hold}); };
  b.cancel_delayed_motion = [](mci *) { return call("cancel_delayed_motion"); };
  b.axis_count = [](mci *) { return g_fake->axisCount; };
  b.get_supports_external_closed_loop = [](mci *, int axis, int *yes) {
    int code = call("get_supports_external_closed_loop", {axis});
    if (code == 0) *yes = g_fake->supportsExternalClosedLoop;
    return code;
  };
  b.get_external_closed_loop_amp_fault = [](mci *, int axis, int *fault) {
    int code = call("get_external_closed_loop_amp_fault", {axis});
    if (code == 0) *fault = g_fake->ampFault;
    return code;
  };
  b.close_comm = [](mci *m) {
    g_fake->registeredAtClose = dev_is_registered(static_cast<quem_handle>(m->handle));
    int code = call("close_comm", {m->handle});
    m->handle = -1;
    return code;
  };
  b.open_comm = [](mci *m, const char *device, int f1, int f2) {
    int code = g_fake->answer(std::string("open_comm ") + device + join({f1, f2}));
    if (code == 0) m->handle = g_fake->readFd;
    return code;
  };
  return b;
}

mb::CanAxisSeam fake_seam() {
  mb::CanAxisSeam s;
  s.sdo_read = [](int node, std::uint16_t index, std::uint8_t, int size, std::int32_t *value, int fail) {
    std::ostringstream line;
    line << "sdo_read " << node << " 0x" << std::hex << index << std::dec << " " << size;
    int code = g_fake->answer(line.str());
    if (code != 0) return code == 1 ? fail : code;
    *value = g_fake->objects[{node, index}];
    return 0;
  };
  s.sdo_write = [](int node, std::uint16_t index, std::uint8_t, int size, std::int32_t value, int fail) {
    std::ostringstream line;
    line << "sdo_write " << node << " 0x" << std::hex << index << std::dec << " " << size << " " << value;
    int code = g_fake->answer(line.str());
    if (code != 0) return code == 1 ? fail : code;
    g_fake->objects[{node, index}] = value;
    return 0;
  };
  s.home_required = [](int *required) {
    int code = call("home_required");
    if (code == 0) *required = g_fake->homeRequired;
    return code;
  };
  return s;
}

}  // namespace

FakeController::FakeController() {
  int fds[2];
  if (::pipe(fds) == 0) {
    readFd = fds[0];
    writeFd = fds[1];
  }
  g_fake = this;
  mb::register_backend(MC_KIND_SERIAL, fake_table());
  mb::set_can_axis_seam(fake_seam());
}

FakeController::~FakeController() {
  mb::reset_backends();
  mb::set_can_axis_seam({});
  g_fake = nullptr;
  if (readFd >= 0) ::close(readFd);
  if (writeFd >= 0) ::close(writeFd);
}

int FakeController::answer(const std::string &line) {
  calls.push_back(line);
  auto it = fail.find(line);  // one call exactly, else every call of the operation
  if (it == fail.end()) it = fail.find(line.substr(0, line.find(' ')));
  return it == fail.end() ? 0 : it->second;
}

int FakeController::next_status(int index) {
  std::deque<int> &q = status[index];
  if (q.empty()) return index == MC_CONTROLLER ? 0 : MC_STAT_NOT_MOVING;
  const int v = q.front();
  if (q.size() > 1) q.pop_front();
  return v;
}

std::vector<std::string> FakeController::only(std::initializer_list<const char *> names) const {
  std::vector<std::string> out;
  for (const std::string &c : calls) {
    const std::string first = c.substr(0, c.find(' '));
    for (const char *n : names)
      if (first == n) out.push_back(c);
  }
  return out;
}

FakeController *fake_controller() { return g_fake; }

void fresh_record(mci &m) {
  std::memset(&m, 0, sizeof m);
  m.handle = -1;
  m.kind = MC_KIND_SERIAL;
  m.joyStackTop = -1;
  m.posReportStackTop = -1;
  m.x_axis = m.y_axis = m.z_axis = m.roll_axis = m.pitch_axis = m.theta_axis = MC_AXIS_NOT_FOUND;
  for (auto &r : m.aux_axis) r = MC_AXIS_NOT_FOUND;
  m.settleTime = 5;
}

void free_record_stacks(mci &m) {
  u_free(m.joyStack);
  u_free(m.posReportStack);
  m.joyStack = m.posReportStack = nullptr;
  m.joyStackSize = m.posReportStackSize = 0;
}

void ready_axis(mci &m, int axis, char label, double scale, float min, float max) {
  mc_axis &a = m.axis[axis];
  a.label = label;
  a.active = 1;
  a.steps = static_cast<std::int32_t>(scale);
  a.pitch = 1.0f;
  a.microsteps = 1;
  a.mult = 16;
  a.mode = MC_MODE_ABSOLUTE;
  a.homeFound = 1;
  a.joyOn = 0;
  a.min = min;
  a.max = max;
  a.posReport = 3.4028234663852886e38f;
}

}  // namespace quem::test
