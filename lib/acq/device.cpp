// Opening the device in an input and mode, reading its frame geometry and
// timing into the record, and writing the mode settings (subsampling, frame
// skip, area of interest, trigger).
#include <cmath>

#include "acq/manager.h"
#include "acq/sizes.h"
#include "can/state.h"
#include "core/boundary.h"
#include "quem/can.h"
#include "quem/errors.h"
#include "quem/lightlevel.h"

using namespace quem::acq;

namespace {

// Camera and system type numbers compared with the record below.
constexpr int kCameraSmd4m15 = 9;
constexpr int kSysKevCan = 30;
constexpr int kSysWsHlxCan = 32;

// Steps 5 and 6 of a successful change of input or mode: the zoom diffuser
// disk follows the camera rate; the alignment illumination follows the camera.
int after_change(sysInfo *rec, acq_state &st) {
  // The diffuser target velocity is written only when the computed value differs from the one
  // stored in the CAN state.
  if (rec->canState != nullptr && quem::can::state(rec)->zoomDdPresent) {
    float v = can_zoom_dd_velocity(rec);
    if (v != quem::can::state(rec)->zoomDdVelocity.load())
      if (int code = can_write_zoom_dd_targetVel(rec, v); code != 0) return code;
  }
  // On system types 30 and 32 the alignment diode is switched on when the primary camera is not
  // selected, and off when it is.
  if (rec->sysType == kSysKevCan || rec->sysType == kSysWsHlxCan)
    return can_set_align_illumination_diode(rec, st.primarySelected == 0 ? 1 : 0);
  return 0;
}

// One of two paths is taken. A new input closes the device and selects device, input and mode
// afresh. The same input with a new mode only closes the device and reselects the mode.
int device_setup(sysInfo *rec, acq_state &st, int32_t input, int32_t mode, int open) {
  static const char *kName = "pl_device_setup";
  const DeviceApi *a = api();
  if (a == nullptr) {
    u_print_timed("%s: DLL handle invalid\n", kName);
    return ERR_ACQ_DEVICE_CLOSE;
  }
  // Stops AGC and acquisition, closes the device and clears the open ids and module selections
  // before the search, so any failure below leaves nothing recorded as open or selected.
  if (input != st.openInputId) {
    if (int code = can_agc_stop(rec); code != 0) return code;
    a->AcquireStop();
    a->CloseDevice();
    st.openModeId = st.openInputId = 0;
    st.liveRunning = 0;
    Module &m = module();
    m.selected_input = m.selected_mode = 0;
    int device = -1;
    // Finds the device whose input table lists the input; input 0 never matches. The break leaves
    // the inner loop, and the outer loop stops once device is set.
    for (int i = 0; i < ACQ_MAX_DEVICES && device < 0; ++i)
      for (int j = 0; j < ACQ_MAX_INPUTS; ++j)
        if (st.inputId[i][j] == input && input != 0) {
          device = i;
          break;
        }
    // The current acquisition device is changed only when it differs. A set call answering 0 is a
    // failure.
    if (device < 0 ||
        (st.deviceId[device] != st.curDeviceId && a->SetCurrentAcqDevice(st.deviceId[device]) == 0)) {
      u_print_timed("%s: could not set the selected acquisition device\n", kName);
      return library_error();
    }
    st.curDeviceId = st.deviceId[device];
    if (a->SetCurrentInputDevice(input) == 0) {
      u_print_timed("%s: could not set the selected input device\n", kName);
      return library_error();
    }
    m.selected_input = input;
    if (a->SetCurrentInputMode(mode) == 0) {
      u_print_timed("%s: could not set the selected input mode\n", kName);
      return library_error();
    }
    m.selected_mode = mode;
    // An open failure of ERR_ACQ_DEVICE_CLOSE passes through, and any other is replaced by
    // library_error. after_change runs only when the whole sequence succeeded, whether or not the
    // device was opened.
    if (open)
      if (int code = pl_device_open(rec); code != 0) return code == ERR_ACQ_DEVICE_CLOSE ? code : library_error();
    return after_change(rec, st);
  }
  // The same input and mode are taken as already in place, and nothing is done.
  if (mode == st.openModeId) return 0;
  if (int code = can_agc_stop(rec); code != 0) return code;
  a->AcquireStop();
  // CloseDevice reports failure with a non-zero result, unlike AcqDeviceSet. liveRunning is
  // cleared either way, while the open ids are cleared only after a successful close.
  int closed = a->CloseDevice();
  st.liveRunning = 0;
  if (closed != 0) {
    u_print_timed("%s: could not close the device\n", kName);
    return library_error();
  }
  st.openModeId = st.openInputId = 0;
  module().selected_mode = 0;
  if (a->SetCurrentInputMode(mode) == 0) {
    u_print_timed("%s: error setting selected input mode\n", kName);
    return library_error();
  }
  module().selected_mode = mode;
  if (open)
    if (int code = pl_device_open(rec); code != 0) return code == ERR_ACQ_DEVICE_CLOSE ? code : library_error();
  return after_change(rec, st);
}

}  // namespace

int pl_set_trig(sysInfo *rec, double triggerMode) try {
  (void)rec;
  const DeviceApi *a = api();
  if (a == nullptr) return ERR_ACQ_DEVICE_CLOSE;
  if (a->AcqDeviceSet("TRIGGER MODE", &triggerMode) == 0) {
    u_print_timed("%s: error setting trigger mode = %g\n", "pl_set_trig", triggerMode);
    return library_error();
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int pl_device_open(sysInfo *rec) try {
  static const char *kName = "pl_device_open";
  acq_state *st = acq_state_of(rec);
  const DeviceApi *a = api();
  if (st == nullptr) return ERR_INVALID_PARAM;
  if (a == nullptr) return ERR_ACQ_DEVICE_CLOSE;
  // A 0 input or mode means none is selected, so the device is not opened.
  int32_t input = a->GetCurrentInputDevice();
  int32_t mode = a->GetCurrentInputMode();
  if (input == 0 || mode == 0) {
    u_print_timed("%s: Error opening device\n", kName);
    return ERR_ACQ_DEVICE_CLOSE;
  }
  // A non-zero OpenDevice result is returned as it came, with the open ids cleared.
  int r = a->OpenDevice();
  if (r != 0) {
    u_print_timed("%s: Could not open the device in the selected mode\n", kName);
    st->openModeId = st->openInputId = 0;
    return r;
  }
  // Trigger mode 1.0 is written after every open, and its result is not checked. The ids recorded
  // next let device_setup skip an unchanged mode.
  pl_set_trig(rec, 1.0);
  st->openModeId = mode;
  st->openInputId = input;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int pl_device_setup(sysInfo *rec, int32_t inputId, int32_t modeId, int open) try {
  acq_state *st = acq_state_of(rec);
  if (st == nullptr) return ERR_INVALID_PARAM;
  int code = device_setup(rec, *st, inputId, modeId, open);
  if (code != 0) u_print_timed("%s: %s\n", "pl_device_setup", err_name(code));
  return code;
} QUEM_CATCH(ERR_NO_MEM)

int pl_interlaced(void) try {
  const DeviceApi *a = api();
  double v = 0;
  // Without a device API or a successful query the mode counts as non-interlaced, with a printed
  // note.
  if (a == nullptr || !query(a->AcqInputModeQuery, "DATA INTERLACE", v)) {
    u_print_timed("%s: error querying interlaced, default to non-interlaced\n", "pl_interlaced");
    return 0;
  }
  return v > 0 ? 1 : 0;
} QUEM_CATCH(0)

int pl_update_sysinfo(sysInfo *rec, int live) try {
  static const char *kName = "pl_update_sysinfo";
  acq_state *st = acq_state_of(rec);
  const DeviceApi *a = api();
  if (st == nullptr) return ERR_INVALID_PARAM;
  if (a == nullptr) return ERR_ACQ_DEVICE_CLOSE;
  double w = 0, h = 0;
  // A failed size query leaves its dimension 0. Both are then scaled by the mode's X and Y data
  // scale and stored as the live or measurement size.
  query(a->AcqInputModeQuery, "MAX USER WIDTH", w);
  query(a->AcqInputModeQuery, "MAX USER HEIGHT", h);
  acq_size size{scaled_size(w, mode_scale("X DATA SCALE")), scaled_size(h, mode_scale("Y DATA SCALE"))};
  (live ? st->liveSize : st->measSize) = size;
  if (!live) {
    double v = 0;
    if (query(a->AcqInputModeQuery, "HORZ. PERIOD", v)) st->horzPeriod = clamp_int32(v);
    // The vertical period is stored doubled, and the pixel clock is multiplied by 1e-6.
    if (query(a->AcqInputModeQuery, "VERT. PERIOD", v)) st->vertPeriod = clamp_int32(v * 2);
    if (query(a->AcqInputModeQuery, "PIXEL CLOCK", v)) st->pixelClock = v * 1e-6;
    if (query(a->AcqInputDeviceQuery, "PIXEL SIZE", v)) st->pixelSize = v;
    // A measurement index outside the tables falls back to entry 0.
    int meas = st->measModeIndex >= 0 && st->measModeIndex < ACQ_MAX_MODES ? st->measModeIndex : 0;
    // This camera takes its rate from the mode table instead of the DATA RATE query.
    if (rec->cameraType == kCameraSmd4m15) {
      st->dataRate = st->modeRate[meas];
    } else {
      double old_rate = st->dataRate;
      double rate = st->dataRate;
      if (query(a->AcqInputModeQuery, "DATA RATE", rate)) st->dataRate = rate;
      st->interlaced = static_cast<uint8_t>(pl_interlaced());
      // The sync generator is rewritten only when the rate changed on a powered CAN board, and a
      // not-connected answer is not treated as a failure.
      if (st->dataRate != old_rate && rec->instrBdType == SB_BOARD_CAN && instrument_on(rec)) {
        int code = can_write_syncgen(rec, static_cast<float>(st->dataRate));
        if (code != 0 && code != ERR_CAN_NOT_CONNECTED) {
          u_print_timed("%s: error writing sync gen rate: %s\n", kName, err_name(code));
          return code;
        }
      }
    }
    st->integrationPeriod = st->modeIntegration[meas];
  }
  // With display bit 1 set the image is centred: a maximum width of 1024 and a width of 1280 at
  // subsample 2 give an offset of (1024 − 640) / 2 = 192. Subsample 0 counts as 1.
  if ((st->displayType & 2) != 0) {
    int s = live ? st->liveSubsample : st->measSubsample;
    if (s == 0) s = 1;
    st->displayOffset = {clamp_int16((st->maxDisplaySize.width - size.width / s) / 2),
                         clamp_int16((st->maxDisplaySize.height - size.height / s) / 2)};
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int pl_mode_setup(sysInfo *rec, int live) try {
  static const char *kName = "pl_mode_setup";
  acq_state *st = acq_state_of(rec);
  const DeviceApi *a = api();
  if (st == nullptr) return ERR_INVALID_PARAM;
  if (a == nullptr) return ERR_ACQ_DEVICE_CLOSE;
  int s = live ? st->liveSubsample : st->measSubsample;
  if (s < 1) return ERR_PARAM_OUT_OF_RANGE;
  // The device scale is the mode's own scale times the subsample, e.g. 1 × 2 gives 2.
  double sx = mode_scale("X DATA SCALE") * s;
  double sy = mode_scale("Y DATA SCALE") * s;
  if (a->AcqDeviceSet("X DATA SCALE", &sx) == 0 || a->AcqDeviceSet("Y DATA SCALE", &sy) == 0) {
    u_print_timed("%s: error setting subsampling = (%g,%g)\n", kName, sx, sy);
    return library_error();
  }
  if (!live && st->frameSkip < 0) return ERR_PARAM_OUT_OF_RANGE;
  // Live acquisition always uses skip 1. Measurement uses frameSkip + 1, so frameSkip 2 gives 3.
  int skip = live ? 1 : st->frameSkip + 1;
  double skip_value = skip;
  if (a->AcqDeviceSet("DATA SKIP", &skip_value) == 0) {
    u_print_timed("%s: error setting frame skip = %d\n", kName, skip);
    return library_error();
  }
  // Only this camera gets the area-of-interest origin.
  if (rec->cameraType == kCameraSmd4m15) {
    double x = st->aoiOrigin.x, y = st->aoiOrigin.y;
    if (a->AcqDeviceSet("AOI ORIGIN X", &x) == 0) {
      u_print_timed("%s: error setting AOI origin X = %d\n", kName, st->aoiOrigin.x);
      return library_error();
    }
    if (a->AcqDeviceSet("AOI ORIGIN Y", &y) == 0) {
      u_print_timed("%s: error setting AOI origin Y = %d\n", kName, st->aoiOrigin.y);
      return library_error();
    }
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)
