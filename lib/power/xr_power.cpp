// XRHX power-on and power-off.
#include "core/boundary.h"
#include "power/power_common.h"
#include "quem/lightlevel.h"
#include "quem/errors.h"
#include "quem/instrbd.h"
#include "quem/instrcmd.h"
#include "quem/poweron.h"

namespace qpw = quem::power;

namespace {

constexpr int kP200Lo = 159, kP200Hi = 228;

bool pzt_system(const sysInfo &rec) { return rec.sysType == 6 || rec.sysType == 12; }

bool expansion_system(const sysInfo &rec) {
  switch (rec.sysType) {
    case 5: case 6: case 7: case 11: case 12: case 13: case 20: return true;
    default: return false;
  }
}

// Zoom position reports come from an encoded zoom, turret position reports
// from an encoded turret; a motorised turret or zoom has motor 0 to read.
bool zoom_reports(const sysInfo &rec) { return rec.zoomChanger == 1; }
bool turret_reports(const sysInfo &rec) { return rec.turret == 2; }
bool motorised(const sysInfo &rec) { return rec.turret == 1 || rec.zoomChanger == 2; }

// The PZT check: a stack or ground fault switches PZT power on again (a
// PIFOC's drive is reset first); any other fault ends the power-on.
int pzt_check(sysInfo &rec, int kind) {
  int error_byte = 0;
  int rc = uz_pzt_chk(&rec, &error_byte);
  if (rc != 0) return rc;
  rc = uz_board_error(error_byte, rec.instrBdType, 1);
  if (rc == ERR_PZT_STACK_FAULT || rc == ERR_PZT_GROUND_FAULT) {
    if (kind == INST_SCANNER_PIFOC && (rc = qpw::reset_pifoc_drive(rec)) != 0) return rc;
    return uz_pzt_power(&rec, 1);
  }
  return rc;
}

int xr_on_steps(sysInfo &rec) {
  const bool pifoc = qpw::pifoc_system(rec);
  int rc = qpw::common_start(rec);
  if (rc != 0) return rc;
  const int version = rec.instrBdSwVersion;

  int kind = INST_SCANNER_NONE;
  if (pifoc) {
    kind = INST_SCANNER_PIFOC;
    if (version > 3 && (rc = xr_pzt_type(&rec, 1)) != 0) return rc;
    if ((rc = ac_llc_set_percent(&rec, 0.0, 1)) != 0) return rc;
    if ((rc = qpw::reset_pifoc_drive(rec)) != 0) return rc;
  } else if (pzt_system(rec)) {
    kind = INST_SCANNER_PZT;
    if (version >= 4 && (rc = xr_pzt_type(&rec, 2)) != 0) return rc;
  }
  qpw::set_scanner_kind(rec, kind);

  rec.expansionBd = 0;
  if (expansion_system(rec) && version > 4) {
    int value = 0;
    if ((rc = xr_expansion_bd(&rec, &value)) != 0) return rc;
    rec.expansionBd = static_cast<std::uint8_t>(value);
  }
  if (kind != INST_SCANNER_NONE) {
    if ((rc = uz_pzt_power(&rec, 1)) != 0) return rc;
    qpw::wait_pzt_power();
  }
  if ((rc = pzt_check(rec, kind)) != 0) return rc;
  if ((rc = uz_power_test(&rec, 0)) != 0) return rc;

  if (zoom_reports(rec) && version >= 14 && (rc = xr_zoompos_report(&rec, 1)) != 0) return rc;
  if (motorised(rec)) {
    int position = 0;
    if ((rc = xr_motor_read(&rec, 0, &position)) != 0) return rc;
    qpw::state_of(rec).motorPosition = position;
  }
  if (turret_reports(rec) && version > 13 && (rc = xr_turretpos_report(&rec, 1)) != 0) return rc;

  if (kind != INST_SCANNER_NONE) {
    int p200 = 0;
    if ((rc = uz_adc_p200_read(&rec, &p200)) != 0) return rc;
    if (p200 < kP200Lo || p200 > kP200Hi) {
      u_print("+200 PS test value %d out of range [%d,%d]\n", p200, kP200Lo, kP200Hi);
      return ERR_INST_POWER;
    }
    if ((rc = qpw::build_ramps(rec)) != 0) return rc;
  }
  if (kind == INST_SCANNER_PIFOC && (rc = qpw::pifoc_on_init(rec)) != 0) return rc;
  if ((rc = ac_llc_set_percent(&rec, 25.0, 1)) != 0) return rc;
  qpw::print_on();
  if (kind == INST_SCANNER_PIFOC) qpw::pifoc_report_time_on(rec);
  return 0;
}

}  // namespace

// A refused record leaves the link as it was; a failing step closes it.
int xr_inst_on(sysInfo *rec) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  int rc = 0;
  if (qpw::pifoc_system(*rec) && rec->pifocInfo == nullptr) {
    u_print("No pifoc info\n");
    rc = ERR_WRONG_SYSTEM_TYPE;
  } else if (rec->instrBdType != SB_BOARD_XRHX) {
    rc = ERR_WRONG_INSTR_BOARD;
  } else if ((rc = xr_on_steps(*rec)) != 0) {
    qpw::close_link(*rec);
  }
  if (rc != 0) u_print("xr_inst_on failed: %s\n", err_name(rc));
  return rc;
} QUEM_CATCH(ERR_NO_MEM)

// Every step runs even when one before it failed, so the books are saved,
// the level goes to 0 and PZT power goes off whatever happened; the first
// failure is the result.
int xr_inst_off(sysInfo *rec) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  if (rec->instrBdType != SB_BOARD_XRHX) return ERR_WRONG_INSTR_BOARD;
  int first = 0;
  const auto keep = [&first](int rc) {
    if (first == 0) first = rc;
  };
  keep(ac_llc_set_percent(rec, 0.0, 1));
  if (rec->scannerKind == INST_SCANNER_PIFOC && rec->pifocInfo != nullptr && rec->pifocInfo->noBooks == 0)
    keep(qpw::pifoc_off_books(*rec));
  keep(uz_pzt_power(rec, 0));
  const int version = rec->instrBdSwVersion;
  if (zoom_reports(*rec) && version > 13) keep(xr_zoompos_report(rec, 0));
  if (turret_reports(*rec) && version > 13) keep(xr_turretpos_report(rec, 0));
  qpw::print_off();
  return first;
} QUEM_CATCH(ERR_NO_MEM)
