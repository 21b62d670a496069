// Dorn power-on and power-off through the board's hardware layer.
#include "core/boundary.h"
#include "instr/dorn_hw.h"
#include "power/power_common.h"
#include "quem/lightlevel.h"
#include "quem/errors.h"
#include "quem/instrcmd.h"
#include "quem/poweron.h"
#include "ramp/backend.h"

namespace qpw = quem::power;

namespace {

constexpr int kRuskel = 17;           // system type with its own light-level control
constexpr int kRuskelOwnLight = 3;    // its light source kind that needs no such start-up

// shutdown runs only for an open session and the flag is cleared in any case, so a second call
// does nothing.
void shut_down(const dorn_hw_ops &hw, inst_state &st) {
  if (st.dornHwOpen) hw.shutdown(hw.user);
  st.dornHwOpen = false;
}

// A supply fault read: a failing read gives ERR_HW_FAIL, a fault ERR_INST_POWER.
int supply_fault(int (*read)(void *, int32_t *), void *user, const char *reader, const char *fault_text) {
  int32_t fault = 0;
  // The read status is checked before the fault value, so a failed read reports ERR_HW_FAIL even
  // if a fault was also returned.
  const int status = read(user, &fault);
  if (status != 0) {
    u_print("%s returned %d\n", reader, status);
    return ERR_HW_FAIL;
  }
  if (fault != 0) {
    u_print("%s", fault_text);
    return ERR_INST_POWER;
  }
  return 0;
}

int check_faults(const dorn_hw_ops &hw) {
  // Controller and instrument supplies are read in that order and the first failure is returned.
  int rc = supply_fault(hw.read_ctrlr_fault, hw.user, "dornReadCtrlrFault", "Controller board power supply fault\n");
  if (rc == 0)
    rc = supply_fault(hw.read_inst_fault, hw.user, "dornReadInstFault", "Instrument board power supply fault\n");
  if (rc != 0) return rc;
  int32_t stack = 0, ground = 0;
  int status = hw.read_pzt_faults(hw.user, &stack, &ground);
  if (status != 0) {
    u_print("dornReadPztFaults returned %d\n", status);
    return ERR_HW_FAIL;
  }
  // PZT stack and ground faults are only printed and do not fail the power-on, unlike a zoom trip.
  if (stack != 0) u_print("Dorn pzt stack fault\n");
  if (ground != 0) u_print("Dorn pzt ground fault\n");
  int32_t tripped = 0;
  status = hw.read_zoom_trip(hw.user, &tripped);
  if (status != 0) {
    u_print("dornReadZoomTrip returned %d\n", status);
    return ERR_HW_FAIL;
  }
  if (tripped != 0) {
    u_print("Dorn zoom motor over current trip\n");
    return ERR_HW_FAIL;
  }
  return 0;
}

int change_shutter(const dorn_hw_ops &hw, int open) {
  const int status = hw.shutter(hw.user, open);
  if (status != 0) {
    u_print("dorn_change_shutter: dornShutter returned %d\n", status);
    return ERR_HW_FAIL;
  }
  return 0;
}

int change_zoom(const dorn_hw_ops &hw, inst_state &st, int position) {
  const int status = hw.zoom_ctrl(hw.user, position);
  // dornZoom changes only on success, so a failed move keeps the previous position.
  if (status == 0) {
    st.dornZoom = position;
    return 0;
  }
  if (status == DORN_ZOOM_TIMEOUT)
    u_print("dorn_change_zoom: time out error\n");
  else if (status == DORN_ZOOM_OVER_CURRENT)
    u_print("dorn_change_zoom: over current error\n");
  else
    u_print("dorn_change_zoom: dornZoomCtrl returned %d\n", status);
  return ERR_HW_FAIL;
}

int dorn_on_steps(sysInfo &rec, const dorn_hw_ops &hw, inst_state &st, bool tolerant) {
  // Any session still open from an earlier power-on is shut down before init.
  shut_down(hw, st);
  int status = hw.init(hw.user);
  st.dornHwOpen = true;  // shut down again on any failure from here on
  // The Ruskel light-level start-up runs only after a successful init and not for its own light
  // source kind.
  if (status == 0 && rec.sysType == kRuskel && rec.lightType != kRuskelOwnLight) status = hw.init_ruskel_llc(hw.user);
  if (status != 0) return ERR_HW_FAIL;
  int rc = uz_check_eeprom(&rec, 1);
  if (rc != 0) return rc;
  if (hw.start(hw.user) != 0) return ERR_HW_FAIL;
  qpw::set_scanner_kind(rec, INST_SCANNER_PZT);
  if ((rc = check_faults(hw)) != 0) return rc;
  if ((rc = ac_llc_mode(&rec, 0)) != 0) return rc;
  // In tolerant mode shutter and zoom failures are printed and skipped; otherwise they end the
  // power-on.
  if ((rc = change_shutter(hw, 1)) != 0) {
    if (!tolerant) return rc;
    u_print("dorn_inst_on: dorn_change_shutter failed: %s\n", err_name(rc));
  }
  // The zoom is driven to 0 only when the recorded position is negative.
  if (st.dornZoom < 0 && (rc = change_zoom(hw, st, 0)) != 0) {
    if (!tolerant) return rc;
    u_print("dorn_inst_on: dorn_change_zoom failed: %s\n", err_name(rc));
  }
  // The Dorn ramp back end is registered before the ramps are built.
  if ((rc = quem::ramp::register_backend(quem::ramp::BackendKind::dorn, quem::ramp::dorn_backend())) != 0) return rc;
  if ((rc = qpw::build_ramps(rec)) != 0) return rc;
  qpw::print_on();
  return 0;
}

}  // namespace

int dorn_inst_on(sysInfo *rec, int tolerant) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  if (rec->instrBdType != SB_BOARD_DORN) return ERR_WRONG_INSTR_BOARD;
  const dorn_hw_ops hw = quem::instr::dorn_hw();
  inst_state &st = qpw::state_of(*rec);
  const int rc = dorn_on_steps(*rec, hw, st, tolerant != 0);
  // On failure the error's name is printed and the hardware is shut down, since dornHwOpen is
  // already set.
  if (rc != 0) {
    u_print("dorn_inst_on: %s\n", err_name(rc));
    shut_down(hw, st);
  }
  return rc;
} QUEM_CATCH(ERR_NO_MEM)

// Every step runs; the first failing one gives ERR_HW_FAIL. The PZT rests at
// 0, on the Ruskel system at its configured power value (pztPwr, 0 when not
// given).
int dorn_inst_off(sysInfo *rec) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  if (rec->instrBdType != SB_BOARD_DORN) return ERR_WRONG_INSTR_BOARD;
  const dorn_hw_ops hw = quem::instr::dorn_hw();
  inst_state &st = qpw::state_of(*rec);
  // pztPwr of 0 or less, or any other system type, rests the PZT at 0.
  const int rest = rec->sysType == kRuskel && rec->pztPwr > 0 ? rec->pztPwr : 0;
  // failed starts with the stop status, so any nonzero stop result alone gives ERR_HW_FAIL.
  int failed = hw.stop(hw.user);
  if (hw.set_pzt(hw.user, rest) != 0) failed = 1;
  if (hw.shutter(hw.user, 0) != 0) failed = 1;
  if (hw.shutdown(hw.user) != 0) failed = 1;
  st.dornHwOpen = false;
  qpw::print_off();
  return failed != 0 ? ERR_HW_FAIL : 0;
} QUEM_CATCH(ERR_NO_MEM)
