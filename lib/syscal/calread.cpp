// The calibration file reader: statements, final checks, derived settings.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "quem/calfile.h"
#include "quem/dirs.h"
#include "quem/errors.h"
#include "quem/sysinfo.h"
#include "syscal/calmsg.h"
#include "syscal/calread.h"
#include "syscal/calscan.h"
#include "syscal/keywords.h"
#include "syscal/names.h"
#include "syscal/number.h"
#include "syscal/owned.h"
#include "syscal/paths.h"
#include "syscal/textfile.h"
#include "sys/widepath.h"

extern "C" {
char *sb_remoteName = nullptr;
}

namespace quem::syscal {
namespace {

constexpr int kMessageLimit = 10;
constexpr double kFloatMax = 3.4028234663852886e38;
constexpr double kTwoPi = 6.283185307179586;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char &c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z') c = static_cast<char>(u - 'A' + 'a');
  }
  return out;
}

bool starts_with_letter(const std::string &s) {
  if (s.empty()) return false;
  unsigned char c = static_cast<unsigned char>(s[0]);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Special values of next_keyword besides the keywords.
constexpr int kTokEol = -1;
constexpr int kTokEof = -2;
constexpr int kTokNone = -3;  // nothing read: the result is already set

// Which ends of a real range are included.
enum class Ends { both, upper_only, lower_only, neither };

class Reader {
 public:
  Reader(sysInfo &rec, std::string_view text) : rec_(rec), sc_(text) {}

  int read_file();
  int apply_one();
  void start_bad_pixels_after_held();

 private:
  // ---- messages and results
  void message(const std::string &text) { cal_read_message(text); }
  void fail(int code, const std::string &text) {
    if (result_ != 0) return;
    message(text);
    result_ = code;
  }
  void fail_silent(int code) {
    if (result_ == 0) result_ = code;
  }
  bool ok() const { return result_ == 0; }

  // Reads a value into a field; the field keeps its value when the read fails.
  template <typename T>
  void store_int(T &field, int64_t lo, int64_t hi) {
    int64_t v = integer(lo, hi);
    if (ok()) field = static_cast<T>(v);
  }
  // A real; `single` rounds it through single precision first.
  template <typename T>
  void store_real(T &field, double lo, double hi, bool single = false) {
    store_real(field, lo, hi, Ends::both, single);
  }
  template <typename T>
  void store_real(T &field, double lo, double hi, Ends ends, bool single) {
    double v = real(lo, hi, ends);
    if (ok()) field = single ? static_cast<T>(static_cast<float>(v)) : static_cast<T>(v);
  }

  // ---- token primitives (each does nothing once the result is set)
  int next_keyword();
  bool raw_text(std::string &out);
  bool raw_text_into(char *&field);
  int64_t integer(int64_t lo, int64_t hi);
  double real(double lo, double hi, Ends ends = Ends::both);
  bool punct(char c);
  int expect_word(sb_name_table table, bool silent_unknown = false);
  int expect_keyword(std::initializer_list<Keyword> allowed);
  bool optional_number() { return ok() && sc_.peek() == Peek::number; }
  bool ensure(int rc);

  // ---- statements
  void statement(int kw);
  void system_type(int code);
  void version();
  void mac_address();
  void camera();
  void camera_type();
  void camera_config();
  void camera_bad_pixels();
  void camera_bpix();
  void camera_files();
  void light();
  void llc();
  void pifoc(bool full);
  void magnifications(double *table);
  void sdc_cal();
  void pos_instr();
  void pid_vals(int axis);
  void wm_pair(double *pair);
  void dyn_wave_gen();
  void period(int first_part, int64_t limit, int64_t &field);
  void sleep_timeout();
  void radius(radius_scale &scale, bool last_optional);
  void enc_zoom_statement(int kw);
  void ftp_statement(int kw);
  void ftp_row(double (*rows)[SB_FTP_ROW], double lo, double hi);
  void ftp_center(float (*centers)[2], const char *name);
  bool need_magnifications(const char *what);
  bool text_to_int(const std::string &text, int64_t lo, int64_t hi, int64_t &value);

  // ---- after the statements
  int final_checks();
  void derived_settings();

  sysInfo &rec_;
  CalScanner sc_;
  int result_ = 0;
  bool no_memory_ = false;
  int bad_pixel_index_ = 0;
  int bad_pixels_read_ = 0;
  int wavelengths_read_ = 0;
  int llc_ranges_ = 0;
  bool seen_version_ = false;
  bool seen_comm_ = false;
  bool seen_invert_ = false;
  bool seen_target_ = false;
  bool seen_pifoc_ = false;
  bool seen_wm_comm_ = false;
  bool seen_wm_opd_ = false;
  bool seen_wm_gain_ = false;
  bool seen_bpix_file_ = false;
  std::string token_;
};

// ---------------------------------------------------------------- primitives

int Reader::next_keyword() {
  if (!ok()) return kTokNone;
  TokenKind kind = sc_.token(token_);
  switch (kind) {
    case TokenKind::end_line: return kTokEol;
    case TokenKind::end_file: return kTokEof;
    case TokenKind::open_quote_line: fail_silent(ERR_EOL); return kTokNone;
    case TokenKind::open_quote_file: fail_silent(ERR_EOF); return kTokNone;
    case TokenKind::word:
    case TokenKind::quoted: break;
  }
  Keyword kw = find_keyword(lower(token_));
  if (kw == KW_COUNT) {
    fail(ERR_SB_CALFILE_SYNTAX, cal_format("Unrecognized token \"%s\"", token_.c_str()));
    return kTokNone;
  }
  return kw;
}

bool Reader::raw_text(std::string &out) {
  if (!ok()) return false;
  switch (sc_.token(out)) {
    case TokenKind::word:
    case TokenKind::quoted: return true;
    case TokenKind::end_line:
    case TokenKind::open_quote_line: fail_silent(ERR_EOL); return false;
    case TokenKind::end_file:
    case TokenKind::open_quote_file: fail_silent(ERR_EOF); return false;
  }
  return false;
}

// Reads a text and makes it the field's new owned value.
bool Reader::raw_text_into(char *&field) {
  std::string text;
  if (!raw_text(text)) return false;
  char *copy = owned_copy(text);
  if (copy == nullptr) {
    no_memory_ = true;
    fail_silent(ERR_NO_MEM);
    return false;
  }
  replace_text(field, copy);
  return true;
}

int64_t Reader::integer(int64_t lo, int64_t hi) {
  if (!ok()) return lo;
  if (!sc_.skip_to_number()) {
    fail_silent(ERR_EOF);
    return lo;
  }
  std::size_t start = sc_.position();
  int64_t v = 0;
  switch (scan_integer(sc_.text(), sc_.position(), v)) {
    case NumberResult::none: fail(ERR_SB_CALFILE_SYNTAX, "Expected number."); return lo;
    case NumberResult::range: {
      std::string written(sc_.text().substr(start, sc_.position() - start));
      fail(ERR_SB_CALFILE_VALUE_RANGE, cal_format("%s out of range [%lld,%lld]", written.c_str(),
                                                  static_cast<long long>(lo), static_cast<long long>(hi)));
      return lo;
    }
    case NumberResult::ok: break;
  }
  if (v < lo || v > hi) {
    fail(ERR_SB_CALFILE_VALUE_RANGE, cal_format("%lld out of range [%lld,%lld]", static_cast<long long>(v),
                                                static_cast<long long>(lo), static_cast<long long>(hi)));
    return lo;
  }
  return v;
}

double Reader::real(double lo, double hi, Ends ends) {
  if (!ok()) return lo;
  if (!sc_.skip_to_number()) {
    fail_silent(ERR_EOF);
    return lo;
  }
  double v = 0.0;
  std::size_t start = sc_.position();
  NumberResult r = scan_real(sc_.text(), sc_.position(), v);
  if (r == NumberResult::none) {
    fail(ERR_SB_CALFILE_SYNTAX, "Expected number.");
    return lo;
  }
  bool low_ok = (ends == Ends::both || ends == Ends::lower_only) ? v >= lo : v > lo;
  bool high_ok = (ends == Ends::both || ends == Ends::upper_only) ? v <= hi : v < hi;
  if (r == NumberResult::range || !(low_ok && high_ok)) {
    char open = (ends == Ends::both || ends == Ends::lower_only) ? '[' : '(';
    char close = (ends == Ends::both || ends == Ends::upper_only) ? ']' : ')';
    // A number too large for a double is shown as written.
    std::string shown = r == NumberResult::range ? std::string(sc_.text().substr(start, sc_.position() - start))
                                                 : cal_format("%g", v);
    fail(ERR_SB_CALFILE_VALUE_RANGE, cal_format("%s out of range %c%g,%g%c", shown.c_str(), open, lo, hi, close));
    return lo;
  }
  return v;
}

bool Reader::punct(char c) {
  if (!ok()) return false;
  if (sc_.take(c)) return true;
  fail(ERR_SB_CALFILE_SYNTAX, "Syntax error.");
  return false;
}

// A word of a name table; -1 when the statement failed.
int Reader::expect_word(sb_name_table table, bool silent_unknown) {
  int kw = next_keyword();
  if (kw == kTokNone) return -1;
  if (kw == kTokEol) {
    fail(ERR_SB_CALFILE_SYNTAX, "Unexpected end-of-line.");
    return -1;
  }
  if (kw == kTokEof) {
    fail(ERR_SB_CALFILE_SYNTAX, "Unexpected end-of-file.");
    return -1;
  }
  int code = code_of_keyword(table, keyword_text(static_cast<Keyword>(kw)));
  if (code < 0) {
    if (silent_unknown) fail_silent(ERR_SB_CALFILE_SYNTAX);
    else fail(ERR_SB_CALFILE_SYNTAX, "Unexpected token.");
  }
  return code;
}

// One of the allowed keywords; kTokNone when the statement failed.
int Reader::expect_keyword(std::initializer_list<Keyword> allowed) {
  int kw = next_keyword();
  if (kw == kTokNone) return kTokNone;
  if (kw == kTokEol) {
    fail(ERR_SB_CALFILE_SYNTAX, "Unexpected end-of-line.");
    return kTokNone;
  }
  if (kw == kTokEof) {
    fail(ERR_SB_CALFILE_SYNTAX, "Unexpected end-of-file.");
    return kTokNone;
  }
  for (Keyword k : allowed)
    if (kw == k) return kw;
  fail(ERR_SB_CALFILE_SYNTAX, "Unexpected token.");
  return kTokNone;
}

// A sub-record creation: an allocation failure ends the whole read.
bool Reader::ensure(int rc) {
  if (!ok()) return false;
  if (rc == 0) return true;
  no_memory_ = true;
  fail_silent(rc);
  return false;
}

bool Reader::text_to_int(const std::string &text, int64_t lo, int64_t hi, int64_t &value) {
  std::size_t pos = 0;
  int64_t v = 0;
  NumberResult r = scan_integer(text, pos, v);
  if (r == NumberResult::none || pos != text.size()) {
    fail(ERR_SB_CALFILE_SYNTAX, "Expected number.");
    return false;
  }
  if (r == NumberResult::range || v < lo || v > hi) {
    fail(ERR_SB_CALFILE_VALUE_RANGE,
         cal_format("%s out of range [%lld,%lld]", text.c_str(), static_cast<long long>(lo),
                    static_cast<long long>(hi)));
    return false;
  }
  value = v;
  return true;
}

// ---------------------------------------------------------------- statements

// The axis letters of AxisComp_ and PidVals_, in the record's order.
constexpr std::array<Keyword, SB_AXES> kAxisComp = {KW_AXISCOMP_A, KW_AXISCOMP_B, KW_AXISCOMP_P, KW_AXISCOMP_R,
                                                    KW_AXISCOMP_T, KW_AXISCOMP_X, KW_AXISCOMP_Y, KW_AXISCOMP_Z};
constexpr std::array<Keyword, SB_AXES> kPidVals = {KW_PIDVALS_A, KW_PIDVALS_B, KW_PIDVALS_P, KW_PIDVALS_R,
                                                   KW_PIDVALS_T, KW_PIDVALS_X, KW_PIDVALS_Y, KW_PIDVALS_Z};

int axis_of(const std::array<Keyword, SB_AXES> &table, int kw) {
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i] == kw) return static_cast<int>(i);
  return -1;
}

void Reader::statement(int kw) {
  sysInfo &r = rec_;
  // Every word of the system-type table opens a system-type statement.
  int sys = code_of_keyword(SB_TABLE_SYS_TYPE, keyword_text(static_cast<Keyword>(kw)));
  if (sys >= 0) return system_type(sys);
  if (int a = axis_of(kAxisComp, kw); a >= 0) {
    raw_text_into(r.axisComp[a]);
    return;
  }
  if (int a = axis_of(kPidVals, kw); a >= 0) return pid_vals(a);
  switch (kw) {
    case KW_VERSION: return version();
    case KW_UNIT: store_int(r.unit, 0, 7); return;
    case KW_INSTRNAME: raw_text_into(r.instrName); return;
    case KW_INSTRCOMM:
      if (raw_text_into(r.instrComm)) seen_comm_ = true;
      return;
    case KW_MACADDRESS: return mac_address();
    case KW_CAMERA: return camera();
    case KW_ADC:
      if (expect_keyword({KW_CLOCK}) == kTokNone) return;
      store_int(r.instrBdLink.adcClock, 0, 511);
      return;
    case KW_RAMP: {
      if (expect_keyword({KW_CONFIG, KW_CONFIGURATION}) == kTokNone) return;
      std::string text;
      if (!raw_text(text)) return;
      char *copy = owned_copy(text);
      if (copy == nullptr) return void(ensure(ERR_NO_MEM));
      if (r.rampConfig != sb_defaultRampConfig) free_text(r.rampConfig);
      r.rampConfig = copy;
      return;
    }
    case KW_LIGHT: return light();
    case KW_LLC: return llc();
    case KW_PZTPWR: store_int(r.pztPwr, -1, 1000); return;
    case KW_PIFOC: return pifoc(true);
    case KW_PZTID: return pifoc(false);
    case KW_PIFOCTYPE:
      if (!ensure(sb_ensurePifocInfo(&r))) return;
      store_int(r.pifocInfo->type, 0, 2);
      return;
    case KW_PIFOCPOLARITY: store_int(r.pifocPolarity, -1, 1); return;
    case KW_NOMMAG: return magnifications(r.nomMag);
    case KW_SYSMAG: return magnifications(r.sysMag);
    case KW_SCANCAL:
      store_real(r.scanCal[0], 0.85, 1.15);
      if (optional_number()) store_real(r.scanCal[1], 0.85, 1.15);
      return;
    case KW_TURRET:
      store_int(r.turret, 0, 255);
      if (optional_number()) store_int(r.turretPositions, 0, 255);
      return;
    case KW_ZOOM: store_int(r.zoomChanger, 0, 255); return;
    case KW_INVERTDATA:
      store_int(r.invertData, 0, 255);
      if (ok()) seen_invert_ = true;
      return;
    case KW_NOINTENSAVG: r.noIntensAvg = 1; return;
    case KW_TOUCHSCREEN: r.touchScreen = 1; return;
    case KW_IGNOREPZT: r.usePzt = 0; return;
    case KW_IGNORELAPS: r.useLaps = 0; return;
    case KW_IGNOREWAND: r.useWand = 0; return;
    case KW_IGNOREZOOM: r.useZoom = 0; return;
    case KW_IGNOREDUALBRUSHMOTOR: r.useDualBrushMotor = 0; return;
    case KW_IGNOREFOCUSNDW: r.useFocusNdw = 0; return;
    case KW_RINGSPOT:
      if (r.instrBdType == SB_BOARD_HLX ||
          (r.instrBdType == SB_BOARD_CAN && (r.sysType == 23 || r.sysType == 30 || r.sysType == 33)))
        r.ringSpot = 1;
      return;
    case KW_DIFFDISKRATE: store_real(r.diffDiskRate, 10, 80, true); return;
    case KW_DIFFDISKFRACTION: store_real(r.diffDiskFraction, 0, 2, Ends::upper_only, true); return;
    case KW_XAXISBACKLASH: store_real(r.xAxisBacklash, 0, 1000, true); return;
    case KW_YAXISBACKLASH: store_real(r.yAxisBacklash, 0, 1000, true); return;
    case KW_ZAXISBACKLASH: store_real(r.zAxisBacklash, 0, 100, true); return;
    case KW_ZAXISCAL: store_real(r.zAxisCal, 0.85, 1.15, true); return;
    case KW_ZENCODER: store_int(r.zEncoder, 0, 1); return;
    case KW_ZCANCLOSEDLOOP: store_int(r.zExternalClosedLoop, 0, 1); return;
    case KW_SDCCAL: return sdc_cal();
    case KW_RADCRVFOCCAL: store_real(r.radCrvFocCal, -100, 100, true); return;
    case KW_RADCRVPWRCAL: store_real(r.radCrvPwrCal, -100, 100, true); return;
    case KW_MOTIONCTRL:
      if (raw_text_into(r.motionCtrl[0])) raw_text_into(r.motionCtrl[1]);
      return;
    case KW_POSINSTR: return pos_instr();
    case KW_TEMPSENSOR:
    {
      int code = expect_word(SB_TABLE_TEMP_SENSOR, true);
      if (!ok()) return;
      r.tempSensorType = code;
      raw_text_into(r.tempSensorComm);
      return;
    }
    case KW_PENDENTMENU: raw_text_into(r.pendentMenu); return;
    case KW_WMCOMM:
      if (raw_text_into(r.wmComm)) seen_wm_comm_ = true;
      return;
    case KW_WMSYSGAIN:
      store_real(r.wmSysGain, 0, 2147483647.0, true);
      if (ok()) seen_wm_gain_ = true;
      return;
    case KW_WMMONOPD:
      store_real(r.wmMonOpd, 0, 2147483647.0);
      if (ok()) seen_wm_opd_ = true;
      return;
    case KW_WMTUNERANGE: return wm_pair(r.wmTuneRange);
    case KW_WMTUNERATE: return wm_pair(r.wmTuneRate);
    case KW_WMMAXBUCKETS: {
      int64_t buckets = integer(0, 2147483647);
      if (!ok()) return;
      r.wmMaxBuckets = static_cast<int32_t>(buckets);
      if (!optional_number()) return fail(ERR_SB_CALFILE_SYNTAX, "Expected number.");
      int64_t megabytes = integer(0, 2147483647);
      if (ok()) r.wmMaxBytes = megabytes * 1048576;
      return;
    }
    case KW_FTPSIINVERTDATA: store_int(r.ftpsiInvertData, 0, 255); return;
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
    default: fail(ERR_SB_CALFILE_SYNTAX, "Unexpected token."); return;
  }
}

void Reader::system_type(int code) {
  sysInfo &r = rec_;
  r.sysType = code;
  int64_t year = integer(0, 99);
  int64_t week = integer(1, 52);
  if (ok()) r.mfgDate = static_cast<int16_t>(year * 100 + week);
  int64_t serial = integer(100, 999999);
  if (!ok()) return;
  r.serialNumber = static_cast<int32_t>(serial);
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
  r.instrBdType = board;
  seen_version_ = true;
}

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
  if (ok()) seen_comm_ = true;
}

void Reader::camera() {
  int kw = expect_keyword({KW_TYPE, KW_CONFIG, KW_CONFIGURATION, KW_DARK, KW_ALIGN, KW_BAD, KW_BPIXELS, KW_BPIX,
                           KW_FILE, KW_OPTIONS, KW_PERIOD, KW_PLL, KW_SPLITX, KW_SPLITY, KW_TRANS});
  sb_instr_bd_link &link = rec_.instrBdLink;
  switch (kw) {
    case KW_TYPE: return camera_type();
    case KW_CONFIG:
    case KW_CONFIGURATION: return camera_config();
    case KW_DARK: store_int(link.cameraDark, 0, 32767); return;
    case KW_ALIGN: {
      int code = expect_word(SB_TABLE_CAMERA_ALIGN);
      if (ok()) link.cameraAlign = static_cast<uint8_t>(code);
      return;
    }
    case KW_BAD:
    case KW_BPIXELS: return camera_bad_pixels();
    case KW_BPIX: return camera_bpix();
    case KW_FILE: return camera_files();
    case KW_OPTIONS: store_int(link.cameraOptions, 0, 268435455); return;
    case KW_PERIOD: return;
    case KW_PLL: store_int(link.cameraPll, 0, 1); return;
    case KW_SPLITX:
    case KW_SPLITY:
      link.cameraSplitAxis = kw == KW_SPLITX ? 1 : 2;
      store_int(link.cameraSplitLoc, 1, 2047);
      if (ok()) store_int(link.cameraSplitArg, 0, 10);
      return;
    case KW_TRANS: {
      if (rec_.magCount == 0) {
        message("A NomMag or SysMag specification must appear\nbefore a Camera Trans specification.");
        return;
      }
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
  int64_t flag = 0;
  switch (r.instrBdType) {
    case SB_BOARD_XRHX:
    case SB_BOARD_FTP: {
      const uint8_t preset[8] = {0, 1, 0, 1, 1, 0, 1, 1};
      custom[0] = 0;
      std::memcpy(custom + 2, preset, sizeof preset);
      if (optional_flag(flag)) custom[0] = static_cast<uint8_t>(flag);
      if (ok()) u_print("Setting interlaceFlag to %d\n", static_cast<int>(custom[0]));
      return;
    }
    case SB_BOARD_HLX:
    case SB_BOARD_ARV:
      custom[0] = 1;
      custom[1] = 5;
      custom[9] = 0;
      if (optional_flag(flag)) custom[9] = static_cast<uint8_t>(flag);
      if (ok()) u_print("Setting fieldCtrl to %d\n", static_cast<int>(custom[9]));
      return;
    case SB_BOARD_CAN:
    case SB_BOARD_NOTNEEDED:
      custom[9] = 0;
      if (optional_flag(flag)) custom[0] = static_cast<uint8_t>(flag);
      return;
    default: fail(ERR_SB_CALFILE_SYNTAX, "Unexpected token."); return;
  }
}

void Reader::camera_config() {
  uint8_t *custom = rec_.instrBdLink.customCamera;
  switch (rec_.instrBdType) {
    case SB_BOARD_HLX:
    case SB_BOARD_ARV: {
      int64_t a = integer(0, 1);
      if (ok()) custom[0] = static_cast<uint8_t>(a);
      int64_t b = integer(0, 15);
      if (ok()) custom[1] = static_cast<uint8_t>(b);
      return;
    }
    case SB_BOARD_XRHX:
    case SB_BOARD_FTP: {
      const int64_t highs[8] = {1, 1, 3, 1, 1, 1, 1, 1};
      const int bytes[8] = {2, 3, 4, 5, 6, 8, 7, 9};
      for (int i = 0; i < 8 && ok(); ++i) {
        int64_t v = integer(0, highs[i]);
        if (ok()) custom[bytes[i]] = static_cast<uint8_t>(v);
      }
      return;
    }
    default: fail(ERR_SB_CALFILE_SYNTAX, "Unexpected token."); return;
  }
}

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
  if (copy == nullptr) return void(ensure(ERR_NO_MEM));
  replace_text(link.cameraBpixFile, copy);
  seen_bpix_file_ = true;
}

void Reader::camera_files() {
  sb_instr_bd_link &link = rec_.instrBdLink;
  for (char *&name : link.cameraFile) free_text(name);
  if (!raw_text_into(link.cameraFile[0])) return;
  int count = 1;
  while (ok() && sc_.peek() != Peek::end) {
    std::string name;
    if (!raw_text(name)) return;
    if (count == SB_MAX_CAMERA_FILES) return fail(ERR_SB_CALFILE_SYNTAX, "Too many camera file names.");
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

void Reader::light() {
  sysInfo &r = rec_;
  int code = expect_word(SB_TABLE_LIGHT_TYPE);
  if (!ok()) return;
  r.lightType = code;
  auto preset_first = [&](double metres) {
    for (auto &w : r.wavelength) w[0] = w[1] = 0.0;
    r.wavelength[0][0] = metres;
  };
  if (r.sysType == 21) preset_first(0.655e-6);
  else if (r.instrBdType == SB_BOARD_DORN) preset_first(12.75e-6);
  else if (r.instrBdType == SB_BOARD_FTP) preset_first(9e-6);
  else if (r.instrBdType != SB_BOARD_CAN)
    for (auto &w : r.wavelength) {
      w[0] = 0.6328e-6;
      w[1] = 0.0;
    }
  // The slots restart at every Light statement and never pass the fourth.
  int index = 0;
  while (ok() && index < SB_MAX_WAVELENGTHS) {
    Peek p = sc_.peek();
    if (p == Peek::end) break;
    double value = 0.0, second = 0.0;
    if (p == Peek::number) {
      value = real(0.1, 15);
    } else if (p == Peek::open_bracket) {
      punct('[');
      value = real(0.1, 15);
      punct(',');
      second = real(0, 1);
      punct(']');
    } else {
      return fail(ERR_SB_CALFILE_SYNTAX, "Syntax error.");
    }
    if (!ok()) return;
    r.wavelength[index][0] = value * 1e-6;
    r.wavelength[index][1] = second * 1e-6;
    ++index;
    ++wavelengths_read_;
  }
  if (ok() && index == 0 && r.lightType != 1)
    fail(ERR_SB_CALFILE_SYNTAX, "At least one wavelength value required.");
}

void Reader::llc() {
  int kw = expect_keyword({KW_RANGE, KW_TARGET, KW_CONFIG, KW_CONFIGURATION, KW_FREQ, KW_ALIGNMODEPCT,
                           KW_AVGCURLIMIT, KW_FWDVOLTAGE, KW_OPTIONS, KW_INSTR});
  sysInfo &r = rec_;
  llc_channel &c1 = r.llc[0];
  llc_channel &c2 = r.llc[1];
  switch (kw) {
    case KW_RANGE: {
      int64_t lo = integer(0, 65535);
      int64_t hi = integer(0, 65535);
      if (!ok()) return;
      c1.rangeLo = static_cast<uint16_t>(lo);
      c1.rangeHi = static_cast<uint16_t>(hi);
      if (llc_ranges_ < 1) llc_ranges_ = 1;
      if (!optional_number()) return;
      // Channel 2 takes the same range as channel 1 (a CAN board uses it whole).
      lo = integer(0, 65535);
      hi = integer(0, 65535);
      if (!ok()) return;
      c2.rangeLo = static_cast<uint16_t>(lo);
      c2.rangeHi = static_cast<uint16_t>(hi);
      llc_ranges_ = 2;
      return;
    }
    case KW_TARGET:
      store_int(c1.target, 64, 255);
      if (ok()) seen_target_ = true;
      return;
    case KW_CONFIG:
    case KW_CONFIGURATION: {
      int64_t v = integer(0, 255);
      if (!ok()) return;
      c1.config = static_cast<uint8_t>(v | 1);
      if (!optional_number()) return;
      v = integer(0, 255);
      if (ok()) c2.config = static_cast<uint8_t>(v | 1);
      return;
    }
    case KW_FREQ: {
      int64_t v = integer(0, 1000000);
      if (ok()) c1.freq = c2.freq = static_cast<int32_t>(v);
      return;
    }
    case KW_ALIGNMODEPCT: {
      double v = real(0, 100);
      if (ok()) c1.alignModePct = c2.alignModePct = static_cast<float>(v);
      return;
    }
    case KW_AVGCURLIMIT:
    case KW_FWDVOLTAGE: {
      bool current = kw == KW_AVGCURLIMIT;
      int64_t high = current ? 1000 : 10000;
      for (llc_channel *c : {&c1, &c2}) {
        if (c == &c2 && !optional_number()) return;
        int64_t a = integer(0, high);
        int64_t b = integer(0, high);
        if (!ok()) return;
        (current ? c->avgCurLimit : c->fwdVoltage) = static_cast<uint16_t>(a);
        (current ? c->avgCurLimitB : c->fwdVoltageB) = static_cast<uint16_t>(b);
      }
      return;
    }
    case KW_OPTIONS: store_int(r.llcOptions, 0, 268435455); return;
    case KW_INSTR: {
      int code = expect_word(SB_TABLE_LLC_INSTR, true);
      if (!ok()) return;
      r.llcInstrType = code;
      if (code != 3) raw_text_into(r.llcInstrComm);
      return;
    }
    default: return;
  }
}

void Reader::pifoc(bool full) {
  if (!ensure(sb_ensurePifocInfo(&rec_))) return;
  pifoc_info &p = *rec_.pifocInfo;
  int64_t id = integer(0, full ? 999999 : 99999);
  if (!ok()) return;
  p.id = static_cast<int32_t>(id);
  p.factor = 0.928655;
  p.beta = 0.0144;
  seen_pifoc_ = true;
  if (!full || !optional_number()) return;
  double factor = real(0.5, 2);
  if (!ok()) return;
  p.factor = factor;
  if (!optional_number()) return;
  double beta = real(0, 0.1);
  if (!ok()) return;
  if (beta != 0.0 && beta < 0.005)
    return fail(ERR_SB_CALFILE_VALUE_RANGE,
                cal_format("Beta = %g is non-zero and is not in range [%g,%g]", beta, 0.005, 0.1));
  p.beta = beta;
}

void Reader::magnifications(double *table) {
  sysInfo &r = rec_;
  for (int i = 0; i < SB_MAX_MAGS; ++i) table[i] = 0.0;
  if (!optional_number()) return fail(ERR_SB_CALFILE_SYNTAX, "Expected number.");
  int count = 0;
  while (optional_number()) {
    if (count == SB_MAX_MAGS) return fail(ERR_SB_CALFILE_SYNTAX, "Too many NomMag or SysMag values.");
    double v = real(0, 100);
    if (!ok()) return;
    table[count++] = v;
  }
  if (!ok()) return;
  if (r.magCount != 0 && r.magCount != count)
    return fail(ERR_SB_CALFILE_INCONSISTENT,
                "The number of NomMag values and\nthe number of SysMag values are mismatched.");
  r.magCount = count;
}

void Reader::sdc_cal() {
  int64_t index = integer(0, 14);
  if (!ok()) return;
  ::sdc_cal &e = rec_.sdcCal[index];
  float *const cs[6] = {&e.c2, &e.c3, &e.c4, &e.c5, &e.c0, &e.c1};
  for (int i = 0; i < 8 && optional_number(); ++i) {
    double v = i < 6 ? real(-kFloatMax, kFloatMax) : real(0, kFloatMax);
    if (!ok()) return;
    if (i < 6) *cs[i] = static_cast<float>(v);
    else if (i == 6) e.b = v;
    else e.a = v;
  }
}

void Reader::pos_instr() {
  sysInfo &r = rec_;
  int code = expect_word(SB_TABLE_POS_INSTR);
  if (!ok()) return;
  r.posInstrType = code;
  if (!raw_text_into(r.posInstr[0])) return;
  if (sc_.peek() == Peek::end) return free_text(r.posInstr[1]);
  raw_text_into(r.posInstr[1]);
}

void Reader::pid_vals(int axis) {
  bool to_fast = true, to_slow = true;
  if (sc_.peek() == Peek::word) {
    std::string word;
    if (!raw_text(word)) return;
    std::string w = lower(word);
    if (w == "fast") to_slow = false;
    else if (w == "slow") to_fast = false;
    else return fail(ERR_SB_CALFILE_SYNTAX, "Unrecognized string.");
  }
  if (!ensure(sb_ensurePidBlock(&rec_, axis))) return;
  pid_set set{};
  store_int(set.gain[0], -8388608, 8388607);
  store_int(set.gain[1], -8388608, 8388607);
  store_int(set.gain[2], 0, 8388607);
  store_int(set.gain[3], 0, 8388607);
  store_int(set.flag, 0, 1);
  store_int(set.limit, 0, 8388607);
  for (float &c : set.coef) store_real(c, -2, 2, true);
  if (!ok()) return;
  if (to_fast) rec_.pidVals[axis]->fast = set;
  if (to_slow) rec_.pidVals[axis]->slow = set;
}

// The statement gives the lower value, then the upper one.
void Reader::wm_pair(double *pair) {
  double first = real(0, 2147483647.0);
  if (!ok()) return;
  pair[0] = first * 1e9;
  if (!optional_number()) return fail(ERR_SB_CALFILE_SYNTAX, "Expected number.");
  double second = real(0, 2147483647.0);
  if (ok()) pair[1] = second * 1e9;
}

void Reader::dyn_wave_gen() {
  sysInfo &r = rec_;
  if (!ensure(sb_ensureDynWaveGen(&r))) return;
  std::string text;
  int64_t value = 0;
  if (raw_text(text) && text_to_int(text, INT32_MIN, INT32_MAX, value)) r.dynWaveGen->waveA = static_cast<int32_t>(value);
  int64_t b = integer(0, 30);
  if (ok()) r.dynWaveGen->waveB = static_cast<int32_t>(b);
  if (ok() && raw_text(text)) {
    std::size_t pos = 0;
    NumberResult nr = scan_integer(text, pos, value);
    if (nr == NumberResult::none || pos != text.size()) {
      fail(ERR_SB_CALFILE_SYNTAX, "Expected number.");
    } else if (nr == NumberResult::range || !(value == 0 || (value >= 96 && value <= 126))) {
      fail(ERR_SB_CALFILE_VALUE_RANGE, cal_format("%s out of range [%d,%d] and 0", text.c_str(), 96, 126));
    } else {
      r.dynWaveGen->waveC = static_cast<int32_t>(value);
    }
  }
  if (!ok()) sb_freeDynWaveGen(&r);
}

// Parts separated by ":", from the given first unit on (0 days, 1 hours,
// 2 minutes, 3 seconds); each 0..100; later parts optional. The field holds
// the running total after each accepted part.
void Reader::period(int first_part, int64_t limit, int64_t &field) {
  static constexpr double kUnit[4] = {86400.0, 3600.0, 60.0, 1.0};
  double total = 0.0;
  for (int part = first_part; part < 4 && ok(); ++part) {
    if (part > first_part) {
      Peek p = sc_.peek();
      if (p == Peek::end) return;
      if (p != Peek::colon) return fail(ERR_SB_CALFILE_SYNTAX, "Syntax error.");
      sc_.take(':');
    }
    double v = real(0, 100);
    if (!ok()) return;
    total += v * kUnit[part];
    if (!(total <= static_cast<double>(limit))) return fail(ERR_SB_CALFILE_VALUE_RANGE, "Value out-of-range.");
    field = static_cast<int64_t>(total);
  }
}

void Reader::sleep_timeout() {
  int64_t seconds = rec_.sleepTimeout;
  period(1, 20864, seconds);
  rec_.sleepTimeout = static_cast<uint16_t>(seconds);
}

void Reader::radius(radius_scale &scale, bool last_optional) {
  scale.given = 1;
  int64_t on = integer(0, 1);
  if (ok()) scale.on = static_cast<uint8_t>(on);
  double s1 = real(0, 1);
  if (ok()) scale.s1 = s1;
  double s2 = real(0, 1);
  if (ok()) scale.s2 = s2;
  int64_t n = integer(0, 20);
  if (ok()) scale.n = static_cast<int32_t>(n);
  if (!ok()) return;
  if (last_optional && !optional_number()) {
    scale.s3 = 0.0;
    return;
  }
  double s3 = real(0, 1);
  if (ok()) scale.s3 = s3;
}

void Reader::enc_zoom_statement(int kw) {
  if (!ensure(sb_ensureEncZoom(&rec_))) return;
  enc_zoom &z = *rec_.encZoom;
  switch (kw) {
    case KW_HLXENCZOOMCONFIG: store_int(z.config, 0, 255); return;
    case KW_HLXENCZOOMBACKLASH: store_int(z.backlash, -1000, 1000); return;
    case KW_HLXENCZOOMPROGLIM:
    case KW_HLXENCZOOMWANDLIM: {
      int32_t *pair = kw == KW_HLXENCZOOMPROGLIM ? z.progLim : z.wandLim;
      int64_t a = integer(0, 60000);
      if (ok()) pair[0] = static_cast<int32_t>(a);
      int64_t b = integer(0, 60000);
      if (ok()) pair[1] = static_cast<int32_t>(b);
      return;
    }
    case KW_HLXENCZOOMSTDMAGS: {
      z.stdMagCount = 0;
      if (!optional_number()) return fail(ERR_SB_CALFILE_SYNTAX, "Expected number.");
      while (optional_number()) {
        if (z.stdMagCount == SB_MAX_MAGS) return fail(ERR_SB_CALFILE_SYNTAX, "Too many HlxEncZoomStdMag values.");
        double v = real(0, 100);
        if (!ok()) return;
        z.stdMags[z.stdMagCount++] = v;
      }
      return;
    }
    case KW_HLXENCZOOMCALFILE: raw_text_into(z.calFile); return;
    default: return;
  }
}

bool Reader::need_magnifications(const char *order_message) {
  if (rec_.magCount != 0) return true;
  message(order_message);
  return false;
}

void Reader::ftp_row(double (*rows)[SB_FTP_ROW], double lo, double hi) {
  if (!need_magnifications("A NomMag or SysMag specification must appear\n"
                           "before an FTPDisper or FTPAvg_K0 specification."))
    return;
  int64_t index = integer(0, 14);
  if (!ok()) return;
  if (!optional_number()) return fail(ERR_SB_CALFILE_SYNTAX, "Expected number.");
  int count = 0;
  while (optional_number()) {
    if (count == SB_FTP_ROW) return fail(ERR_SB_CALFILE_SYNTAX, "Too many FTPDisper or FTPAvg_K0 values.");
    double v = real(lo, hi);
    if (!ok()) return;
    rows[index][count++] = v;
  }
  if (ok() && count < 2) fail(ERR_SB_CALFILE_SYNTAX, "Not enough FTPDisper or FTPAvg_K0 values.");
}

void Reader::ftp_center(float (*centers)[2], const char *name) {
  if (!need_magnifications(cal_format("A NomMag or SysMag specification must appear\nbefore an %s specification.", name).c_str()))
    return;
  int64_t index = integer(0, 14);
  double x = real(-100, 100);
  double y = real(-100, 100);
  if (!ok()) return;
  centers[index][0] = static_cast<float>(x);
  centers[index][1] = static_cast<float>(y);
}

void Reader::ftp_statement(int kw) {
  if (!ensure(sb_ensureFtpInfo(&rec_))) return;
  ftp_info &f = *rec_.ftpInfo;
  switch (kw) {
    case KW_FTPMATERIALS: raw_text_into(f.materialsFile); return;
    case KW_FTPSYS: {
      const double ranges[4][2] = {{0, 1}, {0, 1}, {-1, 1}, {0, 10}};
      for (int i = 0; i < 4 && ok(); ++i) {
        double v = real(ranges[i][0], ranges[i][1]);
        if (ok()) f.sys[i] = v;
      }
      return;
    }
    case KW_FTPDMISCALE: {
      double v = real(1.5, 2.5);
      if (ok()) f.dmiScale = v;
      return;
    }
    case KW_FTPIMAGEROT: {
      double v = real(0, 1);
      if (ok()) f.imageRot = v;
      return;
    }
    case KW_FTPZEROPTPOS: {
      double v = real(-10, 10);
      if (!ok()) return;
      f.zeroPtPos[0] = v;
      if (!optional_number()) return;
      v = real(-10, 10);
      if (ok()) f.zeroPtPos[1] = v;
      return;
    }
    case KW_FTPDISPER: return ftp_row(f.disper, -kTwoPi, kTwoPi);
    case KW_FTPAVGK0:
    case KW_FTPAVG_K0: return ftp_row(f.avgK0, 0, 100);
    case KW_FTPDMICENTER: return ftp_center(f.dmiCenter, "FTPDmiCenter");
    case KW_FTPTILTCENTER: return ftp_center(f.tiltCenter, "FTPTiltCenter");
    case KW_FTPZEROGAGEPER:
    case KW_FTPSYSINITPER: return period(0, 8640000, f.zeroGagePeriod);
    case KW_FTPTEMPERATURE: {
      period(0, 8640000, f.temperaturePeriod);
      double v = real(0, 5);
      if (ok()) f.temperatureValue = v;
      return;
    }
    case KW_FTPLOG: {
      if (!raw_text_into(f.logFile)) return;
      for (int32_t *arg : {&f.logArg1, &f.logArg2}) {
        if (!optional_number()) return;
        double v = real(0, 2147483647.0);
        if (!ok()) return;
        *arg = static_cast<int32_t>(v);
      }
      return;
    }
    default: return;
  }
}

// ---------------------------------------------------------------- the read

int Reader::apply_one() {
  result_ = 0;
  int kw = next_keyword();
  if (kw == kTokNone || kw == kTokEol || kw == kTokEof) return result_;
  statement(kw);
  return result_;
}

void Reader::start_bad_pixels_after_held() {
  bad_pixel_index_ = SB_MAX_BAD_PIXELS;
  for (int i = 0; i < SB_MAX_BAD_PIXELS; ++i)
    if (rec_.instrBdLink.badPixel[i].x < 0) {
      bad_pixel_index_ = i;
      break;
    }
}

int Reader::read_file() {
  CalMessageState &messages = cal_messages();
  for (;;) {
    result_ = 0;
    int start_line = sc_.line();
    int kw = next_keyword();
    if (kw == kTokNone && result_ == ERR_SB_CALFILE_SYNTAX) return result_;  // unknown first word
    if (kw >= 0) statement(kw);
    if (no_memory_) return result_;
    if (result_ == ERR_EOF) break;
    if (result_ != 0) message(cal_format("Error in line %d.", start_line));
    if (messages.count >= kMessageLimit) break;
    if (!sc_.skip_line()) break;
  }
  if (result_ != 0) return result_;
  if (messages.count > 0) return ERR_SB_CALFILE_INVALID;
  int rc = final_checks();
  if (rc != 0) return rc;
  derived_settings();
  return 0;
}

int Reader::final_checks() {
  const sysInfo &r = rec_;
  auto incomplete = [&](const char *text) {
    message(text);
    return ERR_SB_CALFILE_INCOMPLETE;
  };
  auto one_of = [](int v, std::initializer_list<int> set) {
    for (int s : set)
      if (v == s) return true;
    return false;
  };
  if (r.sysType == 0) return incomplete("Missing system type info.");
  if (!seen_version_) return incomplete("Missing frame grabber and instrument board Version info.");
  if (!one_of(r.instrBdType, {0, 5, 8, 9}) && !seen_comm_) return incomplete("Missing InstrComm info.");
  if (one_of(r.sysType, {14, 16, 17}) && !seen_invert_) return incomplete("Missing InvertData info.");
  if (r.instrBdType == SB_BOARD_CAN && !seen_comm_) return incomplete("Missing MAC Address for CAN bus.");
  if (r.sysType == 16 && r.motionCtrl[0] == nullptr) u_print("%s", "Missing MotionCtrl info.\n");
  if (r.sysType == 19 || r.sysType == 30) {
    bool missing = false;
    if (!seen_wm_comm_) {
      u_print("%s", "Calibration file missing wave monitor comm info\n");
      missing = true;
    }
    if (!seen_wm_opd_) {
      u_print("%s", "Calibration file missing wave monitor OPD info\n");
      missing = true;
    }
    if (missing) return ERR_SB_CALFILE_INCOMPLETE;
  }
  if (one_of(r.sysType, {27, 32, 33}) && !seen_wm_gain_) u_print("%s", "Calibration file missing system gain.\n");
  if (bad_pixels_read_ > 0 && seen_bpix_file_) {
    message("Bad Camera pixels specified twice using: camera bad or bpixels and camera bpix");
    return ERR_SB_CALFILE_INVALID;
  }
  if (!seen_target_ && (r.instrBdType == SB_BOARD_HLX || one_of(r.sysType, {23, 25, 26, 30, 33})))
    return incomplete("Missing LLCTarget info.");
  if (r.frameGrabberType != 0 && r.cameraType == 0) return incomplete("Missing Camera Type info.");
  if ((r.instrBdType == SB_BOARD_XRHX || r.instrBdType == SB_BOARD_DORN) && wavelengths_read_ == 0)
    return incomplete("Missing Light info.");
  if (!seen_pifoc_ && one_of(r.sysType, {5, 7, 11, 13, 16, 20, 22, 28, 31, 34}))
    return incomplete("Missing PIFOC info.");
  return 0;
}

void Reader::derived_settings() {
  sysInfo &r = rec_;
  llc_channel &c1 = r.llc[0];
  llc_channel &c2 = r.llc[1];
  auto set = [](llc_channel &c, uint16_t lo, uint16_t hi) {
    c.rangeLo = lo;
    c.rangeHi = hi;
  };
  auto type21 = [&]() { set(c1, 2, r.cameraType == 18 ? 800 : 532); };
  switch (r.instrBdType) {
    case SB_BOARD_HLX:
    case SB_BOARD_ARV:
      if (llc_ranges_ == 0) set(c1, 10, 159);
      break;
    case SB_BOARD_DORN:
      if (r.sysType == 21) type21();
      else if (llc_ranges_ == 0) set(c1, 0, 4095);
      break;
    case SB_BOARD_NOTNEEDED:
      if (r.sysType == 21) type21();
      else set(c1, 10, 159);
      break;
    case SB_BOARD_FTP:
      if (llc_ranges_ == 0) set(c1, 0, 3685);
      break;
    case SB_BOARD_XRHX:
      if (llc_ranges_ == 0) set(c1, 0, 4095);
      if (llc_ranges_ < 2) set(c2, 0, 100);
      break;
    case SB_BOARD_CAN:
      if (llc_ranges_ == 0) set(c1, 0, 65535);
      if (llc_ranges_ < 2) set(c2, 0, 65535);
      break;
    default: break;
  }
  if (r.instrBdType != SB_BOARD_CAN && r.zoomChanger == 2) {
    message("This instrument cannot have a motorized zoom.");
    r.zoomChanger = 0;
  }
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

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

int read_from_file(sysInfo &rec, const char *source) {
  CalMessageState &messages = cal_messages();
  const char *name = source;
  if (name == nullptr || *name == '\0') name = u_station_file_name(rec.calFileDigit);
  std::string open = name != nullptr ? open_name(name) : std::string();
  const char *found = nullptr;
  int rc = u_find_file(open.empty() ? nullptr : open.c_str(), &found);
  if (rc == 0 && found == nullptr) rc = ERR_CANT_READ_FILE;
  if (rc != 0) {
    cal_read_message("Cannot access file.");
    return rc;
  }
  std::string path = found;
  messages.have_path = true;
  messages.path = path;
  u_print("Reading system calibration file: \"%s\"\n", path.c_str());
  FilePtr file(open_path(path.c_str(), "rb"), std::fclose);
  if (!file) {
    cal_read_message("Cannot open file for reading.");
    return ERR_CANT_READ_FILE;
  }
  if (isatty(fileno(file.get()))) {
    file.reset();
    u_print("%s", "sb_readCal attempt from terminal device\n");
    return ERR_CANT_READ_FILE;
  }
  char *copy = owned_copy(path);
  if (copy == nullptr) return ERR_NO_MEM;
  replace_text(rec.calPath, copy);
  sb_calDefaults(&rec);
  std::string text;
  if (!read_text_stream(file.get(), text)) {
    cal_read_message("Cannot read file.");
    return ERR_CANT_READ_FILE;
  }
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

extern "C" int sb_readCal(int slot, const char *source) {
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
    reader.start_bad_pixels_after_held();
    return reader.apply_one();
  }
  return read_from_file(rec, source);
}
