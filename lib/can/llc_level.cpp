// The light-level operations: the level of the current channel written and
// read through the board in use, percentages, modes and the settle wait.
#include <cmath>
#include <cstdlib>

#include "can/events.h"
#include "can/llc.h"
#include "can/state.h"
#include "can/transfer.h"
#include "core/boundary.h"
#include "instr/dorn_hw.h"
#include "platform/events.h"
#include "quem/can.h"
#include "quem/errors.h"
#include "quem/instrcmd.h"
#include "quem/lightlevel.h"

using quem::can::current_channel;
using quem::can::range_of;

namespace {

// The channel chosen in the CAN state, or 0 when there is none; XRHX boards drive only source 0.
int light_source(const sysInfo *si) {
  return si->canState != nullptr ? si->canState->llcChannel.load() : 0;
}

// The channel's work slots hold the mode (work[0]) and the level before the last change (work[1]).
int &mode_of(llc_channel &ch) { return ch.work[0]; }
int &previous_of(llc_channel &ch) { return ch.work[1]; }

// Writes a clamped level to the hardware; `skipped` is set when the board
// takes no level for this light source.
int write_level(sysInfo *si, int level, bool &skipped) {
  llc_channel &ch = current_channel(si);
  skipped = false;
  switch (si->instrBdType) {
    // XRHX drives only light source 0; for another source nothing is written and skipped tells
    // ac_llc_set_level to keep the stored level.
    case SB_BOARD_XRHX:
      if (light_source(si) != 0) {
        skipped = true;
        return 0;
      }
      return uz_llc_set(si, level);
    case SB_BOARD_ARV:
    case SB_BOARD_FTP:
      return uz_llc_set(si, level);
    case SB_BOARD_HLX:
      // With a non-zero stored mode, HLX gets the mode and the level in one write.
      return mode_of(ch) != 0 ? uz_write_llcMode(si, mode_of(ch), level) : uz_llc_set(si, level);
    case SB_BOARD_DORN: {
      const dorn_hw_ops hw = quem::instr::dorn_hw();
      if (int status = hw.set_llc_level(hw.user, level)) {
        u_print("ac_llc_set_level: Dorn light level failed (%d)\n", status);
        return ERR_HW_FAIL;
      }
      return 0;
    }
    case SB_BOARD_CAN:
      if (quem::can::ndw_light_system(si)) {
        // Without the focus and ND wheel nothing is written but skipped stays false, so the level
        // is still stored; otherwise the automatic gain is stopped first and a stop failure aborts
        // the write.
        if (si->useFocusNdw == 0) return 0;
        if (int err = can_agc_stop(si)) return err;
        return can_write_ndw_llcLevel(si, static_cast<uint16_t>(level), 1);
      }
      return can_write_llc(si, static_cast<uint16_t>(level), 1);
    case SB_BOARD_NOTNEEDED:
      // System 21 takes its level from a separate light-level instrument,
      // which this library does not drive yet.
      return si->sysType == 21 ? ERR_NOT_IMPLEMENTED : ERR_WRONG_SYSTEM_TYPE;
    default:
      return ERR_WRONG_INSTR_BOARD;
  }
}

int read_level(sysInfo *si, int &level) {
  // level is zeroed first, so it stays 0 on any error and on ND-wheel systems without the focus
  // and ND wheel.
  level = 0;
  switch (si->instrBdType) {
    case SB_BOARD_XRHX:
    case SB_BOARD_HLX:
    case SB_BOARD_ARV:
    case SB_BOARD_FTP:
      return uz_llc_read(si, &level);
    case SB_BOARD_DORN:
      // The Dorn hardware cannot be read back: the level last written.
      level = current_channel(si).level;
      return 0;
    case SB_BOARD_CAN: {
      uint16_t v = 0;
      int err = 0;
      if (quem::can::ndw_light_system(si)) {
        if (si->useFocusNdw == 0) return 0;
        err = can_read_ndw_llcLevel(si, &v, 1);
      } else {
        err = can_read_llc(si, &v, 1);
      }
      if (err == 0) level = v;
      return err;
    }
    case SB_BOARD_NOTNEEDED:
      return si->sysType == 21 ? ERR_NOT_IMPLEMENTED : ERR_WRONG_SYSTEM_TYPE;
    default:
      return ERR_WRONG_INSTR_BOARD;
  }
}

// The old level moves to the previous slot before it is overwritten; ac_llc_restore_level goes
// back to that slot.
void store_level(llc_channel &ch, int level, int mode) {
  mode_of(ch) = mode;
  previous_of(ch) = ch.level;
  ch.level = static_cast<uint16_t>(level);
}

void sleep_ms(int ms) { quem::can::sleep_idle(ms); }

}  // namespace

extern "C" int ac_llc_set_level(sysInfo *si, int level) try {
  if (si == nullptr) return ERR_INVALID_PARAM;
  llc_channel &ch = current_channel(si);
  // e.g. with a range of 10..200, a request of 250 is written as 200.
  level = range_of(ch).clamp(level);
  bool skipped = false;
  if (int err = write_level(si, level, skipped)) return err;
  if (!skipped) store_level(ch, level, 0);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int ac_llc_read_level(sysInfo *si, int *level) try {
  if (si == nullptr || level == nullptr) return ERR_INVALID_PARAM;
  int v = 0;
  int err = read_level(si, v);
  *level = err == 0 ? v : 0;
  if (err == 0) current_channel(si).level = static_cast<uint16_t>(v);
  return err;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int ac_llc_get_level(sysInfo *si, int *level) try {
  if (si == nullptr || level == nullptr) return ERR_INVALID_PARAM;
  *level = current_channel(si).level;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int ac_llc_get_level_mode(sysInfo *si, int *level, int *mode) try {
  if (si == nullptr || level == nullptr || mode == nullptr) return ERR_INVALID_PARAM;
  *mode = 0;
  if (int err = ac_llc_read_level(si, level)) return err;
  // HLX reads its mode from the board, ND-wheel systems with the wheel report the active gain
  // mode, and every other board leaves mode 0.
  if (si->instrBdType == SB_BOARD_HLX) return uz_llc_mode_read(si, mode);
  if (quem::can::agc_applies(si)) *mode = can_agc_active_mode();
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int ac_llc_mode(sysInfo *si, int mode) try {
  static const char *const kName = "ac_llc_mode";
  if (si == nullptr) return ERR_INVALID_PARAM;
  // A non-zero mode on a board without mode support succeeds without changing anything; XRHX
  // therefore reaches the mode write below only with mode 0.
  if (mode != 0 && !quem::can::llc_mode_capable(si)) return 0;
  llc_channel &ch = current_channel(si);
  // Taken before the read at mode 0 replaces ch.level, so the previous slot keeps the level from
  // before this call.
  const int before = ch.level;
  int level = 0;
  // Mode 0 uses the level read back from the hardware, modes 1 and 2 the channel's target level.
  if (mode == 0) {
    if (int err = ac_llc_read_level(si, &level)) {
      u_print("%s: reading the light level failed: %s\n", kName, err_name(err));
      return err;
    }
  } else if (mode == 1 || mode == 2) {
    level = ch.target;
  } else {
    u_print("%s: invalid mode %d\n", kName, mode);
    return ERR_INVALID_PARAM;
  }
  if (si->instrBdType == SB_BOARD_XRHX || si->instrBdType == SB_BOARD_HLX) {
    if (int err = uz_write_llcMode(si, mode, level)) {
      u_print("%s: uz_write_llcMode failed\n", kName);
      return err;
    }
  }
  if (quem::can::agc_applies(si)) {
    // The gain is always stopped and is restarted only for mode 1 or 2, so switching to mode 0
    // leaves it off.
    if (int err = can_agc_stop(si)) return err;
    if (mode != 0) {
      if (int err = can_agc_start(si, mode)) return err;
    }
  }
  mode_of(ch) = mode;
  previous_of(ch) = before;
  ch.level = static_cast<uint16_t>(level);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int ac_llc_set_percent(sysInfo *si, double percent, int absolute) try {
  if (si == nullptr) return ERR_INVALID_PARAM;
  const quem::can::LevelRange r = range_of(current_channel(si));
  // Relative requests add to the current percentage: with a range of 0..200 and level 150 that is
  // 25%, plus 10 gives 35% and level 200 - 70 = 130.
  if (absolute == 0) percent += quem::can::percent_for_level(r, current_channel(si).level);
  return ac_llc_set_level(si, quem::can::level_for_percent(r, percent));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int ac_llc_get_percent(sysInfo *si, double *percent) try {
  if (si == nullptr || percent == nullptr) return ERR_INVALID_PARAM;
  const llc_channel &ch = current_channel(si);
  const quem::can::LevelRange r = range_of(ch);
  *percent = 0.0;
  if (r.empty()) {
    u_print("ac_llc_get_percent: empty light-level range %d..%d\n", r.lo, r.hi);
    return ERR_INVALID_PARAM;
  }
  *percent = quem::can::percent_for_level(r, ch.level);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int ac_llc_restore_level(sysInfo *si) try {
  if (si == nullptr) return ERR_INVALID_PARAM;
  // Writing the previous level stores the current one as previous, so repeated calls alternate
  // between the two levels.
  return ac_llc_set_level(si, previous_of(current_channel(si)));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int ac_llc_set_level_wait(sysInfo *si, int level) try {
  if (si == nullptr) return ERR_INVALID_PARAM;
  llc_channel &ch = current_channel(si);
  level = range_of(ch).clamp(level);
  const int board = si->instrBdType;
  // An unchanged level returns at once, except on HLX, ARV and CAN boards, which always write and
  // wait.
  if (level == ch.level && board != SB_BOARD_HLX && board != SB_BOARD_ARV && board != SB_BOARD_CAN)
    return 0;
  if (int err = ac_llc_set_level(si, level)) return err;
  return ac_llc_wait(si);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int ac_llc_wait(sysInfo *si) try {
  static const char *const kName = "ac_llc_wait";
  if (si == nullptr) return ERR_INVALID_PARAM;
  const int mode = mode_of(current_channel(si));
  switch (si->instrBdType) {
    case SB_BOARD_CAN: {
      if (!quem::can::ndw_light_system(si)) {
        sleep_ms(250);
        return 0;
      }
      // Without the stop event a fixed 1300 ms wait is used; with it, up to 300 waits of 10 ms,
      // about 3 s, with pending CAN events processed between waits.
      auto stopped = quem::platform::open_named_event(quem::can::kNdWheelStoppedEvent);
      if (!stopped) {
        sleep_ms(1300);
        return 0;
      }
      for (int i = 0; i < 300; ++i) {
        if (stopped->wait(10 * quem::platform::kNanosPerMilli)) return 0;
        quem::can::process_pending_events(si);
      }
      u_print("%s: ND wheel did not stop\n", kName);
      return ERR_HW_FAIL;
    }
    case SB_BOARD_XRHX:
      // Mode 1 is refused on XRHX, Dorn, the no-board case and FTP; in other modes these boards
      // wait fixed times.
      if (mode == 1) return ERR_INVALID_PARAM;
      sleep_ms(700);
      return 0;
    case SB_BOARD_DORN:
    case SB_BOARD_NOTNEEDED:
      if (mode == 1) return ERR_INVALID_PARAM;
      if (si->sysType == 21) {
        // System 21 waits 200 ms only for camera types 17 and 18, and not at all otherwise.
        if (si->cameraType == 17 || si->cameraType == 18) sleep_ms(200);
      } else {
        sleep_ms(50);
      }
      return 0;
    case SB_BOARD_FTP:
      if (mode == 1) return ERR_INVALID_PARAM;
      sleep_ms(1000);
      return 0;
    default:
      break;
  }
  // Other boards, HLX and ARV among them, poll every 250 ms for up to 80 rounds, about 20 s: a
  // non-zero mode until two reads differ by less than 3, mode 0 until uz_llc_stable reports
  // stable.
  int last = 0;
  if (mode != 0) {
    sleep_ms(250);
    if (int err = ac_llc_read_level(si, &last)) return err;
  }
  for (int round = 0; round < 80; ++round) {
    sleep_ms(250);
    if (mode != 0) {
      int now = 0;
      if (int err = ac_llc_read_level(si, &now)) return err;
      // e.g. reads of 120 then 122 differ by 2 and count as settled.
      const bool settled = std::abs(now - last) < 3;
      last = now;
      if (settled) return 0;
    } else {
      int stable = 0;
      if (int err = uz_llc_stable(si, &stable)) {
        u_print("%s: uz_llc_stable failed\n", kName);
        return err;
      }
      if (stable != 0) return 0;
    }
  }
  u_print("%s: LLC unstable\n", kName);
  return ERR_HW_FAIL;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int ac_llc_level_from_value(sysInfo *si, double value, double low, double high,
                                       int *level) try {
  if (si == nullptr || level == nullptr) return ERR_INVALID_PARAM;
  const quem::can::LevelRange r = range_of(current_channel(si));
  *level = r.lo;
  // The negated test also rejects NaN bounds; the output then stays r.lo.
  if (!(high > low)) {
    u_print("ac_llc_level_from_value: empty value range %g..%g\n", low, high);
    return ERR_INVALID_PARAM;
  }
  if (value < low) value = low;
  if (value > high) value = high;
  *level = r.clamp(r.lo + quem::can::round_half_away((value - low) * (r.hi - r.lo) / (high - low)));
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int ac_llc_value_from_level(sysInfo *si, int level, double low, double high,
                                       double *value) try {
  if (si == nullptr || value == nullptr) return ERR_INVALID_PARAM;
  const quem::can::LevelRange r = range_of(current_channel(si));
  *value = low;
  if (r.empty()) {
    u_print("ac_llc_value_from_level: empty light-level range %d..%d\n", r.lo, r.hi);
    return ERR_INVALID_PARAM;
  }
  level = r.clamp(level);
  // low may exceed high for a falling scale, and the clamp uses their minimum and maximum, e.g.
  // level 25 of 0..100 with low 10 and high 0 gives 7.5.
  double v = low + static_cast<double>(level - r.lo) * (high - low) / (r.hi - r.lo);
  const double a = low < high ? low : high, b = low < high ? high : low;
  *value = v < a ? a : (v > b ? b : v);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int ac_llc_percent_per_step(sysInfo *si, double *percent) try {
  if (si == nullptr || percent == nullptr) return ERR_INVALID_PARAM;
  const quem::can::LevelRange r = range_of(current_channel(si));
  *percent = 0.0;
  if (r.empty()) {
    u_print("ac_llc_percent_per_step: empty light-level range %d..%d\n", r.lo, r.hi);
    return ERR_INVALID_PARAM;
  }
  *percent = 100.0 / (r.hi - r.lo);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int ac_llc_step_size(sysInfo *si, int coarse, double *step) try {
  if (si == nullptr || step == nullptr) return ERR_INVALID_PARAM;
  switch (si->sysType) {
    case 22: case 28: case 29: case 31: case 34: case 35:
      *step = coarse != 0 ? 0.5 : 0.01;
      break;
    default:
      *step = coarse != 0 ? 1.0 : 0.2;
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)
