// The error bytes the boards report, as data: one numbering per board type,
// searched in order.
#include <span>

#include "core/boundary.h"
#include "quem/errors.h"
#include "quem/instrcmd.h"

namespace {

// One row of a board's numbering: the byte that board reports, the message printed for it, and the
// library error code handed back to the caller.
struct BoardError {
  int byte;
  const char *text;
  int code;
};

// The texts are shared by the four tables, so each row points at one string rather than holding
// its own copy; XRHX and FTP use the "hi"/"lo" INIT texts while HLX and ARV use "high"/"low".
constexpr const char kTimedOut[] = "Motor movement has timed out";
constexpr const char kStack[] = "PZT stack fault";
constexpr const char kGround[] = "PZT ground fault";
constexpr const char kOverP12[] = "Over voltage +12 volt power supply";
constexpr const char kUnderP12[] = "Under voltage +12 volt power supply";
constexpr const char kOverP15[] = "Over voltage +15 volt power supply";
constexpr const char kUnderP15[] = "Under voltage +15 volt power supply";
constexpr const char kOverN15[] = "Over voltage -15 volt power supply";
constexpr const char kUnderN15[] = "Under voltage -15 volt power supply";
constexpr const char kOverP200[] = "Over voltage +200 volt power supply";
constexpr const char kUnderP200[] = "Under voltage +200 volt power supply";
constexpr const char kNoLca[] = "No LCA installed";
constexpr const char kInitHi[] = "LCA INIT* stuck hi";
constexpr const char kInitHigh[] = "LCA INIT* stuck high";
constexpr const char kInitLo[] = "LCA INIT* stuck lo";
constexpr const char kInitLow[] = "LCA INIT* stuck low";
constexpr const char kReadyLow[] = "LCA READY* stuck low";
constexpr const char kReadyHigh[] = "LCA READY* stuck high";
constexpr const char kEarlyDone[] = "LCA early done";
constexpr const char kNoDone[] = "LCA no done";
constexpr const char kTurret[] = "Fatal turret hardware problem";
constexpr const char kDiffuser[] = "Diffuser disc error voltage too high";
constexpr const char kRampDac[] = "Ramp DAC output voltage incorrect";
constexpr const char kAttenuator[] = "Attenuator in out position";
constexpr const char kRampType[] = "Invalid ramp type";
constexpr const char kMotorType[] = "Invalid motor type";
constexpr const char kMoving[] = "Motor already moving";
constexpr const char kRampIndex[] = "Invalid ramp index";
constexpr const char kMotorPos[] = " Invalid motor position";

// XRHX numbering, bytes 1 to 23 in order. The same fault has a different byte on each board: the
// PZT stack fault is byte 2 here but byte 1 on HLX. A byte therefore means nothing without its
// board type.
constexpr BoardError kXrhx[] = {
    {1, kTimedOut, ERR_TURRET_TIMEOUT}, {2, kStack, ERR_PZT_STACK_FAULT}, {3, kGround, ERR_PZT_GROUND_FAULT},
    {4, kOverP12, ERR_INST_POWER},      {5, kUnderP12, ERR_INST_POWER},   {6, kOverP15, ERR_INST_POWER},
    {7, kUnderP15, ERR_INST_POWER},     {8, kOverN15, ERR_INST_POWER},    {9, kUnderN15, ERR_INST_POWER},
    {10, kOverP200, ERR_INST_POWER},    {11, kUnderP200, ERR_INST_POWER}, {12, kNoLca, ERR_HW_FAIL},
    {13, kInitHi, ERR_HW_FAIL},         {14, kInitLo, ERR_HW_FAIL},       {15, kReadyLow, ERR_HW_FAIL},
    {16, kReadyHigh, ERR_HW_FAIL},      {17, kEarlyDone, ERR_HW_FAIL},    {18, kNoDone, ERR_HW_FAIL},
    {19, kTurret, ERR_HW_FAIL},         {20, kRampType, ERR_INVALID_PARAM}, {21, kMotorType, ERR_INVALID_PARAM},
    {22, kMoving, ERR_HW_FAIL},         {23, kRampIndex, ERR_INVALID_PARAM},
};

// HLX numbering, bytes 1 to 20. It has no motor or turret rows, and bytes 18 to 20 report the
// diffuser, ramp DAC and attenuator faults that no other table lists.
constexpr BoardError kHlx[] = {
    {1, kStack, ERR_PZT_STACK_FAULT}, {2, kGround, ERR_PZT_GROUND_FAULT}, {3, kOverP12, ERR_INST_POWER},
    {4, kUnderP12, ERR_INST_POWER},   {5, kOverP15, ERR_INST_POWER},      {6, kUnderP15, ERR_INST_POWER},
    {7, kOverN15, ERR_INST_POWER},    {8, kUnderN15, ERR_INST_POWER},     {9, kOverP200, ERR_INST_POWER},
    {10, kUnderP200, ERR_INST_POWER}, {11, kNoLca, ERR_HW_FAIL},          {12, kInitHigh, ERR_HW_FAIL},
    {13, kInitLow, ERR_HW_FAIL},      {14, kReadyLow, ERR_HW_FAIL},       {15, kReadyHigh, ERR_HW_FAIL},
    {16, kEarlyDone, ERR_HW_FAIL},    {17, kNoDone, ERR_HW_FAIL},         {18, kDiffuser, ERR_HW_FAIL},
    {19, kRampDac, ERR_HW_FAIL},      {20, kAttenuator, ERR_HW_FAIL},
};

// ARV numbering, bytes 1 to 12: supply and LCA faults only, with no PZT, +200 volt or "No LCA
// installed" rows.
constexpr BoardError kArv[] = {
    {1, kOverP12, ERR_INST_POWER}, {2, kUnderP12, ERR_INST_POWER},  {3, kOverP15, ERR_INST_POWER},
    {4, kUnderP15, ERR_INST_POWER}, {5, kOverN15, ERR_INST_POWER},  {6, kUnderN15, ERR_INST_POWER},
    {7, kInitHigh, ERR_HW_FAIL},    {8, kInitLow, ERR_HW_FAIL},     {9, kReadyLow, ERR_HW_FAIL},
    {10, kReadyHigh, ERR_HW_FAIL},  {11, kEarlyDone, ERR_HW_FAIL},  {12, kNoDone, ERR_HW_FAIL},
};

// FTP numbering, bytes 1 to 20: the XRHX rows without the PZT and +200 volt faults, followed by
// byte 20 for the motor position.
constexpr BoardError kFtp[] = {
    {1, kTimedOut, ERR_TURRET_TIMEOUT}, {2, kOverP12, ERR_INST_POWER},    {3, kUnderP12, ERR_INST_POWER},
    {4, kOverP15, ERR_INST_POWER},      {5, kUnderP15, ERR_INST_POWER},   {6, kOverN15, ERR_INST_POWER},
    {7, kUnderN15, ERR_INST_POWER},     {8, kNoLca, ERR_HW_FAIL},         {9, kInitHi, ERR_HW_FAIL},
    {10, kInitLo, ERR_HW_FAIL},         {11, kReadyLow, ERR_HW_FAIL},     {12, kReadyHigh, ERR_HW_FAIL},
    {13, kEarlyDone, ERR_HW_FAIL},      {14, kNoDone, ERR_HW_FAIL},       {15, kTurret, ERR_HW_FAIL},
    {16, kRampType, ERR_INVALID_PARAM}, {17, kMotorType, ERR_INVALID_PARAM}, {18, kMoving, ERR_HW_FAIL},
    {19, kRampIndex, ERR_INVALID_PARAM}, {20, kMotorPos, ERR_INVALID_PARAM},
};

// Pins each table's row count, so adding or dropping a row without updating the count fails the
// build.
static_assert(std::size(kXrhx) == 23 && std::size(kHlx) == 20 && std::size(kArv) == 12 && std::size(kFtp) == 20);

// Ties a board type constant to its numbering; the span lets tables of different lengths sit in
// one array.
struct BoardTable {
  int board;
  std::span<const BoardError> errors;
};

// Searched in order by table_of, so a board type listed twice would only ever find its first
// entry.
constexpr BoardTable kTables[] = {
    {SB_BOARD_XRHX, kXrhx}, {SB_BOARD_HLX, kHlx}, {SB_BOARD_ARV, kArv}, {SB_BOARD_FTP, kFtp}};

// Linear search over kTables. An unknown board type yields an empty span, so uz_board_error
// reports every nonzero byte from it as unrecognized.
std::span<const BoardError> table_of(int board) {
  for (const BoardTable &t : kTables)
    if (t.board == board) return t.errors;
  return {};
}

}  // namespace

// Maps an error byte from a board of board_type to a library error code, printing the message only
// when print is nonzero. An exception leaving the body is handled by QUEM_CATCH with ERR_NO_MEM.
int uz_board_error(int error_byte, int board_type, int print) try {
  // Zero means no error on every board, so it returns 0 before any lookup and prints nothing, even
  // for an unknown board type.
  if (error_byte == 0) return 0;
  // The first row whose byte matches wins. Byte 4 on XRHX prints the over +12 volt text, while
  // byte 4 on HLX prints the under +12 volt text; both return ERR_INST_POWER.
  for (const BoardError &e : table_of(board_type)) {
    if (e.byte != error_byte) continue;
    if (print != 0) u_print("Error: %s\n", e.text);
    return e.code;
  }
  // Reached for a byte absent from the board's table, or for any nonzero byte when the board has
  // no table. Byte 21 from an ARV board, for example, ends here with ERR_UNKNOWN.
  if (print != 0) u_print("Error: Unrecognized instrument board error %d\n", error_byte);
  return ERR_UNKNOWN;
} QUEM_CATCH(ERR_NO_MEM)
