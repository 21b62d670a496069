// The fake motion controller of the motion tests.
#include "fake_controller.h"

#include <unistd.h>

#include <stdlib.h>

#include <cstring>
#include <sstream>

#include "can/can_fixture.h"
#include "motion/backend.h"
#include "quem/alloc.h"
#include "quem/devevent.h"
#include "quem/errors.h"

namespace quem::test {
namespace {

// The back-end lambdas capture nothing and reach the fake through this pointer. The constructor
// sets it and the destructor clears it, so only one fake can be live at a time.
FakeController *g_fake = nullptr;

// Each value is preceded by a space: {0, 1000} gives " 0 1000", and no values give an empty
// string.
std::string join(std::initializer_list<long long> values) {
  std::string s;
  for (long long v : values) s += " " + std::to_string(v);
  return s;
}

// Builds the call line, for example "move 0 1000", and hands it to answer, which records it and
// returns the scripted code. A fake must exist.
int call(const char *name, std::initializer_list<long long> args = {}) {
  return g_fake->answer(name + join(args));
}

namespace mb = quem::motion;

// Each operation records one line. Operations that return data write their output only when the
// answer is 0, so a scripted failure leaves the caller's output untouched.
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
    // An axis outside 0..MC_MAX_AXES-1 skips the per-axis override. An override other than 0 or 1
    // (the default -1) falls back to the shared homed value.
    const int own = axis >= 0 && axis < MC_MAX_AXES ? g_fake->homedAxis[axis] : -1;
    *homed = own == 0 || own == 1 ? own : g_fake->homed;
    return 0;
  };
  b.find_home = [](mci *m, int axis) {
    int code = call("find_home", {axis});
    // Only a successful find_home on an in-range axis marks it home found; that is the state the
    // motion core later checks.
    if (code == 0 && axis >= 0 && axis < MC_MAX_AXES) m->axis[axis].homeFound = 1;
    return code;
  };
  b.z_home = [](mci *m, std::int32_t serial) {
    int code = call("z_home", {serial});
    // z_home marks the record's Z role axis, not an axis it is given, and does nothing when no Z
    // role is set.
    if (code == 0 && m->z_axis >= 0 && m->z_axis < MC_MAX_AXES) m->axis[m->z_axis].homeFound = 1;
    return code;
  };
  // The axis list has any length, so the line is built here, with the serial last: axes {0, 2} and
  // serial 7 give "home_multiple_axes 0 2 7".
  b.home_multiple_axes = [](mci *, const int *axes, int count, std::int32_t serial) {
    std::string line = "home_multiple_axes";
    for (int i = 0; i < count; ++i) line += " " + std::to_string(axes[i]);
    return g_fake->answer(line + " " + std::to_string(serial));
  };
  b.axis_pos_report = [](mci *, int axis, int on) { return call("axis_pos_report", {axis, on}); };
  b.set_external_closed_loop_enabled = [](mci *, int axis, int on) {
    return call("set_external_closed_loop_enabled", {axis, on});
  };
  // kind and axis_count answer directly and are not recorded in calls.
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
    // Registration is noted before anything else, so a test can tell whether the controller was
    // unregistered before or after closing.
    g_fake->registeredAtClose = dev_is_registered(static_cast<quem_handle>(m->handle));
    int code = call("close_comm", {m->handle});
    // The handle becomes -1 whatever code the close returns.
    m->handle = -1;
    return code;
  };
  b.open_comm = [](mci *m, const char *device, int f1, int f2) {
    int code = g_fake->answer(std::string("open_comm ") + device + join({f1, f2}));
    // On success the handle is the pipe's read end, a real descriptor that the device event
    // manager can register.
    if (code == 0) m->handle = g_fake->readFd;
    return code;
  };
  return b;
}

// The amplifier objects the closed-loop services use (sub-index 0) and
// their sizes; every amplifier node has them all.
struct AmpObject {
  std::uint16_t index;
  std::uint32_t size;
};
constexpr AmpObject kAmpObjects[] = {{0x6041, 2}, {0x1002, 4}, {0x6067, 4}, {0x60F4, 4},
                                     {0x6040, 2}, {0x6063, 4}, {0x21D6, 2}};
constexpr int kAmpNodes[] = {16, 18, 20, 22, 24};
constexpr int kDmiNode = CAN_NODE_ID_DMI;
constexpr std::uint32_t kHomeRequiredBit = 1u << 22;
// An abort code a refusing node answers with.
constexpr std::uint32_t kRefused = 0x08000020;

// A size is looked up in the table above; any other index is treated as 4 bytes.
std::uint32_t object_size(int index) {
  for (const AmpObject &o : kAmpObjects)
    if (o.index == index) return o.size;
  return 4;
}

// "CAN_SDORead node=20 6040.00 n=2" -> "sdo_read 20 0x6040 2";
// "CAN_SDOWrite node=20 6040.00 0F 00" -> "sdo_write 20 0x6040 2 15".
// Other lines: empty.
std::string call_line(const std::string &t) {
  // rfind with position 0 is a prefix test. Lines that are not SDO transfers map to empty and are
  // dropped by take_can_transfers.
  const bool read = t.rfind("CAN_SDORead node=", 0) == 0;
  const bool write = t.rfind("CAN_SDOWrite node=", 0) == 0;
  if (!read && !write) return {};
  std::istringstream in(t.substr(t.find('=') + 1));
  int node = 0;
  std::string object;
  in >> node >> object;
  // The object field is "index.subindex" in hex, so "6040.00" gives index 0x6040.
  const int index = std::stoi(object.substr(0, object.find('.')), nullptr, 16);
  std::ostringstream line;
  if (read) {
    // A read of this one object on the distance-measuring node is recorded under its own name,
    // matching the "home_required" fail key.
    if (node == kDmiNode && index == 0x1002) return "home_required";
    std::string count;
    in >> count;
    // The count field reads "n=2", and substr(2) keeps "2".
    line << "sdo_read " << node << " 0x" << std::hex << index << std::dec << " " << count.substr(2);
    return line.str();
  }
  std::uint32_t value = 0;
  int size = 0;
  // Data bytes are least significant first: "0F 00" gives value 15 and size 2, and "8F 00" gives
  // 143.
  for (std::string byte; in >> byte; ++size) value |= static_cast<std::uint32_t>(std::stoul(byte, nullptr, 16)) << (8 * size);
  // Only 4-byte values are shown as signed, so FF FF FF FF prints as -1; shorter values print
  // unsigned.
  const long long shown = size == 4 ? static_cast<long long>(static_cast<std::int32_t>(value)) : value;
  line << "sdo_write " << node << " 0x" << std::hex << index << std::dec << " " << size << " " << shown;
  return line.str();
}

}  // namespace

// If pipe fails, both descriptors stay -1. g_fake is set before the table is registered, so the
// lambdas never see a null fake once calls can arrive.
FakeController::FakeController() {
  int fds[2];
  if (::pipe(fds) == 0) {
    readFd = fds[0];
    writeFd = fds[1];
  }
  g_fake = this;
  mb::register_backend(MC_KIND_SERIAL, fake_table());
  // The CAN simulator: one bridge, connected, with the amplifier nodes and
  // the distance-measuring node.
  setenv(can::kBridgeLibraryEnv, QUEM_SIM_CAN, 1);
  can::reset_bridge_for_tests();
  if (can::load_bridge() != can::BridgeSource::library) ADD_FAILURE() << "the CAN simulator did not load";
  sim_ = std::make_unique<SimCan>();
  sim_->reset();
  sim_->add_bridge({192, 168, 1, 20}, {0x00, 0x50, 0xC2, 0x8A, 0x0B, 0x1C});
  // Connect gets the bridge's four address bytes packed with the first byte lowest, the same bytes
  // given to add_bridge.
  if (can::bridge_api().Connect(192u | 168u << 8 | 1u << 16 | 20u << 24) != 1)
    ADD_FAILURE() << "the simulated CAN bridge did not connect";
  for (int node : kAmpNodes) {
    sim_->add_node(static_cast<std::uint8_t>(node));
    for (const AmpObject &o : kAmpObjects) sim_->define(static_cast<std::uint8_t>(node), o.index, 0, o.size, 3);
  }
  sim_->add_node(kDmiNode);
  sim_->define(kDmiNode, 0x1002, 0, 4, 1);
  // Transfers made while setting up the nodes are skipped, so the first read of calls shows only
  // what the test caused.
  transcript_seen_ = static_cast<int>(sim_->transcript().size());
}

FakeController::~FakeController() {
  // Teardown runs in reverse of setup: the back-end tables go first, then the simulator and
  // bridge, then the pointer, and last the pipe.
  mb::reset_backends();
  sim_->reset();
  sim_.reset();
  can::reset_bridge_for_tests();
  g_fake = nullptr;
  if (readFd >= 0) ::close(readFd);
  if (writeFd >= 0) ::close(writeFd);
}

int FakeController::answer(const std::string &line) {
  calls.push_back(line);
  const std::map<std::string, int> &codes = fail.codes();
  // For example, fail["move"] = 5 fails every move, while fail["move 0 1000"] fails only that
  // call. A line that matches neither answers 0.
  auto it = codes.find(line);  // one call exactly, else every call of the operation
  if (it == codes.end()) it = codes.find(line.substr(0, line.find(' ')));
  return it == codes.end() ? 0 : it->second;
}

std::vector<std::string> FakeController::take_can_transfers() {
  std::vector<std::string> out;
  if (!sim_) return out;
  // Only the lines not seen yet: a long wait makes many transfers.
  const int count = sim_->fn<int (*)()>("sim_can_transcript_count")();
  auto line_at = sim_->fn<int (*)(int, char *, int)>("sim_can_transcript_line");
  for (int i = transcript_seen_; i < count; ++i) {
    char buffer[256];
    line_at(i, buffer, sizeof buffer);
    std::string line = call_line(buffer);
    if (!line.empty()) out.push_back(std::move(line));
  }
  transcript_seen_ = count;
  return out;
}

void FakeController::apply_can_fail(const std::string &key, int code) {
  // Other keys only script answer codes. These three are also pushed into the simulator as
  // refusals.
  if (key != "sdo_read" && key != "sdo_write" && key != "home_required") return;
  // The simulated nodes can only refuse or answer, so only 0 and 1 are allowed here; home_required
  // also accepts ERR_CAN_SDO_DMI_ERROR. Any other code fails the test.
  if (code != 0 && code != 1 && !(key == "home_required" && code == ERR_CAN_SDO_DMI_ERROR)) {
    ADD_FAILURE() << "the simulated CAN nodes cannot answer " << key << " with " << code;
    return;
  }
  const std::uint32_t abort = code != 0 ? kRefused : 0;
  if (key == "home_required") {
    sim_->abort_on(kDmiNode, 0x1002, 0, abort);
    return;
  }
  // Either SDO key sets the same refusal on every object of every amplifier node, so reads and
  // writes both stop answering. An abort of 0 lets them answer again.
  for (int node : kAmpNodes)
    for (const AmpObject &o : kAmpObjects) sim_->abort_on(static_cast<std::uint8_t>(node), o.index, 0, abort);
}

void FakeController::set_can_object(int node, int index, std::int32_t value) {
  // The value is cut to the object's size, least significant byte first: 0x0F on a 2-byte object
  // gives 0F 00.
  std::vector<std::uint8_t> bytes(object_size(index));
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
  sim_->set(static_cast<std::uint8_t>(node), static_cast<std::uint16_t>(index), 0, bytes);
}

void FakeController::set_home_required(bool required) {
  set_can_object(kDmiNode, 0x1002, required ? static_cast<std::int32_t>(kHomeRequiredBit) : 0);
}

const std::vector<std::string> &CallLog::lines() const {
  // lines is const but appends to the mutable lines_, so any read, comparison or print first takes
  // in the simulator's pending transfers.
  for (std::string &line : owner_.take_can_transfers()) lines_.push_back(std::move(line));
  return lines_;
}

void CallLog::clear() {
  (void)lines();
  lines_.clear();
}

void CallLog::push_back(std::string line) {
  (void)lines();  // transfers made before this call come first
  lines_.push_back(std::move(line));
}

// Lets gtest print a call log in failure messages as { "a" "b" }.
std::ostream &operator<<(std::ostream &os, const CallLog &log) {
  os << "{";
  for (const std::string &line : log.lines()) os << " \"" << line << "\"";
  return os << " }";
}

FailTable::Slot &FailTable::Slot::operator=(int code) {
  table_.codes_[key_] = code;
  // The refusal takes effect at assignment, so a test's fail["sdo_read"] = 1 already holds for the
  // next call.
  table_.owner_.apply_can_fail(key_, code);
  return *this;
}

FailTable::Slot::operator int() const {
  auto it = table_.codes_.find(key_);
  // Reading a key that was never set gives 0 without adding it to the table.
  return it == table_.codes_.end() ? 0 : it->second;
}

void FailTable::clear() {
  // Only keys with a nonzero code have refusals to undo in the simulator.
  for (const auto &[key, code] : codes_)
    if (code != 0) owner_.apply_can_fail(key, 0);
  codes_.clear();
}

CanObjects::Slot &CanObjects::Slot::operator=(std::int32_t value) {
  owner_.set_can_object(key_.first, key_.second, value);
  return *this;
}

// The last queued value stays: the queue {1, 2} answers 1, 2, 2, 2 and so on. An empty queue
// answers 0 for the controller and MC_STAT_NOT_MOVING for an axis.
int FakeController::next_status(int index) {
  std::deque<int> &q = status[index];
  if (q.empty()) return index == MC_CONTROLLER ? 0 : MC_STAT_NOT_MOVING;
  const int v = q.front();
  if (q.size() > 1) q.pop_front();
  return v;
}

// The result keeps the order of calls, and only the first word of each line is compared.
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
  // Zeroing first; the fields set next are those whose empty state is not zero: no handle, stack
  // tops of -1, and missing roles.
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
  // The pointers and sizes are reset so that a later free of the same record finds nothing left to
  // free.
  m.joyStack = m.posReportStack = nullptr;
  m.joyStackSize = m.posReportStackSize = 0;
}

void ready_axis(mci &m, int axis, char label, double scale, float min, float max) {
  mc_axis &a = m.axis[axis];
  a.label = label;
  a.active = 1;
  // The scale is truncated to whole steps. Pitch 1 and microsteps 1 make the axis scale equal to
  // steps.
  a.steps = static_cast<std::int32_t>(scale);
  a.pitch = 1.0f;
  a.microsteps = 1;
  // mult 16 enters the linear velocity factor.
  a.mult = 16;
  a.mode = MC_MODE_ABSOLUTE;
  a.homeFound = 1;
  a.joyOn = 0;
  a.min = min;
  a.max = max;
  // The largest float value, used as the starting position report.
  a.posReport = 3.4028234663852886e38f;
}

}  // namespace quem::test
