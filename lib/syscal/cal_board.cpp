// Calibration file reader, board and identity: system type, Version, MacAddress, the final checks and the settings derived from the whole file.
#include <cstring>
#include <string>

#include "quem/errors.h"
#include "quem/sysinfo.h"
#include "syscal/board_table.h"
#include "syscal/cal_reader.h"
#include "syscal/names.h"
#include "syscal/owned.h"

namespace quem::syscal {

// The type code is stored before anything is read, so it stays even when a later value fails. The
// date packs year*100+week (year 3, week 40 gives 340) and is stored only when both reads
// succeeded.
void Reader::system_type(int code) {
  sysInfo &r = rec_;
  r.sysType = code;
  int64_t year = integer(0, 99);
  int64_t week = integer(1, 52);
  if (ok()) r.mfgDate = static_cast<int16_t>(year * 100 + week);
  int64_t serial = integer(100, 999999);
  if (!ok()) return;
  r.serialNumber = static_cast<int32_t>(serial);
  // After the serial number, only the end of the statement or the word R is accepted. Any other
  // word, or a number, is a syntax error.
  switch (sc_.peek()) {
    case Peek::end: return;
    case Peek::word: {
      std::string word;
      if (!raw_text(word)) return;
      if (word == "R") r.revR = 1;
      else fail(ERR_SB_CALFILE_SYNTAX, "Unrecognized string.");
      return;
    }
    default: fail(ERR_SB_CALFILE_SYNTAX, "Expected non-numeric string."); return;
  }
}

void Reader::version() {
  sysInfo &r = rec_;
  int grabber = expect_word(SB_TABLE_FRAME_GRABBER);
  if (!ok()) return;
  r.frameGrabberType = grabber;
  int64_t number = integer(0, 99999);
  if (!ok()) return;
  r.instrBdVersion = static_cast<uint32_t>(number);
  int board = expect_word(SB_TABLE_INSTR_BOARD);
  if (!ok()) return;
  // Later statements such as Camera Type Custom and Camera Config look up board_family with this
  // code. KW_VERSION is marked only when all three parts were read.
  r.instrBdType = board;
  given(KW_VERSION);
}

// Makes sure the record has CAN info before writing into it. Each of the six values is hex with an
// optional 0x prefix and at most 16 digits, so v cannot overflow; only its low byte is kept. For
// example, 0x1A3 stores 0xA3, while a bare 0x keeps its x and fails.
void Reader::mac_address() {
  if (!ensure(sb_ensureCanInfo(&rec_))) return;
  for (int i = 0; i < 6 && ok(); ++i) {
    std::string text;
    if (!raw_text(text)) return;
    std::string_view digits(text);
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
    uint64_t v = 0;
    bool good = !digits.empty() && digits.size() <= 16;
    for (char c : digits) {
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) good = false;
      else v = v * 16 + static_cast<uint64_t>(d);
    }
    if (!good) return fail(ERR_SB_CALFILE_SYNTAX, "Expected number.");
    rec_.canInfo->macAddress[i] = static_cast<uint8_t>(v & 0xFF);
  }
  if (ok()) given(KW_MACADDRESS);
}

// The requirements of the board table in their order: the first unmet one
// that makes the file incomplete ends the checks.
int Reader::final_checks() {
  const sysInfo &r = rec_;
  bool quiet_missing = false;
  for (const Requirement &req : requirements()) {
    if (req.level == Level::written) continue;
    // Quiet rows are checked as a run. The first non-quiet row after a failed quiet row ends the
    // checks as incomplete without being checked itself. Example: system type 19 without WMComm
    // prints its note, and the system-gain row then returns ERR_SB_CALFILE_INCOMPLETE.
    if (quiet_missing && req.level != Level::quiet) return ERR_SB_CALFILE_INCOMPLETE;
    bool met = true;
    switch (req.special) {
      case Special::none: met = !applies(req, r) || was_given(req.need) || was_given(req.or_need); break;
      case Special::system_type: met = r.sysType != 0; break;
      // Bad pixels from Camera Bad or BPixels together with a Camera BPix file make the file
      // invalid.
      case Special::bad_pixels_once: met = !(bad_pixels_read_ > 0 && bpix_file_given_); break;
      // A camera type is required only once a frame grabber was set.
      case Special::camera_type: met = !(r.frameGrabberType != 0 && r.cameraType == 0); break;
    }
    if (met) continue;
    switch (req.level) {
      case Level::incomplete: message(req.message); return ERR_SB_CALFILE_INCOMPLETE;
      case Level::invalid: message(req.message); return ERR_SB_CALFILE_INVALID;
      case Level::quiet: quiet_missing = true; [[fallthrough]];
      case Level::warning: u_print("%s\n", req.message); break;
      case Level::written: break;
    }
  }
  return quiet_missing ? ERR_SB_CALFILE_INCOMPLETE : 0;
}

// The light-level ranges the file did not give, and what the board cannot
// drive.
void Reader::derived_settings() {
  sysInfo &r = rec_;
  const LlcDefaults d = llc_defaults(r);
  // Channel 1 takes the defaults when forced, or when the file gave no range and the row has one.
  // An HLX file with no range gets 10..159; an all-zero row changes nothing.
  if (d.forced || (llc_ranges_ == 0 && d.hi1 != 0)) {
    r.llc[0].rangeLo = d.lo1;
    r.llc[0].rangeHi = d.hi1;
  }
  if (d.second && llc_ranges_ < 2) {
    r.llc[1].rangeLo = d.lo2;
    r.llc[1].rangeHi = d.hi2;
  }
  // Only the CAN row allows a motorized zoom, so zoomChanger 2 is reset to 0, with a message, on
  // every other board.
  if (!board_family(r.instrBdType).motorized_zoom && r.zoomChanger == 2) {
    message("This instrument cannot have a motorized zoom.");
    r.zoomChanger = 0;
  }
  // On CAN with system type 22 or 31 and no dual brush motor board, any turret drops to one
  // position and any zoom changer is cleared.
  if (r.instrBdType == SB_BOARD_CAN && (r.sysType == 22 || r.sysType == 31) && !sb_hasDualBrushMotor(&r)) {
    if (r.turret != 0) {
      message("This instrument cannot have a motorized turret, no dual brush motor board.");
      r.turret = 0;
      r.turretPositions = 1;
    }
    if (r.zoomChanger != 0) {
      message("This instrument cannot have a motorized zoom, no dual brush motor board.");
      r.zoomChanger = 0;
    }
  }
}

}  // namespace quem::syscal
