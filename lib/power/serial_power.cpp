// HLX, ARV and KEV power-on and power-off.
#include <string>

#include "core/boundary.h"
#include "power/power_common.h"
#include "quem/acq.h"
#include "quem/lightlevel.h"
#include "quem/badpixel.h"
#include "quem/errors.h"
#include "quem/instrbd.h"
#include "quem/instrcmd.h"
#include "quem/poweron.h"
#include "quem/wavemon.h"

namespace qpw = quem::power;

namespace {

// Boards reporting a software version below this have ringSpot cleared at power-on.
constexpr int kRingSpotVersion = 13;

// The +200 V supply read, against the 250 V window when pztPwr is above 200.
int check_pzt_supply(sysInfo &rec) {
  const bool high = rec.pztPwr > 200;
  // With pztPwr above 200 the inclusive window is 162 to 211, printed as the 250 V supply.
  // Otherwise it is 159 to 207, printed as 200 V.
  const int nominal = high ? 250 : 200, lo = high ? 162 : 159, hi = high ? 211 : 207;
  int value = 0;
  const int rc = uz_adc_p200_read(&rec, &value);
  if (rc != 0) return rc;
  if (value < lo || value > hi) {
    u_print("+%3d PS test value %d out of range [%d,%d]\n", nominal, value, lo, hi);
    return ERR_INST_POWER;
  }
  return 0;
}

// The large-aperture PZT when one is connected: reset, then connection,
// switch and the over-current trip bits.
int check_large_aperture(sysInfo &rec) {
  int connected = 0;
  int rc = uz_pzt3(&rec, &connected);
  // When no large-aperture PZT is connected, rc is 0 and the check passes, so the absence of one
  // is not an error.
  if (rc != 0 || connected == 0) return rc;
  if ((rc = uz_pzt3_reset(&rec)) != 0) return rc;
  // The connection is read again after the reset. Losing it at this point fails the power-on.
  if ((rc = uz_pzt3(&rec, &connected)) != 0) return rc;
  if (connected == 0) {
    u_print("Large Aperture PZT Not Connected\n");
    return ERR_INST_POWER;
  }
  int on = 0;
  if ((rc = uz_pzt3_status(&rec, &on)) != 0) return rc;
  if (on == 0) {
    u_print("Large Aperture PZT Switch Not On\n");
    return ERR_INST_POWER;
  }
  int trips = 0;
  if ((rc = uz_pzt3_pwrchk(&rec, &trips)) != 0) return rc;
  // The low three bits are trips 1 to 3. For example, trips 5 prints "Large Aperture PZT
  // Overcurrent Trip #1 #3".
  if ((trips & 7) != 0) {
    std::string text = "Large Aperture PZT Overcurrent Trip";
    if ((trips & 1) != 0) text += " #1";
    if ((trips & 2) != 0) text += " #2";
    if ((trips & 4) != 0) text += " #3";
    u_print("%s\n", text.c_str());
    return ERR_PZT_TRIP;
  }
  return 0;
}

// The light-level mode the board is in, then control mode 1.
int light_control(sysInfo &rec) {
  int mode = 0;
  int rc = uz_llc_mode_read(&rec, &mode);
  if (rc != 0) return rc;
  // The board's mode before the switch is kept in the state as llcMode.
  qpw::state_of(rec).llcMode = mode;
  return ac_llc_mode(&rec, 1);
}

// The align-view mode: 1 selects the secondary camera (which starts live
// acquisition on it).
int align_view_camera(sysInfo &rec) {
  int mode = 0;
  int rc = uz_av_mode(&rec, &mode);
  // Only mode 1 changes the camera. Any other mode leaves the selection as it was.
  if (rc == 0 && mode == 1) rc = pl_select_camera(&rec, 1);
  return rc;
}

int hlx_on_steps(sysInfo &rec) {
  int rc = qpw::common_start(rec);
  if (rc != 0) return rc;
  if (rec.instrBdSwVersion < kRingSpotVersion) rec.ringSpot = 0;
  // A negative pztPwr means no PZT supply, and then the power-on, the 1000 ms wait, the fault
  // check and the supply check are all skipped.
  const bool pzt = rec.pztPwr >= 0;
  if (pzt) {
    if ((rc = uz_pzt_power(&rec, 1)) != 0) return rc;
    qpw::wait_pzt_power();
  }
  qpw::set_scanner_kind(rec, INST_SCANNER_PZT);
  if ((rc = uz_power_test(&rec, 0)) != 0) return rc;
  if (pzt) {
    int error_byte = 0;
    if ((rc = uz_pzt_chk(&rec, &error_byte)) != 0) return rc;
    rc = uz_board_error(error_byte, rec.instrBdType, 1);
    // A stack or ground fault switches PZT power on again, and that call's result replaces the
    // fault. Any other board error ends the power-on.
    if (rc == ERR_PZT_STACK_FAULT || rc == ERR_PZT_GROUND_FAULT) rc = uz_pzt_power(&rec, 1);
    if (rc != 0) return rc;
    if ((rc = check_pzt_supply(rec)) != 0) return rc;
  }
  if ((rc = check_large_aperture(rec)) != 0) return rc;
  if ((rc = light_control(rec)) != 0) return rc;
  if ((rc = qpw::build_ramps(rec)) != 0) return rc;
  if ((rc = align_view_camera(rec)) != 0) return rc;
  qpw::print_on();
  return 0;
}

int arv_on_steps(sysInfo &rec) {
  int rc = qpw::common_start(rec);
  if (rc != 0) return rc;
  uz_lock_pos(&rec, 3);  // its result does not matter to the power-on
  if ((rc = uz_shutter_state(&rec, 1)) != 0) return rc;
  qpw::set_scanner_kind(rec, INST_SCANNER_PZT);
  if ((rc = uz_power_test(&rec, 0)) != 0) return rc;
  if ((rc = qpw::build_ramps(rec)) != 0) return rc;
  qpw::print_on();
  return 0;
}

void close_monitor(sysInfo &rec) {
  // The monitor handle is asked for only when wmState exists, and only an open handle is closed.
  quem_handle *h = rec.wmState != nullptr ? wm_handle(&rec) : nullptr;
  if (h != nullptr && *h != INVALID_HANDLE_VALUE) wm_comm_close(h);
}

int kev_on_steps(sysInfo &rec) {
  int rc = qpw::common_start(rec);
  if (rc != 0) return rc;
  close_monitor(rec);
  // Unlike close_monitor, this asks for the handle without checking wmState. A null handle is
  // reported as ERR_NO_MEM.
  quem_handle *wm = wm_handle(&rec);
  if (wm == nullptr) return ERR_NO_MEM;
  if ((rc = wm_comm_open_fd(wm, rec.wmComm)) != 0) return rc;
  if ((rc = wm_flush_inp(wm)) != 0) return rc;
  if ((rc = uz_power_test(&rec, 0)) != 0) return rc;
  // The monitor OPD is set for system type 19 only and the system gain for type 27 only. Type 19
  // also gets a camera pedestal file name further on.
  if (rec.sysType == 19 && (rc = wm_set_monitor_opd(wm, rec.wmMonOpd)) != 0) return rc;
  if (rec.sysType == 27 && (rc = wm_set_sys_gain(wm, rec.wmSysGain)) != 0) return rc;
  if ((rc = wm_startup(&rec)) != 0) return rc;
  if ((rc = wm_log_calibration(&rec)) != 0) return rc;
  if ((rc = light_control(rec)) != 0) return rc;
  if ((rc = qpw::build_ramps(rec)) != 0) return rc;
  if ((rc = wm_init_ramp_info(&rec)) != 0) return rc;
  if (rec.sysType == 19 && (rc = gen_cam_ped_filename(&rec)) != 0) return rc;
  if ((rc = align_view_camera(rec)) != 0) return rc;
  qpw::print_on();
  return 0;
}

// Runs a power-on's steps on a record of the board; a failure is printed
// with the family's prefix, and a failing step closes the ports the
// power-on opened (a refused record leaves them as they were).
template <typename Steps>
int power_on(sysInfo *rec, const char *name, int board, Steps steps, bool monitor) {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  int rc = ERR_WRONG_INSTR_BOARD;
  // The steps run only for a record of the expected board. Cleanup runs only when they ran and
  // failed, and the monitor port is closed only when the caller asks for it.
  if (rec->instrBdType == board && (rc = steps(*rec)) != 0) {
    qpw::close_link(*rec);
    if (monitor) close_monitor(*rec);
  }
  // A refusal for the wrong board is printed with the same prefix as a failed step.
  if (rc != 0) u_print("%s: %s\n", name, err_name(rc));
  return rc;
}

}  // namespace

int hlx_inst_on(sysInfo *rec) try { return power_on(rec, "hlx_inst_on", SB_BOARD_HLX, hlx_on_steps, false); }
QUEM_CATCH(ERR_NO_MEM)

int arv_inst_on(sysInfo *rec) try { return power_on(rec, "arv_inst_on", SB_BOARD_ARV, arv_on_steps, false); }
QUEM_CATCH(ERR_NO_MEM)

int kev_inst_on(sysInfo *rec) try { return power_on(rec, "kev_inst_on", SB_BOARD_HLX, kev_on_steps, true); }
QUEM_CATCH(ERR_NO_MEM)

// The power-offs run every step; the first failure is the result.
int hlx_inst_off(sysInfo *rec) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  // The light level goes back to control mode 1, and PZT power is switched off only when pztPwr
  // marks a supply. Both run, and the first failure is kept.
  int rc = ac_llc_mode(rec, 1);
  if (rec->pztPwr >= 0) {
    const int pzt = uz_pzt_power(rec, 0);
    if (rc == 0) rc = pzt;
  }
  qpw::close_link(*rec);
  qpw::print_off();
  return rc;
} QUEM_CATCH(ERR_NO_MEM)

int arv_inst_off(sysInfo *rec) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  u_print("Disabling shutter gate\n");
  // Shutter state 0 undoes the power-on's state 1, and the link is closed whether or not this call
  // succeeded.
  const int rc = uz_shutter_state(rec, 0);
  qpw::close_link(*rec);
  qpw::print_off();
  return rc;
} QUEM_CATCH(ERR_NO_MEM)

int kev_inst_off(sysInfo *rec) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  // The link and the monitor port are closed whatever the light-level call returned.
  const int rc = ac_llc_mode(rec, 1);
  qpw::close_link(*rec);
  close_monitor(*rec);
  qpw::print_off();
  return rc;
} QUEM_CATCH(ERR_NO_MEM)
