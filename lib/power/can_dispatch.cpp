// The board-independent entry points: inst_on, inst_off, inst_reinit and
// inst_check_power pick the board's own steps by instrBdType; inst_on then
// checks camera, frame grabber and light source against each other.
#include "acq/manager.h"
#include "core/boundary.h"
#include "power/can_power.h"
#include "power/power_common.h"
#include "quem/can.h"
#include "quem/errors.h"
#include "quem/lightlevel.h"
#include "quem/instrbd.h"
#include "quem/instrcmd.h"
#include "quem/poweron.h"

namespace qpw = quem::power;

namespace {

// Linear search: true when `value` equals any member of `set`; an empty set gives false.
bool in(int value, std::initializer_list<int> set) {
  for (int v : set)
    if (v == value) return true;
  return false;
}

// Prints the mismatch and returns ERR_SB_INST_CONFIG, so each caller can return its result
// directly.
int grabber_mismatch(const sysInfo &rec) {
  u_print("%s frame grabber is incompatible with camera type %s\n",
          sb_frameGrabberName(rec.frameGrabberType), sb_cameraTypeName(rec.cameraType));
  return ERR_SB_INST_CONFIG;
}

int version_mismatch(const sysInfo &rec, const char *camera) {
  // Any board other than XRHX is named HLX in the message; check_analogue calls this only for XRHX
  // or HLX boards.
  const char *board = rec.instrBdType == SB_BOARD_XRHX ? "XRHX" : "HLX";
  u_print("%s instr software version %d is incompatible with camera type %s.\n", board,
          static_cast<int>(rec.instrBdSwVersion), camera);
  return ERR_SB_INST_CONFIG;
}

// Grabbers 2 to 6 and 12 (the analogue ones).
int check_analogue(sysInfo &rec) {
  const int cam = rec.cameraType, ver = rec.instrBdSwVersion, board = rec.instrBdType;
  // Cameras 7 and 8 need XRHX version 7 or later or HLX version 6 or later; for example, HLX
  // version 5 fails and version 6 passes. Other boards pass with no version check.
  if (cam == 7 || cam == 8) {
    if ((board == SB_BOARD_XRHX && ver < 7) || (board == SB_BOARD_HLX && ver <= 5))
      return version_mismatch(rec, "XC7500");
    return 0;
  }
  if (cam == 12) {
    // Camera 12 needs XRHX version 13 or later or HLX version 8 or later, then passes on any
    // nonzero code from uz_custom_camera.
    if ((board == SB_BOARD_XRHX && ver < 13) || (board == SB_BOARD_HLX && ver <= 7))
      return version_mismatch(rec, "CUSTOM");
    const int rc = uz_custom_camera(&rec);
    return rc != 0 ? rc : 0;
  }
  // Every other camera on an analogue grabber passes, except 10, 17, 18 and anything above 19.
  if (cam == 10 || cam == 17 || cam == 18 || cam > 19) return grabber_mismatch(rec);
  return 0;
}

int check_cameras(sysInfo &rec) {
  const int cam = rec.cameraType;
  // Grabbers 0 and 1 accept every camera; each other listed grabber accepts only its camera set,
  // and an unlisted grabber type is always a mismatch.
  switch (rec.frameGrabberType) {
    case 0:
    case 1: return 0;
    case 2: case 3: case 4: case 5: case 6: case 12: return check_analogue(rec);
    case 7: return in(cam, {17, 18, 21, 22, 24, 25}) ? 0 : grabber_mismatch(rec);
    case 8: return in(cam, {12, 13, 15, 19, 20, 23, 26, 27, 29, 32}) ? 0 : grabber_mismatch(rec);
    case 9: return cam == 12 ? 0 : grabber_mismatch(rec);
    case 10: return in(cam, {12, 28, 30, 31}) ? 0 : grabber_mismatch(rec);
    case 11: return in(cam, {12, 16}) ? 0 : grabber_mismatch(rec);
    default: return grabber_mismatch(rec);
  }
}

int board_on(sysInfo *rec, int arg) {
  // Only the DORN steps take `arg`. An HLX board on sysType 19 or 27 uses the kev steps. With no
  // board needed, nothing runs and the result is 0.
  switch (rec->instrBdType) {
    case SB_BOARD_XRHX: return xr_inst_on(rec);
    case SB_BOARD_HLX:
      return rec->sysType == 19 || rec->sysType == 27 ? kev_inst_on(rec) : hlx_inst_on(rec);
    case SB_BOARD_DORN: return dorn_inst_on(rec, arg);
    case SB_BOARD_ARV: return arv_inst_on(rec);
    case SB_BOARD_FTP: return ftp_inst_on(rec);
    case SB_BOARD_CAN: return can_inst_on(rec);
    case SB_BOARD_NOTNEEDED: return 0;
    default: return ERR_WRONG_INSTR_BOARD;
  }
}

int board_off(sysInfo *rec) {
  // Chooses steps exactly as board_on does, so each board's power-off pairs with its power-on.
  switch (rec->instrBdType) {
    case SB_BOARD_XRHX: return xr_inst_off(rec);
    case SB_BOARD_HLX:
      return rec->sysType == 19 || rec->sysType == 27 ? kev_inst_off(rec) : hlx_inst_off(rec);
    case SB_BOARD_DORN: return dorn_inst_off(rec);
    case SB_BOARD_ARV: return arv_inst_off(rec);
    case SB_BOARD_FTP: return ftp_inst_off(rec);
    case SB_BOARD_CAN: return can_inst_off(rec);
    case SB_BOARD_NOTNEEDED: return 0;
    default: return ERR_WRONG_INSTR_BOARD;
  }
}

}  // namespace

namespace quem::power {

bool instrument_is_on(sysInfo *rec) {
  // False for a null record or null state, so the hook can be called before any state exists.
  return rec != nullptr && rec->instState != nullptr && rec->instState->instrumentOn;
}

// The checks run in order: camera type, grabber against camera, then light type 1 to 5. The first
// failure returns before any flag is set, so instrumentOn becomes true only when every check
// passes.
int check_compatibility(sysInfo &rec) {
  if (rec.cameraType == 0) {
    u_print("Unknown camera type\n");
    return ERR_SB_INST_CONFIG;
  }
  if (int rc = check_cameras(rec)) return rc;
  if (rec.lightType < 1 || rec.lightType > 5) {
    u_print("Unknown light type\n");
    return ERR_SB_INST_CONFIG;
  }
  const int board = rec.instrBdType, cam = rec.cameraType;
  // A video camera is marked for cameras 4, 10 and 11 on XRHX, HLX or ARV boards, and for every
  // DORN board.
  if (((board == SB_BOARD_XRHX || board == SB_BOARD_HLX || board == SB_BOARD_ARV) &&
       (cam == 4 || cam == 10 || cam == 11)) ||
      board == SB_BOARD_DORN)
    state_of(rec).videoCamera = true;
  state_of(rec).instrumentOn = true;
  return 0;
}

}  // namespace quem::power

int inst_on(sysInfo *rec, int arg) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  // The acquisition's shutter and gain settings apply only while the
  // instrument is on: from the first power-on the acquisition asks here.
  quem::acq::set_instrument_on_hook(qpw::instrument_is_on);
  int rc = board_on(rec, arg);
  // A failed power-on, or a system with no board, returns here without the compatibility check, so
  // this path leaves instrumentOn unset.
  if (rc != 0 || rec->instrBdType == SB_BOARD_NOTNEEDED) return rc;
  return qpw::check_compatibility(*rec);
}
QUEM_CATCH(ERR_NO_MEM)

int inst_off(sysInfo *rec, int arg) try {
  (void)arg;  // the ARV board's power-off takes no argument here
  if (rec == nullptr) return ERR_INVALID_PARAM;
  // Power-off does nothing and returns 0 unless the state says the instrument is on.
  if (rec->instState == nullptr || !rec->instState->instrumentOn) return 0;
  const int rc = board_off(rec);
  // The flag is cleared even when board_off fails, so a repeated inst_off returns 0 without trying
  // the board again.
  rec->instState->instrumentOn = false;
  return rc;
}
QUEM_CATCH(ERR_NO_MEM)

int inst_reinit(sysInfo *rec) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  switch (rec->instrBdType) {
    case SB_BOARD_CAN: {
      // The gain and sleep threads use the bridge and the events the
      // power-on recreates: both are stopped (and joined) first.
      can_sleep_mode_stop();
      can_agc_stop(rec);
      can_agc_free();
      // A failed bridge reset returns its code before the pause and power-on, with the gain and
      // sleep threads already stopped.
      if (int rc = qpw::can_reset_bridge()) return rc;
      qpw::can_pause(6000);
      return can_inst_on(rec);
    }
    case SB_BOARD_NOTNEEDED: return 0;
    case SB_BOARD_XRHX:
    case SB_BOARD_HLX:
    case SB_BOARD_ARV:
    case SB_BOARD_FTP:
      // An open link is closed before ur_initUZ runs.
      if (rec->instrBdLink.handle != INVALID_HANDLE_VALUE) qpw::close_link(*rec);
      return ur_initUZ(rec);
    default: return ERR_WRONG_INSTR_BOARD;
  }
}
QUEM_CATCH(ERR_NO_MEM)

int inst_check_power(sysInfo *rec, int flag) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  switch (rec->instrBdType) {
    case SB_BOARD_XRHX:
    case SB_BOARD_HLX:
    case SB_BOARD_ARV:
    case SB_BOARD_FTP: return uz_power_test(rec, flag);
    case SB_BOARD_CAN: return can_check_bridge_status(rec, flag);
    case SB_BOARD_NOTNEEDED: return 0;
    // DORN boards have no power check; every unknown board type gets ERR_WRONG_INSTR_BOARD.
    case SB_BOARD_DORN: return ERR_NOT_IMPLEMENTED;
    default: return ERR_WRONG_INSTR_BOARD;
  }
}
QUEM_CATCH(ERR_NO_MEM)
