// The per-board table of the calibration file and the requirements of its
// final checks.
#include "syscal/board_table.h"

#include <algorithm>

namespace quem::syscal {
namespace {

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
constexpr CustomCamera kNoCustom{};

constexpr LlcDefaults kNoRanges{};

// Indexed by board code.
constexpr std::array<BoardFamily, SB_INSTR_BOARD_COUNT> kBoards = {{
    {SB_BOARD_NONE, false, false, false, false, kNoRanges, false, kNoCustom, kHeNeEverySlot, false, {}},
    {SB_BOARD_XRHX, true, false, true, false, {0, 4095, true, 0, 100, false}, false, kInterlaced, kHeNeEverySlot,
     false, {}},
    {SB_BOARD_ZQ, true, false, false, false, kNoRanges, false, kNoCustom, kHeNeEverySlot, false, {}},
    {SB_BOARD_HLX, true, false, false, true, {10, 159, false, 0, 0, false}, false, kFieldCtrl, kHeNeEverySlot, true,
     {}},
    {SB_BOARD_GLINT, true, false, false, false, kNoRanges, false, kNoCustom, kHeNeEverySlot, false, {}},
    {SB_BOARD_DORN, false, false, true, false, {0, 4095, false, 0, 0, false}, true, kNoCustom, 12.75e-6, false, {}},
    {SB_BOARD_ARV, true, false, false, false, {10, 159, false, 0, 0, false}, false, kFieldCtrl, kHeNeEverySlot,
     false, {}},
    {SB_BOARD_FTP, true, false, false, false, {0, 3685, false, 0, 0, false}, false, kInterlaced, 9e-6, false, {}},
    {SB_BOARD_CAN, false, true, false, false, {0, 65535, true, 0, 65535, false}, false, kPlainCustom, 0.0, false,
     kCanRingSpot, true},
    {SB_BOARD_NOTNEEDED, false, false, false, false, {10, 159, false, 0, 0, true}, true, kPlainCustom,
     kHeNeEverySlot, false, {}},
}};

constexpr bool indexed_by_code() {
  for (std::size_t i = 0; i < kBoards.size(); ++i)
    if (kBoards[i].board != static_cast<int>(i)) return false;
  return true;
}
static_assert(indexed_by_code(), "the board table is indexed by board code");

constexpr int kInvertData[] = {14, 16, 17};
constexpr int kMotionCtrl[] = {16};
constexpr int kWaveMonitor[] = {19, 30};
constexpr int kSystemGain[] = {27, 32, 33};
constexpr int kLlcTarget[] = {23, 25, 26, 30, 33};
constexpr int kPifoc[] = {5, 7, 11, 13, 16, 20, 22, 28, 31, 34};
constexpr int kLlcTargetWritten[] = {4, 8, 18, 19, 23, 25, 26, 27, 30, 32, 33};
constexpr int kRadiusCurvature[] = {17};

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

const BoardFamily &board_family(int board) {
  if (board < 0 || board >= static_cast<int>(kBoards.size())) return kBoards[SB_BOARD_NONE];
  return kBoards[static_cast<std::size_t>(board)];
}

LlcDefaults llc_defaults(const sysInfo &rec) {
  const BoardFamily &f = board_family(rec.instrBdType);
  if (f.type21_llc && rec.sysType == 21) {
    LlcDefaults d{};
    d.lo1 = 2;
    d.hi1 = rec.cameraType == 18 ? 800 : 532;
    d.forced = true;
    return d;
  }
  return f.llc;
}

std::span<const Requirement> requirements() { return kRequirements; }

bool applies(const Requirement &req, const sysInfo &rec) {
  if (req.board == nullptr && req.sys_types.empty()) return true;
  if (req.board != nullptr && board_family(rec.instrBdType).*req.board) return true;
  return std::find(req.sys_types.begin(), req.sys_types.end(), rec.sysType) != req.sys_types.end();
}

bool statement_required(Keyword kw, const sysInfo &rec, bool written) {
  for (const Requirement &req : kRequirements) {
    if (req.special != Special::none || (req.need != kw && req.or_need != kw)) continue;
    if (req.level == Level::written && !written) continue;
    if (req.level == Level::warning) continue;
    if (applies(req, rec)) return true;
  }
  return false;
}

}  // namespace quem::syscal
