// FTP power-on (also the reset of an instrument that is on) and power-off.
#include <unistd.h>

#include <string>

#include "core/boundary.h"
#include "core/format.h"
#include "power/power_common.h"
#include "quem/acq.h"
#include "quem/alloc.h"
#include "quem/lightlevel.h"
#include "quem/dirs.h"
#include "quem/errors.h"
#include "quem/instrbd.h"
#include "quem/instrcmd.h"
#include "quem/materials.h"
#include "quem/poweron.h"
#include "quem/sysutil.h"
#include "quem/tempsensor.h"

namespace qpw = quem::power;

namespace {

// The camera: the primary camera alone selectable, the acquisition's
// measurement geometry in the board link, a split (X only) at half the image
// width.
int check_camera(sysInfo &rec) {
  // pl_max_camera_sel counts the selections beyond the first, so any count other than 0 means more
  // than the primary camera can be chosen and the power-on stops.
  int count = 0;
  int rc = pl_max_camera_sel(&rec, &count);
  if (rc != 0) return rc;
  if (count != 0) {
    u_print("Invalid maxCameraSel = %d\n", count);
    return ERR_INVALID_PARAM;
  }
  if ((rc = pl_camera_geometry(&rec)) != 0) return rc;
  const sb_instr_bd_link &link = rec.instrBdLink;
  // The split axis may only be 0 (no split) or 1 (X). Any other value is out of range, even before
  // the location is looked at.
  if (link.cameraSplitAxis != 0 && link.cameraSplitAxis != 1) {
    u_print("Invalid camera split type = %d\n", link.cameraSplitAxis);
    return ERR_PARAM_OUT_OF_RANGE;
  }
  // Integer division sets the required location: an image width of 640 needs 320, and a width of
  // 641 also needs 320.
  if (link.cameraSplitAxis == 1 && link.cameraSplitLoc != link.imageWidth / 2) {
    u_print("Camera split loc must be %d instead of %d\n", link.imageWidth / 2, link.cameraSplitLoc);
    return ERR_INVALID_PARAM;
  }
  return 0;
}

bool absolute_name(const char *name) { return name[0] == '/' || name[0] == '\\'; }

int load_materials(sysInfo &rec) {
  const char *name = rec.ftpInfo->materialsFile;
  if (name == nullptr) {
    u_print("FTP materials file name is NULL\n");
    return ERR_INVALID_PARAM;
  }
  const char *found = nullptr;
  // An absolute name is checked only for read access where it stands. A relative name is looked up
  // with u_find_file. Either way, ftp_load_materials reads the file through the record.
  int rc = absolute_name(name) ? (::access(name, R_OK) == 0 ? 0 : ERR_CANT_READ_FILE) : u_find_file(name, &found);
  if (rc != 0) {
    u_print("Cannot access FTP materials file \"%s\"\n", name);
  } else if ((rc = ftp_load_materials(&rec)) != 0) {
    u_print("Error reading FTP materials file \"%s\"\n", name);
  }
  // Whether access or loading failed, the underlying code is printed by name and the caller gets
  // the single code ERR_FTP_CANT_READ_MATLS_FILE.
  if (rc != 0) {
    u_print("%s\n", err_name(rc));
    return ERR_FTP_CANT_READ_MATLS_FILE;
  }
  return 0;
}

// A reset checks the interferometer laser (reported, not passed on) and
// resets it.
int reset_rdi(sysInfo &rec) {
  int locked = 0, error = 0;
  // A failed read or a bad reading is only printed. The function's result is the result of
  // ftp_reset_rdi alone.
  if (ftp_read_rdi_lockedp(&rec, &locked) == 0 && locked == 0) u_print("RDI laser unstable\n");
  if (ftp_read_rdi_measerr(&rec, &error) == 0 && error != 0) u_print("RDI laser beam interrupted\n");
  return ftp_reset_rdi(&rec);
}

void close_sensor(sysInfo &rec) {
  inst_state &st = qpw::state_of(rec);
  if (st.tempSensor != INVALID_HANDLE_VALUE) temp_comm_close(&st.tempSensor);
  // The handle is set to invalid even when it already was, so calling this a second time does
  // nothing more.
  st.tempSensor = INVALID_HANDLE_VALUE;
}

int start_sensor(sysInfo &rec) {
  // Any port left from an earlier power-on is closed first, so a reset reopens the sensor instead
  // of holding two handles. With sensor type 0 or no comm settings there is no sensor, and the
  // function succeeds.
  close_sensor(rec);
  if (rec.tempSensorType == 0 || rec.tempSensorComm == nullptr) return 0;
  inst_state &st = qpw::state_of(rec);
  int rc = temp_comm_open(&st.tempSensor, rec.tempSensorComm);
  if (rc == 0) rc = temp_sensor_init(st.tempSensor);
  if (rc != 0) {
    u_print("Error initializing temperature sensor: %s\n", err_name(rc));
    // A port that opened but failed to initialise is closed, so the state never keeps a
    // half-started sensor.
    close_sensor(rec);
    return ERR_TEMP_SENSOR_INIT;
  }
  return 0;
}

int announce(sysInfo &rec, bool reset) {
  std::int64_t now = 0;
  u_time_now(&now, nullptr);
  u_print("FTP Instrument %s %s", reset ? "reset" : "on", qpw::calendar_text(now).c_str());
  const ftp_info &ftp = *rec.ftpInfo;
  if (ftp.logFile == nullptr) return 0;
  std::string path = ftp.logFile;
  const char *config = u_config_dir();
  // A relative log name is joined to the configuration directory. If u_config_dir gives null, the
  // name is used as it stands.
  if (!absolute_name(ftp.logFile) && config != nullptr) path = std::string(config) + "/" + ftp.logFile;
  const std::string line = quem::format("FTP Log File: %s\n", path.c_str());
  u_print("%s", line.c_str());
  // The power-on's result is the result of u_log_to_file, so a log file that cannot be written
  // fails the power-on even though every hardware step succeeded.
  return u_log_to_file(path.c_str(), line.c_str(), ftp.logArg1, ftp.logArg2);
}

// common_start opens the link before any board command. The light level stays at 0 through the
// drive reset, the power test, the ramps and the PIFOC start, and only then goes to 100. The RDI
// laser is touched only on a reset.
int ftp_on_steps(sysInfo &rec, bool reset) {
  int rc = qpw::common_start(rec);
  if (rc != 0) return rc;
  qpw::set_scanner_kind(rec, INST_SCANNER_PIFOC);
  if ((rc = ac_llc_set_percent(&rec, 0.0, 1)) != 0) return rc;
  if ((rc = qpw::reset_pifoc_drive(rec)) != 0) return rc;
  if ((rc = uz_power_test(&rec, 0)) != 0) return rc;
  if ((rc = qpw::build_ramps(rec)) != 0) return rc;
  if ((rc = qpw::pifoc_on_init(rec)) != 0) return rc;
  if ((rc = ac_llc_set_percent(&rec, 100.0, 1)) != 0) return rc;
  if ((rc = check_camera(rec)) != 0) return rc;
  if ((rc = load_materials(rec)) != 0) return rc;
  if (reset && (rc = reset_rdi(rec)) != 0) return rc;
  if ((rc = start_sensor(rec)) != 0) return rc;
  return announce(rec, reset);
}

}  // namespace

int ftp_inst_on(sysInfo *rec) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  if (rec->ftpInfo == nullptr) {
    u_print("ftp_inst_on: ftpInfo is NULL\n");
    return ERR_FTP_NO_FTP_INFO;
  }
  if (rec->instrBdType != SB_BOARD_FTP) {
    u_print("ftp_inst_on: Not an FTP instrument board\n");
    return ERR_WRONG_INSTR_BOARD;
  }
  inst_state &st = qpw::state_of(*rec);
  // ftpWasOn is true only after an earlier call succeeded, and that is what turns this call into a
  // reset.
  const int rc = ftp_on_steps(*rec, st.ftpWasOn);
  if (rc != 0) {
    // A failure closes the sensor and the link but leaves ftpWasOn as it was, so an instrument
    // that had been on is still treated as a reset next time.
    close_sensor(*rec);
    qpw::close_link(*rec);
    return rc;
  }
  st.ftpWasOn = true;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

// Every step runs; the first failure is the result. The FTP working values
// (the two working matrices, the magnification indexes) are released; the
// calibration values of ftpInfo stay.
int ftp_inst_off(sysInfo *rec) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  // Only this call returns a code, so the light-level result is what the power-off reports.
  const int rc = ac_llc_set_percent(rec, 0.0, 0);
  close_sensor(*rec);
  qpw::close_link(*rec);
  qpw::state_of(*rec).ftpWasOn = false;
  if (rec->ftpInfo != nullptr) {
    // Each matrix pointer is nulled after u_free, so a second power-off frees nothing twice. The
    // magnification indexes go back to -1.
    for (void *&m : rec->ftpInfo->workMatrix) {
      u_free(m);
      m = nullptr;
    }
    for (int32_t &i : rec->ftpInfo->magIndex) i = -1;
  }
  std::int64_t now = 0;
  u_time_now(&now, nullptr);
  u_print("FTP Instrument off at %d %s", static_cast<int>(now), qpw::calendar_text(now).c_str());
  return rc;
} QUEM_CATCH(ERR_NO_MEM)
