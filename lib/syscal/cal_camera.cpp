// Calibration file reader, the Camera statements: type, configuration, bad
// pixels, files; the one-value ones go by the table.
#include <cstring>
#include <string>

#include "quem/errors.h"
#include "quem/sysinfo.h"
#include "syscal/board_table.h"
#include "syscal/cal_reader.h"
#include "syscal/names.h"
#include "syscal/owned.h"

namespace quem::syscal {

void Reader::camera() {
  int kw = expect_keyword({KW_TYPE, KW_CONFIG, KW_CONFIGURATION, KW_DARK, KW_ALIGN, KW_BAD, KW_BPIXELS, KW_BPIX,
                           KW_FILE, KW_OPTIONS, KW_PERIOD, KW_PLL, KW_SPLITX, KW_SPLITY, KW_TRANS});
  if (kw == kTokNone) return;
  // Keywords with a row in the simple-statement table go to simple(); only the rest reach the
  // switch.
  if (const SimpleStatement *row = find_simple(KW_CAMERA, static_cast<Keyword>(kw))) return simple(*row);
  sb_instr_bd_link &link = rec_.instrBdLink;
  switch (kw) {
    case KW_TYPE: return camera_type();
    case KW_CONFIG:
    case KW_CONFIGURATION: return camera_config();
    case KW_BAD:
    case KW_BPIXELS: return camera_bad_pixels();
    case KW_BPIX: return camera_bpix();
    case KW_FILE: return camera_files();
    case KW_PERIOD: return;
    case KW_SPLITX:
    case KW_SPLITY:
      // The axis is stored before either value is read, so it stays set when a value fails.
      // SplitArg is read only after SplitLoc succeeded.
      link.cameraSplitAxis = kw == KW_SPLITX ? 1 : 2;
      store_int(link.cameraSplitLoc, 1, 2047);
      if (ok()) store_int(link.cameraSplitArg, 0, 10);
      return;
    case KW_TRANS: {
      if (rec_.magCount == 0) {
        message("A NomMag or SysMag specification must appear\nbefore a Camera Trans specification.");
        return;
      }
      // All three values are read first. The point is stored only when every one was in range, so
      // a bad index never reaches cameraTrans.
      int64_t index = integer(0, 14);
      int64_t x = integer(-2047, 2047);
      int64_t y = integer(-2047, 2047);
      if (ok()) link.cameraTrans[index] = sb_point16{static_cast<int16_t>(x), static_cast<int16_t>(y)};
      return;
    }
    default: return;
  }
}

void Reader::camera_type() {
  int kw = next_keyword();
  if (kw == kTokNone) return;
  // A negative keyword or a name missing from the camera type table is a syntax error. The code is
  // stored before the board check, so a refused custom camera still leaves cameraType 12.
  int code = kw < 0 ? -1 : code_of_keyword(SB_TABLE_CAMERA_TYPE, keyword_text(static_cast<Keyword>(kw)));
  if (code < 0) return fail(ERR_SB_CALFILE_SYNTAX, "Unexpected token.");
  sysInfo &r = rec_;
  r.cameraType = code;
  if (code != 12) return;
  uint8_t *custom = r.instrBdLink.customCamera;
  // An optional value that is not a number fails without a message of its own.
  auto optional_flag = [&](int64_t &value) {
    Peek p = sc_.peek();
    if (p == Peek::end) return false;
    if (p != Peek::number) {
      fail_silent(ERR_SB_CALFILE_SYNTAX);
      return false;
    }
    value = integer(0, 1);
    return ok();
  };
  const CustomCamera &layout = board_family(r.instrBdType).camera;
  if (!layout.accepted) return fail(ERR_SB_CALFILE_SYNTAX, "Unexpected token.");
  // Preset bytes of -1 keep what customCamera held. On XRHX or FTP, bytes 0 and 2..9 are preset
  // and byte 1 is kept. Camera Type Custom 1 then sets byte 0 to 1 and prints the interlaceFlag
  // line; with no flag, byte 0 keeps its preset 0.
  for (std::size_t i = 0; i < layout.preset.size(); ++i)
    if (layout.preset[i] >= 0) custom[i] = static_cast<uint8_t>(layout.preset[i]);
  int64_t flag = 0;
  if (optional_flag(flag)) custom[layout.flag_byte] = static_cast<uint8_t>(flag);
  // After a silent flag failure ok() is false and nothing is printed. Boards without a flag_name
  // print nothing either.
  if (ok() && layout.flag_name != nullptr)
    u_print("Setting %s to %d\n", layout.flag_name, static_cast<int>(custom[layout.flag_byte]));
}

// Does not check that the camera type is Custom. On XRHX or FTP the sixth value goes to byte 8 and
// the seventh to byte 7; the third may reach 3 and the others 1. On HLX or ARV, bytes 0 (0..1) and
// 1 (0..15) are filled. A failing value stops the loop, and bytes already written stay.
void Reader::camera_config() {
  uint8_t *custom = rec_.instrBdLink.customCamera;
  const CustomCamera &layout = board_family(rec_.instrBdType).camera;
  if (layout.config_count == 0) return fail(ERR_SB_CALFILE_SYNTAX, "Unexpected token.");
  for (int i = 0; i < layout.config_count && ok(); ++i) {
    int64_t v = integer(0, layout.config_high[static_cast<std::size_t>(i)]);
    if (ok()) custom[layout.config_byte[static_cast<std::size_t>(i)]] = static_cast<uint8_t>(v);
  }
}

// Reads [x,y] groups until the statement ends. bad_pixel_index_ carries over between statements,
// so several statements append, and going past SB_MAX_BAD_PIXELS in total is a range error.
// bad_pixels_read_ feeds the final check against a BPix file.
void Reader::camera_bad_pixels() {
  sb_instr_bd_link &link = rec_.instrBdLink;
  while (ok()) {
    Peek p = sc_.peek();
    if (p == Peek::end) return;
    if (!punct('[')) return;
    int64_t x = integer(0, 700);
    if (!punct(',')) return;
    int64_t y = integer(0, 484);
    if (!punct(']')) return;
    if (!ok()) return;
    if (bad_pixel_index_ >= SB_MAX_BAD_PIXELS)
      return fail(ERR_SB_CALFILE_VALUE_RANGE, "Too many camera bad pixels.");
    link.badPixel[bad_pixel_index_++] = sb_point16{static_cast<int16_t>(x), static_cast<int16_t>(y)};
    ++bad_pixels_read_;
  }
}

// The 0/1 switch is stored before the optional file name. bpix_file_given_ is set only after a
// name starting with a letter was copied into cameraBpixFile.
void Reader::camera_bpix() {
  sb_instr_bd_link &link = rec_.instrBdLink;
  int64_t on = integer(0, 1);
  if (!ok()) return;
  link.cameraBpix = static_cast<uint8_t>(on);
  if (sc_.peek() == Peek::end) return;
  std::string name;
  if (!raw_text(name)) return;
  if (!starts_with_letter(name)) return fail(ERR_SB_CALFILE_SYNTAX, "Expected non-numeric string.");
  char *copy = owned_copy(name);
  // void() drops ensure's result so the out-of-memory error can be returned from this void method.
  if (copy == nullptr) return void(ensure(ERR_NO_MEM));
  replace_text(link.cameraBpixFile, copy);
  bpix_file_given_ = true;
}

void Reader::camera_files() {
  sb_instr_bd_link &link = rec_.instrBdLink;
  // Every earlier name is freed first, so a Camera File statement replaces the whole list. The
  // first name goes into slot 0 without the letter check.
  for (char *&name : link.cameraFile) free_text(name);
  if (!raw_text_into(link.cameraFile[0])) return;
  int count = 1;
  while (ok() && sc_.peek() != Peek::end) {
    std::string name;
    if (!raw_text(name)) return;
    if (count == SB_MAX_CAMERA_FILES) return fail(ERR_SB_CALFILE_SYNTAX, "Too many camera file names.");
    // NULL as the second name leaves slot 1 as freed and moves on, so a.cfg NULL b.cfg fills slots
    // 0 and 2.
    if (count == 1 && name == "NULL") {
      ++count;
      continue;
    }
    if (!starts_with_letter(name)) return fail(ERR_SB_CALFILE_SYNTAX, "Expected non-numeric string.");
    char *copy = owned_copy(name);
    if (copy == nullptr) return void(ensure(ERR_NO_MEM));
    replace_text(link.cameraFile[count++], copy);
  }
}

}  // namespace quem::syscal
