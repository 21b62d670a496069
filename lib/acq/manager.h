// The acquisition module's process-wide state: the device library and its
// 31 functions, the live-display module, the process lock, the copy lock,
// the rate-code cache and the on-board processing value; and the helpers the
// operations share.
#pragma once

#include <atomic>
#include <memory>

#include "platform/dynlib.h"
#include "platform/events.h"
#include "platform/named_mutex.h"
#include "quem/acq.h"
#include "quem/acqdev.h"

namespace quem::acq {

// The device library's functions; all set while it is loaded.
struct DeviceApi {
  InitDeviceMgr_fn InitDeviceMgr = nullptr;
  FreeDeviceResources_fn FreeDeviceResources = nullptr;
  GetNumAcqDevices_fn GetNumAcqDevices = nullptr;
  GetFirstAcqDeviceName_fn GetFirstAcqDeviceName = nullptr;
  GetNextAcqDeviceName_fn GetNextAcqDeviceName = nullptr;
  GetAcqDeviceId_fn GetAcqDeviceId = nullptr;
  SetCurrentAcqDevice_fn SetCurrentAcqDevice = nullptr;
  OpenDevice_fn OpenDevice = nullptr;
  CloseDevice_fn CloseDevice = nullptr;
  ReadDevice_fn ReadDevice = nullptr;
  AcquireStart_fn AcquireStart = nullptr;
  AcquireStop_fn AcquireStop = nullptr;
  AcqDeviceQuery_fn AcqDeviceQuery = nullptr;
  AcqDeviceSet_fn AcqDeviceSet = nullptr;
  GetLastAcqError_fn GetLastAcqError = nullptr;
  GetNumInputDevices_fn GetNumInputDevices = nullptr;
  GetFirstInputDeviceName_fn GetFirstInputDeviceName = nullptr;
  GetNextInputDeviceName_fn GetNextInputDeviceName = nullptr;
  GetInputDeviceId_fn GetInputDeviceId = nullptr;
  SetCurrentInputDevice_fn SetCurrentInputDevice = nullptr;
  GetCurrentInputDevice_fn GetCurrentInputDevice = nullptr;
  AcqInputDeviceQuery_fn AcqInputDeviceQuery = nullptr;
  AcqInputDeviceSet_fn AcqInputDeviceSet = nullptr;
  GetNumInputModes_fn GetNumInputModes = nullptr;
  GetFirstInputModeName_fn GetFirstInputModeName = nullptr;
  GetNextInputModeName_fn GetNextInputModeName = nullptr;
  GetInputModeId_fn GetInputModeId = nullptr;
  SetCurrentInputMode_fn SetCurrentInputMode = nullptr;
  GetCurrentInputMode_fn GetCurrentInputMode = nullptr;
  AcqInputModeQuery_fn AcqInputModeQuery = nullptr;
  AcqInputModeSet_fn AcqInputModeSet = nullptr;
};

// The file name the device library is known by, and the variable that
// points the library at another file (tests).
inline constexpr const char *kDeviceLibraryName = "VtAcq.dll";
inline constexpr const char *kDeviceLibraryEnv = "QUEM_ACQ_LIBRARY";
// The process lock's name and how long start-up waits for it.
inline constexpr const char *kProcessLockName = "QUEMVTCAL";
inline constexpr long long kProcessLockWaitMs = 500;

struct Module {
  std::unique_ptr<platform::DynLib> device_lib;
  DeviceApi api;
  std::unique_ptr<platform::DynLib> live_lib;
  void *live_fn[5] = {};
  // One lock object for the process: a repeated start-up reuses it.
  std::unique_ptr<platform::NamedMutex> process_lock;
  // Serialises frame-buffer copies: automatic reset, created signalled.
  std::unique_ptr<platform::Event> copy_lock;
  std::atomic<int> rate_code_cache{-1};
  std::atomic<int> onboard_proc{0};
  // The input and mode pl_device_setup last selected on the device (0:
  // none); the CAN camera-rate hook reports the current mode from them.
  std::atomic<int32_t> selected_input{0};
  std::atomic<int32_t> selected_mode{0};
};

Module &module();

// The loaded device library's functions, null while it is not loaded.
const DeviceApi *api();

// "The library error": acq_error, or ERR_INVALID_PARAM when that gives 0.
int library_error();

// Queries through a device-library query function; false when unanswered.
bool query(AcqDeviceQuery_fn fn, const char *name, double &value);
// A mode scale ("X DATA SCALE", "Y DATA SCALE"): 1 when not answered.
double mode_scale(const char *name);

// Whether the instrument is on; the power module installs it. With none
// installed the instrument counts as on.
using InstrumentOn = bool (*)(sysInfo *);
void set_instrument_on_hook(InstrumentOn hook);
bool instrument_on(sysInfo *rec);

// The board's exposure code of an integration time of f seconds (16 bits;
// 0 for NaN or f <= 0), and its sending: the low byte with
// uz_shutter_output, then uz_shutter_state(1).
int exposure_code(double f);
int send_exposure(sysInfo *rec, double f);

}  // namespace quem::acq
