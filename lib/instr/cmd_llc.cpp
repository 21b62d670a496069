// PZT drive, light-level control and camera settings.
#include "core/boundary.h"
#include "instr/commands.h"
#include "quem/errors.h"
#include "quem/instrcmd.h"

namespace qi = quem::instr;
using qi::kDash;
using qi::kSkip;

namespace {

//                             XRHX HLX ARV FTP
constexpr qi::Op kPztSet{{3, 1, 1, kDash}};
// PZT power exists only on XRHX and HLX; PZT set also covers ARV.
constexpr qi::Op kPztPower{{4, 2, kDash, kDash}};
constexpr qi::Op kLlcSet{{5, 3, 3, 3}};
constexpr qi::Op kLlcRead{{6, 4, 4, 4}};
constexpr qi::Op kLlcModeSet{{7, 5, kDash, kDash}};
constexpr qi::Op kLlcModeRead{{8, 6, kDash, kDash}};
// Light stability exists only on HLX and ARV; on the other boards it is skipped rather than marked
// kDash.
constexpr qi::Op kLlcStable{{kSkip, 34, 28, kSkip}, false, kSkip};
constexpr qi::Op kCameraRes{{44, 54, kDash, kDash}};
constexpr qi::Op kCustomCamera{{54, 56, kDash, 41}};

// Camera type that selects the custom settings: uz_camera_res refuses it and uz_custom_camera
// requires it.
constexpr int kCustomCameraType = 12;

// Light level: the boards whose level counts downwards from a top value,
// and the range each takes (level below `limit`).
struct LlcScale {
  int board;
  // Exclusive upper bound on the level accepted from callers.
  int limit;
  // Only read when wide is set; the narrow boards send and read the level as one byte.
  int top;   // sent as top - level; 0: sent as it is
  bool wide; // 16-bit on the wire
};
// For example, XRHX level 0 goes out as 4095 and level 4095 as 0, while FTP takes levels 0 to
// 3685. HLX takes 0 to 159 and ARV 0 to 255, each sent as is.
constexpr LlcScale kLlc[] = {
    {SB_BOARD_XRHX, 4096, 4095, true},
    {SB_BOARD_HLX, 160, 0, false},
    {SB_BOARD_ARV, 256, 0, false},
    {SB_BOARD_FTP, 3686, 3685, true},
};

// Returns null for a board with no scale; the callers turn that into ERR_WRONG_INSTR_BOARD.
const LlcScale *llc_scale(int board) {
  for (const LlcScale &s : kLlc)
    if (s.board == board) return &s;
  return nullptr;
}

}  // namespace

int uz_pzt_set(sysInfo *rec, int a, int b, int c) try {
  int code = 0;
  const int rc = qi::pick(rec, kPztSet, code);
  // Any pick result other than kSend is returned as is, except kSkipped, which becomes 0.
  if (rc != qi::kSend) return rc == qi::kSkipped ? 0 : rc;
  const auto ua = static_cast<unsigned>(a), ub = static_cast<unsigned>(b), uc = static_cast<unsigned>(c);
  // ARV receives only c, as two bytes, high first; XRHX and HLX receive a, b and c in that order,
  // two bytes each.
  if (rec->instrBdType == SB_BOARD_ARV) return qi::exchange(rec, code, {qi::hi(uc), qi::lo(uc)});
  return qi::exchange(rec, code, {qi::hi(ua), qi::lo(ua), qi::hi(ub), qi::lo(ub), qi::hi(uc), qi::lo(uc)});
} QUEM_CATCH(ERR_NO_MEM)

int uz_pzt_power(sysInfo *rec, int on) try { return qi::run(rec, kPztPower, {qi::u8(on)}); }
QUEM_CATCH(ERR_NO_MEM)

int uz_llc_set(sysInfo *rec, int level) try {
  int code = 0;
  const int rc = qi::pick(rec, kLlcSet, code);
  if (rc != qi::kSend) return rc == qi::kSkipped ? 0 : rc;
  // The scale is looked up only after the pick succeeds, so a board the pick refuses never reaches
  // it.
  const LlcScale *s = llc_scale(rec->instrBdType);
  if (s == nullptr) return ERR_WRONG_INSTR_BOARD;
  // A negative level is out of range as well: it would wrap on the wire.
  if (level < 0 || level >= s->limit) return ERR_PARAM_OUT_OF_RANGE;
  if (!s->wide) return qi::exchange(rec, code, {qi::u8(level)});
  // XRHX level 100 is sent as 3995, high byte first.
  const auto v = static_cast<unsigned>(s->top - level);
  return qi::exchange(rec, code, {qi::hi(v), qi::lo(v)});
} QUEM_CATCH(ERR_NO_MEM)

int uz_llc_read(sysInfo *rec, int *level) try {
  if (level == nullptr) return ERR_INVALID_PARAM;
  int code = 0;
  const int rc = qi::pick(rec, kLlcRead, code);
  if (rc != qi::kSend) return rc == qi::kSkipped ? 0 : rc;
  const LlcScale *s = llc_scale(rec->instrBdType);
  if (s == nullptr) return ERR_WRONG_INSTR_BOARD;
  uint8_t reply[UR_FRAME_SIZE] = {};
  const int x = qi::exchange(rec, code, {}, reply);
  if (x != 0) return x;
  *level = s->wide ? s->top - static_cast<int>(qi::be16(reply + 1)) : reply[1];
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int uz_write_llcMode(sysInfo *rec, int mode, int value) try {
  int code = 0;
  const int rc = qi::pick(rec, kLlcModeSet, code);
  if (rc != qi::kSend) return rc == qi::kSkipped ? 0 : rc;
  const auto v = static_cast<unsigned>(value);
  // XRHX takes the value as two bytes; HLX receives only its low byte after the mode.
  if (rec->instrBdType == SB_BOARD_XRHX) return qi::exchange(rec, code, {qi::u8(mode), qi::hi(v), qi::lo(v)});
  return qi::exchange(rec, code, {qi::u8(mode), qi::lo(v)});
} QUEM_CATCH(ERR_NO_MEM)

int uz_llc_mode_read(sysInfo *rec, int *mode) try { return qi::run_byte(rec, kLlcModeRead, mode); }
QUEM_CATCH(ERR_NO_MEM)

int uz_llc_stable(sysInfo *rec, int *stable) try { return qi::run_byte(rec, kLlcStable, stable); }
QUEM_CATCH(ERR_NO_MEM)

int uz_camera_res(sysInfo *rec, int value) try {
  // Camera type 12 is refused before sending; a null rec goes on to qi::run.
  if (rec != nullptr && rec->cameraType == kCustomCameraType) return ERR_INVALID_PARAM;
  return qi::run(rec, kCameraRes, {qi::u8(value)});
} QUEM_CATCH(ERR_NO_MEM)

int uz_custom_camera(sysInfo *rec) try {
  int code = 0;
  const int rc = qi::pick(rec, kCustomCamera, code);
  if (rc != qi::kSend) return rc == qi::kSkipped ? 0 : rc;
  // Runs after the pick, so on ARV the pick's result comes back before the camera type is looked
  // at.
  if (rec->cameraType != kCustomCameraType) return ERR_INVALID_PARAM;
  const uint8_t *c = rec->instrBdLink.customCamera;
  if (rec->instrBdType == SB_BOARD_HLX) return qi::exchange(rec, code, {c[0], c[1]});
  // XRHX and FTP receive bytes 2 to 9 of customCamera in the order 2, 3, 4, 5, 6, 8, 7, 9; HLX,
  // above, receives only bytes 0 and 1.
  return qi::exchange(rec, code, {c[2], c[3], c[4], c[5], c[6], c[8], c[7], c[9]});
} QUEM_CATCH(ERR_NO_MEM)
