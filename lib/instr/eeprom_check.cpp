// uz_check_eeprom: the board's identity EEPROM (or the Dorn board's own
// identity) against the system record.
#include <cstdint>

#include "core/boundary.h"
#include "instr/dorn_hw.h"
#include "quem/errors.h"
#include "quem/instrbd.h"
#include "quem/instrcmd.h"

namespace {

// One identity value: the mismatch line and, for the named values, the name
// table that turns a code into the names of the second line.
int mismatch(const char *what, const char *(*name)(int), long cal, long eeprom) {
  u_print("%s mismatch\n", what);
  if (name != nullptr)
    u_print("Cal file says %s, instrument EEPROM says %s\n", name(static_cast<int>(cal)),
            name(static_cast<int>(eeprom)));
  else
    u_print("Cal file says %d, instrument EEPROM says %d\n", static_cast<int>(cal), static_cast<int>(eeprom));
  return ERR_SB_INST_CONFIG;
}

int check_dorn(sysInfo *rec, int compare) {
  const dorn_hw_ops hw = quem::instr::dorn_hw();
  int32_t type = 0;
  if (hw.read_board_type(hw.user, &type) != 0) {
    u_print("Error reading instrument board type\n");
    return ERR_HW_FAIL;
  }
  int32_t hardware = 0, software = 0;
  if (hw.read_board_versions(hw.user, &hardware, &software) != 0) {
    u_print("Error reading instrument board versions\n");
    return ERR_HW_FAIL;
  }
  rec->instrBdSwVersion = static_cast<uint8_t>(software);
  if (compare != 0 && type != rec->instrBdType)
    return mismatch("Instrument board type", sb_instrBdName, rec->instrBdType, type);
  return 0;
}

}  // namespace

int uz_check_eeprom(sysInfo *rec, int compare) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  if (rec->instrBdType == SB_BOARD_CAN || rec->instrBdType == SB_BOARD_NOTNEEDED) return 0;
  if (rec->instrBdType == SB_BOARD_DORN) return check_dorn(rec, compare);
  if (!uz_serial_board(rec)) return ERR_WRONG_INSTR_BOARD;
  if (compare == 0) return uz_ee_read_all(rec);
  // Read into locals, in the order of uz_ee_read_all, so the record keeps
  // what the calibration file said.
  int32_t system = 0, camera = 0, light = 0, board = 0, serial = 0;
  int16_t date = 0;
  int rc = uz_ee_system_read(rec, &system);
  if (rc == 0) rc = uz_ee_camera_read(rec, &camera);
  if (rc == 0) rc = uz_ee_light_read(rec, &light);
  if (rc == 0) rc = uz_ee_instrbd_read(rec, &board);
  if (rc == 0) rc = uz_ee_serial_read(rec, &serial);
  if (rc == 0) rc = uz_ee_sysdate_read(rec, &date);
  if (rc != 0) return rc;
  if (system != rec->sysType) return mismatch("System type", sb_sysTypeName, rec->sysType, system);
  if (board != rec->instrBdType) return mismatch("Instrument board type", sb_instrBdName, rec->instrBdType, board);
  if (camera != rec->cameraType) return mismatch("Camera type", sb_cameraTypeName, rec->cameraType, camera);
  if (light != rec->lightType) return mismatch("Light type", sb_lightTypeName, rec->lightType, light);
  if (serial != rec->serialNumber) return mismatch("System serial number", nullptr, rec->serialNumber, serial);
  if (date != rec->mfgDate) return mismatch("System date", nullptr, rec->mfgDate, date);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)
