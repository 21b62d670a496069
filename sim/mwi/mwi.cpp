// A simulated motion wrapper library: the *_MWI functions of quem/mwi.h over
// six scripted axes, and the sim_mwi_* control interface a test drives.
//
// Built several times (CMakeLists.txt): the full library, and variants that
// leave chosen functions out (MWI_HIDE_* definitions) so that the loader's
// group checks can be seen. Every call is written to a transcript ("Move 0
// 100"). State is shared by every thread and guarded by one mutex; the CAN
// handlers and the slow open are called or waited for outside it.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quem/mwi.h"
#include "sim_export.h"

namespace {

// Library codes this simulator answers with.
constexpr int32_t kOk = 0;
constexpr int32_t kKillSwitch = 21;
constexpr int32_t kComm = 256;
constexpr int32_t kInactive = 267;

constexpr int32_t kHandle = 7;

struct Axis {
  bool configured = false;
  char label = ' ';
  double pitch = 0, min = 0, max = 0, zero = 0;
  int32_t homeType = 0;
  int32_t position = 0;     // actual
  int32_t commanded = 0;
  int32_t mode = 1;
  int32_t status = 2;       // not moving
  int32_t error = 0;
  int32_t homed = 0;
  int32_t joy = 0;
  int32_t accel = 0, velocity = 0;
  int32_t report = 0;
};

struct State {
  std::mutex lock;
  std::condition_variable changed;
  Axis axes[MWI_AXES];
  std::map<std::string, int32_t> faults;  // function name -> code
  std::vector<std::string> transcript;
  std::string lastError;
  bool inited = false;
  int32_t initCalls = 0;
  bool open = false;
  bool slowOpen = false, openWaiting = false, openReleased = false;
  int32_t estopAfter = -1, moves = 0;
  bool estop = false;
  int32_t registerAnswer = 1, unregisterAnswer = 1;
  mwi_pdo_handler pdo = nullptr;
  mwi_emcy_handler emcy = nullptr;
  std::string configFile = "stage_effective.cfg";
  struct Event {
    int32_t event, axis, value;
  };
  std::deque<Event> events;
};

State &st() {
  static State s;
  return s;
}

void default_axes(State &s) {
  const char labels[MWI_AXES] = {'X', 'Y', 'Z', 'R', 'P', 'T'};
  for (int i = 0; i < MWI_AXES; ++i) {
    s.axes[i] = Axis{};
    s.axes[i].configured = true;
    s.axes[i].label = labels[i];
    s.axes[i].pitch = 1000.0;
    s.axes[i].min = -10.0;
    s.axes[i].max = 10.0;
    s.axes[i].homeType = 1;
  }
}

std::string join(const char *name, std::initializer_list<long long> args) {
  std::string line = name;
  for (long long a : args) line += " " + std::to_string(a);
  return line;
}

// Records the call; answers its injected fault (kept in the error text) or 0.
// Each call starts with an empty error text.
int32_t enter(State &s, const std::string &line, const char *name) {
  s.transcript.push_back(line);
  s.lastError.clear();
  auto it = s.faults.find(name);
  if (it == s.faults.end() || it->second == kOk) return kOk;
  s.lastError = std::string(name) + " failed with code " + std::to_string(it->second);
  return it->second;
}

bool bad_axis(int32_t axis) { return axis < 0 || axis >= MWI_AXES; }

#define CALL(name, ...)                                        \
  State &s = st();                                             \
  std::lock_guard<std::mutex> guard(s.lock);                   \
  if (int32_t code_ = enter(s, join(#name, {__VA_ARGS__}), #name); code_ != kOk) return code_;

#define AXIS_CALL(name, axis, ...)                 \
  CALL(name, axis __VA_OPT__(, ) __VA_ARGS__)      \
  if (bad_axis(axis)) return kComm;                \
  Axis &a = s.axes[axis];                          \
  if (!a.configured) return kInactive;

void copy_text(const std::string &text, char *out, int32_t size) {
  if (out == nullptr || size <= 0) return;
  std::snprintf(out, static_cast<std::size_t>(size), "%s", text.c_str());
}

std::string mac_text(const uint8_t *mac) {
  char buf[32] = "null";
  if (mac != nullptr)
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
  return buf;
}

int32_t open_common(const std::string &line, int32_t *handle) {
  State &s = st();
  std::unique_lock<std::mutex> guard(s.lock);
  if (int32_t code = enter(s, line, "OpenComm_MWI"); code != kOk) return code;
  if (s.slowOpen) {
    s.openWaiting = true;
    s.changed.notify_all();
    s.changed.wait(guard, [&s] { return s.openReleased; });
    s.openWaiting = false;
  }
  s.open = true;
  if (handle != nullptr) *handle = kHandle;
  return kOk;
}

}  // namespace

// ---- required ------------------------------------------------------------------

SIM_EXPORT int32_t InitDoreraDidevezIzazarivo_MWI(void) {
  CALL(InitDoreraDidevezIzazarivo_MWI);
  s.inited = true;
  ++s.initCalls;
  return kOk;
}

SIM_EXPORT void CloseDoreraDidevezIzazarivo_MWI(void) {
  State &s = st();
  std::lock_guard<std::mutex> guard(s.lock);
  s.transcript.push_back("CloseDoreraDidevezIzazarivo_MWI");
  s.inited = false;
}

SIM_EXPORT int32_t OpenComm_MWI(const char *configFile, const uint8_t *mac, int32_t *handle) {
  return open_common("OpenComm_MWI " + std::string(configFile ? configFile : "null") + " " +
                         mac_text(mac),
                     handle);
}

#ifndef MWI_HIDE_OPEN_WIDE
SIM_EXPORT int32_t OpenCommFlag_MWI(const char *configFile, const uint8_t *mac, uint8_t flag,
                                    int32_t *handle) {
  return open_common("OpenCommFlag_MWI " + std::string(configFile ? configFile : "null") + " " +
                         mac_text(mac) + " " + std::to_string(flag),
                     handle);
}

SIM_EXPORT int32_t OpenCommFlagValue_MWI(const char *configFile, const uint8_t *mac, uint8_t flag,
                                         int32_t value, int32_t *handle) {
  return open_common("OpenCommFlagValue_MWI " + std::string(configFile ? configFile : "null") +
                         " " + mac_text(mac) + " " + std::to_string(flag) + " " +
                         std::to_string(value),
                     handle);
}
#endif

SIM_EXPORT int32_t CloseComm_MWI(int32_t handle) {
  CALL(CloseComm_MWI, handle);
  s.open = false;
  return kOk;
}

SIM_EXPORT int32_t CheckForEStopEvent_MWI(int32_t handle, int32_t *estop) {
  CALL(CheckForEStopEvent_MWI, handle);
  *estop = s.estop ? 1 : 0;
  return kOk;
}

SIM_EXPORT int32_t EnableJoystick_MWI(int32_t handle) {
  CALL(EnableJoystick_MWI, handle);
  for (Axis &a : s.axes) a.joy = 1;
  return kOk;
}

SIM_EXPORT int32_t DisableJoystick_MWI(int32_t handle) {
  CALL(DisableJoystick_MWI, handle);
  for (Axis &a : s.axes) a.joy = 0;
  return kOk;
}

SIM_EXPORT int32_t EnableAxisJoystick_MWI(int32_t handle, int32_t axis) {
  AXIS_CALL(EnableAxisJoystick_MWI, axis, handle);
  a.joy = 1;
  return kOk;
}

SIM_EXPORT int32_t DisableAxisJoystick_MWI(int32_t handle, int32_t axis) {
  AXIS_CALL(DisableAxisJoystick_MWI, axis, handle);
  a.joy = 0;
  return kOk;
}

SIM_EXPORT int32_t GetIsJoystickEnabled_MWI(int32_t handle, int32_t axis, int32_t *on) {
  AXIS_CALL(GetIsJoystickEnabled_MWI, axis, handle);
  *on = a.joy;
  return kOk;
}

SIM_EXPORT int32_t EnablePositionReports_MWI(int32_t handle) {
  CALL(EnablePositionReports_MWI, handle);
  return kOk;
}

SIM_EXPORT int32_t DisablePositionReports_MWI(int32_t handle) {
  CALL(DisablePositionReports_MWI, handle);
  return kOk;
}

SIM_EXPORT int32_t SetPositionReport_MWI(int32_t handle, int32_t axis, int32_t on) {
  AXIS_CALL(SetPositionReport_MWI, axis, on, handle);
  a.report = on;
  return kOk;
}

SIM_EXPORT int32_t FindHome_MWI(int32_t handle, int32_t axis) {
  AXIS_CALL(FindHome_MWI, axis, handle);
  a.homed = 1;
  a.position = a.commanded = 0;
  return kOk;
}

SIM_EXPORT int32_t GetHomeState_MWI(int32_t handle, int32_t axis, int32_t *homed) {
  AXIS_CALL(GetHomeState_MWI, axis, handle);
  *homed = a.homed;
  return kOk;
}

SIM_EXPORT int32_t GetHomeType_MWI(int32_t handle, int32_t axis, int32_t *homeType) {
  AXIS_CALL(GetHomeType_MWI, axis, handle);
  *homeType = a.homeType;
  return kOk;
}

SIM_EXPORT int32_t GetAcceleration_MWI(int32_t handle, int32_t axis, int32_t *accel) {
  AXIS_CALL(GetAcceleration_MWI, axis, handle);
  *accel = a.accel;
  return kOk;
}

SIM_EXPORT int32_t SetAcceleration_MWI(int32_t handle, int32_t axis, int32_t accel) {
  AXIS_CALL(SetAcceleration_MWI, axis, accel, handle);
  a.accel = accel;
  return kOk;
}

SIM_EXPORT int32_t GetVelocity_MWI(int32_t handle, int32_t axis, int32_t *velocity) {
  AXIS_CALL(GetVelocity_MWI, axis, handle);
  *velocity = a.velocity;
  return kOk;
}

SIM_EXPORT int32_t SetVelocity_MWI(int32_t handle, int32_t axis, int32_t velocity) {
  AXIS_CALL(SetVelocity_MWI, axis, velocity, handle);
  a.velocity = velocity;
  return kOk;
}

SIM_EXPORT int32_t GetAxisError_MWI(int32_t handle, int32_t axis, int32_t *error) {
  AXIS_CALL(GetAxisError_MWI, axis, handle);
  *error = a.error;
  return kOk;
}

SIM_EXPORT int32_t GetError_MWI(int32_t handle, int32_t *error) {
  CALL(GetError_MWI, handle);
  *error = s.estop ? kKillSwitch : 0;
  return kOk;
}

SIM_EXPORT int32_t GetAxisStatus_MWI(int32_t handle, int32_t axis, int32_t *status) {
  AXIS_CALL(GetAxisStatus_MWI, axis, handle);
  *status = a.status;
  return kOk;
}

SIM_EXPORT int32_t GetStatus_MWI(int32_t handle, int32_t *status) {
  CALL(GetStatus_MWI, handle);
  *status = s.estop ? 7 : 2;
  return kOk;
}

SIM_EXPORT int32_t GetErrorString_MWI(int32_t handle, char *text, int32_t size) {
  State &s = st();
  std::lock_guard<std::mutex> guard(s.lock);
  s.transcript.push_back(join("GetErrorString_MWI", {handle}));
  copy_text(s.lastError, text, size);
  return kOk;
}

SIM_EXPORT int32_t GetEvent_MWI(int32_t handle, int32_t *event, int32_t *axis, int32_t *value) {
  CALL(GetEvent_MWI, handle);
  if (s.events.empty()) {
    *event = *axis = *value = 0;
    return kOk;
  }
  *event = s.events.front().event;
  *axis = s.events.front().axis;
  *value = s.events.front().value;
  s.events.pop_front();
  return kOk;
}

// Not transcribed: the device event manager asks it at every poll.
SIM_EXPORT int32_t HasEvent_MWI(int32_t handle) {
  State &s = st();
  std::lock_guard<std::mutex> guard(s.lock);
  return handle == kHandle && s.open && !s.events.empty() ? 1 : 0;
}

SIM_EXPORT int32_t GetLabel_MWI(int32_t handle, int32_t axis, char *label) {
  AXIS_CALL(GetLabel_MWI, axis, handle);
  *label = a.label;
  return kOk;
}

SIM_EXPORT int32_t GetNodeId_MWI(int32_t handle, int32_t axis, int32_t *nodeId) {
  AXIS_CALL(GetNodeId_MWI, axis, handle);
  *nodeId = 0x20 + axis;
  return kOk;
}

SIM_EXPORT int32_t GetPitch_MWI(int32_t handle, int32_t axis, double *pitch) {
  AXIS_CALL(GetPitch_MWI, axis, handle);
  *pitch = a.pitch;
  return kOk;
}

SIM_EXPORT int32_t GetTravelMax_MWI(int32_t handle, int32_t axis, double *travel) {
  AXIS_CALL(GetTravelMax_MWI, axis, handle);
  *travel = a.max;
  return kOk;
}

SIM_EXPORT int32_t GetTravelMin_MWI(int32_t handle, int32_t axis, double *travel) {
  AXIS_CALL(GetTravelMin_MWI, axis, handle);
  *travel = a.min;
  return kOk;
}

SIM_EXPORT int32_t GetTravelZero_MWI(int32_t handle, int32_t axis, double *travel) {
  AXIS_CALL(GetTravelZero_MWI, axis, handle);
  *travel = a.zero;
  return kOk;
}

SIM_EXPORT int32_t SetMoveMode_MWI(int32_t handle, int32_t axis, int32_t mode) {
  AXIS_CALL(SetMoveMode_MWI, axis, mode, handle);
  a.mode = mode;
  return kOk;
}

#ifndef MWI_HIDE_MOVE
// Moves at once: the actual and commanded positions both reach the target.
// After the scripted number of moves the kill switch trips.
SIM_EXPORT int32_t Move_MWI(int32_t handle, int32_t axis, int32_t steps) {
  AXIS_CALL(Move_MWI, axis, steps, handle);
  if (s.estop) {
    s.lastError = "kill switch";
    return kKillSwitch;
  }
  ++s.moves;
  const int32_t target = a.mode == 1 ? steps : a.commanded + steps;
  a.commanded = target;
  a.position = target;
  if (s.estopAfter >= 0 && s.moves >= s.estopAfter) s.estop = true;
  return kOk;
}
#endif

SIM_EXPORT int32_t Stop_MWI(int32_t handle) {
  CALL(Stop_MWI, handle);
  for (Axis &a : s.axes) a.status = 2;
  return kOk;
}

#ifndef MWI_HIDE_MOVE
SIM_EXPORT int32_t StopAxis_MWI(int32_t handle, int32_t axis) {
  AXIS_CALL(StopAxis_MWI, axis, handle);
  a.status = 2;
  return kOk;
}
#endif

// ---- position ---------------------------------------------------------------------

#ifndef MWI_HIDE_GETPOSITION
SIM_EXPORT int32_t GetPosition_MWI(int32_t handle, int32_t axis, int32_t *steps) {
  AXIS_CALL(GetPosition_MWI, axis, handle);
  *steps = a.position;
  return kOk;
}
#endif

#ifdef MWI_SPLIT_POSITION
SIM_EXPORT int32_t GetActualPosition_MWI(int32_t handle, int32_t axis, int32_t *steps) {
  AXIS_CALL(GetActualPosition_MWI, axis, handle);
  *steps = a.position;
  return kOk;
}
#ifndef MWI_HIDE_COMMANDED
SIM_EXPORT int32_t GetCommandedPosition_MWI(int32_t handle, int32_t axis, int32_t *steps) {
  AXIS_CALL(GetCommandedPosition_MWI, axis, handle);
  *steps = a.commanded;
  return kOk;
}
#endif
#endif

// ---- CAN pass-through -------------------------------------------------------------

SIM_EXPORT int32_t RegisterCanEvents_MWI(int32_t handle, mwi_pdo_handler onPdo,
                                         mwi_emcy_handler onEmcy) {
  State &s = st();
  std::lock_guard<std::mutex> guard(s.lock);
  s.transcript.push_back(join("RegisterCanEvents_MWI", {handle}));
  s.lastError.clear();
  if (s.registerAnswer == 0) {
    s.lastError = "register refused";
    return 0;
  }
  s.pdo = onPdo;
  s.emcy = onEmcy;
  return 1;
}

#ifndef MWI_HIDE_UNREGISTER
SIM_EXPORT int32_t UnregisterCanEvents_MWI(int32_t handle) {
  State &s = st();
  std::lock_guard<std::mutex> guard(s.lock);
  s.transcript.push_back(join("UnregisterCanEvents_MWI", {handle}));
  s.lastError.clear();
  s.pdo = nullptr;
  s.emcy = nullptr;
  if (s.unregisterAnswer == 0) {
    s.lastError = "unregister refused";
    return 0;
  }
  return 1;
}
#endif

// ---- distance-measuring and external closed loop -----------------------------------

#define DMI_GET(name)                                                        \
  SIM_EXPORT int32_t name(int32_t handle, int32_t axis, int32_t *value) {    \
    AXIS_CALL(name, axis, handle);                                           \
    (void)a;                                                                 \
    *value = 0;                                                              \
    return kOk;                                                              \
  }
#define DMI_SET(name)                                                        \
  SIM_EXPORT int32_t name(int32_t handle, int32_t axis, int32_t value) {     \
    AXIS_CALL(name, axis, value, handle);                                    \
    (void)a;                                                                 \
    return kOk;                                                              \
  }

SIM_EXPORT int32_t DmiReset_MWI(int32_t handle, int32_t axis) {
  AXIS_CALL(DmiReset_MWI, axis, handle);
  (void)a;
  return kOk;
}
DMI_GET(GetDmiCaptureBufferSize_MWI)
SIM_EXPORT int32_t GetDmiCaptureBuffer_MWI(int32_t handle, int32_t axis, int32_t *buffer,
                                           int32_t size) {
  AXIS_CALL(GetDmiCaptureBuffer_MWI, axis, size, handle);
  (void)a;
  for (int32_t i = 0; i < size; ++i) buffer[i] = 0;
  return kOk;
}
DMI_GET(GetDmiPosition_MWI)
DMI_GET(GetDmiPreset_MWI)
DMI_GET(GetDmiStatus_MWI)
#ifndef MWI_HIDE_DMI_HALF
DMI_GET(GetExternalClosedLoopAmplifierFault_MWI)
DMI_GET(GetExternalClosedLoopEnabled_MWI)
DMI_GET(GetIsDmiBufferReady_MWI)
DMI_GET(GetSupportsExternalClosedLoop_MWI)
DMI_SET(SetDmiCaptureTrigger_MWI)
DMI_SET(SetDmiPreset_MWI)
DMI_SET(SetExternalClosedLoopEnabled_MWI)
#endif

// ---- optional ---------------------------------------------------------------------

#ifndef MWI_HIDE_OPTIONAL
SIM_EXPORT int32_t SetAlignViewIndicator_MWI(int32_t handle, int32_t on) {
  CALL(SetAlignViewIndicator_MWI, handle, on);
  return kOk;
}

SIM_EXPORT int32_t GetConfigurationFile_MWI(int32_t handle, char *text, int32_t size) {
  CALL(GetConfigurationFile_MWI, handle);
  copy_text(s.configFile, text, size);
  return kOk;
}
#endif

// ---- control interface for tests ----------------------------------------------------

// Back to the state after loading: six axes X Y Z R P T (pitch 1000 steps per
// unit, travel -10..10, home type 1, at 0, not homed), no faults, closed, no
// transcript, open not slow, no e-stop.
SIM_EXPORT void sim_mwi_reset(void) {
  State &s = st();
  std::lock_guard<std::mutex> guard(s.lock);
  default_axes(s);
  s.faults.clear();
  s.transcript.clear();
  s.lastError.clear();
  s.inited = s.open = false;
  s.initCalls = 0;
  s.slowOpen = s.openWaiting = s.openReleased = false;
  s.estopAfter = -1;
  s.moves = 0;
  s.estop = false;
  s.registerAnswer = s.unregisterAnswer = 1;
  s.pdo = nullptr;
  s.emcy = nullptr;
  s.configFile = "stage_effective.cfg";
  s.events.clear();
}

// Queues an event for HasEvent_MWI and GetEvent_MWI.
SIM_EXPORT void sim_mwi_event(int event, int axis, int32_t value) {
  State &s = st();
  std::lock_guard<std::mutex> guard(s.lock);
  s.events.push_back({event, axis, value});
}

// Configures one axis; a blank label takes it out (its calls answer 267).
SIM_EXPORT void sim_mwi_axis(int axis, char label, double min, double max, double pitch,
                             int homeType) {
  if (bad_axis(axis)) return;
  State &s = st();
  std::lock_guard<std::mutex> guard(s.lock);
  Axis &a = s.axes[axis];
  a.configured = label != ' ';
  a.label = label;
  a.min = min;
  a.max = max;
  a.pitch = pitch;
  a.homeType = homeType;
}

// Sets an axis's status, error and position (actual; commanded too when
// `commanded` is the same).
SIM_EXPORT void sim_mwi_axis_state(int axis, int status, int error, int32_t position,
                                   int32_t commanded) {
  if (bad_axis(axis)) return;
  State &s = st();
  std::lock_guard<std::mutex> guard(s.lock);
  Axis &a = s.axes[axis];
  a.status = status;
  a.error = error;
  a.position = position;
  a.commanded = commanded;
}

// Every following call of `function` (its exported name; OpenComm_MWI covers
// the three open forms) answers `code`; 0 clears it.
SIM_EXPORT void sim_mwi_fail(const char *function, int code) {
  State &s = st();
  std::lock_guard<std::mutex> guard(s.lock);
  s.faults[function] = code;
}

// The answers of RegisterCanEvents_MWI and UnregisterCanEvents_MWI (1 or 0).
SIM_EXPORT void sim_mwi_can_answers(int registerAnswer, int unregisterAnswer) {
  State &s = st();
  std::lock_guard<std::mutex> guard(s.lock);
  s.registerAnswer = registerAnswer;
  s.unregisterAnswer = unregisterAnswer;
}

// The effective configuration file name GetConfigurationFile_MWI answers.
SIM_EXPORT void sim_mwi_config_file(const char *name) {
  State &s = st();
  std::lock_guard<std::mutex> guard(s.lock);
  s.configFile = name;
}

// With `on`, every open waits inside the library until sim_mwi_release_open.
SIM_EXPORT void sim_mwi_slow_open(int on) {
  State &s = st();
  std::lock_guard<std::mutex> guard(s.lock);
  s.slowOpen = on != 0;
  s.openReleased = false;
}

// 1 while an open waits for its release.
SIM_EXPORT int sim_mwi_open_waiting(void) {
  State &s = st();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.openWaiting ? 1 : 0;
}

// Lets a waiting (or the next) slow open finish.
SIM_EXPORT void sim_mwi_release_open(void) {
  State &s = st();
  std::lock_guard<std::mutex> guard(s.lock);
  s.openReleased = true;
  s.changed.notify_all();
}

// The kill switch trips after `moves` more successful moves (-1: never).
SIM_EXPORT void sim_mwi_estop_after(int moves) {
  State &s = st();
  std::lock_guard<std::mutex> guard(s.lock);
  s.estopAfter = moves < 0 ? -1 : s.moves + moves;
  s.estop = moves == 0;
}

// 1 while the controller is open (between an open and CloseComm_MWI).
SIM_EXPORT int sim_mwi_is_open(void) {
  State &s = st();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.open ? 1 : 0;
}

// How often InitDoreraDidevezIzazarivo_MWI was called since the reset.
SIM_EXPORT int sim_mwi_init_calls(void) {
  State &s = st();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.initCalls;
}

// Delivers a PDO and then an emergency to the registered pass-through, from a
// thread of the simulator (joined before returning). 0 when delivered, -1
// when nothing is registered.
SIM_EXPORT int sim_mwi_send_can(uint32_t cobId, uint32_t word2, const uint8_t *data8,
                                uint32_t a, uint32_t b, uint32_t c, uint8_t d,
                                const uint8_t *data5, uint8_t e) {
  mwi_pdo_handler pdo;
  mwi_emcy_handler emcy;
  {
    State &s = st();
    std::lock_guard<std::mutex> guard(s.lock);
    pdo = s.pdo;
    emcy = s.emcy;
  }
  if (pdo == nullptr || emcy == nullptr) return -1;
  std::thread sender([=] {
    pdo(cobId, word2, data8);
    emcy(a, b, c, d, data5, e);
  });
  sender.join();
  return 0;
}

// The transcript, one call per line, into text[size] (cut to fit); the full
// length is returned.
SIM_EXPORT int sim_mwi_transcript(char *text, int size) {
  State &s = st();
  std::lock_guard<std::mutex> guard(s.lock);
  std::string all;
  for (const std::string &line : s.transcript) all += line + "\n";
  copy_text(all, text, size);
  return static_cast<int>(all.size());
}

// Forgets the transcript.
SIM_EXPORT void sim_mwi_clear_transcript(void) {
  State &s = st();
  std::lock_guard<std::mutex> guard(s.lock);
  s.transcript.clear();
}

namespace {
// The state starts as after a reset.
struct Start {
  Start() { sim_mwi_reset(); }
} start;
}  // namespace
