// Ring/spot disk position and the diffuser disks.
#include "can/state.h"
#include "can/transfer.h"
#include "core/boundary.h"
#include "quem/can.h"
#include "quem/errors.h"

namespace {

// True only on a CAN board with system type 23, 30 or 32.
bool ring_spot_system(const sysInfo *si) {
  if (!quem::can::on_can_board(si)) return false;
  return si->sysType == 23 || si->sysType == 30 || si->sysType == 32;
}

}  // namespace

extern "C" uint8_t can_get_rs_position(sysInfo *si) try {
  if (si == nullptr || !quem::can::state(si)->ringSpotPresent.load()) return 255;
  uint8_t position = 0;
  if (can_read_rs_position(si, &position) != 0) return 255;
  // Raw 1 maps to 0 and raw 2 to 1; a missing unit, a failed read or any other raw value gives
  // 255.
  return position == 1 ? 0 : position == 2 ? 1 : 255;
} QUEM_CATCH(255)

extern "C" int can_set_rs_position(sysInfo *si, int target, int wait) try {
  if (si == nullptr) return ERR_SYS_INFO_NOT_AVAIL;
  if (target != 0 && target != 1) return ERR_INVALID_PARAM;
  // Systems without a present ring/spot unit return success with nothing moved.
  if (!ring_spot_system(si) || !si->ringSpot || !quem::can::state(si)->ringSpotPresent.load())
    return 0;
  // An unknown position (255) never equals 0 or 1, so it always leads to a move.
  if (can_get_rs_position(si) == target) return 0;
  uint8_t mode = 0;
  if (int err = can_read_rs_keypress_mode(si, &mode)) return err;
  bool restore = false;
  // Bit 1 of the keypress mode is cleared for the move and restored afterwards, even when the move
  // fails.
  if (mode & 0x02) {
    if (int err = can_write_rs_keypress_mode(si, static_cast<uint8_t>(mode & ~0x02))) return err;
    restore = true;
  }
  int result = 0;
  uint16_t maxCurrent = 0;
  result = can_read_rs_maxCurrent(si, &maxCurrent);
  if (result == 0) {
    // The sign of the current picks the direction: maxCurrent 300 sends 300 for target 0 and -300
    // for target 1.
    int current = target == 0 ? maxCurrent : -static_cast<int>(maxCurrent);
    result = can_write_rs_current(si, static_cast<int16_t>(current));
  }
  if (result == 0 && wait) {
    result = ERR_RS_TIMEOUT;
    // Up to 500 polls 250 ms apart, sleeping before each read, about 125 s, until status bit 1
    // clears.
    for (int poll = 0; poll < 500; ++poll) {
      quem::can::sleep_idle(250);
      uint8_t status = 0;
      if (int err = can_read_rs_status(si, &status)) {
        result = err;
        break;
      }
      if ((status & 0x02) == 0) {
        result = 0;
        break;
      }
    }
  }
  if (restore) {
    int err = can_write_rs_keypress_mode(si, mode);
    // A restore error is reported only when the move itself succeeded; an earlier error wins.
    if (result == 0) result = err;
  }
  return result;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_enable_diffuser_disks(sysInfo *si, int on) try {
  if (si == nullptr) return ERR_SYS_INFO_NOT_AVAIL;
  can_state *state = quem::can::state(si);
  // Read-modify-write of bit 0 of a disk control byte, leaving the other bits unchanged.
  auto toggle = [&](auto read, auto write) {
    uint8_t control = 0;
    if (int err = read(si, &control)) return err;
    control = on ? static_cast<uint8_t>(control | 1) : static_cast<uint8_t>(control & ~1);
    return write(si, control);
  };
  // The zoom disks go first; an error there skips the ring/spot disks. Absent units are skipped
  // and still give 0.
  if (state->zoomDdPresent.load()) {
    if (int err = toggle(can_read_zoom_dd_control, can_write_zoom_dd_control)) return err;
  }
  if (si->ringSpot && state->ringSpotPresent.load()) {
    if (int err = toggle(can_read_rs_dd_control, can_write_rs_dd_control)) return err;
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" float can_zoom_dd_velocity(sysInfo *si) try {
  const float kDefault = 64.0f;
  if (si == nullptr) return kDefault;
  // Any stored rate other than -1 is returned as it stands.
  if (si->diffDiskRate != -1.0f) return si->diffDiskRate;
  quem::can::AcqModeRates modes;
  auto hook = quem::can::g_acq_mode_rates.load();
  if (hook == nullptr || !hook(si, &modes) || modes.rates == nullptr) return kDefault;
  // A mode index must lie inside the table: at or above the count is none.
  if (modes.currentMode < 0 || modes.currentMode >= modes.modeCount) return kDefault;
  float v = modes.rates[modes.currentMode];
  float f = si->diffDiskFraction;
  // Example with fraction 2: mode rate 20 gives 10, rate 50 gives 100, rate 80 gives the default
  // 64.
  if (v <= 30.0f) return v / f;
  if (v <= 75.0f) return v * f;
  return kDefault;
} QUEM_CATCH(0.0)
