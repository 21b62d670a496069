// Simulated acquisition device library: the 31 functions of quem/acqdev.h
// over a scenario of devices, inputs and modes that a test builds through
// the sim_acq_* control interface (README.md). Every call is written to a
// trace, one line each. Frames follow a known pattern so a test can check
// every byte it copies. Everything is kept under one lock.
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "quem/acqdev.h"
#include "sim_export.h"

namespace {

using Settings = std::map<std::string, double>;

struct Mode {
  std::string name;
  int32_t id = 0;
  Settings settings;
};

struct Input {
  std::string name;
  int32_t id = 0;
  Settings settings;
  std::vector<Mode> modes;
  int32_t reported_modes = -1;  // -1: the number of modes
};

struct Device {
  std::string name;
  int32_t id = 0;
  Settings settings;
  std::vector<Input> inputs;
};

struct Sim {
  std::mutex lock;
  std::vector<Device> devices;
  int32_t reported_devices = -1;  // -1: the number of devices
  std::map<std::string, int32_t> failures;  // function -> error number
  std::map<std::string, std::string> sets;  // setting -> last value set, as text
  std::string trace;
  int32_t last_error = 0;
  int cur_device = -1, cur_input = -1, cur_mode = -1;
  size_t dev_iter = 0, in_iter = 0, mode_iter = 0;
  bool open = false;
  bool live = false;
  int32_t grabbed = 0;
  uint8_t last_read[sizeof(acq_read_request)] = {};
  uint8_t last_start[sizeof(acq_start_request)] = {};
  uint8_t last_graphics[sizeof(acq_graphics_command)] = {};
  std::string cfg_path;
  // The last frame made, so a repeated read copies instead of recomputing.
  std::vector<uint8_t> frame_cache;
  int32_t cached_frame = 0;
};

Sim &sim() {
  static Sim s;
  return s;
}

void log(Sim &s, const char *format, ...) __attribute__((format(printf, 2, 3)));
void log(Sim &s, const char *format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  s.trace += line;
  s.trace += '\n';
}

// True (and the last error set) when the test made `fn` fail.
bool failing(Sim &s, const char *fn) {
  auto it = s.failures.find(fn);
  if (it == s.failures.end()) return false;
  s.last_error = it->second;
  return true;
}

Device *device(Sim &s) {
  return s.cur_device >= 0 && s.cur_device < static_cast<int>(s.devices.size())
             ? &s.devices[s.cur_device]
             : nullptr;
}
Input *input(Sim &s) {
  Device *d = device(s);
  return d && s.cur_input >= 0 && s.cur_input < static_cast<int>(d->inputs.size())
             ? &d->inputs[s.cur_input]
             : nullptr;
}
Mode *mode(Sim &s) {
  Input *in = input(s);
  return in && s.cur_mode >= 0 && s.cur_mode < static_cast<int>(in->modes.size())
             ? &in->modes[s.cur_mode]
             : nullptr;
}

int32_t query(Sim &s, const char *fn, Settings *settings, const char *name, double *value) {
  if (failing(s, fn) || settings == nullptr) {
    log(s, "%s(%s) -> 0", fn, name);
    return 0;
  }
  auto it = settings->find(name);
  if (it == settings->end() || std::isnan(it->second)) {
    log(s, "%s(%s) -> 0", fn, name);
    return 0;
  }
  *value = it->second;
  log(s, "%s(%s) -> %g", fn, name, it->second);
  return 1;
}

double setting(Sim &s, const char *name, double fallback) {
  if (Mode *m = mode(s)) {
    auto it = m->settings.find(name);
    if (it != m->settings.end() && !std::isnan(it->second)) return it->second;
  }
  return fallback;
}

}  // namespace

// --- the pattern ------------------------------------------------------------

// Byte `index` of frame `frame`: what ReadDevice writes there.
SIM_EXPORT uint8_t sim_acq_pattern(int32_t frame, uint64_t index) {
  return static_cast<uint8_t>((index * 7u) ^ (index >> 9) ^ (static_cast<uint64_t>(frame) * 31u));
}

// --- the device library ------------------------------------------------------

SIM_EXPORT int32_t InitDeviceMgr(const char *ini) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  int32_t r = failing(s, "InitDeviceMgr") ? 0 : 1;
  log(s, "InitDeviceMgr(%s) -> %d", ini ? ini : "(null)", r);
  return r;
}

SIM_EXPORT void FreeDeviceResources(void) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  s.open = false;
  s.live = false;
  log(s, "FreeDeviceResources()");
}

namespace {
template <typename List>
const char *name_at(Sim &s, const char *fn, List &list, size_t &iter, bool first) {
  if (first) iter = 0;
  const char *name = nullptr;
  if (!failing(s, fn) && iter < list.size()) name = list[iter++].name.c_str();
  log(s, "%s() -> %s", fn, name ? name : "(none)");
  return name;
}
template <typename List>
int32_t id_of(Sim &s, const char *fn, List &list, const char *name) {
  int32_t id = 0;
  if (!failing(s, fn) && name)
    for (auto &e : list)
      if (e.name == name) id = e.id;
  log(s, "%s(%s) -> %d", fn, name ? name : "(null)", id);
  return id;
}
template <typename List>
int32_t select(Sim &s, const char *fn, List *list, int32_t id, int &cur) {
  int32_t r = 0;
  if (!failing(s, fn) && list)
    for (size_t i = 0; i < list->size(); ++i)
      if ((*list)[i].id == id) {
        cur = static_cast<int>(i);
        r = 1;
      }
  log(s, "%s(%d) -> %d", fn, id, r);
  return r;
}
std::vector<Device> *devices(Sim &s) { return &s.devices; }
std::vector<Input> *inputs(Sim &s) {
  Device *d = device(s);
  return d ? &d->inputs : nullptr;
}
std::vector<Mode> *modes(Sim &s) {
  Input *in = input(s);
  return in ? &in->modes : nullptr;
}

// One level of the scenario: the devices, the current device's inputs or the
// current input's modes; the number reported, its list (null when the level
// above has no current entry), its name walk, its current entry and the
// levels below it, which a new selection clears.
template <typename Entry>
struct Level {
  int32_t (*count)(Sim &);  // the number the library reports
  std::vector<Entry> *(*list)(Sim &);
  size_t Sim::*iter;
  int Sim::*current;
  Entry *(*current_entry)(Sim &);
  int Sim::*below[2];
};
int32_t device_count(Sim &s) {
  return s.reported_devices >= 0 ? s.reported_devices : static_cast<int32_t>(s.devices.size());
}
int32_t input_count(Sim &s) {
  Device *d = device(s);
  return d ? static_cast<int32_t>(d->inputs.size()) : 0;
}
int32_t mode_count(Sim &s) {
  Input *in = input(s);
  if (in == nullptr) return 0;
  return in->reported_modes >= 0 ? in->reported_modes : static_cast<int32_t>(in->modes.size());
}
constexpr Level<Device> kDevices{device_count, devices, &Sim::dev_iter, &Sim::cur_device, device,
                                 {&Sim::cur_input, &Sim::cur_mode}};
constexpr Level<Input> kInputs{input_count, inputs, &Sim::in_iter, &Sim::cur_input, input,
                               {&Sim::cur_mode, nullptr}};
constexpr Level<Mode> kModes{mode_count, modes, &Sim::mode_iter, &Sim::cur_mode, mode, {nullptr, nullptr}};

// The level's entries, or none.
template <typename Entry>
std::vector<Entry> &entries(Sim &s, const Level<Entry> &level) {
  static std::vector<Entry> none;
  auto *list = level.list(s);
  return list ? *list : none;
}

// The count, the first or next name, the identifier of a name, selecting by
// identifier, the current entry's identifier and a query of its settings,
// each at one level, under the lock and traced as `fn`.
template <typename Entry>
int32_t level_count(const Level<Entry> &level, const char *fn) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  const int32_t n = level.count(s);
  log(s, "%s() -> %d", fn, n);
  return n;
}
template <typename Entry>
const char *level_name(const Level<Entry> &level, const char *fn, bool first) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  return name_at(s, fn, entries(s, level), s.*level.iter, first);
}
template <typename Entry>
int32_t level_id(const Level<Entry> &level, const char *fn, const char *name) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  return id_of(s, fn, entries(s, level), name);
}
template <typename Entry>
int32_t level_select(const Level<Entry> &level, const char *fn, int32_t id) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  const int before = s.*level.current;
  const int32_t r = select(s, fn, level.list(s), id, s.*level.current);
  if (r && before != s.*level.current)
    for (int Sim::*below : level.below)
      if (below != nullptr) s.*below = -1;
  return r;
}
template <typename Entry>
int32_t level_current(const Level<Entry> &level, const char *fn) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  Entry *e = level.current_entry(s);
  const int32_t id = e ? e->id : 0;
  log(s, "%s() -> %d", fn, id);
  return id;
}
template <typename Entry>
int32_t level_query(const Level<Entry> &level, const char *fn, const char *name, double *value) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  Entry *e = level.current_entry(s);
  return query(s, fn, e ? &e->settings : nullptr, name, value);
}
// A set function the library looks up and never calls.
int32_t unused_set(const char *fn, const char *name) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  log(s, "%s(%s) -> 0", fn, name);
  return 0;
}
}  // namespace

// The library's functions of one level, each the level's helper under the
// function's own name (which is also its name in the trace).
#define SIM_LEVEL_FUNCTIONS(level, Count, First, Next, Id, Select, Query)                   \
  SIM_EXPORT int32_t Count(void) { return level_count(level, #Count); }                     \
  SIM_EXPORT const char *First(void) { return level_name(level, #First, true); }            \
  SIM_EXPORT const char *Next(void) { return level_name(level, #Next, false); }             \
  SIM_EXPORT int32_t Id(const char *name) { return level_id(level, #Id, name); }            \
  SIM_EXPORT int32_t Select(int32_t id) { return level_select(level, #Select, id); }        \
  SIM_EXPORT int32_t Query(const char *name, double *value) {                               \
    return level_query(level, #Query, name, value);                                         \
  }

SIM_LEVEL_FUNCTIONS(kDevices, GetNumAcqDevices, GetFirstAcqDeviceName, GetNextAcqDeviceName,
                    GetAcqDeviceId, SetCurrentAcqDevice, AcqDeviceQuery)
SIM_LEVEL_FUNCTIONS(kInputs, GetNumInputDevices, GetFirstInputDeviceName, GetNextInputDeviceName,
                    GetInputDeviceId, SetCurrentInputDevice, AcqInputDeviceQuery)
SIM_LEVEL_FUNCTIONS(kModes, GetNumInputModes, GetFirstInputModeName, GetNextInputModeName,
                    GetInputModeId, SetCurrentInputMode, AcqInputModeQuery)

SIM_EXPORT int32_t GetCurrentInputDevice(void) {
  return level_current(kInputs, "GetCurrentInputDevice");
}
SIM_EXPORT int32_t GetCurrentInputMode(void) {
  return level_current(kModes, "GetCurrentInputMode");
}
SIM_EXPORT int32_t AcqInputDeviceSet(const char *name, const void *) {
  return unused_set("AcqInputDeviceSet", name);
}
#ifndef SIM_ACQ_INCOMPLETE
SIM_EXPORT int32_t AcqInputModeSet(const char *name, const void *) {
  return unused_set("AcqInputModeSet", name);
}
#endif

SIM_EXPORT int32_t OpenDevice(void) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  int32_t r = (failing(s, "OpenDevice") || mode(s) == nullptr) ? 1 : 0;
  if (r == 0) s.open = true;
  log(s, "OpenDevice() -> %d", r);
  return r;
}
SIM_EXPORT int32_t CloseDevice(void) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  int32_t r = failing(s, "CloseDevice") ? 1 : 0;
  if (r == 0) s.open = s.live = false;
  log(s, "CloseDevice() -> %d", r);
  return r;
}

SIM_EXPORT int32_t ReadDevice(acq_read_request *request) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  std::memcpy(s.last_read, request, sizeof s.last_read);
  int32_t r = 0;
  if (!failing(s, "ReadDevice") && request && request->dest) {
    double bits = setting(s, "DATA RESOLUTION", 8);
    // On-board results (kinds 5 to 7) are one byte a point.
    bool frame_read = request->kind == ACQ_READ_LIVE || request->kind == ACQ_READ_GRABBED;
    uint64_t bytes_per_pixel = !frame_read ? 1 : bits > 0 ? (static_cast<uint64_t>(bits) + 7) / 8 : 1;
    uint64_t count = static_cast<uint64_t>(request->width > 0 ? request->width : 0) *
                     static_cast<uint64_t>(request->height > 0 ? request->height : 0) *
                     bytes_per_pixel;
    int32_t frame = request->kind == ACQ_READ_GRABBED ? request->frame
                    : request->kind == ACQ_READ_LIVE  ? -1
                                                      : -request->kind;
    if (s.frame_cache.size() != count || s.cached_frame != frame) {
      s.frame_cache.resize(count);
      for (uint64_t i = 0; i < count; ++i) s.frame_cache[i] = sim_acq_pattern(frame, i);
      s.cached_frame = frame;
    }
    if (count > 0) std::memcpy(request->dest, s.frame_cache.data(), count);
    r = 1;
  }
  log(s, "ReadDevice(kind %d, frame %d, %dx%d) -> %d", request ? request->kind : -1,
      request ? request->frame : -1, request ? request->width : 0, request ? request->height : 0,
      r);
  return r;
}

SIM_EXPORT int32_t AcquireStart(acq_start_request *request) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  std::memcpy(s.last_start, request, sizeof s.last_start);
  int32_t r = failing(s, "AcquireStart") ? 0 : 1;
  if (r && request->command == ACQ_START_LIVE) s.live = true;
  if (r && request->command == ACQ_START_GRAB) s.grabbed = request->count;
  log(s, "AcquireStart(command %d, count %d, value %d) -> %d", request->command, request->count,
      request->value, r);
  return r;
}
SIM_EXPORT int32_t AcquireStop(void) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  int32_t r = failing(s, "AcquireStop") ? 0 : 1;
  if (r) s.live = false;
  log(s, "AcquireStop() -> %d", r);
  return r;
}

SIM_EXPORT int32_t AcqDeviceSet(const char *name, const void *value) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  int32_t r = failing(s, (std::string("AcqDeviceSet:") + name).c_str()) ||
                      failing(s, "AcqDeviceSet")
                  ? 0
                  : 1;
  std::string text;
  if (std::strcmp(name, "CFG FILE PATH") == 0) {
    text = static_cast<const char *>(value);
  } else if (std::strcmp(name, "GRAPHICS COMMAND") == 0) {
    std::memcpy(s.last_graphics, value, sizeof s.last_graphics);
    text = "block";
  } else {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", *static_cast<const double *>(value));
    text = buf;
  }
  if (r) s.sets[name] = text;
  log(s, "AcqDeviceSet(%s=%s) -> %d", name, text.c_str(), r);
  return r;
}

SIM_EXPORT int32_t GetLastAcqError(void) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  int32_t e = s.last_error;
  s.last_error = 0;
  log(s, "GetLastAcqError() -> %d", e);
  return e;
}

// --- control interface --------------------------------------------------------

// Forgets the scenario, the trace, the failures and the settings set.
SIM_EXPORT void sim_acq_reset(void) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  s.devices.clear();
  s.reported_devices = -1;
  s.failures.clear();
  s.sets.clear();
  s.trace.clear();
  s.last_error = 0;
  s.cur_device = s.cur_input = s.cur_mode = -1;
  s.open = s.live = false;
}

// Adds a device; its index (from 0).
SIM_EXPORT int sim_acq_add_device(const char *name, int32_t id) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  s.devices.push_back(Device{name, id, {}, {}});
  return static_cast<int>(s.devices.size()) - 1;
}

// Adds an input to device `dev`; its index, -1 for no such device.
SIM_EXPORT int sim_acq_add_input(int dev, const char *name, int32_t id) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  if (dev < 0 || dev >= static_cast<int>(s.devices.size())) return -1;
  s.devices[dev].inputs.push_back(Input{name, id, {}, {}, -1});
  return static_cast<int>(s.devices[dev].inputs.size()) - 1;
}

// Adds a mode answering "DATA RATE", "MAX USER WIDTH", "MAX USER HEIGHT" and,
// when bits > 0, "DATA RESOLUTION"; its index, -1 for no such input.
SIM_EXPORT int sim_acq_add_mode(int dev, int in, const char *name, int32_t id, double rate,
                                double width, double height, double bits) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  if (dev < 0 || dev >= static_cast<int>(s.devices.size())) return -1;
  auto &ins = s.devices[dev].inputs;
  if (in < 0 || in >= static_cast<int>(ins.size())) return -1;
  Mode m{name, id, {}};
  m.settings["DATA RATE"] = rate;
  m.settings["MAX USER WIDTH"] = width;
  m.settings["MAX USER HEIGHT"] = height;
  if (bits > 0) m.settings["DATA RESOLUTION"] = bits;
  ins[in].modes.push_back(m);
  return static_cast<int>(ins[in].modes.size()) - 1;
}

// A setting answered by a query: scope 0 = device `dev`, 1 = its input `in`,
// 2 = that input's mode `mode`. NaN removes it. 0 for no such place.
SIM_EXPORT int sim_acq_set_setting(int scope, int dev, int in, int mode_index, const char *name,
                                   double value) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  if (dev < 0 || dev >= static_cast<int>(s.devices.size())) return 0;
  Device &d = s.devices[dev];
  Settings *target = &d.settings;
  if (scope >= 1) {
    if (in < 0 || in >= static_cast<int>(d.inputs.size())) return 0;
    target = &d.inputs[in].settings;
    if (scope >= 2) {
      auto &ms = d.inputs[in].modes;
      if (mode_index < 0 || mode_index >= static_cast<int>(ms.size())) return 0;
      target = &ms[mode_index].settings;
    }
  }
  if (std::isnan(value))
    target->erase(name);
  else
    (*target)[name] = value;
  return 1;
}

// GetNumAcqDevices answers `n` instead of the number of devices (-1: stop).
SIM_EXPORT void sim_acq_report_devices(int32_t n) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  s.reported_devices = n;
}

// GetNumInputModes of that input answers `n` (-1: the number of modes).
SIM_EXPORT int sim_acq_report_modes(int dev, int in, int32_t n) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  if (dev < 0 || dev >= static_cast<int>(s.devices.size())) return 0;
  auto &ins = s.devices[dev].inputs;
  if (in < 0 || in >= static_cast<int>(ins.size())) return 0;
  ins[in].reported_modes = n;
  return 1;
}

// Makes a function fail from now on, with GetLastAcqError answering `error`.
// "AcqDeviceSet:<name>" fails the set of one setting only. error < 0 stops it.
SIM_EXPORT void sim_acq_fail(const char *function, int32_t error) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  if (error < 0)
    s.failures.erase(function);
  else
    s.failures[function] = error;
}

// Copies the trace (one line per call) into `out`, NUL-terminated, and
// returns its full length; clears it when `clear` is non-zero.
SIM_EXPORT size_t sim_acq_trace(char *out, size_t size, int clear) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  size_t n = s.trace.size();
  if (out && size > 0) {
    size_t k = n < size - 1 ? n : size - 1;
    std::memcpy(out, s.trace.data(), k);
    out[k] = '\0';
  }
  if (clear) s.trace.clear();
  return n;
}

// The last value set for a setting, as text ("%g", the path, or "block");
// 0 when it was never set.
SIM_EXPORT int sim_acq_last_set(const char *name, char *out, size_t size) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  auto it = s.sets.find(name);
  if (it == s.sets.end()) return 0;
  std::snprintf(out, size, "%s", it->second.c_str());
  return 1;
}

// The bytes of the last read (72), start (32) or graphics (80) request:
// which = 0, 1, 2. Returns the number of bytes copied.
SIM_EXPORT size_t sim_acq_last_request(int which, void *out, size_t size) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  const uint8_t *src = which == 0 ? s.last_read : which == 1 ? s.last_start : s.last_graphics;
  size_t n = which == 0 ? sizeof s.last_read : which == 1 ? sizeof s.last_start
                                                          : sizeof s.last_graphics;
  if (size < n) n = size;
  std::memcpy(out, src, n);
  return n;
}

// 1 while the device is open / live acquisition runs.
SIM_EXPORT int sim_acq_is_open(void) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  return s.open ? 1 : 0;
}
SIM_EXPORT int sim_acq_is_live(void) {
  Sim &s = sim();
  std::lock_guard g(s.lock);
  return s.live ? 1 : 0;
}
