// Live and measurement switching, camera selection, the live preview, the
// measurement settings exchanged with the host, and the restart.
#include <cmath>

#include "acq/manager.h"
#include "acq/sizes.h"
#include "core/boundary.h"
#include "platform/clock.h"
#include "quem/errors.h"
#include "quem/lightlevel.h"
#include "quem/instrcmd.h"

using namespace quem::acq;

namespace {

// The upper bound comes from lastModeIndex, which acq_getinputmodes sets. Before modes are
// enumerated that bound is -1 and every index fails.
bool index_ok(int index, const acq_state &st) { return index >= 0 && index < ACQ_MAX_MODES && index <= st.lastModeIndex; }

int live_on(sysInfo *rec, acq_state &st) {
  const DeviceApi *a = api();
  if (a == nullptr) return ERR_ACQ_DEVICE_CLOSE;
  // A running live acquisition is stopped first, so the device is never set up while it is
  // streaming.
  if (st.liveRunning) {
    a->AcquireStop();
    st.liveRunning = 0;
  }
  if (!index_ok(st.liveModeIndex, st)) return ERR_PARAM_OUT_OF_RANGE;
  // The secondary camera always uses its single stored mode; the primary camera uses the live mode
  // index.
  int32_t input = st.primarySelected ? st.primaryInputId : st.secondaryInputId;
  int32_t mode = st.primarySelected ? st.primaryModeId[st.liveModeIndex] : st.secondaryModeId[0];
  if (int code = pl_device_setup(rec, input, mode, 0); code != 0) return code;
  pl_update_sysinfo(rec, 1);
  int board = rec->instrBdType;
  int code = 0;
  // Which board setup runs depends on the board type. On the HLX board it runs only for the
  // primary camera.
  if ((board == SB_BOARD_HLX && st.primarySelected) ||
      (board == SB_BOARD_XRHX && rec->instrBdVersion >= 4))
    code = pl_uz_setup(rec, 1, 0);
  else if (board == SB_BOARD_CAN)
    code = pl_can_setup(rec);
  if (code != 0) return code;
  // An already open device only has its trigger set again; otherwise the device is opened.
  if (st.openModeId != 0) {
    pl_set_trig(rec, 1.0);
  } else if (pl_device_open(rec) != 0) {
    return library_error();
  }
  pl_mode_setup(rec, 1);
  if (board == SB_BOARD_ARV) {
    double readout = 0, clock = 0;
    if (query(a->AcqInputModeQuery, "PIXEL CLOCK", clock) && clock != 0 &&
        query(a->AcqInputModeQuery, "READOUT CLOCKS", readout)) {
      double f = readout / clock;
      // A readout time above 0.032 is averaged with 0.032. For example, 0.04 becomes 0.036, the
      // integration period is min(36, 32) = 32 ms, and the exposure is sent for 0.036 s.
      if (f > 0.032) f = (f + 0.032) / 2;
      if (int rc = send_exposure(rec, f); rc != 0) return rc;
      double period = std::min(1000 * f, 32.0);
      a->AcqDeviceSet("INTEGRATION PERIOD", &period);
    }
  }
  acq_start_request request{};
  request.command = ACQ_START_LIVE;
  a->AcquireStart(&request);
  // liveRunning is set once the start has been requested.
  st.liveRunning = 1;
  return 0;
}

int live_off(sysInfo *rec, acq_state &st) {
  const DeviceApi *a = api();
  if (a == nullptr) return ERR_ACQ_DEVICE_CLOSE;
  a->AcquireStop();
  st.liveRunning = 0;
  // Live is stopped before the index is checked, so an out-of-range measurement index still leaves
  // live off.
  if (!index_ok(st.measModeIndex, st)) return ERR_PARAM_OUT_OF_RANGE;
  if (int code = pl_device_setup(rec, st.primaryInputId, st.primaryModeId[st.measModeIndex], 0);
      code != 0)
    return code;
  pl_update_sysinfo(rec, 0);
  int board = rec->instrBdType;
  int code = 0;
  // Here the HLX board is set up whichever camera is selected, and the ARV board is included as
  // well.
  if (board == SB_BOARD_HLX || board == SB_BOARD_ARV ||
      (board == SB_BOARD_XRHX && rec->instrBdVersion >= 4))
    code = pl_uz_setup(rec, 0, 0);
  else if (board == SB_BOARD_CAN)
    code = pl_can_setup(rec);
  if (code != 0) return code;
  if (st.openModeId == 0 && pl_device_open(rec) != 0) return library_error();
  pl_mode_setup(rec, 0);
  // Graphics mode 2 is the same mode pl_live_preview sets on entering.
  pl_graphics_mode(2);
  return 0;
}

// For these camera types pl_live_preview switches the live mode to the measurement settings
// instead of stopping live.
bool mode_switching_camera(int camera) {
  switch (camera) {
    case 1: case 6: case 7: case 8: case 9: case 13: case 29:
      return true;
    default:
      return false;
  }
}

}  // namespace

int pl_live(sysInfo *rec, int on) try {
  acq_state *st = acq_state_of(rec);
  if (st == nullptr) return ERR_INVALID_PARAM;
  // The gain control (where it applies) pauses while the camera changes;
  // every return after the pause resumes it.
  if (int code = can_agc_pause(rec, 1); code != 0) return code;
  // live_on and live_off both run while gain control is paused. The pause is lifted whatever they
  // return.
  int code = on ? live_on(rec, *st) : live_off(rec, *st);
  can_agc_pause(rec, 0);
  return code;
} QUEM_CATCH(ERR_NO_MEM)

int pl_select_mode(sysInfo *rec, int live) try {
  acq_state *st = acq_state_of(rec);
  if (st == nullptr) return ERR_INVALID_PARAM;
  int index = live ? st->liveModeIndex : st->measModeIndex;
  if (!index_ok(index, *st)) return ERR_PARAM_OUT_OF_RANGE;
  if (int code = can_agc_pause(rec, 1); code != 0) return code;
  const DeviceApi *a = api();
  if (st->liveRunning && a != nullptr) a->AcquireStop();
  // Selecting a mode always switches to the primary camera.
  st->primarySelected = 1;
  int code = pl_device_setup(rec, st->primaryInputId, st->primaryModeId[index], 1);
  if (code == 0) {
    code = pl_mode_setup(rec, live);
    if (code == 0) pl_update_sysinfo(rec, live);
  }
  can_agc_pause(rec, 0);
  return code;
} QUEM_CATCH(ERR_NO_MEM)

int pl_meas_setup(sysInfo *rec) try {
  acq_state *st = acq_state_of(rec);
  if (st == nullptr) return ERR_INVALID_PARAM;
  // Measurement setup is refused while live is running.
  if (st->liveRunning) return ERR_INVALID_PARAM;
  if (!index_ok(st->measModeIndex, *st)) return ERR_PARAM_OUT_OF_RANGE;
  if (int code = pl_device_setup(rec, st->primaryInputId, st->primaryModeId[st->measModeIndex], 0);
      code != 0)
    return code;
  int mode_result = pl_mode_setup(rec, 0);
  if (mode_result != 0) return mode_result;
  int board = rec->instrBdType;
  if (board == SB_BOARD_HLX || (board == SB_BOARD_XRHX && rec->instrBdVersion >= 4)) {
    if (int code = pl_uz_setup(rec, 0, 0); code != 0) return code;
  } else if (board == SB_BOARD_CAN) {
    if (int code = pl_can_setup(rec); code != 0) return code;
  }
  // The measurement mode is set up a second time once the device is known to be open.
  if (st->openModeId != 0 || pl_device_open(rec) == 0) return pl_mode_setup(rec, 0);
  return library_error();
} QUEM_CATCH(ERR_NO_MEM)

int pl_select_camera(sysInfo *rec, int camera) try {
  acq_state *st = acq_state_of(rec);
  if (st == nullptr) return ERR_INVALID_PARAM;
  if (camera != 0 && camera != 1) return ERR_PARAM_OUT_OF_RANGE;
  int32_t input, mode;
  // Camera 1 with no secondary mode falls back to the primary input without changing
  // primarySelected.
  if (camera == 1 && st->numSecondaryModes > 0) {
    st->primarySelected = 0;
    input = st->secondaryInputId;
    mode = st->secondaryModeId[0];
  } else {
    if (camera == 0) st->primarySelected = 1;
    input = st->primaryInputId;
    int last = st->numPrimaryModes - 1;
    // The primary fallback uses the last primary mode, or mode 0 when none were enumerated.
    mode = last >= 0 && last < ACQ_MAX_MODES ? st->primaryModeId[last] : 0;
  }
  if (int code = pl_device_setup(rec, input, mode, 1); code != 0) return code;
  // pl_live(1) sets the device up again from liveModeIndex and the selected camera.
  if (int code = pl_live(rec, 1); code != 0) return code;
  return pl_update_sysinfo(rec, 1);
} QUEM_CATCH(ERR_NO_MEM)

int pl_live_is_meas(sysInfo *rec) try {
  acq_state *st = acq_state_of(rec);
  if (st == nullptr) return 0;
  // Live counts as measurement geometry only when the width, height and subsample all match.
  return st->liveSize.width == st->measSize.width && st->liveSize.height == st->measSize.height &&
         st->liveSubsample == st->measSubsample;
} QUEM_CATCH(0)

void pl_image_window(sysInfo *rec, wn_window *window, int *factor) try {
  acq_state *st = acq_state_of(rec);
  if (st == nullptr) return;
  bool live = st->liveRunning != 0;
  acq_size size = live ? st->liveSize : st->measSize;
  int s = live ? st->liveSubsample : st->measSubsample;
  if (s < 1) s = 1;
  if (window != nullptr)
    *window = {0, 0, static_cast<int16_t>(size.width / s), static_cast<int16_t>(size.height / s)};
  if (factor != nullptr) {
    *factor = 1;
    // For example, a live height of 600 and a measurement height of 400 give 1800 > 1600, so the
    // factor is 2.
    if (live && ((st->measSubsample == 2 && st->liveSubsample == 1) ||
                 st->liveSize.height * 3 > st->measSize.height * 4))
      *factor = 2;
  }
} QUEM_CATCH_VOID

int pl_live_preview(sysInfo *rec, int enter, int *savedMode, int *savedSubsample) try {
  acq_state *st = acq_state_of(rec);
  if (st == nullptr || savedMode == nullptr || savedSubsample == nullptr) return ERR_INVALID_PARAM;
  int result = 0;
  bool wait = true;
  // For the listed camera types the live mode is switched to the measurement settings; other types
  // stop live instead.
  bool switching = mode_switching_camera(rec->cameraType);
  if (enter) {
    if (!st->liveRunning) {
      result = ERR_INVALID_PARAM;
      wait = false;
    } else {
      *savedMode = st->liveModeIndex;
      *savedSubsample = st->liveSubsample;
      if (switching) {
        // Clearing acqSettingsAck marks the changed live settings as not yet acknowledged.
        if (st->liveModeIndex != st->measModeIndex || st->liveSubsample != st->measSubsample) {
          st->liveModeIndex = st->measModeIndex;
          st->liveSubsample = st->measSubsample;
          st->acqSettingsAck = 0;
          result = pl_live(rec, 1);
        }
      } else if (!pl_live_is_meas(rec)) {
        result = pl_live(rec, 0);
        if (result != 0) wait = false;
      }
    }
  } else {
    if (switching) {
      if (st->liveModeIndex != *savedMode || st->liveSubsample != *savedSubsample) {
        // Saved values are range-checked before they are restored. This return skips the settle
        // wait and the graphics mode change.
        if (*savedMode < 0 || *savedMode >= ACQ_MAX_MODES || *savedSubsample < 1 ||
            *savedSubsample > 127)
          return ERR_PARAM_OUT_OF_RANGE;
        st->liveModeIndex = static_cast<int8_t>(*savedMode);
        st->liveSubsample = static_cast<int8_t>(*savedSubsample);
        st->acqSettingsAck = 0;
        result = pl_live(rec, 1);
      }
    } else if (!st->liveRunning) {
      result = pl_live(rec, 1);
    }
  }
  // Unless entry failed early, the call waits 200 ms for the camera to settle before the graphics
  // mode changes.
  if (wait) quem::platform::clock().sleep(200 * quem::platform::kNanosPerMilli);
  pl_graphics_mode(enter ? 2 : 4);
  return result;
} QUEM_CATCH(ERR_NO_MEM)

int pl_meas_settings(sysInfo *rec, acq_meas_settings *cur, acq_meas_settings *next, int *factor,
                     int *changed) try {
  acq_state *st = acq_state_of(rec);
  if (st == nullptr) return ERR_INVALID_PARAM;
  if (changed != nullptr) *changed = 0;
  if (factor != nullptr) *factor = 0;
  // The measurement window is recomputed from the current measurement size and subsample; a
  // subsample below 1 is treated as 1.
  auto window_now = [st] {
    int s = st->measSubsample < 1 ? 1 : st->measSubsample;
    return wn_window{0, 0, static_cast<int16_t>(st->measSize.width / s),
                     static_cast<int16_t>(st->measSize.height / s)};
  };
  if (cur != nullptr) {
    cur->modeIndex = st->measModeIndex;
    cur->frameSkip = st->frameSkip;
    cur->subsample = st->measSubsample;
    cur->window = window_now();
  }
  int result = 0;
  if (next != nullptr) {
    if (next->modeIndex != st->measModeIndex || next->frameSkip != st->frameSkip ||
        next->subsample != st->measSubsample) {
      // Host values are checked before anything changes.
      if (!index_ok(next->modeIndex, *st) || next->frameSkip < 0 || next->frameSkip > 126 ||
          next->subsample < 1 || next->subsample > 127)
        return ERR_PARAM_OUT_OF_RANGE;
      wn_window before = window_now();
      st->measModeIndex = static_cast<int8_t>(next->modeIndex);
      st->frameSkip = static_cast<int8_t>(next->frameSkip);
      st->measSubsample = static_cast<int8_t>(next->subsample);
      st->acqSettingsAck = 0;
      // Live is stopped and the measurement mode set up under the new values. If this fails the
      // new values stay stored.
      if (int code = pl_live(rec, 0); code != 0) return code;
      if (int code = pl_mode_setup(rec, 0); code != 0) return code;
      if (changed != nullptr) *changed = 1;
      if (factor != nullptr && cur != nullptr) {
        wn_window after = window_now();
        wn_window src{0, 0, before.width, before.height};
        wn_window dst{0, 0, after.width, after.height};
        wn_window out{};
        int fx = 0, fy = 0;
        // The factor maps the window before the change onto the window after it. The return value
        // of that mapping becomes the result.
        result = wn_map_window(&src, &src, &dst, &out, &fx, &fy);
        *factor = fx;
      }
    }
    // next always receives the current measurement window, whether or not anything changed.
    next->window = window_now();
  }
  return result;
} QUEM_CATCH(ERR_NO_MEM)

int acq_reinit(sysInfo *rec) try {
  // Gain control is stopped and the library finished before the manager closes.
  can_agc_stop(rec);
  vt_ld_done();
  acq_mgrclose(rec);
  int code = acq_mgrinit(1, nullptr, 1);
  // Live is restarted only after a successful init, and only on the first record of the table.
  if (code == 0) pl_live(&sb_sysInfoTable[0], 1);
  return code;
} QUEM_CATCH(ERR_NO_MEM)
