// The acquisition device manager: loading the device library and the
// live-display module, the process lock, start-up and close, and the
// translation of the device library's errors.
#include "acq/manager.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <type_traits>

#include "acq/frame_source.h"
#include "acq/ini.h"
#include "acq/mode_rates.h"
#include "core/boundary.h"
#include "quem/calfile.h"
#include "quem/dirs.h"
#include "quem/errors.h"
#include "quem/lightlevel.h"
#include "quem/sysutil.h"

namespace quem::acq {

namespace {

// Loads and binds the acquisition device library and the optional live-display module. Holds a
// process-wide named lock while acquisition is in use, runs start-up and close, and maps the
// library's error numbers to the program's codes. acq_mgrinit is the entry point: it reads
// calibration, takes the lock, calls acq_mgropen to load and initialise the library, then start_up
// to enumerate devices, pick modes and install the frame-source and mode-rate hooks. Any failure
// from the library load onward ends in acq_mgrclose, which withdraws the hooks, unloads the
// library and, given a record, releases the lock. All shared state lives in the single Module
// returned by module().
std::atomic<InstrumentOn> g_instrument_on{nullptr};

// vt_ld_init binds these by position into Module::live_fn, and vt_ld_function finds them by name,
// so their order here fixes each one's slot.
constexpr const char *kLiveNames[5] = {"SetLDNFringes", "SetLDPhaseRes", "SetLDQuemScale",
                                       "SetLDMinArea", "RunLDCommand"};

// The folder of the instrument library itself (for the device library beside
// it); empty when unknown.
std::filesystem::path own_folder() {
  // dladdr, given the address of this very function, reports the shared object that contains it; a
  // failure or a missing name leaves the folder unknown.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&own_folder), &info) == 0 || info.dli_fname == nullptr)
    return {};
  std::error_code ec;
  auto path = std::filesystem::weakly_canonical(info.dli_fname, ec);
  if (ec) return {};
  return path.parent_path();
}

// Search order: the override variable, when set and non-empty, is the only path tried, with no
// fallback if it fails. Otherwise a file of the library's name beside this library is tried, if it
// is a regular file. Last comes the bare name, left to the dynamic loader's own search.
std::unique_ptr<platform::DynLib> open_device_library() {
  std::string error;
  if (const char *env = std::getenv(kDeviceLibraryEnv); env != nullptr && *env != '\0')
    return platform::DynLib::open(env, error);
  if (auto folder = own_folder(); !folder.empty()) {
    std::error_code ec;
    auto candidate = folder / kDeviceLibraryName;
    if (std::filesystem::is_regular_file(candidate, ec))
      if (auto lib = platform::DynLib::open(candidate.string(), error)) return lib;
  }
  return platform::DynLib::open(kDeviceLibraryName, error);
}

// A missing symbol leaves its slot null and the result false, but the remaining names are still
// resolved, so one call covers the whole table.
bool bind(const platform::DynLib &lib, DeviceApi &api) {
  std::string error;
  bool ok = true;
  auto need = [&](auto &slot, const char *name) {
    slot = lib.function<std::remove_reference_t<decltype(slot)>>(name, error);
    if (slot == nullptr) ok = false;
  };
  need(api.InitDeviceMgr, "InitDeviceMgr");
  need(api.FreeDeviceResources, "FreeDeviceResources");
  need(api.GetNumAcqDevices, "GetNumAcqDevices");
  need(api.GetFirstAcqDeviceName, "GetFirstAcqDeviceName");
  need(api.GetNextAcqDeviceName, "GetNextAcqDeviceName");
  need(api.GetAcqDeviceId, "GetAcqDeviceId");
  need(api.SetCurrentAcqDevice, "SetCurrentAcqDevice");
  need(api.OpenDevice, "OpenDevice");
  need(api.CloseDevice, "CloseDevice");
  need(api.ReadDevice, "ReadDevice");
  need(api.AcquireStart, "AcquireStart");
  need(api.AcquireStop, "AcquireStop");
  need(api.AcqDeviceQuery, "AcqDeviceQuery");
  need(api.AcqDeviceSet, "AcqDeviceSet");
  need(api.GetLastAcqError, "GetLastAcqError");
  need(api.GetNumInputDevices, "GetNumInputDevices");
  need(api.GetFirstInputDeviceName, "GetFirstInputDeviceName");
  need(api.GetNextInputDeviceName, "GetNextInputDeviceName");
  need(api.GetInputDeviceId, "GetInputDeviceId");
  need(api.SetCurrentInputDevice, "SetCurrentInputDevice");
  need(api.GetCurrentInputDevice, "GetCurrentInputDevice");
  need(api.AcqInputDeviceQuery, "AcqInputDeviceQuery");
  need(api.AcqInputDeviceSet, "AcqInputDeviceSet");
  need(api.GetNumInputModes, "GetNumInputModes");
  need(api.GetFirstInputModeName, "GetFirstInputModeName");
  need(api.GetNextInputModeName, "GetNextInputModeName");
  need(api.GetInputModeId, "GetInputModeId");
  need(api.SetCurrentInputMode, "SetCurrentInputMode");
  need(api.GetCurrentInputMode, "GetCurrentInputMode");
  need(api.AcqInputModeQuery, "AcqInputModeQuery");
  need(api.AcqInputModeSet, "AcqInputModeSet");
  return ok;
}

// The configuration directory when it exists, else empty.
std::string existing_config_dir() {
  const char *dir = u_config_dir();
  if (dir == nullptr || *dir == '\0') return {};
  std::error_code ec;
  return std::filesystem::is_directory(dir, ec) ? std::string(dir) : std::string();
}

// Where "VtAcq.ini" is looked for: $SystemRoot, else the configuration folder.
std::string profile_path() {
  // A non-empty $SystemRoot wins even if the file is absent there; with neither, the result is
  // empty and vt_ld_init uses its default module name.
  if (const char *root = std::getenv("SystemRoot"); root != nullptr && *root != '\0')
    return std::string(root) + "/VtAcq.ini";
  std::string dir = existing_config_dir();
  return dir.empty() ? std::string() : dir + "/VtAcq.ini";
}

struct ErrorText {
  const char *text;
  int code;
};

// GetLastAcqError numbers 1..26.
constexpr ErrorText kErrors[] = {
    {"Device Open\n", ERR_ACQ_DEVICE_OPEN},
    {"Control File\n", ERR_ACQ_CMD},
    {"Host Resource\n", ERR_ACQ_CMD},
    {"Input Device Open\n", ERR_ACQ_DEVICE_OPEN},
    {"Device Busy\n", ERR_ACQ_DEVICE_BUSY},
    {"Device Closed\n", ERR_ACQ_DEVICE_CLOSE},
    {"Device Not Ready\n", ERR_ACQ_CMD},
    {"Device Buffer\n", ERR_ACQ_CMD},
    {"Out Of Memory\n", ERR_ACQ_CMD},
    {"Invalid Device Mode Specified\n", ERR_ACQ_INVALID_MODE},
    {"Invalid Device Specified\n", ERR_ACQ_CMD},
    {"Invalid Parameter\n", ERR_ACQ_CMD},
    {"Missing Parameter\n", ERR_ACQ_CMD},
    {"System\n", ERR_ACQ_CMD},
    {"System Resource\n", ERR_ACQ_CMD},
    {"Timed Out Waiting for Frames\n", ERR_ACQ_TIMEOUT},
    {"Frame Buffer Overflow\n", ERR_LOST_FRAME},
    {"Data Corrupt\n", ERR_FRAME_DATA_CORRUPT},
    {"Unknown\n", ERR_ACQ_CMD},
    {"Device\n", ERR_ACQ_CMD},
    {"Missed Frame\n", ERR_LOST_FRAME},
    {"Device Initialize\n", ERR_ACQ_CMD},
    {"Configuration File Invalid\n", ERR_ACQ_CFGFILE_INVALID},
    {"Cannot Find File\n", ERR_CANT_OPEN_FILE},
    {"Field Drop\n", ERR_LOST_FRAME},
    {"Attempt to use unsupported functionality\n", ERR_ACQ_CMD},
};

// The camera table of start-up: live and measurement mode index and mode
// flag by camera type.
void camera_modes(const sysInfo &rec, acq_state &st) {
  // Types not listed leave all three at 0. Example: type 12 on sysType 24 keeps live and meas at
  // 0, while type 25 sets only the flag.
  int live = 0, meas = 0, flag = 0;
  switch (rec.cameraType) {
    case 1: case 6: case 8: case 9: case 13: case 19: case 20: case 23: case 29:
      live = 1, meas = 1, flag = 1;
      break;
    case 2: case 3:
      live = 1;
      break;
    case 11:
      live = 1, meas = 1;
      break;
    case 12:
      if (rec.sysType != 24 && rec.sysType != 25) live = 1, meas = 1;
      break;
    case 25: case 28: case 30: case 31:
      flag = 1;
      break;
    default:
      break;
  }
  st.liveModeIndex = static_cast<int8_t>(live);
  st.measModeIndex = static_cast<int8_t>(meas);
  st.modeFlag = static_cast<uint8_t>(flag);
}

// The steps of start-up after the lock is taken and the library opened.
int start_up(sysInfo &rec, acq_state &st) {
  static const char *kName = "acq_mgrinit";
  const DeviceApi &a = *api();
  // Per-session fields are reset first, so a repeated start-up does not inherit an earlier
  // selection, subsampling or resolution cache.
  st.curDeviceId = st.openInputId = st.openModeId = 0;
  st.liveRunning = 0;
  st.frameSkip = 0;
  st.measSubsample = 1;
  st.liveSubsample = 1;
  st.shutterCode = 0;
  st.displayOffset = {0, 0};
  st.aoiOrigin = {0, 0};
  st.liveSize = {0, 0};
  st.camResCache = -1;

  // The enumeration steps stop at the first non-zero code. The caller then closes everything,
  // which also removes the mode-rate hook installed below.
  if (int code = acq_getdevices(&rec); code != 0) return code;
  if (int code = acq_getinputdev(&rec); code != 0) return code;
  if (int code = acq_getinputmodes(&rec); code != 0) return code;
  // The mode rates are known: the device set-ups below already keep the
  // zoom diffuser disk on the selected mode's rate.
  install_mode_rates();

  int camera = rec.cameraType;
  // Types outside 0..32 are shown by type 0's name; rec.cameraType itself is left as it is.
  if (camera > 32 || camera < 0) camera = 0;
  const char *camera_name = sb_cameraTypeName(camera);
  u_print("Num acquisition devices    = %d\n", st.numDevices);
  u_print("Num cameras                = %d\n", st.numCameras);
  u_print("Num primary camera modes   = %d\n", st.numPrimaryModes);
  u_print("Num secondary camera modes = %d\n", st.numSecondaryModes);
  u_print("Primary camera type        = %s\n", camera_name ? camera_name : "Unknown");

  // With one primary mode or none, live and measurement share index 0 and the flag stays clear,
  // whatever the camera type.
  if (st.numPrimaryModes > 1) {
    camera_modes(rec, st);
  } else {
    st.liveModeIndex = st.measModeIndex = 0;
    st.modeFlag = 0;
  }

  if (a.SetCurrentAcqDevice(st.curDeviceId) == 0) {
    u_print_timed("%s: Cannot select the current acquisition device\n", kName);
    return ERR_ACQ_INVALID_DEVICE;
  }
  if (std::string dir = existing_config_dir(); !dir.empty())
    a.AcqDeviceSet("CFG FILE PATH", dir.c_str());
  if (a.SetCurrentInputDevice(st.primaryInputId) == 0) {
    u_print_timed("%s: Cannot set selected input device\n", kName);
    return ERR_ACQ_INVALID_DEVICE;
  }
  st.acqSettingsAck = 0;
  rec.sysInfoAvail = 1;
  st.primarySelected = 1;

  // The measurement-mode set-up comes before the geometry is taken, and the live-mode set-up comes
  // after it, as the last set-up of start-up.
  if (int code = pl_device_setup(&rec, st.primaryInputId, st.primaryModeId[st.measModeIndex], 1);
      code != 0)
    return code;
  pl_update_sysinfo(&rec, 0);
  // The board link keeps the measurement geometry for the camera split and
  // the bad-pixel table, whatever the instrument.
  if (int code = pl_camera_geometry(&rec); code != 0) return code;
  if (int code = pl_device_setup(&rec, st.primaryInputId, st.primaryModeId[st.liveModeIndex], 1);
      code != 0)
    return code;

  double value = 0;
  st.displayType = query(a.AcqDeviceQuery, "DISPLAY TYPE", value) ? static_cast<int32_t>(value) : 0;
  st.maxDisplaySize = {0, 0};
  double w = 0, h = 0;
  // The maximum display size is read only when bit 2 of the display type is set and both width and
  // height are answered; otherwise it stays 0 by 0.
  if ((st.displayType & 2) != 0 && query(a.AcqDeviceQuery, "MAX DISPLAY WIDTH", w) &&
      query(a.AcqDeviceQuery, "MAX DISPLAY HEIGHT", h))
    st.maxDisplaySize = {static_cast<int16_t>(w), static_cast<int16_t>(h)};
  pl_update_sysinfo(&rec, 1);
  module().onboard_proc =
      query(a.AcqDeviceQuery, "ONBOARD PROC", value) ? static_cast<int>(value) : 0;
  // Set only after every step has succeeded, just before the frame source is installed.
  st.acqInitialised = 1;
  install_frame_source();
  return 0;
}

}  // namespace

Module &module() {
  // A function-local static, built on first use and shared by every caller for the life of the
  // process.
  static Module m;
  return m;
}

const DeviceApi *api() {
  Module &m = module();
  return m.device_lib ? &m.api : nullptr;
}

int library_error() {
  int code = acq_error();
  // Example: when the library reports no pending error, a failed call still yields
  // ERR_INVALID_PARAM rather than 0.
  return code != 0 ? code : ERR_INVALID_PARAM;
}

bool query(AcqDeviceQuery_fn fn, const char *name, double &value) {
  double v = 0;
  // value is written only on success, so a caller's default survives an unanswered query or a null
  // function.
  if (fn == nullptr || fn(name, &v) == 0) return false;
  value = v;
  return true;
}

double mode_scale(const char *name) {
  const DeviceApi *a = api();
  double v = 1;
  if (a == nullptr || !query(a->AcqInputModeQuery, name, v)) return 1;
  return v;
}

void set_instrument_on_hook(InstrumentOn hook) { g_instrument_on = hook; }
bool instrument_on(sysInfo *rec) {
  if (rec == nullptr) return false;
  // With no hook installed, any non-null record counts as on; a null record is always off.
  InstrumentOn hook = g_instrument_on.load();
  return hook == nullptr || hook(rec);
}

}  // namespace quem::acq

using namespace quem::acq;

struct acq_state *acq_state_of(sysInfo *rec) try {
  if (rec == nullptr) return nullptr;
  // Created on first request and kept in the record; a failed nothrow allocation gives null.
  if (rec->acqState == nullptr) rec->acqState = new (std::nothrow) acq_state{};
  return rec->acqState;
} QUEM_CATCH(nullptr)

int acq_mgropen(const char *iniName) try {
  static const char *kName = "acq_mgropen";
  Module &m = module();
  u_print("Loading library VtAcq.dll\n");
  // The library is loaded and bound once per process; later calls go straight to initialisation.
  if (!m.device_lib) {
    m.device_lib = open_device_library();
    if (!m.device_lib) {
      u_print("%s: VtAcq.dll missing\n", kName);
      return ERR_ACQ_MISSING_DLL;
    }
    if (!bind(*m.device_lib, m.api)) {
      u_print("%s: VtAcq.dll invalid or corrupted\n", kName);
      // Closing without a record unloads the half-bound library and clears the table, but leaves
      // the process lock alone.
      acq_mgrclose(nullptr);
      return ERR_ACQ_INVALID_DLL;
    }
  }
  // Only when PULSARRES is unset are all three set to the configuration directory, overwriting any
  // existing PULSARVCF or PULSARDCF.
  if (std::getenv("PULSARRES") == nullptr) {
    if (std::string dir = existing_config_dir(); !dir.empty()) {
      // setenv copies the value: no fixed buffer, no length limit.
      for (const char *var : {"PULSARRES", "PULSARVCF", "PULSARDCF"})
        if (setenv(var, dir.c_str(), 1) != 0) u_print("%s: cannot set %s\n", kName, var);
    }
  }
  u_print("Initializing VtAcq.dll\n");
  // The INI file under $SystemRoot is only echoed to the log; InitDeviceMgr receives the name as
  // given.
  if (iniName != nullptr) {
    u_print("INI file = %s\n", iniName);
    if (const char *root = std::getenv("SystemRoot"); root != nullptr) {
      std::string path = std::string(root) + "/" + iniName;
      if (u_file_exists(path.c_str())) {
        u_print("Contents of INI file %s:\n", path.c_str());
        u_echo_file(path.c_str(), "  ");
      } else {
        u_print("Cannot access INI file %s\n", path.c_str());
      }
    } else {
      u_print("Cannot access SystemRoot environment variable\n");
    }
  }
  if (m.api.InitDeviceMgr(iniName) == 0) {
    u_print_timed("%s: VtAcq.dll initialization failed - verify that VtAcq.ini is correct\n",
                  kName);
    acq_mgrclose(nullptr);
    return ERR_ACQ_INIT_DEV;
  }
  // The live-display module is optional: on failure its partial table is cleared and opening
  // continues.
  if (vt_ld_init() != 0) {
    vt_ld_done();
    u_print("Vantoris control of live display settings is not enabled.\n");
  }
  m.rate_code_cache = -1;
  // Created once and kept until a close; because it starts signalled, the first waiter passes at
  // once.
  if (!m.copy_lock) {
    m.copy_lock.reset(new (std::nothrow)
                          quem::platform::Event(quem::platform::Event::Reset::automatic, true));
    if (!m.copy_lock) {
      u_print_timed("%s: Cannot create pl_copy_fb_mutex\n", kName);
      return ERR_UNKNOWN;
    }
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

void acq_mgrclose(sysInfo *rec) try {
  Module &m = module();
  remove_frame_source();
  remove_mode_rates();
  m.selected_input = m.selected_mode = 0;
  if (m.device_lib) {
    // The device library's resources are freed before the unload, and the table is then cleared so
    // api() gives null.
    if (m.api.FreeDeviceResources) m.api.FreeDeviceResources();
    m.device_lib.reset();
    m.api = DeviceApi{};
  }
  // The lock is released only when a record is given, so acq_mgropen's failure paths, which pass
  // null, leave it for acq_mgrinit's own close.
  if (rec != nullptr) {
    if (m.process_lock) {
      if (m.process_lock->held()) m.process_lock->unlock();
      m.process_lock.reset();
    }
    if (acq_state *st = acq_state_of(rec)) st->acqInitialised = 0;
  }
  m.copy_lock.reset();
} QUEM_CATCH_VOID

int vt_ld_init(void) try {
  Module &m = module();
  std::string path = profile_path();
  // The module name comes from the MODULE key of section ACQDEVICE1 in the profile, with
  // pulsaracq.dll as the default.
  std::string name = path.empty() ? std::string("pulsaracq.dll")
                                  : ini_file_value(path, "ACQDEVICE1", "MODULE", "pulsaracq.dll", 255);
  std::string error;
  m.live_lib = quem::platform::DynLib::open(name, error);
  if (!m.live_lib) {
    u_print("%s: unable to access frame grabber DLL", "vt_ld_init");
    return ERR_ACQ_INVALID_DLL;
  }
  int result = 0;
  // All five names are looked up even after one fails. Any gap makes the result
  // ERR_ACQ_INVALID_DLL, with the module still loaded.
  for (int i = 0; i < 5; ++i) {
    m.live_fn[i] = m.live_lib->symbol(kLiveNames[i], error);
    if (m.live_fn[i] == nullptr) result = ERR_ACQ_INVALID_DLL;
  }
  return result;
} QUEM_CATCH(ERR_NO_MEM)

void vt_ld_done(void) try {
  Module &m = module();
  m.live_lib.reset();
  for (auto &fn : m.live_fn) fn = nullptr;
} QUEM_CATCH_VOID

void *vt_ld_function(const char *name) try {
  if (name == nullptr) return nullptr;
  Module &m = module();
  for (int i = 0; i < 5; ++i)
    if (std::string(name) == kLiveNames[i]) return m.live_fn[i];
  return nullptr;
} QUEM_CATCH(nullptr)

int acq_error(void) try {
  const DeviceApi *a = api();
  if (a == nullptr) return 0;
  int number = a->GetLastAcqError();
  if (number == 0) return 0;
  u_print_timed("Acq Error: ");
  constexpr int count = static_cast<int>(sizeof kErrors / sizeof kErrors[0]);
  // The library numbers from 1, the table from 0. Example: 16 selects kErrors[15], prints "Timed
  // Out Waiting for Frames" and returns ERR_ACQ_TIMEOUT; 27 or a negative number returns
  // ERR_UNKNOWN.
  if (number >= 1 && number <= count) {
    u_print("%s", kErrors[number - 1].text);
    return kErrors[number - 1].code;
  }
  u_print("Unknown\n");
  return ERR_UNKNOWN;
} QUEM_CATCH(ERR_NO_MEM)

int acq_mgrinit(int calFileDigit, const char *calSource, int /*flag*/) try {
  static const char *kName = "acq_mgrinit";
  sysInfo &rec = sb_sysInfoTable[0];
  acq_state *st = acq_state_of(&rec);
  if (st == nullptr) return ERR_NO_MEM;
  rec.slot = 0;
  rec.calFileDigit = static_cast<uint8_t>(calFileDigit);
  rec.acqFlag = 0;
  st->acqInitialised = 0;
  // An open calibration descriptor is closed before sb_readCal reads calibration again.
  if (rec.calFd > 0) {
    ::close(rec.calFd);
    rec.calFd = 0;
  }
  if (int code = sb_readCal(0, calSource); code != 0) return code;

  Module &m = module();
  // The lock object is opened once per process and reused; a failure to open it aborts before the
  // library is touched.
  if (!m.process_lock) {
    std::string error;
    m.process_lock = quem::platform::NamedMutex::open(kProcessLockName, error);
    if (!m.process_lock) {
      u_print_timed("%s: Cannot create system resource\n", kName);
      return ERR_ACQ_INIT_DEV;
    }
  }
  // A repeated start-up keeps the lock this process already holds.
  if (!m.process_lock->held()) {
    using quem::platform::NamedMutex;
    NamedMutex::LockResult got = m.process_lock->lock(kProcessLockWaitMs * quem::platform::kNanosPerMilli);
    if (got == NamedMutex::LockResult::timeout) {
      u_print_timed("%s: Acquisition system in use by another process\n", kName);
      // On timeout or error the lock object is dropped, so the next start-up opens it afresh.
      m.process_lock.reset();
      return ERR_ACQ_INIT_DEV;
    }
    if (got == NamedMutex::LockResult::error) {
      u_print_timed("%s: Cannot take the acquisition lock (errno %d)\n", kName,
                    m.process_lock->error());
      m.process_lock.reset();
      return ERR_ACQ_INIT_DEV;
    }
  }
  int code = acq_mgropen("VtAcq.ini");
  // Every failure of acq_mgropen is reported as ERR_ACQ_INIT_DEV, whatever its own code.
  if (code != 0) code = ERR_ACQ_INIT_DEV;
  // Every failure after the lock (also in opening the library) gives the
  // lock and the library back.
  if (code == 0) code = start_up(rec, *st);
  if (code != 0) acq_mgrclose(&rec);
  return code;
} QUEM_CATCH(ERR_NO_MEM)

int acq_init(const char *calSource, int flag) try {
  // Calibration file digit 1; acq_mgrinit ignores the flag.
  return acq_mgrinit(1, calSource, flag);
} QUEM_CATCH(ERR_NO_MEM)

void acq_close(sysInfo *rec) try {
  // The gain thread is stopped first, then the live-display module is released, and then the
  // manager closes and gives back the process lock.
  can_agc_stop(rec);
  vt_ld_done();
  acq_mgrclose(rec);
} QUEM_CATCH_VOID
