// The per-board table of the calibration file and the requirements of its
// final checks.
#include "syscal/board_table.h"

#include <algorithm>

namespace quem::syscal {
namespace {

// System types for which the CAN row takes RingSpot: that row's ring_spot flag is false, so
// RingSpot on a CAN board is taken only when the record's system type is one of these three.
constexpr int kCanRingSpot[] = {23, 30, 33};

// XRHX and FTP boards: the flag is the interlace byte, the configuration
// fills bytes 2..9.
constexpr CustomCamera kInterlaced{
    true, 0, "interlaceFlag", false, {0, -1, 0, 1, 0, 1, 1, 0, 1, 1}, 8, {2, 3, 4, 5, 6, 8, 7, 9},
    {1, 1, 3, 1, 1, 1, 1, 1}};
// HLX and ARV boards: the flag is the field control byte.
constexpr CustomCamera kFieldCtrl{
    true, 9, "fieldCtrl", false, {1, 5, -1, -1, -1, -1, -1, -1, -1, 0}, 2, {0, 1}, {1, 15}};
// CAN and NotNeeded: the flag is byte 0, no configuration statement.
constexpr CustomCamera kPlainCustom{true, 0, nullptr, true, {-1, -1, -1, -1, -1, -1, -1, -1, -1, 0}, 0, {}, {}};
// All defaults. accepted is false, so Camera Type Custom is refused, and config_count is 0, so
// Camera Config is refused. The NONE, ZQ, GLINT and DORN rows use it.
constexpr CustomCamera kNoCustom{};

// All zero. hi1 of 0 with forced false means derived_settings never sets channel 1 from it, and
// second false leaves channel 2 alone. The NONE, ZQ and GLINT rows use it.
constexpr LlcDefaults kNoRanges{};

// UZ1: 64 entries indexed by code; past the last code the entries are zero.
constexpr std::array<BoardCommand, 64> kUz1Commands = {{
    {"UZ1_INVALID_CMD", 0, 0},  // 0
    {"UZ1_MOTOR_MOVE_CMD", 5, 0},  // 1
    {"UZ1_MOTOR_READ_CMD", 3, 3},  // 2
    {"UZ1_PZT_SET_CMD", 8, 0},  // 3
    {"UZ1_PZT_POWER_CMD", 3, 0},  // 4
    {"UZ1_LLC_SET_CMD", 4, 0},  // 5
    {"UZ1_LLC_READ_CMD", 2, 4},  // 6
    {"UZ1_LLC_MODE_SET_CMD", 5, 0},  // 7
    {"UZ1_LLC_MODE_READ_CMD", 2, 3},  // 8
    {"UZ1_RAMP_REQUEST_CMD", 2, 14},  // 9
    {"UZ1_EE_SERIAL_SET_CMD", 6, 0},  // 10
    {"UZ1_EE_SERIAL_READ_CMD", 2, 6},  // 11
    {"UZ1_EE_CAMERA_SET_CMD", 3, 0},  // 12
    {"UZ1_EE_CAMERA_READ_CMD", 2, 3},  // 13
    {"UZ1_EE_LIGHT_SET_CMD", 3, 0},  // 14
    {"UZ1_EE_LIGHT_READ_CMD", 2, 3},  // 15
    {"UZ1_EE_SYSTEM_SET_CMD", 3, 0},  // 16
    {"UZ1_EE_SYSTEM_READ_CMD", 2, 3},  // 17
    {"UZ1_EE_SYSDATE_SET_CMD", 4, 0},  // 18
    {"UZ1_EE_SYSDATE_READ_CMD", 2, 4},  // 19
    {"UZ1_EE_INSTRBD_SET_CMD", 3, 0},  // 20
    {"UZ1_EE_INSTRBD_READ_CMD", 2, 3},  // 21
    {"UZ1_ADC_P12_READ_CMD", 2, 3},  // 22
    {"UZ1_ADC_N15_READ_CMD", 2, 3},  // 23
    {"UZ1_ADC_P15_READ_CMD", 2, 3},  // 24
    {"UZ1_ADC_P200_READ_CMD", 2, 3},  // 25
    {"UZ1_SYSERR_CMD", 2, 3},  // 26
    {"UZ1_PZT_CHK_CMD", 2, 3},  // 27
    {"UZ1_RESET_UART_CMD", 2, 0},  // 28
    {"UZ1_READ_IO_CMD", 4, 5},  // 29
    {"UZ1_WRITE_IO_CMD", 5, 0},  // 30
    {"UZ1_SW_VERSION_CMD", 2, 3},  // 31
    {"UZ1_RAMP_LOAD_CMD", 15, 0},  // 32
    {"UZ1_RAMP_DAC_CMD", 4, 0},  // 33
    {"UZ1_RAMP_DATA_CMD", 4, 3},  // 34
    {"UZ1_RAMP_COMPLETE_CMD", 2, 0},  // 35
    {"UZ1_RAMP_ABORT_CMD", 2, 0},  // 36
    {"UZ1_RAMP_DELETE_CMD", 3, 0},  // 37
    {"UZ1_RAMP_IDLE_CMD", 2, 3},  // 38
    {"UZ1_RAMP_START_CMD", 3, 0},  // 39
    {"UZ1_PZT3_DISCONNECT_CMD", 3, 0},  // 40
    {"UZ1_POWER_CHK_CMD", 2, 3},  // 41
    {"UZ1_PIFOC_LEVEL_CMD", 4, 0},  // 42
    {"UZ1_PIFOC_RESET_CMD", 5, 0},  // 43
    {"UZ1_CAMERA_RES_CMD", 3, 0},  // 44
    {"UZ1_PZT_TYPE_CMD", 3, 0},  // 45
    {"UZ1_PC_READ_CMD", 2, 27},  // 46
    {"UZ1_PC_ADC_SET_CMD", 7, 0},  // 47
    {"UZ1_PC_ADC_READ_CMD", 3, 7},  // 48
    {"UZ1_RAMP_COMP_LOAD_CMD", 10, 0},  // 49
    {"UZ1_PC_RAMP_DONE_CMD", 2, 0},  // 50
    {"UZ1_EXPANSION_BD_CMD", 2, 3},  // 51
    {"UZ1_LCZDRIVE_CMD", 3, 0},  // 52
    {"UZ1_RAMP_UPDATERATE_CMD", 5, 3},  // 53
    {"UZ1_CUSTOM_CAMERA_CMD", 10, 0},  // 54
    {"UZ1_ZOOM_POSITION_CMD", 0, 3},  // 55
    {"UZ1_TURRET_POSITION_CMD", 0, 3},  // 56
    {"UZ1_ZOOMPOS_REPORT_CMD", 3, 0},  // 57
    {"UZ1_TURRETPOS_REPORT_CMD", 3, 0},  // 58
    {nullptr, 0, 0},  // 59
    {nullptr, 0, 0},
    {nullptr, 0, 0},
    {nullptr, 0, 0},
    {nullptr, 0, 0},
}};

// UZ2: 64 entries indexed by code; past the last code the entries are zero.
constexpr std::array<BoardCommand, 64> kUz2Commands = {{
    {"UZ2_INVALID_CMD", 0, 0},  // 0
    {"UZ2_PZT_SET_CMD", 8, 0},  // 1
    {"UZ2_PZT_POWER_CMD", 3, 0},  // 2
    {"UZ2_LLC_SET_CMD", 3, 0},  // 3
    {"UZ2_LLC_READ_CMD", 2, 3},  // 4
    {"UZ2_LLC_MODE_SET_CMD", 4, 0},  // 5
    {"UZ2_LLC_MODE_READ_CMD", 2, 3},  // 6
    {"UZ2_EE_SERIAL_SET_CMD", 6, 0},  // 7
    {"UZ2_EE_SERIAL_READ_CMD", 2, 6},  // 8
    {"UZ2_EE_CAMERA_SET_CMD", 3, 0},  // 9
    {"UZ2_EE_CAMERA_READ_CMD", 2, 3},  // 10
    {"UZ2_EE_LIGHT_SET_CMD", 3, 0},  // 11
    {"UZ2_EE_LIGHT_READ_CMD", 2, 3},  // 12
    {"UZ2_EE_SYSTEM_SET_CMD", 3, 0},  // 13
    {"UZ2_EE_SYSTEM_READ_CMD", 2, 3},  // 14
    {"UZ2_EE_SYSDATE_SET_CMD", 4, 0},  // 15
    {"UZ2_EE_SYSDATE_READ_CMD", 2, 4},  // 16
    {"UZ2_EE_INSTRBD_SET_CMD", 3, 0},  // 17
    {"UZ2_EE_INSTRBD_READ_CMD", 2, 3},  // 18
    {"UZ2_ADC_P12_READ_CMD", 2, 3},  // 19
    {"UZ2_ADC_N15_READ_CMD", 2, 3},  // 20
    {"UZ2_ADC_P15_READ_CMD", 2, 3},  // 21
    {"UZ2_ADC_P200_READ_CMD", 2, 3},  // 22
    {"UZ2_SYSERR_CMD", 2, 3},  // 23
    {"UZ2_PZT_CHK_CMD", 2, 3},  // 24
    {"UZ2_RESET_UART_CMD", 2, 0},  // 25
    {"UZ2_RAMP_START_CMD", 3, 0},  // 26
    {"UZ2_RAMP_REQUEST_CMD", 2, 6},  // 27
    {"UZ2_SW_VERSION_CMD", 2, 3},  // 28
    {"UZ2_RAMP_LOAD_CMD", 15, 0},  // 29
    {"UZ2_RAMP_DAC_CMD", 4, 0},  // 30
    {"UZ2_WAND_CMD", 3, 0},  // 31
    {"UZ2_TOLVAN_INIT_CMD", 2, 3},  // 32
    {"UZ2_TOLVAN_POS_CMD", 2, 8},  // 33
    {"UZ2_LLC_STABLE_CMD", 2, 3},  // 34
    {"UZ2_FKEY_CMD", 0, 3},  // 35
    {"UZ2_VIDEO_PR_CMD", 2, 0},  // 36
    {"UZ2_LOCK_POS_CMD", 3, 0},  // 37
    {"UZ2_WAND_MOTION_CMD", 2, 3},  // 38
    {"UZ2_WAND_MODE_CMD", 2, 3},  // 39
    {"UZ2_PZT3_CMD", 2, 3},  // 40
    {"UZ2_PZT3_RESET_CMD", 2, 0},  // 41
    {"UZ2_PZT3_STATUS_CMD", 2, 3},  // 42
    {"UZ2_PZT3_PWRCHK_CMD", 2, 3},  // 43
    {"UZ2_PZT3_RAMP_CMD", 8, 0},  // 44
    {"UZ2_RAMP_DATA_CMD", 4, 3},  // 45
    {"UZ2_RAMP_COMPLETE_CMD", 2, 0},  // 46
    {"UZ2_RAMP_DELETE_CMD", 3, 0},  // 47
    {"UZ2_RAMP_IDLE_CMD", 2, 3},  // 48
    {"UZ2_POWER_CHK_CMD", 2, 3},  // 49
    {"UZ2_TOLVAN_CMD", 2, 3},  // 50
    {"UZ2_DD_VOLTCHK_CMD", 2, 3},  // 51
    {"UZ2_READ_IO_CMD", 4, 5},  // 52
    {"UZ2_WRITE_IO_CMD", 5, 0},  // 53
    {"UZ2_CAMERA_RES_CMD", 3, 0},  // 54
    {"UZ2_ALIGN_VIEW_CMD", 0, 3},  // 55
    {"UZ2_CUSTOM_CAMERA_CMD", 4, 0},  // 56
    {"UZ2_RING_SPOT_CMD", 0, 3},  // 57
    {"UZ2_CHANGE_RINGSPOT_CMD", 3, 0},  // 58
    {"UZ2_CHANGE_ALIGNVIEW_CMD", 3, 0},  // 59
    {"UZ2_WAND_MODE2_CMD", 2, 3},  // 60
    {"UZ2_AV_MOVING_CMD", 2, 3},  // 61
    {"UZ2_RS_MOVING_CMD", 2, 3},  // 62
    {nullptr, 0, 0},  // 63
}};

// ARV: 48 entries indexed by code; past the last code the entries are zero.
constexpr std::array<BoardCommand, 48> kArvCommands = {{
    {"ARV_INVALID_CMD", 0, 0},  // 0: the board has no code 0
    {"ARV_PZT_SET_CMD", 4, 0},  // 1
    {"ARV_SHUTTER_STATE_CMD", 3, 0},  // 2
    {"ARV_LLC_SET_CMD", 3, 0},  // 3
    {"ARV_LLC_READ_CMD", 2, 3},  // 4
    {"ARV_EE_SERIAL_SET_CMD", 6, 0},  // 5
    {"ARV_EE_SERIAL_READ_CMD", 2, 6},  // 6
    {"ARV_EE_CAMERA_SET_CMD", 3, 0},  // 7
    {"ARV_EE_CAMERA_READ_CMD", 2, 3},  // 8
    {"ARV_EE_LIGHT_SET_CMD", 3, 0},  // 9
    {"ARV_EE_LIGHT_READ_CMD", 2, 3},  // 10
    {"ARV_EE_SYSTEM_SET_CMD", 3, 0},  // 11
    {"ARV_EE_SYSTEM_READ_CMD", 2, 3},  // 12
    {"ARV_EE_SYSDATE_SET_CMD", 4, 0},  // 13
    {"ARV_EE_SYSDATE_READ_CMD", 2, 4},  // 14
    {"ARV_EE_INSTRBD_SET_CMD", 3, 0},  // 15
    {"ARV_EE_INSTRBD_READ_CMD", 2, 3},  // 16
    {"ARV_ADC_P12_READ_CMD", 2, 3},  // 17
    {"ARV_ADC_N15_READ_CMD", 2, 3},  // 18
    {"ARV_ADC_P15_READ_CMD", 2, 3},  // 19
    {"ARV_SYSERR_CMD", 2, 3},  // 20
    {"ARV_RESET_UART_CMD", 2, 0},  // 21
    {"ARV_RAMP_START_CMD", 3, 0},  // 22
    {"ARV_RAMP_REQUEST_CMD", 2, 6},  // 23
    {"ARV_SW_VERSION_CMD", 2, 3},  // 24
    {"ARV_RAMP_LOAD_CMD", 15, 0},  // 25
    {"ARV_RAMP_DAC_CMD", 4, 0},  // 26
    {"ARV_WAND_CMD", 3, 0},  // 27
    {"ARV_LLC_STABLE_CMD", 2, 3},  // 28
    {"ARV_FKEY_CMD", 0, 3},  // 29
    {"ARV_VIDEO_PR_CMD", 2, 0},  // 30
    {"ARV_LOCK_POS_CMD", 3, 0},  // 31
    {"ARV_WAND_MOTION_CMD", 2, 3},  // 32
    {"ARV_WAND_MODE_CMD", 2, 3},  // 33
    {"ARV_RAMP_DATA_CMD", 4, 3},  // 34
    {"ARV_RAMP_COMPLETE_CMD", 2, 0},  // 35
    {"ARV_RAMP_DELETE_CMD", 3, 0},  // 36
    {"ARV_RAMP_IDLE_CMD", 2, 3},  // 37
    {"ARV_POWER_CHK_CMD", 2, 3},  // 38
    {"ARV_ALIGN_VIEW_CMD", 0, 3},  // 39
    {"ARV_READ_IO_CMD", 4, 5},  // 40
    {"ARV_WRITE_IO_CMD", 5, 0},  // 41
    {"ARV_SHUTTER_OUTPUT_CMD", 3, 0},  // 42
    {nullptr, 0, 0},  // 43
    {nullptr, 0, 0},
    {nullptr, 0, 0},
    {nullptr, 0, 0},
    {nullptr, 0, 0},
}};

// FTP: 48 entries indexed by code; past the last code the entries are zero.
constexpr std::array<BoardCommand, 48> kFtpCommands = {{
    {"FTP_INVALID_CMD", 0, 0},  // 0
    {"FTP_MOTOR_MOVE_CMD", 3, 0},  // 1
    {"FTP_MOTOR_READ_CMD", 2, 3},  // 2
    {"FTP_LLC_SET_CMD", 4, 0},  // 3
    {"FTP_LLC_READ_CMD", 2, 4},  // 4
    {"FTP_READ_RDI_LOCKEDP_CMD", 2, 3},  // 5
    {"FTP_READ_RDI_MEASERR_CMD", 2, 3},  // 6
    {"FTP_RAMP_REQUEST_CMD", 2, 14},  // 7
    {"FTP_EE_SERIAL_SET_CMD", 6, 0},  // 8
    {"FTP_EE_SERIAL_READ_CMD", 2, 6},  // 9
    {"FTP_EE_CAMERA_SET_CMD", 3, 0},  // 10
    {"FTP_EE_CAMERA_READ_CMD", 2, 3},  // 11
    {"FTP_EE_LIGHT_SET_CMD", 3, 0},  // 12
    {"FTP_EE_LIGHT_READ_CMD", 2, 3},  // 13
    {"FTP_EE_SYSTEM_SET_CMD", 3, 0},  // 14
    {"FTP_EE_SYSTEM_READ_CMD", 2, 3},  // 15
    {"FTP_EE_SYSDATE_SET_CMD", 4, 0},  // 16
    {"FTP_EE_SYSDATE_READ_CMD", 2, 4},  // 17
    {"FTP_EE_INSTRBD_SET_CMD", 3, 0},  // 18
    {"FTP_EE_INSTRBD_READ_CMD", 2, 3},  // 19
    {"FTP_ADC_P12_READ_CMD", 2, 3},  // 20
    {"FTP_ADC_N15_READ_CMD", 2, 3},  // 21
    {"FTP_ADC_P15_READ_CMD", 2, 3},  // 22
    {"FTP_SYSERR_CMD", 2, 3},  // 23
    {"FTP_RESET_UART_CMD", 2, 0},  // 24
    {"FTP_READ_IO_CMD", 4, 5},  // 25
    {"FTP_WRITE_IO_CMD", 5, 0},  // 26
    {"FTP_SW_VERSION_CMD", 2, 3},  // 27
    {"FTP_RAMP_LOAD_CMD", 15, 0},  // 28
    {"FTP_RAMP_DAC_CMD", 4, 0},  // 29
    {"FTP_RAMP_DATA_CMD", 4, 3},  // 30
    {"FTP_RAMP_COMPLETE_CMD", 2, 0},  // 31
    {"FTP_RAMP_ABORT_CMD", 2, 0},  // 32
    {"FTP_RAMP_DELETE_CMD", 3, 0},  // 33
    {"FTP_RAMP_IDLE_CMD", 2, 3},  // 34
    {"FTP_RAMP_START_CMD", 3, 0},  // 35
    {"FTP_POWER_CHK_CMD", 2, 3},  // 36
    {"FTP_PIFOC_LEVEL_CMD", 4, 0},  // 37
    {"FTP_PIFOC_RESET_CMD", 5, 0},  // 38
    {"FTP_RESET_RDI_CMD", 2, 0},  // 39
    {"FTP_RAMP_UPDATERATE_CMD", 5, 3},  // 40
    {"FTP_CUSTOM_CAMERA_CMD", 10, 0},  // 41
    {nullptr, 0, 0},  // 42
    {nullptr, 0, 0},
    {nullptr, 0, 0},
    {nullptr, 0, 0},
    {nullptr, 0, 0},
    {nullptr, 0, 0},
}};

// The serial command sets: the XRHX board speaks UZ1, the HLX board UZ2.
constexpr CommandSet kUz1Set{"UZ1", kUz1Commands, 59};
// Each count is the index of the set's first nullptr entry, so CommandSet::at never returns an
// entry without a name. For UZ2, at(62) gives UZ2_RS_MOVING_CMD, while at(63), at(0) and at(-1)
// all give entry 0, UZ2_INVALID_CMD. UZ1 likewise stops at 59.
constexpr CommandSet kUz2Set{"UZ2", kUz2Commands, 63};
// ARV defines codes 1..42. Code 0 names no command on the board, and at() sends it to entry 0 like
// any out-of-range code; for example, at(43) gives ARV_INVALID_CMD.
constexpr CommandSet kArvSet{"ARV", kArvCommands, 43};
// FTP defines codes 1..41: at(41) gives FTP_CUSTOM_CAMERA_CMD and at(42) falls back to
// FTP_INVALID_CMD.
constexpr CommandSet kFtpSet{"FTP", kFtpCommands, 42};


// Indexed by board code.
constexpr std::array<BoardFamily, SB_INSTR_BOARD_COUNT> kBoards = {{
    {SB_BOARD_NONE, false, false, false, false, kNoRanges, false, kNoCustom, kHeNeEverySlot, false, {}},
    {SB_BOARD_XRHX, true, false, true, false, {0, 4095, true, 0, 100, false}, false, kInterlaced, kHeNeEverySlot,
     false, {}, false, &kUz1Set},
    {SB_BOARD_ZQ, true, false, false, false, kNoRanges, false, kNoCustom, kHeNeEverySlot, false, {}},
    {SB_BOARD_HLX, true, false, false, true, {10, 159, false, 0, 0, false}, false, kFieldCtrl, kHeNeEverySlot, true,
     {}, false, &kUz2Set},
    {SB_BOARD_GLINT, true, false, false, false, kNoRanges, false, kNoCustom, kHeNeEverySlot, false, {}},
    {SB_BOARD_DORN, false, false, true, false, {0, 4095, false, 0, 0, false}, true, kNoCustom, 12.75e-6, false, {}},
    {SB_BOARD_ARV, true, false, false, false, {10, 159, false, 0, 0, false}, false, kFieldCtrl, kHeNeEverySlot,
     false, {}, false, &kArvSet},
    {SB_BOARD_FTP, true, false, false, false, {0, 3685, false, 0, 0, false}, false, kInterlaced, 9e-6, false, {}, false, &kFtpSet},
    {SB_BOARD_CAN, false, true, false, false, {0, 65535, true, 0, 65535, false}, false, kPlainCustom, 0.0, false,
     kCanRingSpot, true},
    {SB_BOARD_NOTNEEDED, false, false, false, false, {10, 159, false, 0, 0, true}, true, kPlainCustom,
     kHeNeEverySlot, false, {}},
}};

// Compile-time check that row i of kBoards carries board code i, which lets board_family index the
// array directly. Rows that stop early take the defaults of the trailing members, so only the CAN
// row allows a motorized zoom and only the XRHX, HLX, ARV and FTP rows have a command set.
constexpr bool indexed_by_code() {
  for (std::size_t i = 0; i < kBoards.size(); ++i)
    if (kBoards[i].board != static_cast<int>(i)) return false;
  return true;
}
// The array's size is SB_INSTR_BOARD_COUNT and ten rows are listed. A missing trailing row would
// be zero-filled with board 0, and a reordered row would be out of place; either one fails this
// assertion at compile time.
static_assert(indexed_by_code(), "the board table is indexed by board code");

// System types that must give InvertData. The row has no board flag, so only these types are
// checked.
constexpr int kInvertData[] = {14, 16, 17};
// A missing MotionCtrl for this system type only prints a warning, and statement_required never
// counts it.
constexpr int kMotionCtrl[] = {16};
// System types shared by the two quiet wave-monitor rows. A miss prints a note and makes the file
// incomplete once the run of quiet rows ends.
constexpr int kWaveMonitor[] = {19, 30};
// System types for which a missing WMSysGain only prints a warning.
constexpr int kSystemGain[] = {27, 32, 33};
// System types that need LLC Target, in addition to boards whose family sets needs_llc_target; in
// kBoards that is only HLX.
constexpr int kLlcTarget[] = {23, 25, 26, 30, 33};
// System types that must give PIFOC. No board flag asks for it.
constexpr int kPifoc[] = {5, 7, 11, 13, 16, 20, 22, 28, 31, 34};
// A wider list than kLlcTarget. It is counted only by statement_required with written set, and
// final_checks never checks it.
constexpr int kLlcTargetWritten[] = {4, 8, 18, 19, 23, 25, 26, 27, 30, 32, 33};
// The single system type for which the writer writes both radius-of-curvature calibrations.
constexpr int kRadiusCurvature[] = {17};

// KW_COUNT serves as the no-statement marker in need and or_need; special rows carry it in both.
constexpr Keyword kNone = KW_COUNT;

// In the order of the final checks; the first unmet incomplete one ends them.
constexpr Requirement kRequirements[] = {
    {Special::system_type, kNone, kNone, Level::incomplete, "Missing system type info.", nullptr, {}},
    {Special::none, KW_VERSION, kNone, Level::incomplete, "Missing frame grabber and instrument board Version info.",
     nullptr, {}},
    {Special::none, KW_INSTRCOMM, KW_MACADDRESS, Level::incomplete, "Missing InstrComm info.",
     &BoardFamily::needs_instr_comm, {}},
    {Special::none, KW_INVERTDATA, kNone, Level::incomplete, "Missing InvertData info.", nullptr, kInvertData},
    {Special::none, KW_INSTRCOMM, KW_MACADDRESS, Level::incomplete, "Missing MAC Address for CAN bus.",
     &BoardFamily::needs_mac_address, {}},
    {Special::none, KW_MOTIONCTRL, kNone, Level::warning, "Missing MotionCtrl info.", nullptr, kMotionCtrl},
    {Special::none, KW_WMCOMM, kNone, Level::quiet, "Calibration file missing wave monitor comm info", nullptr,
     kWaveMonitor},
    {Special::none, KW_WMMONOPD, kNone, Level::quiet, "Calibration file missing wave monitor OPD info", nullptr,
     kWaveMonitor},
    {Special::none, KW_WMSYSGAIN, kNone, Level::warning, "Calibration file missing system gain.", nullptr,
     kSystemGain},
    {Special::bad_pixels_once, kNone, kNone, Level::invalid,
     "Bad Camera pixels specified twice using: camera bad or bpixels and camera bpix", nullptr, {}},
    {Special::none, KW_TARGET, kNone, Level::incomplete, "Missing LLCTarget info.", &BoardFamily::needs_llc_target,
     kLlcTarget},
    {Special::camera_type, kNone, kNone, Level::incomplete, "Missing Camera Type info.", nullptr, {}},
    {Special::none, KW_LIGHT, kNone, Level::incomplete, "Missing Light info.", &BoardFamily::needs_light, {}},
    {Special::none, KW_PIFOC, kNone, Level::incomplete, "Missing PIFOC info.", nullptr, kPifoc},
    // Statements the writer writes for these systems although the reader
    // does not insist on them.
    {Special::none, KW_TARGET, kNone, Level::written, nullptr, nullptr, kLlcTargetWritten},
    {Special::none, KW_RADCRVFOCCAL, kNone, Level::written, nullptr, nullptr, kRadiusCurvature},
    {Special::none, KW_RADCRVPWRCAL, kNone, Level::written, nullptr, nullptr, kRadiusCurvature},
};

}  // namespace

// Negative codes and codes at or past the table's ten rows fall back to the SB_BOARD_NONE row. So
// board_family(-1) and board_family(10) both give a row with no requirements, no ranges, no custom
// camera and no command set.
const BoardFamily &board_family(int board) {
  if (board < 0 || board >= static_cast<int>(kBoards.size())) return kBoards[SB_BOARD_NONE];
  return kBoards[static_cast<std::size_t>(board)];
}

// Uses the row's ranges unless the board sets type21_llc (the DORN and NOTNEEDED rows) and the
// record is system type 21. Then channel 1 gets 2..800 for camera type 18 and 2..532 otherwise.
// Example: DORN with type 21 and camera 5 gives 2..532, forced; DORN with type 20 gives the row's
// 0..4095.
LlcDefaults llc_defaults(const sysInfo &rec) {
  const BoardFamily &f = board_family(rec.instrBdType);
  if (f.type21_llc && rec.sysType == 21) {
    // Zero-initialised, so second stays false and channel 2 keeps whatever the file set.
    LlcDefaults d{};
    d.lo1 = 2;
    d.hi1 = rec.cameraType == 18 ? 800 : 532;
    // forced makes derived_settings overwrite channel 1 even when the file gave a range.
    d.forced = true;
    return d;
  }
  return f.llc;
}

// A view of the static kRequirements array in check order, valid for the whole program.
std::span<const Requirement> requirements() { return kRequirements; }

// A row with neither a board flag nor a type list applies to every record; otherwise either source
// is enough. For the LLC Target row: an HLX record applies through needs_llc_target whatever its
// type, and a ZQ record with type 30 applies through kLlcTarget. A ZQ record with a type not in
// that list does not apply.
bool applies(const Requirement &req, const sysInfo &rec) {
  if (req.board == nullptr && req.sys_types.empty()) return true;
  // The pointer to member picks which bool of the record's family row decides, e.g. needs_light
  // for the Light row.
  if (req.board != nullptr && board_family(rec.instrBdType).*req.board) return true;
  // An empty type list finds nothing, so a board-only row that the board does not ask for gives
  // false.
  return std::find(req.sys_types.begin(), req.sys_types.end(), rec.sysType) != req.sys_types.end();
}

// Scans rows naming kw as need or or_need. It skips special rows, warning rows and, unless written
// is set, writer-only rows; the first row that applies decides. The InstrComm and MacAddress rows
// each list both statements, so on a CAN record both keywords become required through
// needs_mac_address.
bool statement_required(Keyword kw, const sysInfo &rec, bool written) {
  for (const Requirement &req : kRequirements) {
    if (req.special != Special::none || (req.need != kw && req.or_need != kw)) continue;
    if (req.level == Level::written && !written) continue;
    if (req.level == Level::warning) continue;
    if (applies(req, rec)) return true;
  }
  // No matching row applies, so the statement is optional for this record.
  return false;
}

}  // namespace quem::syscal
