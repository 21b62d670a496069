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
#include <type_traits>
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

// The shapes most functions share, each defining `name` (checked against its
// type in quem/mwi.h). After the call's transcript line and fault, and the
// axis checks of the axis forms:
//   HANDLE_DO(name, action)       name(handle): runs `action` (over s)
//   HANDLE_GET(name, value)       name(handle, *out): *out = value
//   AXIS_DO(name, action)         name(handle, axis): runs `action` (over s, a)
//   AXIS_GET(name, Type, value)   name(handle, axis, Type *out): *out = value
//   AXIS_SET(name, action)        name(handle, axis, int32_t value): runs `action`
#define CHECK_TYPE(name) static_assert(std::is_same_v<decltype(&name), name##_fn>)
#define HANDLE_DO(name, action)                                             \
  SIM_EXPORT int32_t name(int32_t handle) {                                 \
    CALL(name, handle);                                                     \
    action;                                                                 \
    return kOk;                                                             \
  }                                                                         \
  CHECK_TYPE(name);
#define HANDLE_GET(name, value)                                             \
  SIM_EXPORT int32_t name(int32_t handle, int32_t *out) {                   \
    CALL(name, handle);                                                     \
    *out = value;                                                           \
    return kOk;                                                             \
  }                                                                         \
  CHECK_TYPE(name);
#define AXIS_DO(name, action)                                               \
  SIM_EXPORT int32_t name(int32_t handle, int32_t axis) {                   \
    AXIS_CALL(name, axis, handle);                                          \
    (void)a;                                                                \
    action;                                                                 \
    return kOk;                                                             \
  }                                                                         \
  CHECK_TYPE(name);
#define AXIS_GET(name, Type, value)                                         \
  SIM_EXPORT int32_t name(int32_t handle, int32_t axis, Type *out) {        \
    AXIS_CALL(name, axis, handle);                                          \
    (void)a;                                                                \
    *out = value;                                                           \
    return kOk;                                                             \
  }                                                                         \
  CHECK_TYPE(name);
#define AXIS_SET(name, action)                                              \
  SIM_EXPORT int32_t name(int32_t handle, int32_t axis, int32_t value) {    \
    AXIS_CALL(name, axis, value, handle);                                   \
    (void)a;                                                                \
    action;                                                                 \
    return kOk;                                                             \
  }                                                                         \
  CHECK_TYPE(name);

// Runs f(state) under the lock: the control interface's calls.
template <typename F>
auto locked(F f) {
  State &s = st();
  std::lock_guard<std::mutex> guard(s.lock);
  return f(s);
}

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
  locked([](State &s) {
    s.transcript.push_back("CloseDoreraDidevezIzazarivo_MWI");
    s.inited = false;
  });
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

HANDLE_DO(CloseComm_MWI, s.open = false)
HANDLE_GET(CheckForEStopEvent_MWI, s.estop ? 1 : 0)
HANDLE_DO(EnableJoystick_MWI, for (Axis &each : s.axes) each.joy = 1)
HANDLE_DO(DisableJoystick_MWI, for (Axis &each : s.axes) each.joy = 0)
AXIS_DO(EnableAxisJoystick_MWI, a.joy = 1)
AXIS_DO(DisableAxisJoystick_MWI, a.joy = 0)
AXIS_GET(GetIsJoystickEnabled_MWI, int32_t, a.joy)
HANDLE_DO(EnablePositionReports_MWI, )
HANDLE_DO(DisablePositionReports_MWI, )
AXIS_SET(SetPositionReport_MWI, a.report = value)
AXIS_DO(FindHome_MWI, a.homed = 1; a.position = a.commanded = 0)
AXIS_GET(GetHomeState_MWI, int32_t, a.homed)
AXIS_GET(GetHomeType_MWI, int32_t, a.homeType)
AXIS_GET(GetAcceleration_MWI, int32_t, a.accel)
AXIS_SET(SetAcceleration_MWI, a.accel = value)
AXIS_GET(GetVelocity_MWI, int32_t, a.velocity)
AXIS_SET(SetVelocity_MWI, a.velocity = value)
AXIS_GET(GetAxisError_MWI, int32_t, a.error)
HANDLE_GET(GetError_MWI, s.estop ? kKillSwitch : 0)
AXIS_GET(GetAxisStatus_MWI, int32_t, a.status)
HANDLE_GET(GetStatus_MWI, s.estop ? 7 : 2)

SIM_EXPORT int32_t GetErrorString_MWI(int32_t handle, char *text, int32_t size) {
  return locked([&](State &s) {
    s.transcript.push_back(join("GetErrorString_MWI", {handle}));
    copy_text(s.lastError, text, size);
    return kOk;
  });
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
  return locked([&](State &s) { return handle == kHandle && s.open && !s.events.empty() ? 1 : 0; });
}

AXIS_GET(GetLabel_MWI, char, a.label)
AXIS_GET(GetNodeId_MWI, int32_t, 0x20 + axis)
AXIS_GET(GetPitch_MWI, double, a.pitch)
AXIS_GET(GetTravelMax_MWI, double, a.max)
AXIS_GET(GetTravelMin_MWI, double, a.min)
AXIS_GET(GetTravelZero_MWI, double, a.zero)
AXIS_SET(SetMoveMode_MWI, a.mode = value)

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

HANDLE_DO(Stop_MWI, for (Axis &each : s.axes) each.status = 2)

#ifndef MWI_HIDE_MOVE
AXIS_DO(StopAxis_MWI, a.status = 2)
#endif

// ---- position ---------------------------------------------------------------------

#ifndef MWI_HIDE_GETPOSITION
AXIS_GET(GetPosition_MWI, int32_t, a.position)
#endif

#ifdef MWI_SPLIT_POSITION
AXIS_GET(GetActualPosition_MWI, int32_t, a.position)
#ifndef MWI_HIDE_COMMANDED
AXIS_GET(GetCommandedPosition_MWI, int32_t, a.commanded)
#endif
#endif

// ---- CAN pass-through -------------------------------------------------------------

SIM_EXPORT int32_t RegisterCanEvents_MWI(int32_t handle, mwi_pdo_handler onPdo,
                                         mwi_emcy_handler onEmcy) {
  return locked([&](State &s) {
    s.transcript.push_back(join("RegisterCanEvents_MWI", {handle}));
    s.lastError.clear();
    if (s.registerAnswer == 0) {
      s.lastError = "register refused";
      return 0;
    }
    s.pdo = onPdo;
    s.emcy = onEmcy;
    return 1;
  });
}

#ifndef MWI_HIDE_UNREGISTER
SIM_EXPORT int32_t UnregisterCanEvents_MWI(int32_t handle) {
  return locked([&](State &s) {
    s.transcript.push_back(join("UnregisterCanEvents_MWI", {handle}));
    s.lastError.clear();
    s.pdo = nullptr;
    s.emcy = nullptr;
    if (s.unregisterAnswer == 0) {
      s.lastError = "unregister refused";
      return 0;
    }
    return 1;
  });
}
#endif

// ---- distance-measuring and external closed loop -----------------------------------
// Accepted on a configured axis; the readings are 0 and the settings are kept
// nowhere.

AXIS_DO(DmiReset_MWI, )
AXIS_GET(GetDmiCaptureBufferSize_MWI, int32_t, 0)
SIM_EXPORT int32_t GetDmiCaptureBuffer_MWI(int32_t handle, int32_t axis, int32_t *buffer,
                                           int32_t size) {
  AXIS_CALL(GetDmiCaptureBuffer_MWI, axis, size, handle);
  (void)a;
  for (int32_t i = 0; i < size; ++i) buffer[i] = 0;
  return kOk;
}
AXIS_GET(GetDmiPosition_MWI, int32_t, 0)
AXIS_GET(GetDmiPreset_MWI, int32_t, 0)
AXIS_GET(GetDmiStatus_MWI, int32_t, 0)
#ifndef MWI_HIDE_DMI_HALF
AXIS_GET(GetExternalClosedLoopAmplifierFault_MWI, int32_t, 0)
AXIS_GET(GetExternalClosedLoopEnabled_MWI, int32_t, 0)
AXIS_GET(GetIsDmiBufferReady_MWI, int32_t, 0)
AXIS_GET(GetSupportsExternalClosedLoop_MWI, int32_t, 0)
AXIS_SET(SetDmiCaptureTrigger_MWI, (void)value)
AXIS_SET(SetDmiPreset_MWI, (void)value)
AXIS_SET(SetExternalClosedLoopEnabled_MWI, (void)value)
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
  locked([&](State &s) {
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
  });
}

// Queues an event for HasEvent_MWI and GetEvent_MWI.
SIM_EXPORT void sim_mwi_event(int event, int axis, int32_t value) {
  locked([&](State &s) { s.events.push_back({event, axis, value}); });
}

// Configures one axis; a blank label takes it out (its calls answer 267).
SIM_EXPORT void sim_mwi_axis(int axis, char label, double min, double max, double pitch,
                             int homeType) {
  if (bad_axis(axis)) return;
  locked([&](State &s) {
    Axis &a = s.axes[axis];
    a.configured = label != ' ';
    a.label = label;
    a.min = min;
    a.max = max;
    a.pitch = pitch;
    a.homeType = homeType;
  });
}

// Sets an axis's status, error and position (actual; commanded too when
// `commanded` is the same).
SIM_EXPORT void sim_mwi_axis_state(int axis, int status, int error, int32_t position,
                                   int32_t commanded) {
  if (bad_axis(axis)) return;
  locked([&](State &s) {
    Axis &a = s.axes[axis];
    a.status = status;
    a.error = error;
    a.position = position;
    a.commanded = commanded;
  });
}

// Every following call of `function` (its exported name; OpenComm_MWI covers
// the three open forms) answers `code`; 0 clears it.
SIM_EXPORT void sim_mwi_fail(const char *function, int code) {
  locked([&](State &s) { s.faults[function] = code; });
}

// The answers of RegisterCanEvents_MWI and UnregisterCanEvents_MWI (1 or 0).
SIM_EXPORT void sim_mwi_can_answers(int registerAnswer, int unregisterAnswer) {
  locked([&](State &s) {
    s.registerAnswer = registerAnswer;
    s.unregisterAnswer = unregisterAnswer;
  });
}

// The effective configuration file name GetConfigurationFile_MWI answers.
SIM_EXPORT void sim_mwi_config_file(const char *name) {
  locked([&](State &s) { s.configFile = name; });
}

// With `on`, every open waits inside the library until sim_mwi_release_open.
SIM_EXPORT void sim_mwi_slow_open(int on) {
  locked([&](State &s) {
    s.slowOpen = on != 0;
    s.openReleased = false;
  });
}

// 1 while an open waits for its release.
SIM_EXPORT int sim_mwi_open_waiting(void) {
  return locked([&](State &s) { return s.openWaiting ? 1 : 0; });
}

// Lets a waiting (or the next) slow open finish.
SIM_EXPORT void sim_mwi_release_open(void) {
  locked([&](State &s) {
    s.openReleased = true;
    s.changed.notify_all();
  });
}

// The kill switch trips after `moves` more successful moves (-1: never).
SIM_EXPORT void sim_mwi_estop_after(int moves) {
  locked([&](State &s) {
    s.estopAfter = moves < 0 ? -1 : s.moves + moves;
    s.estop = moves == 0;
  });
}

// 1 while the controller is open (between an open and CloseComm_MWI).
SIM_EXPORT int sim_mwi_is_open(void) {
  return locked([&](State &s) { return s.open ? 1 : 0; });
}

// How often InitDoreraDidevezIzazarivo_MWI was called since the reset.
SIM_EXPORT int sim_mwi_init_calls(void) {
  return locked([&](State &s) { return s.initCalls; });
}

// Delivers a PDO and then an emergency to the registered pass-through, from a
// thread of the simulator (joined before returning). 0 when delivered, -1
// when nothing is registered.
SIM_EXPORT int sim_mwi_send_can(uint32_t cobId, uint32_t word2, const uint8_t *data8,
                                uint32_t a, uint32_t b, uint32_t c, uint8_t d,
                                const uint8_t *data5, uint8_t e) {
  mwi_pdo_handler pdo;
  mwi_emcy_handler emcy;
  locked([&](State &s) {
    pdo = s.pdo;
    emcy = s.emcy;
  });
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
  return locked([&](State &s) {
    std::string all;
    for (const std::string &line : s.transcript) all += line + "\n";
    copy_text(all, text, size);
    return static_cast<int>(all.size());
  });
}

// Forgets the transcript.
SIM_EXPORT void sim_mwi_clear_transcript(void) {
  locked([&](State &s) { s.transcript.clear(); });
}

namespace {
// The state starts as after a reset.
struct Start {
  Start() { sim_mwi_reset(); }
} start;
}  // namespace
