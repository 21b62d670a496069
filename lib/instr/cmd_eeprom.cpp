// Identity EEPROM, supply monitors, board status and IO registers.
#include "core/boundary.h"
#include "instr/commands.h"
#include "quem/errors.h"
#include "quem/instrcmd.h"

namespace qi = quem::instr;
using qi::kDash;

namespace {

//                             XRHX HLX ARV FTP
constexpr qi::Op kSerialSet{{10, 7, 5, 8}};
// Each Op holds one command code per board, in the column order of the comment above. This
// operation is 11 on XRHX but 8 on HLX, so codes must never be compared across boards.
constexpr qi::Op kSerialRead{{11, 8, 6, 9}};
constexpr qi::Op kCameraSet{{12, 9, 7, 10}};
constexpr qi::Op kCameraRead{{13, 10, 8, 11}};
constexpr qi::Op kLightSet{{14, 11, 9, 12}};
constexpr qi::Op kLightRead{{15, 12, 10, 13}};
constexpr qi::Op kSystemSet{{16, 13, 11, 14}};
constexpr qi::Op kSystemRead{{17, 14, 12, 15}};
constexpr qi::Op kDateSet{{18, 15, 13, 16}};
constexpr qi::Op kDateRead{{19, 16, 14, 17}};
constexpr qi::Op kBoardSet{{20, 17, 15, 18}};
constexpr qi::Op kBoardRead{{21, 18, 16, 19}};
constexpr qi::Op kAdcP12{{22, 19, 17, 20}};
constexpr qi::Op kAdcN15{{23, 20, 18, 21}};
constexpr qi::Op kAdcP15{{24, 21, 19, 22}};
// The +200 volt monitor, like the PZT check below, has kDash in the ARV and FTP columns, so those
// boards have no command for it.
constexpr qi::Op kAdcP200{{25, 22, kDash, kDash}};
constexpr qi::Op kSyserr{{26, 23, 20, 23}};
constexpr qi::Op kPztChk{{27, 24, kDash, kDash}};
// These three codes sit outside the consecutive runs above. On HLX, for example, the IO read is 52
// while the UART reset is 25.
constexpr qi::Op kPowerChk{{41, 49, 38, 36}};
constexpr qi::Op kResetUart{{28, 25, 21, 24}};
constexpr qi::Op kSwVersion{{31, 28, 24, 27}};
constexpr qi::Op kReadIo{{29, 52, 40, 25}};
constexpr qi::Op kWriteIo{{30, 53, 41, 26}};

// Inclusive IO address window checked by uz_read_io and uz_write_io. It spans 2048 addresses, each
// of which fits in the two address bytes sent.
constexpr int kIoFirst = 4096;
constexpr int kIoLast = 6143;

// Reads a one-byte reply into a local int and copies it to the int32_t only on success, so a
// failed read leaves *out unchanged.
int read_i32(sysInfo *rec, const qi::Op &op, int32_t *out) {
  int v = 0;
  const int rc = qi::run_byte(rec, op, &v);
  if (rc == 0 && out != nullptr) *out = v;
  return rc;
}

}  // namespace

// The serial goes out as four bytes, most significant first: 0x12345678 is sent as 0x12, 0x34,
// 0x56, 0x78. Converting to uint32_t keeps the shifts well defined for negative serials.
int uz_ee_serial_set(sysInfo *rec, int32_t serial) try {
  const auto s = static_cast<uint32_t>(serial);
  return qi::run(rec, kSerialSet, {qi::u8(static_cast<int>(s >> 24)), qi::u8(static_cast<int>(s >> 16)), qi::hi(s), qi::lo(s)});
} QUEM_CATCH(ERR_NO_MEM)

int uz_ee_serial_read(sysInfo *rec, int32_t *serial) try {
  if (serial == nullptr) return ERR_INVALID_PARAM;
  // The reply is zeroed first. The serial is read from bytes 1 to 4, most significant first, which
  // is the inverse of uz_ee_serial_set.
  uint8_t reply[UR_FRAME_SIZE] = {};
  const int rc = qi::run(rec, kSerialRead, {}, reply);
  // *serial is written only when the exchange returns 0, so a failed read leaves it as it was.
  if (rc == 0)
    *serial = static_cast<int32_t>((uint32_t{reply[1]} << 24) | (uint32_t{reply[2]} << 16) | (uint32_t{reply[3]} << 8) |
                                   reply[4]);
  return rc;
} QUEM_CATCH(ERR_NO_MEM)

int uz_ee_camera_set(sysInfo *rec, int type) try {
  // On a serial board, camera type 12 is refused before anything is sent; this is the same value
  // cmd_llc names kCustomCameraType. A null rec skips this check and goes on to qi::run.
  if (rec != nullptr && uz_serial_board(rec) && rec->cameraType == 12) return ERR_INVALID_PARAM;
  return qi::run(rec, kCameraSet, {qi::u8(type)});
} QUEM_CATCH(ERR_NO_MEM)

int uz_ee_camera_read(sysInfo *rec, int32_t *type) try {
  if (type == nullptr) return ERR_INVALID_PARAM;
  // Null is rejected here before read_i32, so a caller always gets ERR_INVALID_PARAM for a missing
  // output.
  return read_i32(rec, kCameraRead, type);
} QUEM_CATCH(ERR_NO_MEM)

int uz_ee_light_set(sysInfo *rec, int type) try { return qi::run(rec, kLightSet, {qi::u8(type)}); }
QUEM_CATCH(ERR_NO_MEM)

int uz_ee_light_read(sysInfo *rec, int32_t *type) try {
  if (type == nullptr) return ERR_INVALID_PARAM;
  return read_i32(rec, kLightRead, type);
} QUEM_CATCH(ERR_NO_MEM)

int uz_ee_system_set(sysInfo *rec, int type) try { return qi::run(rec, kSystemSet, {qi::u8(type)}); }
QUEM_CATCH(ERR_NO_MEM)

int uz_ee_system_read(sysInfo *rec, int32_t *type) try {
  if (type == nullptr) return ERR_INVALID_PARAM;
  return read_i32(rec, kSystemRead, type);
} QUEM_CATCH(ERR_NO_MEM)

int uz_ee_sysdate_set(sysInfo *rec, int date) try {
  // The date goes out as two bytes, high then low; uz_ee_sysdate_read reads the same pair back
  // into an int16_t.
  const auto d = static_cast<unsigned>(date);
  return qi::run(rec, kDateSet, {qi::hi(d), qi::lo(d)});
} QUEM_CATCH(ERR_NO_MEM)

int uz_ee_sysdate_read(sysInfo *rec, int16_t *date) try {
  if (date == nullptr) return ERR_INVALID_PARAM;
  uint8_t reply[UR_FRAME_SIZE] = {};
  const int rc = qi::run(rec, kDateRead, {}, reply);
  // Reply bytes 1 and 2 are taken big-endian by qi::be16 and narrowed to int16_t.
  if (rc == 0) *date = static_cast<int16_t>(qi::be16(reply + 1));
  return rc;
} QUEM_CATCH(ERR_NO_MEM)

int uz_ee_instrbd_set(sysInfo *rec, int type) try { return qi::run(rec, kBoardSet, {qi::u8(type)}); }
QUEM_CATCH(ERR_NO_MEM)

int uz_ee_instrbd_read(sysInfo *rec, int32_t *type) try {
  if (type == nullptr) return ERR_INVALID_PARAM;
  return read_i32(rec, kBoardRead, type);
} QUEM_CATCH(ERR_NO_MEM)

int uz_ee_read_all(sysInfo *rec) try {
  // Boards that uz_serial_board rejects get ERR_WRONG_INSTR_BOARD before anything is sent.
  if (!uz_serial_board(rec)) return ERR_WRONG_INSTR_BOARD;
  // The board type read takes effect once the last value is in: the
  // reads after it still go by the command set of the board that answers.
  int32_t board = rec->instrBdType;
  // Reads stop at the first failure. Fields read before it keep their new values, the later ones
  // keep their old values, and instrBdType stays unchanged.
  int rc = uz_ee_system_read(rec, &rec->sysType);
  if (rc == 0) rc = uz_ee_camera_read(rec, &rec->cameraType);
  if (rc == 0) rc = uz_ee_light_read(rec, &rec->lightType);
  if (rc == 0) rc = uz_ee_instrbd_read(rec, &board);
  if (rc == 0) rc = uz_ee_serial_read(rec, &rec->serialNumber);
  if (rc == 0) rc = uz_ee_sysdate_read(rec, &rec->mfgDate);
  if (rc == 0) rec->instrBdType = board;
  return rc;
} QUEM_CATCH(ERR_NO_MEM)

int uz_ee_write_all(sysInfo *rec) try {
  // Writes the fields in the same order uz_ee_read_all reads them and stops at the first failure,
  // so the EEPROM can be left partly written.
  if (!uz_serial_board(rec)) return ERR_WRONG_INSTR_BOARD;
  int rc = uz_ee_system_set(rec, rec->sysType);
  // uz_ee_camera_set refuses camera type 12 on a serial board, so such a record stops here with
  // only the system type written.
  if (rc == 0) rc = uz_ee_camera_set(rec, rec->cameraType);
  if (rc == 0) rc = uz_ee_light_set(rec, rec->lightType);
  if (rc == 0) rc = uz_ee_instrbd_set(rec, rec->instrBdType);
  if (rc == 0) rc = uz_ee_serial_set(rec, rec->serialNumber);
  if (rc == 0) rc = uz_ee_sysdate_set(rec, rec->mfgDate);
  return rc;
} QUEM_CATCH(ERR_NO_MEM)

int uz_adc_p12_read(sysInfo *rec, int *value) try { return qi::run_byte(rec, kAdcP12, value); }
// Each one-byte query below returns the reply byte through qi::run_byte; each one's codes come
// from its Op above.
QUEM_CATCH(ERR_NO_MEM)
int uz_adc_n15_read(sysInfo *rec, int *value) try { return qi::run_byte(rec, kAdcN15, value); }
QUEM_CATCH(ERR_NO_MEM)
int uz_adc_p15_read(sysInfo *rec, int *value) try { return qi::run_byte(rec, kAdcP15, value); }
QUEM_CATCH(ERR_NO_MEM)
int uz_adc_p200_read(sysInfo *rec, int *value) try { return qi::run_byte(rec, kAdcP200, value); }
QUEM_CATCH(ERR_NO_MEM)
int uz_syserr_read(sysInfo *rec, int *error_byte) try { return qi::run_byte(rec, kSyserr, error_byte); }
QUEM_CATCH(ERR_NO_MEM)
int uz_pzt_chk(sysInfo *rec, int *error_byte) try { return qi::run_byte(rec, kPztChk, error_byte); }
QUEM_CATCH(ERR_NO_MEM)
int uz_power_chk(sysInfo *rec, int *error_byte) try { return qi::run_byte(rec, kPowerChk, error_byte); }
QUEM_CATCH(ERR_NO_MEM)
int uz_reset_uart(sysInfo *rec) try { return qi::run(rec, kResetUart, {}); }
QUEM_CATCH(ERR_NO_MEM)
int uz_sw_version(sysInfo *rec, int *version) try { return qi::run_byte(rec, kSwVersion, version); }
QUEM_CATCH(ERR_NO_MEM)

int uz_read_io(sysInfo *rec, int address, int *value) try {
  // The null output is rejected before the board check, so it gives ERR_INVALID_PARAM even on a
  // wrong board.
  if (value == nullptr) return ERR_INVALID_PARAM;
  if (!uz_serial_board(rec)) return ERR_WRONG_INSTR_BOARD;
  // An address outside 4096..6143 is refused before any exchange.
  if (address < kIoFirst || address > kIoLast) return ERR_PARAM_OUT_OF_RANGE;
  const auto a = static_cast<unsigned>(address);
  uint8_t reply[UR_FRAME_SIZE] = {};
  // The address is sent as two bytes, high then low: 4096 goes out as 0x10, 0x00.
  const int rc = qi::run(rec, kReadIo, {qi::hi(a), qi::lo(a)}, reply);
  if (rc == 0) *value = reply[3];  // after the echoed address
  return rc;
} QUEM_CATCH(ERR_NO_MEM)

int uz_write_io(sysInfo *rec, int address, int value) try {
  // The board is checked before the range, so a wrong board gives ERR_WRONG_INSTR_BOARD whatever
  // the address.
  if (!uz_serial_board(rec)) return ERR_WRONG_INSTR_BOARD;
  if (address < kIoFirst || address > kIoLast) return ERR_PARAM_OUT_OF_RANGE;
  const auto a = static_cast<unsigned>(address);
  return qi::run(rec, kWriteIo, {qi::hi(a), qi::lo(a), qi::u8(value)});
} QUEM_CATCH(ERR_NO_MEM)
