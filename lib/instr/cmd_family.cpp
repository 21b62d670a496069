// Functions of one board family only: the HLX position head, third PZT and
// voltage check (skipped elsewhere), the XRHX motors, reports and PIFOC
// compensation, and the FTP displacement interferometer (refused elsewhere).
#include "core/boundary.h"
#include "instr/commands.h"
#include "quem/errors.h"
#include "quem/instrcmd.h"

namespace qi = quem::instr;
using qi::kDash;
using qi::kSkip;

namespace {

// hlx fills the HLX column and uses kSkip everywhere else, including the trailing field; xrhx and
// ftp use kDash there instead. Helpers that use QUEM_PICK_OR_RETURN turn a kSkipped pick into a
// return of 0 with nothing sent.
constexpr qi::Op hlx(int code) { return {{kSkip, static_cast<int16_t>(code), kSkip, kSkip}, false, kSkip}; }
constexpr qi::Op xrhx(int code) { return {{static_cast<int16_t>(code), kDash, kDash, kDash}, false, kDash}; }
constexpr qi::Op ftp(int code) { return {{kDash, kDash, kDash, static_cast<int16_t>(code)}, false, kDash}; }

constexpr qi::Op kTolvanInit = hlx(32);
constexpr qi::Op kTolvanPos = hlx(33);
constexpr qi::Op kTolvan = hlx(50);
constexpr qi::Op kPzt3 = hlx(40);
constexpr qi::Op kPzt3Reset = hlx(41);
constexpr qi::Op kPzt3Status = hlx(42);
constexpr qi::Op kPzt3PwrChk = hlx(43);
constexpr qi::Op kPzt3Ramp = hlx(44);
constexpr qi::Op kDdVoltChk = hlx(51);

constexpr qi::Op kMotorMove = xrhx(1);
constexpr qi::Op kMotorRead = xrhx(2);
constexpr qi::Op kPztType = xrhx(45);
// Code 40 is kPzt3 on HLX and kPzt3Disconnect on XRHX, and code 51 is kDdVoltChk on HLX and
// kExpansionBd on XRHX. Each Op fills one column only, so each code is used only on its own board.
constexpr qi::Op kPzt3Disconnect = xrhx(40);
constexpr qi::Op kLczDrive = xrhx(52);
constexpr qi::Op kExpansionBd = xrhx(51);
constexpr qi::Op kZoomPosReport = xrhx(57);
constexpr qi::Op kTurretPosReport = xrhx(58);
constexpr qi::Op kPcAdcSet = xrhx(47);
constexpr qi::Op kRampCompLoad = xrhx(49);
constexpr qi::Op kPcRampDone = xrhx(50);
constexpr qi::Op kPcRead = xrhx(46);
constexpr qi::Op kPcAdcRead = xrhx(48);

constexpr qi::Op kRdiLocked = ftp(5);
constexpr qi::Op kRdiMeasErr = ftp(6);
constexpr qi::Op kResetRdi = ftp(39);

// System type without its own voltage check.
constexpr int kNoDdVoltChkSystem = 18;

// PIFOC commands go by system type: the PIFOC systems use the XRHX codes,
// the FTP system its own level code.
struct PifocSystem {
  // System type this row applies to; pifoc_system matches rec->sysType against it.
  int sys_type;
  // Command code sent by uz_pifoc_level; it is passed straight to qi::exchange, not chosen by
  // board column.
  int level_code;
  int reset_code;  // kSkip: none
};
// Systems 5, 7, 11, 13 and 20 send level 42 and reset 43; system 16 sends level 37 and has no
// reset. For any other system, both PIFOC functions return 0 without sending.
constexpr PifocSystem kPifoc[] = {
    {5, 42, 43}, {7, 42, 43}, {11, 42, 43}, {13, 42, 43}, {20, 42, 43}, {16, 37, kSkip},
};

// First match by system type, or null when the system is not listed.
const PifocSystem *pifoc_system(int sys_type) {
  for (const PifocSystem &p : kPifoc)
    if (p.sys_type == sys_type) return &p;
  return nullptr;
}

// pick for an operation with a range check after the board's code is known.
#define QUEM_PICK_OR_RETURN(rec, op, code)                     \
  do {                                                         \
    const int p_ = qi::pick((rec), (op), (code));              \
    if (p_ != qi::kSend) return p_ == qi::kSkipped ? 0 : p_;   \
  } while (0)

}  // namespace

// The board answers init with one byte; any nonzero byte becomes ERR_TOLVAN_INIT, and 0 means
// success.
int uz_tolvan_init(sysInfo *rec) try {
  int v = 0;
  const int rc = qi::run_byte(rec, kTolvanInit, &v);
  if (rc != 0) return rc;
  return v != 0 ? ERR_TOLVAN_INIT : 0;
} QUEM_CATCH(ERR_NO_MEM)

int uz_tolvan_pos(sysInfo *rec, int32_t *position, uint8_t *status) try {
  // Both outputs are checked before the board pick, so null pointers are refused even on boards
  // that skip the command.
  if (position == nullptr || status == nullptr) return ERR_INVALID_PARAM;
  int code = 0;
  QUEM_PICK_OR_RETURN(rec, kTolvanPos, code);
  uint8_t r[UR_FRAME_SIZE] = {};
  const int rc = qi::exchange(rec, code, {}, r);
  if (rc != 0) return rc;
  *position = static_cast<int32_t>((uint32_t{r[1]} << 24) | (uint32_t{r[2]} << 16) | (uint32_t{r[3]} << 8) | r[4]);
  status[0] = r[5];
  status[1] = r[6];
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int uz_tolvan(sysInfo *rec, int *value) try { return qi::run_byte(rec, kTolvan, value); }
QUEM_CATCH(ERR_NO_MEM)
int uz_pzt3(sysInfo *rec, int *connected) try { return qi::run_byte(rec, kPzt3, connected); }
QUEM_CATCH(ERR_NO_MEM)
int uz_pzt3_reset(sysInfo *rec) try { return qi::run(rec, kPzt3Reset, {}); }
QUEM_CATCH(ERR_NO_MEM)
int uz_pzt3_status(sysInfo *rec, int *on) try { return qi::run_byte(rec, kPzt3Status, on); }
QUEM_CATCH(ERR_NO_MEM)
int uz_pzt3_pwrchk(sysInfo *rec, int *trips) try { return qi::run_byte(rec, kPzt3PwrChk, trips); }
QUEM_CATCH(ERR_NO_MEM)

int uz_pzt3_ramp(sysInfo *rec, int a, int b, int c) try {
  const auto ua = static_cast<unsigned>(a), ub = static_cast<unsigned>(b), uc = static_cast<unsigned>(c);
  return qi::run(rec, kPzt3Ramp, {qi::hi(ua), qi::lo(ua), qi::hi(ub), qi::lo(ub), qi::hi(uc), qi::lo(uc)});
} QUEM_CATCH(ERR_NO_MEM)

int uz_dd_voltchk(sysInfo *rec, int *error_byte) try {
  if (error_byte == nullptr) return ERR_INVALID_PARAM;
  // System type 18 returns 0 without sending, and *error_byte is left as it was.
  if (rec != nullptr && rec->sysType == kNoDdVoltChkSystem) return 0;
  return qi::run_byte(rec, kDdVoltChk, error_byte);
} QUEM_CATCH(ERR_NO_MEM)

int xr_motor_move(sysInfo *rec, int motor, int value, int position) try {
  int code = 0;
  QUEM_PICK_OR_RETURN(rec, kMotorMove, code);
  // Position must be 1 to 5 and motor 0 or 1. This check runs after the pick, so on another board
  // the pick's result comes back instead of ERR_PARAM_OUT_OF_RANGE.
  if (position < 1 || position > 5 || (motor != 0 && motor != 1)) return ERR_PARAM_OUT_OF_RANGE;
  return qi::exchange(rec, code, {qi::u8(motor), qi::u8(value), qi::u8(position)});
} QUEM_CATCH(ERR_NO_MEM)

int xr_motor_read(sysInfo *rec, int motor, int *position) try {
  if (position == nullptr) return ERR_INVALID_PARAM;
  int code = 0;
  QUEM_PICK_OR_RETURN(rec, kMotorRead, code);
  // Unlike xr_motor_move, a bad motor here gives ERR_INVALID_PARAM.
  if (motor != 0 && motor != 1) return ERR_INVALID_PARAM;
  uint8_t r[UR_FRAME_SIZE] = {};
  const int rc = qi::exchange(rec, code, {qi::u8(motor)}, r);
  // The position is the single reply byte 1, so it ranges from 0 to 255.
  if (rc == 0) *position = r[1];
  return rc;
} QUEM_CATCH(ERR_NO_MEM)

int xr_pzt_type(sysInfo *rec, int value) try { return qi::run(rec, kPztType, {qi::u8(value)}); }
QUEM_CATCH(ERR_NO_MEM)
int xr_pzt3_disconnect(sysInfo *rec, int value) try { return qi::run(rec, kPzt3Disconnect, {qi::u8(value)}); }
QUEM_CATCH(ERR_NO_MEM)
int xr_lczdrive(sysInfo *rec, int value) try { return qi::run(rec, kLczDrive, {qi::u8(value)}); }
QUEM_CATCH(ERR_NO_MEM)
int xr_expansion_bd(sysInfo *rec, int *value) try { return qi::run_byte(rec, kExpansionBd, value); }
QUEM_CATCH(ERR_NO_MEM)

int xr_zoompos_report(sysInfo *rec, int on) try {
  int code = 0;
  QUEM_PICK_OR_RETURN(rec, kZoomPosReport, code);
  // Only 0 or 1 is accepted, after the board pick.
  if (on != 0 && on != 1) return ERR_INVALID_PARAM;
  return qi::exchange(rec, code, {qi::u8(on)});
} QUEM_CATCH(ERR_NO_MEM)

int xr_turretpos_report(sysInfo *rec, int on) try {
  int code = 0;
  QUEM_PICK_OR_RETURN(rec, kTurretPosReport, code);
  if (on != 0 && on != 1) return ERR_INVALID_PARAM;
  return qi::exchange(rec, code, {qi::u8(on)});
} QUEM_CATCH(ERR_NO_MEM)

int xr_pc_adc_set(sysInfo *rec, int mode, int channel, int enable, int value) try {
  int code = 0;
  QUEM_PICK_OR_RETURN(rec, kPcAdcSet, code);
  // Accepted modes are 0, 1, 5, 6 and 7, channel 0 to 3, and enable 0 or 1. Any failure gives
  // ERR_PARAM_OUT_OF_RANGE; value then goes out as two bytes, high first.
  const bool mode_ok = mode == 0 || mode == 1 || mode == 5 || mode == 6 || mode == 7;
  if (!mode_ok || channel < 0 || channel > 3 || (enable != 0 && enable != 1)) return ERR_PARAM_OUT_OF_RANGE;
  const auto v = static_cast<unsigned>(value);
  return qi::exchange(rec, code, {qi::u8(mode), qi::u8(channel), qi::u8(enable), qi::hi(v), qi::lo(v)});
} QUEM_CATCH(ERR_NO_MEM)

int xr_ramp_comp_load(sysInfo *rec, int slot, const uint8_t *compensation) try {
  // compensation must point at eight or more bytes; the first eight are sent in order.
  if (compensation == nullptr || slot < 0) return ERR_INVALID_PARAM;
  const uint8_t *c = compensation;
  return qi::run(rec, kRampCompLoad, {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]});
} QUEM_CATCH(ERR_NO_MEM)

int xr_pc_ramp_done(sysInfo *rec) try { return qi::run(rec, kPcRampDone, {}); }
QUEM_CATCH(ERR_NO_MEM)

namespace {
// Big-endian 32-bit value from four bytes; p[0] is the most significant.
std::uint32_t be32(const uint8_t *p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
}  // namespace

// Reply body: two 16-bit values, five 32-bit values, the shift byte.
int xr_pc_read(sysInfo *rec, uint16_t head[2], uint32_t values[5], int *shift) try {
  if (head == nullptr || values == nullptr || shift == nullptr) return ERR_INVALID_PARAM;
  int code = 0;
  QUEM_PICK_OR_RETURN(rec, kPcRead, code);
  uint8_t r[UR_FRAME_SIZE] = {};
  const int rc = qi::exchange(rec, code, {}, r);
  if (rc != 0) return rc;
  // The reply layout is two 16-bit values in bytes 1 to 4, five 32-bit values in bytes 5 to 24,
  // and the shift in byte 25. For example, values[4] comes from bytes 21 to 24.
  head[0] = static_cast<uint16_t>(qi::be16(r + 1));
  head[1] = static_cast<uint16_t>(qi::be16(r + 3));
  for (int i = 0; i < 5; ++i) values[i] = be32(r + 5 + 4 * i);
  *shift = r[25];
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

// Reply body: the 32-bit value, the shift byte.
int xr_pc_adc_read(sysInfo *rec, int channel, uint32_t *value, int *shift) try {
  if (value == nullptr || shift == nullptr) return ERR_INVALID_PARAM;
  int code = 0;
  QUEM_PICK_OR_RETURN(rec, kPcAdcRead, code);
  // Only channels 0 and 1 are accepted here, while xr_pc_adc_set allows 0 to 3.
  if (channel != 0 && channel != 1) return ERR_PARAM_OUT_OF_RANGE;
  uint8_t r[UR_FRAME_SIZE] = {};
  const int rc = qi::exchange(rec, code, {qi::u8(channel)}, r);
  if (rc != 0) return rc;
  *value = be32(r + 1);
  *shift = r[5];
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int uz_pifoc_level(sysInfo *rec, int value) try {
  // A record is required, because the code comes from its system type rather than its board.
  if (rec == nullptr) return ERR_INVALID_PARAM;
  const PifocSystem *p = pifoc_system(rec->sysType);
  if (p == nullptr) return 0;
  const auto v = static_cast<unsigned>(value);
  // Bypasses pick: the code depends only on the system type. System 5 sends 42 and system 16 sends
  // 37, with the value as two bytes, high first.
  return qi::exchange(rec, p->level_code, {qi::hi(v), qi::lo(v)});
} QUEM_CATCH(ERR_NO_MEM)

int uz_pifoc_reset(sysInfo *rec, int value, int flag) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  const PifocSystem *p = pifoc_system(rec->sysType);
  // System 16 has no reset code, so it returns 0 like an unlisted system.
  if (p == nullptr || p->reset_code == kSkip) return 0;
  const auto v = static_cast<unsigned>(value);
  return qi::exchange(rec, p->reset_code, {qi::hi(v), qi::lo(v), qi::u8(flag)});
} QUEM_CATCH(ERR_NO_MEM)

int ftp_read_rdi_lockedp(sysInfo *rec, int *locked) try { return qi::run_byte(rec, kRdiLocked, locked); }
// FTP-only: kDash in every other column.
QUEM_CATCH(ERR_NO_MEM)
int ftp_read_rdi_measerr(sysInfo *rec, int *error) try { return qi::run_byte(rec, kRdiMeasErr, error); }
QUEM_CATCH(ERR_NO_MEM)
int ftp_reset_rdi(sysInfo *rec) try { return qi::run(rec, kResetRdi, {}); }
QUEM_CATCH(ERR_NO_MEM)
