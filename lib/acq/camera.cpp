// Camera control: camera-rate settings on the serial boards and the CAN
// bridge, trigger, shutter, gain and exposure, the light level through the
// shutter.
#include <algorithm>
#include <cmath>

#include "acq/manager.h"
#include "acq/sizes.h"
#include "core/boundary.h"
#include "platform/clock.h"
#include "quem/can.h"
#include "quem/errors.h"
#include "quem/instrcmd.h"
#include "quem/pifoc.h"

using namespace quem::acq;

namespace {

// Camera type numbers that the setup switches below compare with rec->cameraType.
constexpr int kTm6705 = 6, kXc7500s = 8, kSmd4m15 = 9, kTm6710 = 13, kXc77ce = 1;

// These four boards take their camera-rate settings through uz_setup, and pl_camera_setup and
// pl_camera_refresh use this test to route to it; the CAN bridge has its own path in can_setup.
bool serial_board(int board) {
  return board == SB_BOARD_XRHX || board == SB_BOARD_HLX || board == SB_BOARD_ARV ||
         board == SB_BOARD_FTP;
}

// A rate matches a listed rate when they differ by less than 1.
bool matches(double r, double x) { return std::fabs(r - x) < 1; }

// Reads DATA RATE of the current input mode into r. It is false when no device API is loaded or
// the query fails, and the callers then answer ERR_ACQ_INVALID_MODE.
bool data_rate(double &r) {
  const DeviceApi *a = api();
  return a != nullptr && query(a->AcqInputModeQuery, "DATA RATE", r);
}

// The result of AcqDeviceSet is not looked at, and without a device API nothing happens, so
// callers of this helper always report success.
void set_man_shutter(double value) {
  if (const DeviceApi *a = api()) a->AcqDeviceSet("MAN SHUTTER", &value);
}

// Writes 240 to I/O word 4222, then the code shifted into the high nibble to word 4223; only the
// low four bits of the code survive, e.g. code 5 gives 80 and code 17 gives 272 & 0xFF = 16. The
// first failing write ends it.
int write_rate_code(sysInfo *rec, int code) {
  if (int rc = uz_write_io(rec, 4222, 240); rc != 0) return rc;
  return uz_write_io(rec, 4223, (code * 16) & 0xFF);
}

// Picks the rate setting by camera type from the mode's data rate and st.shutterCode. Camera types
// not listed return 0 without touching the hardware.
int uz_setup(sysInfo *rec, acq_state &st, int live, int force) {
  if (!serial_board(rec->instrBdType)) return ERR_WRONG_INSTR_BOARD;
  double r = 0;
  if (!data_rate(r)) return ERR_ACQ_INVALID_MODE;
  int c = st.shutterCode;
  switch (rec->cameraType) {
    case kTm6705: {
      int result = 0, code = 0;
      // Each rate in the table counts when the measured rate is within 1 of it, so 120.5 takes c +
      // 1. A rate outside the table leaves code at 0 and result at ERR_ACQ_INVALID_MODE.
      if (matches(r, 221.6)) code = c + 2;
      else if (matches(r, 130)) code = c & 0xFF;
      else if (matches(r, 120)) code = c + 1;
      else if (matches(r, 60)) code = c + 3;
      else result = ERR_ACQ_INVALID_MODE;
      // The module-wide cache holds the last byte chosen. It is updated before the write, and also
      // when no rate matched. A later call that chooses the same byte therefore writes nothing
      // unless force is set.
      int byte = code & 0xFF;
      Module &m = module();
      if (byte != m.rate_code_cache.load() || force) {
        m.rate_code_cache = byte;
        // The write happens only when a rate matched, so an unmatched rate returns
        // ERR_ACQ_INVALID_MODE and sends nothing.
        if (result == 0) result = write_rate_code(rec, code);
      }
      return result;
    }
    // The shutter code itself goes to the device as the MAN SHUTTER value.
    case kTm6710:
      set_man_shutter(c);
      return 0;
    case kXc7500s:
      // On this board the rate selects a camera resolution: 29.97 or below gives 1, anything
      // faster gives 0. The value is sent only when it differs from camResCache, and the cache
      // changes only after a successful send, so a failure is tried again on the next call.
      if (rec->instrBdType == SB_BOARD_HLX) {
        int v = r <= 29.97 ? 1 : 0;
        if (v != st.camResCache) {
          if (int rc = uz_camera_res(rec, v); rc != 0) return rc;
          st.camResCache = v;
        }
        return 0;
      } else {
        // On the other serial boards the code goes out on every call, with no cache: about 59.82
        // gives c + 3 and about 29.97 gives c + 2.
        int code;
        if (matches(r, 59.82)) code = c + 3;
        else if (matches(r, 29.97)) code = c + 2;
        else return ERR_ACQ_INVALID_MODE;
        return write_rate_code(rec, code);
      }
    case kSmd4m15:
      // Only a live setup on the ARV board touches this camera, and it sets shutter state 0.
      if (live && rec->instrBdType == SB_BOARD_ARV) return uz_shutter_state(rec, 0);
      return 0;
    case kXc77ce: {
      // A rate above 25 gives resolution 0, otherwise 1. On the XRHX board a change is followed by
      // a 240 ms pause before returning.
      int v = r > 25 ? 0 : 1;
      if (v != st.camResCache) {
        if (int rc = uz_camera_res(rec, v); rc != 0) return rc;
        st.camResCache = v;
        if (rec->instrBdType == SB_BOARD_XRHX) quem::platform::clock().sleep(240 * quem::platform::kNanosPerMilli);
      }
      return 0;
    }
    default:
      return 0;
  }
}

// The CAN bridge gets one digital-out byte: the shutter code shifted right by two plus a rate
// offset. For example c = 20 at 120 gives 5 + 8 = 13.
int can_setup(sysInfo *rec, acq_state &st) {
  if (rec->instrBdType != SB_BOARD_CAN) return ERR_WRONG_INSTR_BOARD;
  double r = 0;
  if (!data_rate(r)) return ERR_ACQ_INVALID_MODE;
  int c = st.shutterCode;
  int out;
  switch (rec->cameraType) {
    case kTm6705:
      if (matches(r, 221.6)) out = (c >> 2) + 4;
      else if (matches(r, 130)) out = c >> 2;
      else if (matches(r, 120)) out = (c >> 2) + 8;
      else if (matches(r, 60)) out = (c >> 2) + 12;
      else return ERR_ACQ_INVALID_MODE;
      // The cast keeps only the low byte of out.
      return can_bridge_write_digitalout(rec, static_cast<uint8_t>(out));
    case kTm6710:
      set_man_shutter(c);
      return 0;
    case kXc7500s:
      if (matches(r, 59.82)) out = (c >> 2) + 12;
      else if (matches(r, 29.97)) out = (c >> 2) + 4;
      else return ERR_ACQ_INVALID_MODE;
      return can_bridge_write_digitalout(rec, static_cast<uint8_t>(out));
    default:
      return 0;
  }
}

// Cameras whose shutter runs in units of 20 and whose exposure is a share of
// the frame period.
bool shutter_by_20(int camera) { return camera == 21 || camera == 22 || camera == 25; }
// For camera 15 and the by-20 cameras, exposure is a percentage of the frame period.
// exposure_direct cameras take the value as the shutter itself.
bool exposure_by_percent(int camera) { return camera == 15 || shutter_by_20(camera); }
bool exposure_direct(int camera) {
  switch (camera) {
    case 19: case 20: case 23: case 24: case 26: case 27: case 28: case 30: case 31: case 32:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Gives the code of uz_setup unchanged, printing its name with the time when it is not 0.
int pl_uz_setup(sysInfo *rec, int live, int force) try {
  acq_state *st = acq_state_of(rec);
  if (st == nullptr) return ERR_INVALID_PARAM;
  int code = uz_setup(rec, *st, live, force);
  if (code != 0) u_print_timed("%s: %s\n", "pl_uz_setup", err_name(code));
  return code;
} QUEM_CATCH(ERR_NO_MEM)

int pl_can_setup(sysInfo *rec) try {
  acq_state *st = acq_state_of(rec);
  if (st == nullptr) return ERR_INVALID_PARAM;
  int code = can_setup(rec, *st);
  if (code != 0) u_print_timed("%s: %s\n", "pl_can_setup", err_name(code));
  return code;
} QUEM_CATCH(ERR_NO_MEM)

int pl_camera_setup(sysInfo *rec, int live) try {
  // A CAN board goes to can_setup and a serial board to uz_setup without force. Any other board
  // returns 0.
  if (rec == nullptr) return ERR_INVALID_PARAM;
  if (rec->instrBdType == SB_BOARD_CAN) return pl_can_setup(rec);
  if (serial_board(rec->instrBdType)) return pl_uz_setup(rec, live, 0);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int pl_camera_refresh(sysInfo *rec) try {
  acq_state *st = acq_state_of(rec);
  if (st == nullptr) return ERR_INVALID_PARAM;
  // Forces the rate write even when the cached byte is unchanged, and uses the state's liveRunning
  // as the live flag.
  if (serial_board(rec->instrBdType)) return pl_uz_setup(rec, st->liveRunning, 1);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int pl_set_trigger(sysInfo *rec, int mode) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  // Mode 1 writes frame-grabber trigger 0 on a CAN board, then device trigger 2.0. Other modes
  // write frame-grabber trigger 1 unless a digital scanner (pifoc type 1 or 2) is fitted, then
  // device trigger 1.0. Only the device trigger's result is returned.
  if (mode == 1) {
    if (rec->instrBdType == SB_BOARD_CAN) can_write_fg_trigger(rec, 0);
    return pl_set_trig(rec, 2.0);
  }
  bool digital_scanner =
      rec->pifocInfo != nullptr && (rec->pifocInfo->type == 1 || rec->pifocInfo->type == 2);
  if (!digital_scanner) can_write_fg_trigger(rec, 1);
  return pl_set_trig(rec, 1.0);
} QUEM_CATCH(ERR_NO_MEM)

int pl_set_gain(sysInfo *rec, int gain) try {
  // With the instrument off the gain is skipped and 0 returned. AcqDeviceSet answers 0 on failure,
  // and library_error then supplies the code.
  if (!instrument_on(rec)) return 0;
  const DeviceApi *a = api();
  if (a == nullptr) return ERR_ACQ_DEVICE_CLOSE;
  double value = gain;
  if (a->AcqDeviceSet("CHAB_GAIN", &value) == 0) {
    u_print_timed("%s: error setting camera gain value = %g\n", "pl_set_gain", value);
    return library_error();
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int pl_set_shutter(sysInfo *rec, double value) try {
  acq_state *st = acq_state_of(rec);
  if (st == nullptr) return ERR_INVALID_PARAM;
  // Nothing is sent, and 0 is returned, while the instrument is off or the primary camera is not
  // selected.
  if (!instrument_on(rec) || st->primarySelected == 0) return 0;
  const DeviceApi *a = api();
  if (a == nullptr) return ERR_ACQ_DEVICE_CLOSE;
  if (a->AcqDeviceSet("MAN SHUTTER", &value) == 0) {
    u_print_timed("%s: error setting shutter value = %g\n", "pl_set_shutter", value);
    return library_error();
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int pl_get_shutter(sysInfo *rec, double *value) try {
  if (value == nullptr) return ERR_INVALID_PARAM;
  *value = 0;
  // With the instrument off the value stays 0 and the call succeeds.
  if (!instrument_on(rec)) return 0;
  const DeviceApi *a = api();
  if (a == nullptr) return ERR_ACQ_DEVICE_CLOSE;
  if (!query(a->AcqInputModeQuery, "MAN SHUTTER", *value)) {
    u_print_timed("%s: error getting shutter value\n", "pl_get_shutter");
    return library_error();
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int fg_set_shutter(sysInfo *rec, double value) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  // By-20 cameras get a twentieth of the value, e.g. 400 goes to the device as 20; fg_get_shutter
  // multiplies it back.
  if (shutter_by_20(rec->cameraType)) value /= 20;
  int code = pl_set_shutter(rec, value);
  if (code != 0) u_print("%s: %s\n", "fg_set_shutter", err_name(code));
  return code;
} QUEM_CATCH(ERR_NO_MEM)

int fg_get_shutter(sysInfo *rec, double *value) try {
  if (rec == nullptr || value == nullptr) return ERR_INVALID_PARAM;
  if (int code = pl_get_shutter(rec, value); code != 0) return code;
  if (shutter_by_20(rec->cameraType)) *value *= 20;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

void pl_exposure_limits(sysInfo *rec, double *low, double *high) try {
  // Unknown cameras, a missing record or state, and light type 5 with config bit 4 set all keep
  // the limits 100 to 100.
  double lo = 100, hi = 100;
  acq_state *st = rec != nullptr ? acq_state_of(rec) : nullptr;
  if (rec != nullptr && st != nullptr && !(rec->lightType == 5 && (rec->llc[1].config & 4) != 0)) {
    int cam = rec->cameraType;
    double rate = st->dataRate;
    // 0.9825 of the frame period in microseconds, at most 81900.
    double period_limit = rate > 0 ? std::min(81900.0, 0.9825 * 1e6 / rate) : 81900.0;
    // Camera 15 has a table per rate (30, 60, 43 within 1). Any other rate keeps 100 to 100.
    // Cameras 21 and 22 take a low of 20, camera 25 a low of 100, and all three share a high of
    // 0.9825 of the frame period in µs: 30 Hz gives 32750, 10 Hz gives 98250 capped to 81900, and
    // rate 0 gives 81900.
    if (cam == 15) {
      if (matches(rate, 30)) lo = 3, hi = 33330;
      else if (matches(rate, 60)) lo = 3, hi = 16663;
      else if (matches(rate, 43)) lo = 3, hi = 23000;
    } else if (cam == 21 || cam == 22) {
      lo = 20, hi = period_limit;
    } else if (cam == 25) {
      lo = 100, hi = period_limit;
    } else if (exposure_direct(cam)) {
      lo = 1, hi = 100;
    }
  }
  if (low != nullptr) *low = lo;
  if (high != nullptr) *high = hi;
} QUEM_CATCH_VOID

int pl_set_exposure(sysInfo *rec, double exposure) try {
  acq_state *st = acq_state_of(rec);
  if (st == nullptr) return ERR_INVALID_PARAM;
  int cam = rec->cameraType;
  if (!exposure_by_percent(cam) && !exposure_direct(cam)) return ERR_INVALID_PARAM;
  // A NaN request becomes 0 and is then raised to the low limit by the clamp.
  if (std::isnan(exposure)) exposure = 0;
  // Converts a percentage to microseconds: 50 at 60 Hz is 50 × 16666.7 / 100 = 8333.3. The clamped
  // value then passes through fg_set_shutter, which divides by 20 for cameras 21, 22 and 25.
  if (exposure_by_percent(cam)) exposure = st->dataRate > 0 ? exposure * (1e6 / st->dataRate) / 100 : 0;
  double lo = 0, hi = 0;
  pl_exposure_limits(rec, &lo, &hi);
  return fg_set_shutter(rec, std::clamp(exposure, lo, hi));
} QUEM_CATCH(ERR_NO_MEM)

int pl_get_exposure(sysInfo *rec, double *exposure) try {
  acq_state *st = acq_state_of(rec);
  if (st == nullptr || exposure == nullptr) return ERR_INVALID_PARAM;
  double v = 0;
  if (int code = fg_get_shutter(rec, &v); code != 0) return code;
  int cam = rec->cameraType;
  // Inverse of pl_set_exposure: a shutter of 8333.3 at 60 Hz reads back as 50, and a rate of 0
  // reads as 0.
  if (exposure_by_percent(cam)) {
    *exposure = st->dataRate > 0 ? 100 * v / (1e6 / st->dataRate) : 0;
    return 0;
  }
  if (exposure_direct(cam)) {
    *exposure = v;
    return 0;
  }
  return ERR_INVALID_PARAM;
} QUEM_CATCH(ERR_NO_MEM)

namespace {
// The light-level calls work only on system type 21.
constexpr int kSysOsken = 21;
// The light range is 800 for camera 18 and 532 for all others.
double light_range(const sysInfo *rec) { return rec->cameraType == 18 ? 800 : 532; }
}  // namespace

int pl_set_light_shutter(sysInfo *rec, double level) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  if (rec->sysType != kSysOsken) return ERR_WRONG_SYSTEM_TYPE;
  double range = light_range(rec);
  // The level must be above 1 and at most the range, and NaN fails the first test. The shutter
  // gets range minus level, raised to at least 2: level 531 at range 532 gives 1, sent as 2. Any
  // shutter failure is reported as ERR_HW_FAIL.
  if (!(level > 1) || level > range) return ERR_PARAM_OUT_OF_RANGE;
  if (pl_set_shutter(rec, std::max(range - level, 2.0)) != 0) return ERR_HW_FAIL;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int pl_get_light_shutter(sysInfo *rec, double *level) try {
  if (rec == nullptr || level == nullptr) return ERR_INVALID_PARAM;
  if (rec->sysType != kSysOsken) return ERR_WRONG_SYSTEM_TYPE;
  double v = 0;
  // The level is the range minus the rounded shutter, e.g. 32.4 at range 532 gives 500.
  if (pl_get_shutter(rec, &v) != 0) return ERR_HW_FAIL;
  *level = light_range(rec) - std::round(v);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)
