// Enumeration of acquisition devices, their inputs (cameras) and the primary
// input's modes into the record's acquisition values.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "acq/manager.h"
#include "acq/sizes.h"
#include "core/boundary.h"
#include "quem/errors.h"

using namespace quem::acq;

// Device ids are cleared before the API is checked, so a failed call leaves numDevices and
// curDeviceId at zero. numDevices is set only after every name has been resolved, so a failure
// partway through also leaves it at zero even though deviceId may hold some ids. acq_getinputdev
// depends on that count.
int acq_getdevices(sysInfo *rec) try {
  static const char *kName = "acq_getdevices";
  acq_state *st = acq_state_of(rec);
  if (st == nullptr) return ERR_INVALID_PARAM;
  st->numDevices = 0;
  st->curDeviceId = 0;
  std::fill(std::begin(st->deviceId), std::end(st->deviceId), 0);
  const DeviceApi *a = api();
  if (a == nullptr) return ERR_ACQ_INIT_DEV;
  // The count is capped at ACQ_MAX_DEVICES. For example, with a limit of 2 and three devices
  // reported, only the first two names are read.
  int n = std::min(a->GetNumAcqDevices(), ACQ_MAX_DEVICES);
  if (n < 1) return ERR_ACQ_INIT_DEV;
  for (int i = 0; i < n; ++i) {
    // The names come from a first/next cursor, so they must be fetched in order. Any other call
    // that moves the cursor would shift the sequence.
    const char *name = i == 0 ? a->GetFirstAcqDeviceName() : a->GetNextAcqDeviceName();
    if (name == nullptr) {
      u_print_timed("%s: specified device does not exist\n", kName);
      return ERR_ACQ_INIT_DEV;
    }
    int32_t id = a->GetAcqDeviceId(name);
    // An id of 0 counts as failure here because 0 marks an empty slot in the device and input
    // tables.
    if (id == 0) {
      u_print_timed("%s: cannot retrieve specified device ID\n", kName);
      return ERR_ACQ_INIT_DEV;
    }
    st->deviceId[i] = id;
  }
  // The first device becomes the current one. acq_getinputmodes later selects curDeviceId before
  // it enumerates modes.
  st->curDeviceId = st->deviceId[0];
  st->numDevices = n;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int acq_getinputdev(sysInfo *rec) try {
  // Needs acq_getdevices to have run first. Each device is selected in turn and its inputs are
  // stored in row i of inputId. The inputs are then ordered into the primary and secondary camera
  // ids, and every present input is counted in numCameras.
  static const char *kName = "acq_getinputdev";
  acq_state *st = acq_state_of(rec);
  if (st == nullptr) return ERR_INVALID_PARAM;
  st->primaryInputId = st->secondaryInputId = 0;
  st->numCameras = 0;
  std::memset(st->inputId, 0, sizeof st->inputId);
  const DeviceApi *a = api();
  // With no devices enumerated, every camera field stays zero and the call fails.
  if (st->numDevices < 1 || a == nullptr) return ERR_ACQ_INIT_DEV;
  int devices = std::min(st->numDevices, ACQ_MAX_DEVICES);
  for (int i = 0; i < devices; ++i) {
    // Selecting the device first makes the following input count and name cursor refer to that
    // device.
    if (a->SetCurrentAcqDevice(st->deviceId[i]) == 0) {
      u_print_timed("%s: cannot set selected acquisition device\n", kName);
      return ERR_ACQ_INVALID_DEVICE;
    }
    int m = a->GetNumInputDevices();
    if (m < 1) {
      u_print_timed("%s: no valid input devices\n", kName);
      return ERR_ACQ_INVALID_DEVICE;
    }
    // The table has room for three inputs per device; further ones are
    // not enumerated.
    m = std::min(m, ACQ_MAX_INPUTS);
    for (int j = 0; j < m; ++j) {
      const char *name = j == 0 ? a->GetFirstInputDeviceName() : a->GetNextInputDeviceName();
      // A missing name leaves its slot at 0, and the counting loop below skips it.
      if (name == nullptr) continue;
      int32_t id = a->GetInputDeviceId(name);
      if (id == 0) {
        u_print_timed("%s: cannot set selected input device\n", kName);
        return ERR_ACQ_INVALID_DEVICE;
      }
      st->inputId[i][j] = id;
    }
  }
  // The input index is the outer loop and the device index the inner one. For example, with inputs
  // A and B on device 0 and C on device 1, the order is A, C, B. That makes A primary, C secondary
  // and numCameras 3.
  int cameras = 0;
  for (int j = 0; j < ACQ_MAX_INPUTS; ++j)
    for (int i = 0; i < ACQ_MAX_DEVICES; ++i) {
      int32_t id = st->inputId[i][j];
      if (id == 0) continue;
      if (cameras == 0) st->primaryInputId = id;
      if (cameras == 1) st->secondaryInputId = id;
      ++cameras;
    }
  st->numCameras = cameras;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int acq_getinputmodes(sysInfo *rec) try {
  // Needs acq_getinputdev. Every mode of the primary input on curDeviceId is stored in the mode
  // tables, while only the first mode of the secondary input is kept. It finishes by setting
  // lastModeIndex, which live.cpp uses to bound mode indices, and grabBuffers.
  static const char *kName = "acq_getinputmodes";
  acq_state *st = acq_state_of(rec);
  if (st == nullptr) return ERR_INVALID_PARAM;
  // Every mode slot is cleared, so no value of an earlier start-up survives.
  std::fill(std::begin(st->primaryModeId), std::end(st->primaryModeId), 0);
  std::fill(std::begin(st->secondaryModeId), std::end(st->secondaryModeId), 0);
  std::fill(std::begin(st->modeRate), std::end(st->modeRate), 0.0);
  std::fill(std::begin(st->modeSize), std::end(st->modeSize), acq_size{0, 0});
  std::fill(std::begin(st->modeIntegration), std::end(st->modeIntegration), 0);
  std::fill(std::begin(st->modeBytes), std::end(st->modeBytes), 0);
  std::fill(std::begin(st->modeBits), std::end(st->modeBits), 0);
  st->numPrimaryModes = st->numSecondaryModes = 0;
  const DeviceApi *a = api();
  // No cameras means no input to select. The cleared tables then leave numPrimaryModes at 0.
  if (st->numCameras <= 0 || a == nullptr) return ERR_ACQ_INIT_DEV;

  if (a->SetCurrentAcqDevice(st->curDeviceId) == 0) {
    u_print_timed("%s: Cannot select the current acquisition device\n", kName);
    return ERR_ACQ_INVALID_DEVICE;
  }
  if (a->SetCurrentInputDevice(st->primaryInputId) == 0) {
    u_print_timed("%s: Cannot set selected input device\n", kName);
    return ERR_ACQ_INVALID_DEVICE;
  }
  int c = a->GetNumInputModes();
  if (c <= 0) {
    u_print_timed("%s: No valid input modes\n", kName);
    return ERR_ACQ_INVALID_DEVICE;
  }
  // Too many modes is an error here, whereas inputs beyond the table size are simply not
  // enumerated.
  if (c > ACQ_MAX_MODES) {
    u_print_timed("%s: Number of input modes exceeds maximum\n", kName);
    return ERR_ACQ_INVALID_DEVICE;
  }
  for (int i = 0; i < c; ++i) {
    const char *name = i == 0 ? a->GetFirstInputModeName() : a->GetNextInputModeName();
    // A missing name leaves slot i zeroed and uncounted.
    if (name == nullptr) continue;
    int32_t id = a->GetInputModeId(name);
    if (id == 0) {
      u_print_timed("%s: Cannot obtain mode ID\n", kName);
      return ERR_ACQ_INVALID_DEVICE;
    }
    // The mode has to be current, because the queries below read the current input mode.
    if (a->SetCurrentInputMode(id) == 0) {
      u_print_timed("%s: Cannot set selected input mode\n", kName);
      return ERR_ACQ_INVALID_DEVICE;
    }
    double r = 0, w = 0, h = 0;
    // A query that fails leaves its value at 0.
    query(a->AcqInputModeQuery, "DATA RATE", r);
    query(a->AcqInputModeQuery, "MAX USER WIDTH", w);
    query(a->AcqInputModeQuery, "MAX USER HEIGHT", h);
    double sx = mode_scale("X DATA SCALE");
    double sy = mode_scale("Y DATA SCALE");
    st->modeRate[i] = r;
    st->modeSize[i] = {scaled_size(w, sx), scaled_size(h, sy)};
    double b = 8;
    // The bit depth falls back to 8 when the query fails or returns a non-positive or NaN value.
    if (!query(a->AcqInputModeQuery, "DATA RESOLUTION", b) || !(b > 0)) b = 8;
    st->modeBytes[i] = bytes_per_pixel(b);
    st->modeBits[i] = clamp_int32(b);
    double integration = 0;
    // The measured integration period is used when available; otherwise it is derived from the
    // mode's data rate.
    st->modeIntegration[i] = query(a->AcqInputModeQuery, "MEAS INTEGRATION PERIOD", integration)
                                 ? clamp_int32(integration)
                                 : period_ms(r);
    st->primaryModeId[i] = id;
    ++st->numPrimaryModes;
  }

  if (st->numCameras > 1) {
    // The secondary input is either device 0's second input or, by the ordering above, the first
    // input of device 1. In the second case device 1 has to be selected before the input.
    if (st->inputId[0][1] != st->secondaryInputId) {
      if (a->SetCurrentAcqDevice(st->deviceId[1]) == 0) {
        u_print_timed("%s: Cannot select the current acquisition device\n", kName);
        return ERR_ACQ_INVALID_DEVICE;
      }
    }
    if (a->SetCurrentInputDevice(st->secondaryInputId) == 0) {
      u_print_timed("%s: Cannot set selected input device\n", kName);
      return ERR_ACQ_INVALID_DEVICE;
    }
    // Only the first mode of the secondary input is read and stored.
    if (const char *name = a->GetFirstInputModeName(); name != nullptr) {
      int32_t id = a->GetInputModeId(name);
      if (id == 0) {
        u_print_timed("%s: Cannot obtain mode ID\n", kName);
        return ERR_ACQ_INVALID_DEVICE;
      }
      if (a->SetCurrentInputMode(id) == 0) {
        u_print_timed("%s: Cannot set selected input mode\n", kName);
        return ERR_ACQ_INVALID_DEVICE;
      }
      st->secondaryModeId[0] = id;
      st->numSecondaryModes = 1;
    }
  }
  // For example, 4 primary modes give index 3. No modes give -1, which makes index_ok reject every
  // index.
  st->lastModeIndex = static_cast<int8_t>(st->numPrimaryModes - 1);
  double buffers = 0;
  // -1 marks that the device could not report its buffer count.
  st->grabBuffers = query(a->AcqDeviceQuery, "GRAB DATA BUFFERS", buffers) ? clamp_int32(buffers) : -1;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)
