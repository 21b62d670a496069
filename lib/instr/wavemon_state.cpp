// The wave monitor's working state behind the record, the start-up read of
// status and calibration, its log, and the tuning limits in force.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "core/boundary.h"
#include "instr/wavemon_internal.h"
#include "quem/alloc.h"
#include "quem/errors.h"
#include "quem/serial.h"
#include "quem/sysutil.h"
#include "quem/wavemon.h"

namespace quem::instr::wm {

wm_state &state_of(sysInfo &rec) {
  // Created on the first call for a record, with an invalid handle and a zeroed calibration; a
  // bad_alloc from new reaches the caller.
  if (rec.wmState == nullptr) rec.wmState = new wm_state{};
  return *rec.wmState;
}

}  // namespace quem::instr::wm

namespace {

namespace wm = quem::instr::wm;

// Range limit of a system without a wave monitor, hertz.
constexpr double kPlainRangeLimit = 1.5e11;

// False both when no state exists yet and when the calibrated flag is 0.
bool calibrated(const sysInfo &rec) { return rec.wmState != nullptr && rec.wmState->cal.calibrated != 0; }

}  // namespace

quem_handle *wm_handle(sysInfo *rec) try {
  if (rec == nullptr) return nullptr;
  // Creates the state when it is missing; the pointer stays valid until wm_free_state deletes the
  // state.
  return &wm::state_of(*rec).handle;
} QUEM_CATCH(nullptr)

int wm_free_state(sysInfo *rec) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  // The unique_ptr deletes the state on every way out, after any open handle is closed, and the
  // record no longer points to it in either case.
  std::unique_ptr<wm_state> state(rec->wmState);
  rec->wmState = nullptr;
  // With no state or no open port there is nothing to close, and 0 is returned.
  if (state == nullptr || state->handle == INVALID_HANDLE_VALUE) return 0;
  return sio_close(&state->handle);
} QUEM_CATCH(ERR_NO_MEM)

int wm_get_calibration(const sysInfo *rec, wm_calibration *out) try {
  if (rec == nullptr || out == nullptr) return ERR_INVALID_PARAM;
  // Only a missing state is refused; a state whose calibrated flag is 0 is still copied out.
  if (rec->wmState == nullptr) return ERR_WM_INST_NOT_CALIBRATED;
  *out = rec->wmState->cal;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int wm_startup(sysInfo *rec) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  wm_state &st = wm::state_of(*rec);
  std::int64_t now = 0;
  u_time_now(&now, nullptr);
  wm_status status{};
  int rc = wm_read_status(&st.handle, &status);
  if (rc != 0) return rc;
  // Works on a copy, so that a failed read below leaves the stored calibration and wmSysGain as
  // they were.
  wm_calibration cal = st.cal;
  wm::apply_status(status, now, cal);
  // An uncalibrated monitor stores the status part and returns without sending CC?; wmSysGain is
  // not touched.
  if (cal.calibrated == 0) {
    st.cal = cal;
    return 0;
  }
  // When neither kind bit is set, the status is read once more and only its kind bits are used;
  // the other fields stay as the first read set them.
  if ((cal.kindBits & (WM_STATUS_FULL_CAL | WM_STATUS_OTHER_KIND)) == 0) {
    wm_status again{};
    rc = wm_read_status(&st.handle, &again);
    if (rc != 0) return rc;
    cal.kindBits = again.word[0] & WM_STATUS_KIND_MASK;
  }
  // The full-calibration bit picks the 40-byte CC? reply, and any other kind picks the 4-byte
  // reply.
  const int length = (cal.kindBits & WM_STATUS_FULL_CAL) != 0 ? wm::kLongCalReply : wm::kShortCalReply;
  std::uint8_t *reply = nullptr;
  rc = wm_comm_write_rd(&st.handle, "CC?", &reply, length, 0, WM_RESP_READ_ACK, 0);
  if (rc != 0) return rc;
  float gain = 0.0f;
  // The span length equals the length asked for, so the parse takes one of its two branches and
  // cannot fail; the 4-byte branch zeroes the gains, offsets and phase offsets.
  wm::parse_calibration(std::span<const std::uint8_t>(reply, static_cast<std::size_t>(length)), cal, gain);
  u_free(reply);
  // The calibration and the system gain are stored only after both reads succeeded.
  st.cal = cal;
  rec->wmSysGain = gain;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int wm_log_calibration(sysInfo *rec) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  if (!calibrated(*rec)) {
    u_print("Wave monitor not calibrated\n");
    return 0;
  }
  const wm_calibration &c = rec->wmState->cal;
  char when[U_TIME_TEXT_SIZE];
  u_print("Wave monitor calibrated %s\n", u_time_text_of(c.calTime, when));
  // ADC and phase values are printed only for a full calibration; the system gain is printed for
  // every calibrated monitor.
  if ((c.kindBits & WM_STATUS_FULL_CAL) != 0) {
    const char names[] = {'A', 'B', 'C', 'D'};
    for (int i = 0; i < 4; ++i) u_print("ADC Gain %c : %f\n", names[i], static_cast<double>(c.adcGain[i]));
    for (int i = 0; i < 4; ++i) u_print("ADC Offs %c : %u\n", names[i], static_cast<unsigned>(c.adcOffset[i]));
    u_print("Phs Offs 01: %f\n", c.phaseOffset[0]);
    u_print("Phs Offs 12: %f\n", c.phaseOffset[1]);
    u_print("Phs Offs 23: %f\n", c.phaseOffset[2]);
  }
  u_print("System Gain: %f\n", static_cast<double>(rec->wmSysGain));
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

bool wm_has_monitor(const sysInfo *rec) try {
  // Without an instrument board there is no monitor, whatever the system type.
  if (rec == nullptr || rec->instrBdType == SB_BOARD_NONE) return false;
  switch (rec->sysType) {
    case 19:
    case 27:
    case 30:
    case 32:
    case 33: return true;
    default: return false;
  }
} QUEM_CATCH(false)

bool wm_has_tunable_source(const sysInfo *rec) try {
  // Needs a board, as wm_has_monitor does, and holds for only two of its system types.
  return rec != nullptr && rec->instrBdType != SB_BOARD_NONE && (rec->sysType == 19 || rec->sysType == 30);
} QUEM_CATCH(false)

int wm_get_limits(sysInfo *rec, wm_limits *out) try {
  if (rec == nullptr || out == nullptr) return ERR_INVALID_PARAM;
  wm_limits lim{};
  // Starts from the record's own limits on a monitor system, and otherwise from a range of
  // 0..1.5e11 Hz and an unbounded rate.
  if (wm_has_monitor(rec)) {
    lim = {{rec->wmTuneRange[0], rec->wmTuneRange[1]}, {rec->wmTuneRate[0], rec->wmTuneRate[1]}};
  } else {
    lim = {{0.0, kPlainRangeLimit}, {0.0, HUGE_VAL}};
  }
  if (wm_has_tunable_source(rec)) {
    if (!calibrated(*rec)) {
      // A tunable source without calibration gets all-zero limits.
      lim = {};
    } else {
      const double *m = rec->wmState->cal.monitorLimits;
      // Each limit is narrowed to the monitor's: lower bounds take the larger value and upper
      // bounds the smaller, and since monitorLimits[0] is 0 the range's lower bound never drops
      // below 0.
      lim.tuneRange[0] = std::max(lim.tuneRange[0], m[0]);
      lim.tuneRange[1] = std::min(lim.tuneRange[1], m[1]);
      lim.tuneRate[0] = std::max(lim.tuneRate[0], m[2]);
      lim.tuneRate[1] = std::min(lim.tuneRate[1], m[3]);
    }
  }
  *out = lim;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)
