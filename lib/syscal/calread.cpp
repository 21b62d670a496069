// The calibration file reader: the dispatch of the statements, the simple
// statements of the table, and the read of a file or of one statement. The
// token primitives are in cal_tokens.cpp, the statements of each family in
// the other cal_*.cpp files beside this one.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/boundary.h"
#include "core/format.h"
#include "quem/calfile.h"
#include "quem/dirs.h"
#include "quem/errors.h"
#include "quem/sysinfo.h"
#include "syscal/board_table.h"
#include "syscal/cal_reader.h"
#include "syscal/calread.h"
#include "syscal/names.h"
#include "syscal/owned.h"
#include "syscal/paths.h"
#include "sys/filehandle.h"
#include "sys/textopen.h"

extern "C" {
// Has C linkage and sits outside the slot records. A Remote statement read into any slot replaces
// the one shared value.
char *sb_remoteName = nullptr;
}

namespace quem::syscal {

namespace {

// read_statements stops after this many messages have been counted since the last reset.
constexpr int kMessageLimit = 10;

// The position of each keyword is the axis number that pid_vals receives. The writer's axis
// letters "ABPRTXYZ" follow the same order.
constexpr std::array<Keyword, SB_AXES> kPidVals = {KW_PIDVALS_A, KW_PIDVALS_B, KW_PIDVALS_P, KW_PIDVALS_R,
                                                   KW_PIDVALS_T, KW_PIDVALS_X, KW_PIDVALS_Y, KW_PIDVALS_Z};

// A linear search that returns the axis number, or -1 when kw is not a PidVals keyword.
int axis_of(const std::array<Keyword, SB_AXES> &table, int kw) {
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i] == kw) return static_cast<int>(i);
  return -1;
}

}  // namespace

// One statement of the table: its value into its field.
void Reader::simple(const SimpleStatement &row) {
  // A flag row reads no token and stores its fixed flag_value. Every other kind reads its value
  // and returns before given() when the statement has failed, so only a stored value is recorded
  // as given.
  switch (row.kind) {
    case Kind::flag: store_integer(rec_, row.offset, row.store, row.flag_value); break;
    case Kind::integer: {
      int64_t v = integer(static_cast<int64_t>(row.lo), static_cast<int64_t>(row.hi));
      if (!ok()) return;
      store_integer(rec_, row.offset, row.store, v);
      // A mirror offset of 0 means the row has no second field.
      if (row.mirror != 0) store_integer(rec_, row.mirror, row.store, v);
      break;
    }
    case Kind::real:
    case Kind::single: {
      double v = real(row.lo, row.hi, row.ends);
      if (!ok()) return;
      // Rounding through float makes the stored double equal the value that a single-precision
      // field would hold.
      if (row.kind == Kind::single) v = static_cast<float>(v);
      store_real(rec_, row.offset, row.store, v);
      if (row.mirror != 0) store_real(rec_, row.mirror, row.store, v);
      break;
    }
    case Kind::text:
      if (!raw_text_into(text_field(rec_, row.offset))) return;
      break;
    case Kind::name: {
      int code = expect_word(static_cast<sb_name_table>(row.flag_value));
      if (!ok()) return;
      store_integer(rec_, row.offset, row.store, code);
      break;
    }
  }
  // A sub-statement row such as ADC Clock is recorded under its second keyword; any other row is
  // recorded under its first.
  given(row.sub != KW_COUNT ? row.sub : row.kw);
}

void Reader::statement(int kw) {
  sysInfo &r = rec_;
  const auto word = static_cast<Keyword>(kw);
  // The keyword is marked as named before its statement is parsed. end_file then keeps a PIFOC or
  // wave generator sub-record even when that statement failed.
  named_.set(static_cast<std::size_t>(kw));
  // Every word of the system-type table opens a system-type statement.
  int sys = code_of_keyword(SB_TABLE_SYS_TYPE, keyword_text(word));
  // The order matters: system-type words are tried first, then the table of simple statements,
  // then the PidVals keywords, and only then the switch below.
  if (sys >= 0) return system_type(sys);
  if (const SimpleStatement *row = find_simple(word)) return simple(*row);
  if (int a = axis_of(kPidVals, kw); a >= 0) return pid_vals(a);
  switch (kw) {
    case KW_VERSION: return version();
    case KW_INSTRNAME: raw_text_into(r.instrName); return;
    case KW_INSTRCOMM:
      if (raw_text_into(r.instrComm)) given(KW_INSTRCOMM);
      return;
    case KW_MACADDRESS: return mac_address();
    case KW_CAMERA: return camera();
    case KW_ADC:
      // ADC must be followed by Clock. The value is then read through the table row of the pair.
      if (expect_keyword({KW_CLOCK}) == kTokNone) return;
      return simple(*find_simple(KW_ADC, KW_CLOCK));
    case KW_RAMP: {
      if (expect_keyword({KW_CONFIG, KW_CONFIGURATION}) == kTokNone) return;
      std::string text;
      if (!raw_text(text)) return;
      char *copy = owned_copy(text);
      if (copy == nullptr) return void(ensure(ERR_NO_MEM));
      // rampConfig may point to the shared default text, which is not freed. A replaced value is
      // freed only when it differs from that default.
      if (r.rampConfig != sb_defaultRampConfig) free_text(r.rampConfig);
      r.rampConfig = copy;
      return;
    }
    case KW_LIGHT: return light();
    case KW_LLC: return llc();
    case KW_PIFOC: return pifoc(true);
    case KW_PZTID: return pifoc(false);
    case KW_PIFOCTYPE:
      if (!ensure(sb_ensurePifocInfo(&r))) return;
      store_int(r.pifocInfo->type, 0, 2);
      return;
    case KW_NOMMAG: return magnifications(r.nomMag);
    case KW_SYSMAG: return magnifications(r.sysMag);
    case KW_SCANCAL:
      store_real_field(r.scanCal[0], 0.85, 1.15);
      if (optional_number()) store_real_field(r.scanCal[1], 0.85, 1.15);
      return;
    case KW_TURRET:
      store_int(r.turret, 0, 255);
      if (optional_number()) store_int(r.turretPositions, 0, 255);
      return;
    // RingSpot takes no value. It sets the flag only when the board family allows it, either for
    // every system or for the current system type. In any other case it is ignored without an
    // error. This depends on the board type and system type read earlier in the file.
    case KW_RINGSPOT: {
      const BoardFamily &f = board_family(r.instrBdType);
      bool by_type = false;
      for (int t : f.ring_spot_sys_types) by_type = by_type || t == r.sysType;
      if (f.ring_spot || by_type) r.ringSpot = 1;
      return;
    }
    case KW_SDCCAL: return sdc_cal();
    case KW_MOTIONCTRL:
      if (raw_text_into(r.motionCtrl[0]) && raw_text_into(r.motionCtrl[1])) given(KW_MOTIONCTRL);
      return;
    case KW_POSINSTR: return pos_instr();
    case KW_TEMPSENSOR: {
      int code = expect_word(SB_TABLE_TEMP_SENSOR, true);
      if (!ok()) return;
      r.tempSensorType = code;
      raw_text_into(r.tempSensorComm);
      return;
    }
    case KW_WMTUNERANGE: return wm_pair(r.wmTuneRange);
    case KW_WMTUNERATE: return wm_pair(r.wmTuneRate);
    case KW_WMMAXBUCKETS: return wm_max_buckets();
    case KW_ABSWAVEMETER:
      store_int(r.absWaveMeter, 0, 1);
      if (ok()) raw_text_into(r.absWaveMeterComm);
      return;
    case KW_DYNWAVEGEN: return dyn_wave_gen();
    case KW_SLEEPTIMEOUT: return sleep_timeout();
    case KW_ENCODEDRADIUSSCALE: return radius(r.encodedRadiusScale, true);
    case KW_INTFRADIUSSCALE: return radius(r.intfRadiusScale, false);
    case KW_HLXENCZOOMCONFIG:
    case KW_HLXENCZOOMBACKLASH:
    case KW_HLXENCZOOMPROGLIM:
    case KW_HLXENCZOOMWANDLIM:
    case KW_HLXENCZOOMSTDMAGS:
    case KW_HLXENCZOOMCALFILE: return enc_zoom_statement(kw);
    case KW_REMOTE: raw_text_into(sb_remoteName); return;
    case KW_FTPMATERIALS:
    case KW_FTPSYS:
    case KW_FTPDMISCALE:
    case KW_FTPIMAGEROT:
    case KW_FTPZEROPTPOS:
    case KW_FTPDISPER:
    case KW_FTPAVGK0:
    case KW_FTPAVG_K0:
    case KW_FTPDMICENTER:
    case KW_FTPTILTCENTER:
    case KW_FTPZEROGAGEPER:
    case KW_FTPSYSINITPER:
    case KW_FTPTEMPERATURE:
    case KW_FTPLOG: return ftp_statement(kw);
    // A keyword that is valid only after another one, such as Clock, fails here when it begins a
    // statement.
    default: fail(ERR_SB_CALFILE_SYNTAX, "Unexpected token."); return;
  }
}

// ---------------------------------------------------------------- the read

int Reader::apply_one() {
  // Applies one statement to the record as it stands: there are no defaults, no release of
  // sub-records and no final checks. A blank line or an empty text gives 0.
  result_ = 0;
  int kw = next_keyword();
  if (kw == kTokNone || kw == kTokEol || kw == kTokEof) return result_;
  statement(kw);
  return result_;
}

// Points the bad-pixel index at the first free slot, meaning the first x below 0. A Camera BPixels
// update then appends after the pixels already held. When the list is full, the index is
// SB_MAX_BAD_PIXELS.
void Reader::start_bad_pixels_after_held() {
  bad_pixel_index_ = SB_MAX_BAD_PIXELS;
  for (int i = 0; i < SB_MAX_BAD_PIXELS; ++i)
    if (rec_.instrBdLink.badPixel[i].x < 0) {
      bad_pixel_index_ = i;
      break;
    }
}

// Values of the sub-records that outlive a reset (PIFOC, wave generator)
// come from the file like every other value: a file read starts them afresh,
// and releases a sub-record that the file does not name (end_file). The
// working values of their modules are kept while the file names them.
void Reader::begin_file() {
  // Only the values read from the file are cleared. The sub-record stays allocated, so its
  // module's working state survives a re-read that names it again.
  if (pifoc_info *p = rec_.pifocInfo; p != nullptr) {
    p->id = 0;
    p->type = 0;
    p->factor = 0.0;
    p->beta = 0.0;
  }
  // A value of -1 marks a wave-generator value that the file has not given.
  if (::dyn_wave_gen *d = rec_.dynWaveGen; d != nullptr) d->waveA = d->waveB = d->waveC = -1;
}

void Reader::end_file() {
  auto named = [&](Keyword kw) { return named_.test(static_cast<std::size_t>(kw)); };
  // The PIFOC record is kept when any one of its three statements appeared.
  if (rec_.pifocInfo != nullptr && !named(KW_PIFOC) && !named(KW_PZTID) && !named(KW_PIFOCTYPE)) {
    u_free(rec_.pifocInfo);
    rec_.pifocInfo = nullptr;
  }
  if (!named(KW_DYNWAVEGEN)) sb_freeDynWaveGen(&rec_);
}

// end_file runs even after a failure, so the sub-records match what the file named. The final
// checks and derived settings run only after the statements have succeeded.
int Reader::read_file() {
  begin_file();
  int rc = read_statements();
  end_file();
  if (rc != 0) return rc;
  rc = final_checks();
  if (rc != 0) return rc;
  derived_settings();
  return 0;
}

int Reader::read_statements() {
  CalMessageState &messages = cal_messages();
  for (;;) {
    result_ = 0;
    // The line is taken before the first token, because a statement's numbers may run onto later
    // lines through skip_to_number. The message then names the line where the statement began.
    int start_line = sc_.line();
    int kw = next_keyword();
    // An unknown word at the start of a statement has already printed its message. It ends the
    // read at once, with no line message.
    if (kw == kTokNone && result_ == ERR_SB_CALFILE_SYNTAX) return result_;  // unknown first word
    if (kw >= 0) statement(kw);
    if (no_memory_) return result_;
    // An end of text inside a statement ends the loop without a line message.
    if (result_ == ERR_EOF) break;
    // Any other failure adds a line message and the loop goes on with the next line, so one read
    // can report several statements, up to the message limit.
    if (result_ != 0) message(quem::format("Error in line %d.", start_line));
    if (messages.count >= kMessageLimit) break;
    if (!sc_.skip_line()) break;
  }
  // After the limit is reached or the text ends, the last statement's code wins. Otherwise any
  // earlier message turns the read into ERR_SB_CALFILE_INVALID.
  if (result_ != 0) return result_;
  if (messages.count > 0) return ERR_SB_CALFILE_INVALID;
  return 0;
}

namespace {

int read_from_file(sysInfo &rec, const char *source) {
  CalMessageState &messages = cal_messages();
  const char *name = source;
  // With no name given, the station's file name is derived from the record's calFileDigit.
  if (name == nullptr || *name == '\0') name = u_station_file_name(rec.calFileDigit);
  std::string open = name != nullptr ? open_name(name) : std::string();
  const char *found = nullptr;
  int rc = u_find_file(open.empty() ? nullptr : open.c_str(), &found);
  if (rc == 0 && found == nullptr) rc = ERR_CANT_READ_FILE;
  if (rc != 0) {  // also a folder, a FIFO or a device: only a regular file is found
    cal_read_message("Cannot access file.");
    return rc;
  }
  // The path is stored before opening, so that every later message names the file.
  std::string path = found;
  messages.have_path = true;
  messages.path = path;
  u_print("Reading system calibration file: \"%s\"\n", path.c_str());
  UniqueFile file;
  const TextOpen opened = open_text_file(path.c_str(), kCalibrationFileLimit, file);
  if (opened == TextOpen::cant_open) {
    cal_read_message("Cannot open file for reading.");
    return ERR_CANT_READ_FILE;
  }
  if (opened == TextOpen::not_regular) {  // replaced since it was found
    cal_read_message("Cannot access file.");
    return ERR_CANT_READ_FILE;
  }
  char *copy = owned_copy(path);
  if (copy == nullptr) return ERR_NO_MEM;
  replace_text(rec.calPath, copy);
  // The defaults are applied only once the file has opened. A file that cannot be found or opened
  // leaves the record as it was.
  sb_calDefaults(&rec);
  std::string text;
  // A file above kCalibrationFileLimit is reported as unreadable with the same code as a failed
  // read.
  if (opened == TextOpen::too_large || !read_text(file.get(), kCalibrationFileLimit, text)) {
    cal_read_message("Cannot read file.");
    return ERR_CANT_READ_FILE;
  }
  // The file is closed before parsing; the reader works only on the text held in memory.
  file.reset();
  Reader reader(rec, text);
  return reader.read_file();
}

}  // namespace

int read_cal_text(sysInfo &rec, std::string_view text) {
  cal_reset_messages();
  Reader reader(rec, text);
  sb_calDefaults(&rec);
  return reader.read_file();
}

}  // namespace quem::syscal

// Takes three forms. "+DEFAULTS" resets the record to its defaults. "+" followed by a statement
// applies that one statement to the current record. Anything else, including null, reads a whole
// file.
extern "C" int sb_readCal(int slot, const char *source) try {
  using namespace quem::syscal;
  cal_reset_messages();
  if (slot < 0 || slot >= SB_SYSINFO_SLOTS) return ERR_PARAM_OUT_OF_RANGE;
  sysInfo &rec = sb_sysInfoTable[slot];
  if (source != nullptr && std::strcmp(source, "+DEFAULTS") == 0) {
    sb_calDefaults(&rec);
    return 0;
  }
  if (source != nullptr && source[0] == '+') {
    std::string_view statement(source + 1);
    CalMessageState &messages = cal_messages();
    messages.have_update = true;
    messages.update = std::string(statement);
    Reader reader(rec, statement);
    // No begin_file runs for an update, so held sub-record values and held bad pixels are kept.
    reader.start_bad_pixels_after_held();
    return reader.apply_one();
  }
  return read_from_file(rec, source);
} QUEM_CATCH(ERR_NO_MEM)
