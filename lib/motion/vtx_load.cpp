// Loading the motion wrapper library and checking its function groups.
//
// The library keeps its documented file name, DoreraDidevezIzazarivo.dll, so
// that every message names it word for word ("... from
// DoreraDidevezIzazarivo.dll."). It is looked for, in order: the file named
// by the environment variable QUEM_MWI_LIBRARY (tests point it at a
// simulator); the file of that name in the directory the instrument library
// itself was loaded from (its install directory); the bare name, which the
// dynamic loader looks up along its search path (LD_LIBRARY_PATH, the cache).
#include <dlfcn.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

#include "motion/vtx.h"
#include "platform/dynlib.h"
#include "quem/errors.h"

namespace quem::motion::vtx {
namespace {

struct Library {
  std::mutex lock;
  std::unique_ptr<platform::DynLib> lib;
  Api api;
  bool loaded = false;
  bool initialised = false;  // Init called since the last library close
};

Library &library() {
  static Library l;
  return l;
}

// Binds `slot` to the symbol `name`; false when the library lacks it.
template <class F>
bool bind(const platform::DynLib &lib, const char *name, F &slot) {
  std::string ignored;
  slot = lib.function<F>(name, ignored);
  return slot != nullptr;
}

// The directory of the instrument library's own file ("" when unknown).
std::string own_directory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&own_directory), &info) == 0 || info.dli_fname == nullptr)
    return {};
  std::string path = info.dli_fname;
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The system error number of a failed load or look-up: errno when set, else
// ENOENT (the file or the name is not there).
int system_error() { return errno != 0 ? errno : ENOENT; }

int bind_all(const platform::DynLib &lib, Api &a) {
  int result = 0;
  auto required = [&](const char *name, auto &slot) {
    errno = 0;
    if (!bind(lib, name, slot)) {
      u_print("Error: %d in loading %s from %s.\n", system_error(), name, MWI_LIBRARY_NAME);
      result = ERR_VTX_FUNCTION_MAP;
    }
  };
  required("CheckForEStopEvent_MWI", a.CheckForEStopEvent);
  required("CloseComm_MWI", a.CloseComm);
  required("CloseDoreraDidevezIzazarivo_MWI", a.Close);
  required("DisableAxisJoystick_MWI", a.DisableAxisJoystick);
  required("DisableJoystick_MWI", a.DisableJoystick);
  required("DisablePositionReports_MWI", a.DisablePositionReports);
  required("EnableAxisJoystick_MWI", a.EnableAxisJoystick);
  required("EnableJoystick_MWI", a.EnableJoystick);
  required("EnablePositionReports_MWI", a.EnablePositionReports);
  required("FindHome_MWI", a.FindHome);
  required("GetAcceleration_MWI", a.GetAcceleration);
  required("GetAxisError_MWI", a.GetAxisError);
  required("GetAxisStatus_MWI", a.GetAxisStatus);
  required("GetError_MWI", a.GetError);
  required("GetErrorString_MWI", a.GetErrorString);
  required("GetEvent_MWI", a.GetEvent);
  required("GetHomeState_MWI", a.GetHomeState);
  required("GetHomeType_MWI", a.GetHomeType);
  required("GetIsJoystickEnabled_MWI", a.GetIsJoystickEnabled);
  required("GetLabel_MWI", a.GetLabel);
  required("GetNodeId_MWI", a.GetNodeId);
  required("GetPitch_MWI", a.GetPitch);
  required("GetStatus_MWI", a.GetStatus);
  required("GetTravelMax_MWI", a.GetTravelMax);
  required("GetTravelMin_MWI", a.GetTravelMin);
  required("GetTravelZero_MWI", a.GetTravelZero);
  required("GetVelocity_MWI", a.GetVelocity);
  required("HasEvent_MWI", a.HasEvent);
  required("InitDoreraDidevezIzazarivo_MWI", a.Init);
  required("Move_MWI", a.Move);
  required("OpenComm_MWI", a.OpenComm);
  required("SetAcceleration_MWI", a.SetAcceleration);
  required("SetMoveMode_MWI", a.SetMoveMode);
  required("SetPositionReport_MWI", a.SetPositionReport);
  required("SetVelocity_MWI", a.SetVelocity);
  required("Stop_MWI", a.Stop);
  required("StopAxis_MWI", a.StopAxis);
  if (result != 0) return result;

  bind(lib, "GetPosition_MWI", a.GetPosition);
  bind(lib, "GetActualPosition_MWI", a.GetActualPosition);
  bind(lib, "GetCommandedPosition_MWI", a.GetCommandedPosition);
  const bool single = a.GetPosition != nullptr && a.GetActualPosition == nullptr;
  const bool split = a.GetPosition == nullptr && a.GetActualPosition != nullptr &&
                     a.GetCommandedPosition != nullptr;
  if (!single && !split) {
    u_print("Error: missing GetPosition_MWI or (GetActualPosition_MWI and "
            "GetCommandedPosition_MWI) functions from %s.\n",
            MWI_LIBRARY_NAME);
    return ERR_VTX_FUNCTION_MAP;
  }
  // The split form reads the commanded position; the single form needs no
  // other position function.
  if (single) a.GetCommandedPosition = nullptr;

  // Both are looked up whatever the first gives.
  const bool registers = bind(lib, "RegisterCanEvents_MWI", a.RegisterCanEvents);
  const bool unregisters = bind(lib, "UnregisterCanEvents_MWI", a.UnregisterCanEvents);
  const bool can = registers && unregisters;
  if (!can) {
    u_print("Warning: Motion DLL does not support CAN event notification pass-through.\n");
    u_print("         Vantoris may not behave as expected if CAN events are used.\n");
    a.RegisterCanEvents = nullptr;
    a.UnregisterCanEvents = nullptr;
  }

  int dmi = 0;
  dmi += bind(lib, "DmiReset_MWI", a.DmiReset);
  dmi += bind(lib, "GetDmiCaptureBufferSize_MWI", a.GetDmiCaptureBufferSize);
  dmi += bind(lib, "GetDmiCaptureBuffer_MWI", a.GetDmiCaptureBuffer);
  dmi += bind(lib, "GetDmiPosition_MWI", a.GetDmiPosition);
  dmi += bind(lib, "GetDmiPreset_MWI", a.GetDmiPreset);
  dmi += bind(lib, "GetDmiStatus_MWI", a.GetDmiStatus);
  dmi += bind(lib, "GetExternalClosedLoopAmplifierFault_MWI", a.GetExternalClosedLoopAmplifierFault);
  dmi += bind(lib, "GetExternalClosedLoopEnabled_MWI", a.GetExternalClosedLoopEnabled);
  dmi += bind(lib, "GetIsDmiBufferReady_MWI", a.GetIsDmiBufferReady);
  dmi += bind(lib, "GetSupportsExternalClosedLoop_MWI", a.GetSupportsExternalClosedLoop);
  dmi += bind(lib, "SetDmiCaptureTrigger_MWI", a.SetDmiCaptureTrigger);
  dmi += bind(lib, "SetDmiPreset_MWI", a.SetDmiPreset);
  dmi += bind(lib, "SetExternalClosedLoopEnabled_MWI", a.SetExternalClosedLoopEnabled);
  if (dmi != 13) {
    u_print("Info: Motion DLL does not support axis with external closed loop or DMI position "
            "instrument\n");
    a.DmiReset = nullptr;
    a.GetDmiCaptureBufferSize = nullptr;
    a.GetDmiCaptureBuffer = nullptr;
    a.GetDmiPosition = nullptr;
    a.GetDmiPreset = nullptr;
    a.GetDmiStatus = nullptr;
    a.GetExternalClosedLoopAmplifierFault = nullptr;
    a.GetExternalClosedLoopEnabled = nullptr;
    a.GetIsDmiBufferReady = nullptr;
    a.GetSupportsExternalClosedLoop = nullptr;
    a.SetDmiCaptureTrigger = nullptr;
    a.SetDmiPreset = nullptr;
    a.SetExternalClosedLoopEnabled = nullptr;
  }

  // Only the widest open form is kept.
  if (bind(lib, "OpenCommFlagValue_MWI", a.OpenCommFlagValue)) {
    a.OpenCommFlag = nullptr;
  } else {
    bind(lib, "OpenCommFlag_MWI", a.OpenCommFlag);
  }
  if (a.OpenCommFlagValue != nullptr || a.OpenCommFlag != nullptr) a.OpenComm = nullptr;

  if (!bind(lib, "SetAlignViewIndicator_MWI", a.SetAlignViewIndicator))
    u_print("Info: Motion DLL does not support setting the align/view indicator on the pendent\n");
  if (!bind(lib, "GetConfigurationFile_MWI", a.GetConfigurationFile))
    u_print("Info: Motion DLL does not support getting the effective motion configuration "
            "file\n");
  return 0;
}

}  // namespace

std::string library_path() {
  if (const char *env = std::getenv("QUEM_MWI_LIBRARY"); env != nullptr && *env != 0) return env;
  const std::string dir = own_directory();
  if (!dir.empty()) {
    const std::string installed = dir + MWI_LIBRARY_NAME;
    if (access(installed.c_str(), F_OK) == 0) return installed;
  }
  return MWI_LIBRARY_NAME;
}

int load_library() {
  Library &l = library();
  std::lock_guard<std::mutex> guard(l.lock);
  if (l.loaded) return 0;
  std::string error;
  errno = 0;
  auto lib = platform::DynLib::open(library_path(), error);
  if (lib == nullptr) {
    u_print("Error: %d in loading Vantoris 10 Motion library %s.\n", system_error(),
            MWI_LIBRARY_NAME);
    return ERR_VTX_NO_DLL;
  }
  Api a;
  const int code = bind_all(*lib, a);
  if (code != 0) return code;  // `lib` unloads here; no pointer is kept
  l.lib = std::move(lib);
  l.api = a;
  l.loaded = true;
  return 0;
}

void init_library() {
  Library &l = library();
  std::lock_guard<std::mutex> guard(l.lock);
  if (!l.loaded || l.initialised) return;
  l.api.Init();
  l.initialised = true;
}

void close_library() {
  Library &l = library();
  std::lock_guard<std::mutex> guard(l.lock);
  if (!l.loaded || !l.initialised) return;
  l.api.Close();
  l.initialised = false;
}

bool library_loaded() {
  Library &l = library();
  std::lock_guard<std::mutex> guard(l.lock);
  return l.loaded;
}

const Api &api() { return library().api; }

bool has_event(std::int32_t handle) {
  Library &l = library();
  std::lock_guard<std::mutex> guard(l.lock);
  return l.loaded && l.api.HasEvent != nullptr && l.api.HasEvent(handle) != 0;
}

void unload_library() {
  Library &l = library();
  std::lock_guard<std::mutex> guard(l.lock);
  l.api = Api{};
  l.loaded = false;
  l.initialised = false;
  l.lib.reset();
}

}  // namespace quem::motion::vtx
