// The motion back end over the wrapper library (kind 3): the loaded
// library's functions, the code conversion, the open and close, the CAN
// pass-through and the back-end table. Files: vtx_load.cpp (loading and the
// group checks), vtx_codes.cpp (code conversion), vtx_ops.cpp (the
// forwarders and the table), vtx_open.cpp (open on its own thread, close,
// CAN pass-through into the CAN event queues and the device event manager's
// hook).
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "motion/backend.h"
#include "quem/mwi.h"
#include "quem/sysinfo.h"

namespace quem::motion::vtx {

// One pointer per library function; null when the library lacks it (or
// the loader dropped it with its group).
struct Api {
  InitDoreraDidevezIzazarivo_MWI_fn Init = nullptr;
  CloseDoreraDidevezIzazarivo_MWI_fn Close = nullptr;
  OpenComm_MWI_fn OpenComm = nullptr;
  OpenCommFlag_MWI_fn OpenCommFlag = nullptr;
  OpenCommFlagValue_MWI_fn OpenCommFlagValue = nullptr;
  CloseComm_MWI_fn CloseComm = nullptr;
  CheckForEStopEvent_MWI_fn CheckForEStopEvent = nullptr;
  EnableJoystick_MWI_fn EnableJoystick = nullptr;
  DisableJoystick_MWI_fn DisableJoystick = nullptr;
  EnableAxisJoystick_MWI_fn EnableAxisJoystick = nullptr;
  DisableAxisJoystick_MWI_fn DisableAxisJoystick = nullptr;
  GetIsJoystickEnabled_MWI_fn GetIsJoystickEnabled = nullptr;
  EnablePositionReports_MWI_fn EnablePositionReports = nullptr;
  DisablePositionReports_MWI_fn DisablePositionReports = nullptr;
  SetPositionReport_MWI_fn SetPositionReport = nullptr;
  FindHome_MWI_fn FindHome = nullptr;
  GetHomeState_MWI_fn GetHomeState = nullptr;
  GetHomeType_MWI_fn GetHomeType = nullptr;
  GetAcceleration_MWI_fn GetAcceleration = nullptr;
  SetAcceleration_MWI_fn SetAcceleration = nullptr;
  GetVelocity_MWI_fn GetVelocity = nullptr;
  SetVelocity_MWI_fn SetVelocity = nullptr;
  GetAxisError_MWI_fn GetAxisError = nullptr;
  GetError_MWI_fn GetError = nullptr;
  GetAxisStatus_MWI_fn GetAxisStatus = nullptr;
  GetStatus_MWI_fn GetStatus = nullptr;
  GetErrorString_MWI_fn GetErrorString = nullptr;
  GetEvent_MWI_fn GetEvent = nullptr;
  HasEvent_MWI_fn HasEvent = nullptr;
  GetLabel_MWI_fn GetLabel = nullptr;
  GetNodeId_MWI_fn GetNodeId = nullptr;
  GetPitch_MWI_fn GetPitch = nullptr;
  GetTravelMax_MWI_fn GetTravelMax = nullptr;
  GetTravelMin_MWI_fn GetTravelMin = nullptr;
  GetTravelZero_MWI_fn GetTravelZero = nullptr;
  SetMoveMode_MWI_fn SetMoveMode = nullptr;
  Move_MWI_fn Move = nullptr;
  Stop_MWI_fn Stop = nullptr;
  StopAxis_MWI_fn StopAxis = nullptr;
  GetPosition_MWI_fn GetPosition = nullptr;
  GetActualPosition_MWI_fn GetActualPosition = nullptr;
  GetCommandedPosition_MWI_fn GetCommandedPosition = nullptr;
  RegisterCanEvents_MWI_fn RegisterCanEvents = nullptr;
  UnregisterCanEvents_MWI_fn UnregisterCanEvents = nullptr;
  DmiReset_MWI_fn DmiReset = nullptr;
  GetDmiCaptureBufferSize_MWI_fn GetDmiCaptureBufferSize = nullptr;
  GetDmiCaptureBuffer_MWI_fn GetDmiCaptureBuffer = nullptr;
  GetDmiPosition_MWI_fn GetDmiPosition = nullptr;
  GetDmiPreset_MWI_fn GetDmiPreset = nullptr;
  GetDmiStatus_MWI_fn GetDmiStatus = nullptr;
  GetExternalClosedLoopAmplifierFault_MWI_fn GetExternalClosedLoopAmplifierFault = nullptr;
  GetExternalClosedLoopEnabled_MWI_fn GetExternalClosedLoopEnabled = nullptr;
  GetIsDmiBufferReady_MWI_fn GetIsDmiBufferReady = nullptr;
  GetSupportsExternalClosedLoop_MWI_fn GetSupportsExternalClosedLoop = nullptr;
  SetDmiCaptureTrigger_MWI_fn SetDmiCaptureTrigger = nullptr;
  SetDmiPreset_MWI_fn SetDmiPreset = nullptr;
  SetExternalClosedLoopEnabled_MWI_fn SetExternalClosedLoopEnabled = nullptr;
  SetAlignViewIndicator_MWI_fn SetAlignViewIndicator = nullptr;
  GetConfigurationFile_MWI_fn GetConfigurationFile = nullptr;
};

// ---- vtx_load.cpp ----

// The path the library is loaded from: $QUEM_MWI_LIBRARY when set, else
// MWI_LIBRARY_NAME in the directory of the instrument library itself (the
// install directory) when a file is there, else the bare name for the
// dynamic loader's search path. Messages always name MWI_LIBRARY_NAME.
std::string library_path();
// Loads the library and binds its functions (first call only; again after a
// failed load or an unload). 0, ERR_VTX_NO_DLL or ERR_VTX_FUNCTION_MAP, with
// the messages of each missing function or group.
int load_library();
// InitDoreraDidevezIzazarivo_MWI once after the load and again after each
// close_library (so an open after a close finds the library initialised).
void init_library();
// CloseDoreraDidevezIzazarivo_MWI when initialised; the library stays loaded.
void close_library();
bool library_loaded();
// The bound functions (all null until a load succeeded).
const Api &api();
// HasEvent_MWI for the handle, under the library's lock (the device event
// manager's thread asks it); false without a library.
bool has_event(std::int32_t handle);
// Forgets the functions and unloads the library (for tests).
void unload_library();

// ---- vtx_codes.cpp ----

// A library code as an error code (0 stays 0; unknown codes ERR_MC_MISC).
int convert_code(std::int32_t code);

// ---- vtx_open.cpp ----

// What an open needs of the system: the CAN board and the bridge's MAC.
// mc_init notes its system record and configuration path here (on its own
// thread) for the back end's open; a direct open finds none and passes a
// zero MAC and its own name as the configuration file.
struct OpenContext {
  sysInfo *sip = nullptr;
  const char *configPath = nullptr;
};
// Installs `context` for the calling thread while it lives.
class ScopedOpenContext {
 public:
  explicit ScopedOpenContext(const OpenContext &context);
  ~ScopedOpenContext();
  ScopedOpenContext(const ScopedOpenContext &) = delete;
  ScopedOpenContext &operator=(const ScopedOpenContext &) = delete;

 private:
  OpenContext previous_;
};

int open_comm(mci *m, const char *name, int flag1, int flag2);    // entry 53
// Starts the open's thread running entry(arg). The ordinary one makes a
// std::thread; a test installs one that throws (std::system_error as when
// the system has no thread to give, std::bad_alloc) to take the path where
// the open runs on the caller's thread. nullptr puts the ordinary one back.
using ThreadStarter = std::thread (*)(void (*entry)(void *), void *arg);
void set_thread_starter(ThreadStarter starter);
int open_comm_now(mci *m, const std::string &configFile, int flag,
                  const OpenContext &context);                    // mc_open_comm_vtx
int close_comm(mci *m);                                           // entry 52

// ---- vtx_ops.cpp ----

// The back end's table (kind 3).
Backend table();
// "%s failed: %s; %s\n" (timed) with the library's error text; returns code.
int report(const char *operation, int code, std::int64_t handle);
// The library's error text for the handle ("" when it has none).
std::string error_text(std::int64_t handle);

}  // namespace quem::motion::vtx
