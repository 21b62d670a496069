// System calibration file writer: one record as the statements the reader
// takes back into the same record, saved through a temporary file.
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <algorithm>
#include <string>
#include <string_view>

#include "core/boundary.h"
#include "core/format.h"
#include "quem/calwrite.h"
#include "quem/dirs.h"
#include "quem/errors.h"
#include "quem/sysinfo.h"
#include "syscal/board_table.h"
#include "syscal/cal_table.h"
#include "syscal/calmsg.h"
#include "syscal/caltext.h"
#include "syscal/names.h"
#include "sys/savefile.h"

namespace {

using quem::format;
using namespace quem::syscal;

// Keywords are padded to this width so that values line up in a column.
constexpr int kColumn = 22;
// The index is the axis number, in the same order as the reader's PidVals keywords.
constexpr char kAxisLetters[SB_AXES + 1] = "ABPRTXYZ";

bool set(const char *s) { return s != nullptr && s[0] != '\0'; }

// Compared member by member, so padding between members plays no part. The arrays are compared
// bytewise, so 0.0f and -0.0f count as different.
bool same_pid(const pid_set &a, const pid_set &b) {
  return std::memcmp(a.gain, b.gain, sizeof a.gain) == 0 && a.flag == b.flag &&
         a.limit == b.limit && std::memcmp(a.coef, b.coef, sizeof a.coef) == 0;
}

bool default_pid(const pid_set &p) {
  pid_set d{};
  sb_pidDefaultSet(&d);
  return same_pid(p, d);
}

std::string pid_values(const pid_set &p) {
  std::string s = format("  %d  %d  %d  %d  %d  %d", p.gain[0], p.gain[1], p.gain[2],
                             p.gain[3], p.flag, p.limit);
  for (float c : p.coef) s += "  " + f32("%g", c);
  return s + "\n";
}

// The system types whose Pifoc line carries the factor and beta as well.
constexpr int kPifocWithValues[] = {5, 7, 11, 13, 16, 20};

// Builds the whole file text in memory. Writing goes on after a failure so that every problem is
// reported, but only the first code is kept as the result.
class Writer {
 public:
  explicit Writer(const sysInfo &r) : r_(r) {}
  int run();
  const std::string &text() const { return out_; }
  int result() const { return result_; }

 private:
  void fail(int code, const std::string &message) {
    report(message);
    if (result_ == 0) result_ = code;
  }
  // Keyword padded to the column.
  void key(const char *keyword) { out_ += format("%-*s", kColumn, keyword); }
  // Keyword, then each value after two blanks, then the line end.
  template <typename... V>
  void line(const char *keyword, const V &...values) {
    key(keyword);
    ((out_ += "  ", out_ += values), ...);
    out_ += "\n";
  }
  static std::string num(long long v) { return std::to_string(v); }
  // The statements of the table in one section.
  void simple(Section section);

  void identity();
  void camera();
  void light();
  void llc();
  void pifoc();
  void magnifications();
  void ftp();
  void mechanics();
  void motion_and_texts();
  void pid();
  void wave_monitor();
  void enc_zoom_and_scales();

  const sysInfo &r_;
  // Statements whose values equal this default record are left out; the reader would set the same
  // values before reading them.
  const sysInfo &d_ = default_record();  // what the reader starts a file from
  std::string out_;
  int result_ = 0;

 public:
  static void report(const std::string &message);
};

void Writer::simple(Section section) {
  for (const SimpleStatement &row : simple_statements()) {
    if (row.section != section) continue;
    // A statement the reader requires of this system is written at its default too.
    const Keyword key = row.sub != KW_COUNT ? row.sub : row.kw;
    // A value is written when it differs from the default, when the row's also_write asks for it,
    // or when the reader requires the statement for this system.
    const bool changed = !at_default(row, r_) || (row.also_write != nullptr && row.also_write(r_)) ||
                         statement_required(key, r_, true);
    switch (row.kind) {
      case Kind::text:
        // A text row is written whenever its field is non-null, even when it is at its default.
        if (const char *t = text_field(r_, row.offset); t != nullptr) line(row.spelling, token_text(t));
        break;
      case Kind::flag:
        // A flag row ignores also_write and the required check. It is written, as its keyword
        // alone, only when it is not at its default.
        if (!at_default(row, r_)) out_ += std::string(row.spelling) + "\n";
        break;
      case Kind::integer:
        if (changed) line(row.spelling, num(load_integer(r_, row.offset, row.store)));
        break;
      case Kind::name:
        if (changed)
          line(row.spelling, std::string(name_of(static_cast<sb_name_table>(row.flag_value),
                                                 static_cast<int>(load_integer(r_, row.offset, row.store)))));
        break;
      case Kind::real:
      case Kind::single:
        if (changed)
          line(row.spelling, real_text(row.format, load_real(r_, row.offset, row.store), 1.0,
                                       row.kind == Kind::single || row.store == Store::f32));
        break;
    }
  }
}

// Shares the reader's message count. The heading appears only on the first message since the last
// reset of the messages.
void Writer::report(const std::string &message) {
  quem::syscal::CalMessageState &s = quem::syscal::cal_messages();
  if (s.count == 0) {
    std::string place = s.have_path ? format(" \"%s\":\n", s.path.c_str()) : ":\n";
    u_print("%s%s%s\n", "Error writing system calibration file", place.c_str(), message.c_str());
  } else {
    u_print("%s\n", message.c_str());
  }
  ++s.count;
}

// The sections follow the order the reader needs. For example, magnifications come before the FTP
// rows that the reader checks against them.
int Writer::run() {
  out_ += "# Quem System Calibration File\n";
  identity();
  camera();
  light();
  llc();
  pifoc();
  magnifications();
  ftp();
  mechanics();
  motion_and_texts();
  pid();
  wave_monitor();
  enc_zoom_and_scales();
  if (r_.sleepTimeout != d_.sleepTimeout) {
    key("SleepTimeout");
    // Written without days, as hours:minutes:seconds, because the reader's SleepTimeout starts its
    // period at the hours part.
    out_ += "  " + period_text(r_.sleepTimeout, false) + "\n";
  }
  return result_;
}

void Writer::identity() {
  if (r_.instrName != nullptr) {
    // Line ends become blanks, and the name is quoted whatever it contains.
    std::string name = r_.instrName;
    for (char &c : name)
      if (c == '\r' || c == '\n') c = ' ';
    line("InstrName", "\"" + name + "\"");
  }
  simple(Section::identity);
  const int sys = r_.sysType;
  // A system type outside 4..8 and 10..35 is reported, but its line is still written, so the rest
  // of the text can be checked.
  if (!((sys >= 4 && sys <= 8) || (sys >= 10 && sys <= 35))) fail(ERR_SB_CAL_INFO_INCOMPLETE, "System type undefined.");
  // mfgDate is split into two two-digit parts: 2305 gives "23" and "05".
  line(sb_sysTypeName(sys), format("%02d", r_.mfgDate / 100), format("%02d", r_.mfgDate % 100),
       num(r_.serialNumber), std::string(r_.revR ? "R" : ""));
  line("Version", std::string(sb_frameGrabberName(r_.frameGrabberType)), num(r_.instrBdVersion),
       std::string(sb_instrBdName(r_.instrBdType)));
  if (r_.instrBdType == SB_BOARD_CAN && r_.canInfo != nullptr) {
    const uint8_t *m = r_.canInfo->macAddress;
    line("MacAddress", format("%2.2X  %2.2X  %2.2X  %2.2X  %2.2X  %2.2X", m[0], m[1], m[2], m[3],
                                  m[4], m[5]));
  }
  // A CAN system may name its bus by a port instead of a CAN record.
  if (r_.instrComm != nullptr) line("InstrComm", token_text(r_.instrComm));
  else if (r_.instrBdType == SB_BOARD_CAN && r_.canInfo == nullptr) fail(ERR_INVALID_PARAM, "canInfo = NULL");
}

void Writer::camera() {
  const sb_instr_bd_link &l = r_.instrBdLink;
  const int board = r_.instrBdType;
  const int cam = r_.cameraType;
  // A system without a board is not required to have a camera type.
  if (board != 0 && !((cam >= 1 && cam <= 9) || (cam >= 11 && cam <= 32)))
    fail(ERR_SB_CAL_INFO_INCOMPLETE, "Camera Type undefined.");
  // A system without a board may have no camera: "Unknown" would not read.
  if (board != 0 || cam != 0) {
    key("Camera Type");
    out_ += "  ";
    out_ += sb_cameraTypeName(cam);
    const CustomCamera &layout = board_family(board).camera;
    int flag = 0;
    // The flag byte is written only where the board family accepts it, and only for camera type 12
    // when the family writes it for that type alone.
    if (layout.accepted && (!layout.flag_written_for_custom_only || cam == 12)) flag = l.customCamera[layout.flag_byte];
    if (flag != 0) out_ += format("  %d", flag);
    out_ += "\n";
  }

  if (l.cameraFile[0] != nullptr) {
    key("Camera File");
    out_ += "  " + token_text(l.cameraFile[0]);
    int last = 0;
    for (int i = 1; i < SB_MAX_CAMERA_FILES; ++i)
      if (set(l.cameraFile[i])) last = i;
    // A missing second name is written as NULL so that later names keep their positions.
    for (int i = 1; i <= last; ++i) {
      if (set(l.cameraFile[i])) out_ += "  " + token_text(l.cameraFile[i]);
      else if (i == 1) out_ += " NULL";
      else break;  // a gap after the second name cannot be written
    }
    out_ += "\n";
  }
  if (const CustomCamera &layout = board_family(board).camera; cam == 12 && layout.config_count > 0) {
    key("Camera Config");
    for (int i = 0; i < layout.config_count; ++i)
      out_ += "  " + num(l.customCamera[layout.config_byte[static_cast<std::size_t>(i)]]);
    out_ += "\n";
  }
  simple(Section::camera);
  // The bad-pixel list ends at the first x below 0. It is written six pixels per line: 14 pixels
  // give lines of 6, 6 and 2.
  const bool list = l.badPixel[0].x >= 0;
  if (list) {
    int n = 0;
    while (n < SB_MAX_BAD_PIXELS && l.badPixel[n].x >= 0) ++n;
    for (int i = 0; i < n; i += 6) {
      key("Camera BPixels");
      out_ += "  ";
      for (int k = i; k < n && k < i + 6; ++k) {
        if (k > i) out_ += " ";
        out_ += format("[%d,%d]", l.badPixel[k].x, l.badPixel[k].y);
      }
      out_ += "\n";
    }
  }
  // A list and a named file are refused together by the reader: with a list
  // only the switch is written.
  if ((!list && (l.cameraBpix != 0 || l.cameraBpixFile != nullptr)) || (list && l.cameraBpix != 0)) {
    key("Camera Bpix");
    out_ += format("  %d", l.cameraBpix);
    if (!list && set(l.cameraBpixFile)) out_ += "  " + token_text(l.cameraBpixFile);
    out_ += "\n";
  }
  simple(Section::camera_tail);
  if (r_.rampConfig != nullptr && std::strcmp(r_.rampConfig, sb_defaultRampConfig) != 0)
    line("Ramp Config", token_text(r_.rampConfig));
}

void Writer::light() {
  const int type = r_.lightType;
  if (r_.instrBdType != 0 && (type < 1 || type > 5)) fail(ERR_SB_CAL_INFO_INCOMPLETE, "Light Type undefined.");
  // A record that no Light statement changed is written without one: the
  // statement would preset the wavelengths it does not list.
  bool untouched = type == d_.lightType;
  // The wavelengths count as untouched only when every pair equals the default.
  for (int i = 0; i < SB_MAX_WAVELENGTHS; ++i)
    for (int k = 0; k < 2; ++k) untouched = untouched && r_.wavelength[i][k] == d_.wavelength[i][k];
  if (untouched && !board_family(r_.instrBdType).needs_light) return;
  key(format("Light %s", sb_lightTypeName(type)).c_str());
  out_ += "  ";
  for (int i = 0; i < SB_MAX_WAVELENGTHS; ++i) {
    const double *w = r_.wavelength[i];
    // The list stops at the first zero wavelength after the first. A pair with a nonzero second
    // value is written in brackets, and the 1e-6 scale undoes the reader's multiplication.
    if (i > 0 && w[0] == 0.0) break;
    if (i > 0) out_ += " ";
    if (w[1] != 0.0)
      out_ += "[" + real_text("%.6f", w[0], 1e-6) + "," + real_text("%.6f", w[1], 1e-6) + "]";
    else
      out_ += real_text("%.6f", w[0], 1e-6);
  }
  out_ += "\n";
}

void Writer::llc() {
  const llc_channel &c1 = r_.llc[0];
  const llc_channel &c2 = r_.llc[1];
  if (r_.llcInstrType == 3) line("LLC Instr", std::string(sb_llcInstrName(3)));
  else if (r_.llcInstrType != 0 && r_.llcInstrComm != nullptr)
    line("LLC Instr", std::string(sb_llcInstrName(r_.llcInstrType)), token_text(r_.llcInstrComm));

  const LlcDefaults d = llc_defaults(r_);
  // When the second channel's range differs, both ranges are written, because the second follows
  // the first on the line.
  const bool second = c2.rangeLo != d.lo2 || c2.rangeHi != d.hi2;
  if (second || c1.rangeLo != d.lo1 || c1.rangeHi != d.hi1) {
    key("LLC Range");
    out_ += format("  %d  %d", c1.rangeLo, c1.rangeHi);
    if (second) out_ += format("  %d  %d", c2.rangeLo, c2.rangeHi);
    out_ += "\n";
  }
  // When the second config differs, the first is written before it, even when the first is at its
  // default.
  if (c2.config != d_.llc[1].config) line("LLC Config", num(c1.config), num(c2.config));
  else if (c1.config != d_.llc[0].config) line("LLC Config", num(c1.config));
  simple(Section::llc);
  auto pairs = [&](const char *keyword, uint16_t a1, uint16_t b1, uint16_t a2, uint16_t b2) {
    // A pair of zeros on both channels leaves the statement out. A nonzero second channel writes
    // four values.
    const bool two = a2 != 0 || b2 != 0;
    if (!two && a1 == 0 && b1 == 0) return;
    key(keyword);
    out_ += format("  %d  %d", a1, b1);
    if (two) out_ += format("  %d  %d", a2, b2);
    out_ += "\n";
  };
  pairs("LLC AvgCurLimit", c1.avgCurLimit, c1.avgCurLimitB, c2.avgCurLimit, c2.avgCurLimitB);
  pairs("LLC FwdVoltage", c1.fwdVoltage, c1.fwdVoltageB, c2.fwdVoltage, c2.fwdVoltageB);
  simple(Section::llc_tail);
}

void Writer::pifoc() {
  const pifoc_info *p = r_.pifocInfo;
  // An id was read when the record has one, or the factor the id sets.
  if (p != nullptr && (p->id != 0 || p->factor != 0.0)) {
    // Factor and beta are written for the listed system types, and for any other type whose values
    // differ from the standard ones.
    const bool values = std::find(std::begin(kPifocWithValues), std::end(kPifocWithValues), r_.sysType) !=
                            std::end(kPifocWithValues) ||
                        p->factor != kPifocFactor || p->beta != kPifocBeta;
    if (values)
      line("Pifoc", num(p->id), real_text("%.6f", p->factor), real_text("%.6f", p->beta));
    else
      line("Pifoc", num(p->id));
  }
  simple(Section::pifoc);
  if (p != nullptr && p->type != 0) line("PifocType", num(p->type));
}

void Writer::magnifications() {
  // The count is clamped to 0..SB_MAX_MAGS, so a bad magCount cannot index past the arrays.
  const int count = std::min(std::max(r_.magCount, 0), SB_MAX_MAGS);
  auto mags = [&](const char *keyword, const double *values) {
    key(keyword);
    for (int i = 0; i < count; ++i) out_ += "  " + real_text("%6.4f", values[i]);
    out_ += "\n";
  };
  if (count > 0) {
    mags("SysMag", r_.sysMag);
    mags("NomMag", r_.nomMag);
  }
  const sb_instr_bd_link &l = r_.instrBdLink;
  if (l.cameraSplitAxis != 0)
    line(l.cameraSplitAxis == 1 ? "Camera SplitX" : "Camera SplitY", num(l.cameraSplitLoc),
         num(l.cameraSplitArg));
  if (count > 0)
    for (int i = 0; i < SB_MAX_MAGS; ++i) {
      const sb_point16 t = l.cameraTrans[i];
      // A translation is written when it is nonzero, and, while the camera is split, for each
      // magnification in use.
      if ((i < count && l.cameraSplitAxis != 0) || t.x != 0 || t.y != 0)
        line("Camera Trans", num(i), num(t.x), num(t.y));
    }
}

void Writer::ftp() {
  // Without an FTP record, no FTP statement is written.
  const ftp_info *f = r_.ftpInfo;
  if (f == nullptr) return;
  if (set(f->materialsFile)) line("FTPMaterials", token_text(f->materialsFile));
  // HUGE_VAL marks an unset value, so FTPSys is written only when all four values are set.
  if (f->sys[0] < HUGE_VAL && f->sys[1] < HUGE_VAL && f->sys[2] < HUGE_VAL && f->sys[3] < HUGE_VAL)
    line("FTPSys", real_text("%.8g", f->sys[0]), real_text("%.8g", f->sys[1]),
         real_text("%.8g", f->sys[2]), real_text("%.8g", f->sys[3]));
  line("FTPDmiScale", real_text("%.8g", f->dmiScale));
  line("FTPImageRot", real_text("%.8g", f->imageRot));
  if (f->zeroPtPos[0] < HUGE_VAL) {
    key("FTPZeroPtPos");
    out_ += "  " + real_text("%g", f->zeroPtPos[0]);
    if (f->zeroPtPos[1] < HUGE_VAL) out_ += "  " + real_text("%.6g", f->zeroPtPos[1]);
    out_ += "\n";
  }
  const bool any_mags = r_.magCount > 0;  // the reader needs them first
  auto rows = [&](const char *keyword, const double (*table)[SB_FTP_ROW]) {
    if (!any_mags) return;
    for (int i = 0; i < SB_MAX_MAGS; ++i) {
      int n = 0;
      while (n < SB_FTP_ROW && table[i][n] < FLT_MAX) ++n;
      if (n < 2) continue;  // the reader takes rows of two values or more
      key(keyword);
      out_ += format("  %d", i);
      for (int k = 0; k < n; ++k) out_ += "  " + real_text("%.6g", table[i][k]);
      out_ += "\n";
    }
  };
  rows("FTPDisper", f->disper);
  rows("FTPAvg_K0", f->avgK0);
  auto centers = [&](const char *keyword, const float (*table)[2]) {
    if (!any_mags) return;
    for (int i = 0; i < SB_MAX_MAGS; ++i)
      if (i < r_.magCount || table[i][0] != 0.0f || table[i][1] != 0.0f)
        line(keyword, num(i), f32("%.3g", table[i][0]), f32("%.3g", table[i][1]));
  };
  centers("FTPDmiCenter", f->dmiCenter);
  centers("FTPTiltCenter", f->tiltCenter);
  line("FTPZeroGagePer", period_text(f->zeroGagePeriod, true));
  key("FTPTemperature");
  out_ += "  " + period_text(f->temperaturePeriod, true) + "   " +
          real_text("%0.2f", f->temperatureValue) + "\n";
  if (set(f->logFile)) {
    key("FTPLog");
    out_ += "  " + token_text(f->logFile);
    // The log arguments are added only when they differ from 1000000 and 500000.
    if (f->logArg1 != 1000000 || f->logArg2 != 500000) out_ += format("  %d  %d", f->logArg1, f->logArg2);
    out_ += "\n";
  }
}

void Writer::mechanics() {
  // A factor of 0 stands for none (the reader takes 0.85..1.15).
  if (r_.scanCal[1] != d_.scanCal[1] && r_.scanCal[1] != 0)
    line("ScanCal", real_text("%g", r_.scanCal[0]), real_text("%g", r_.scanCal[1]));
  else if (r_.scanCal[0] != d_.scanCal[0] && r_.scanCal[0] != 0)
    line("ScanCal", real_text("%g", r_.scanCal[0]));
  if (r_.turret != d_.turret || r_.turretPositions != d_.turretPositions) {
    // The position count is added only when it differs, because the reader takes it as an optional
    // second number.
    if (r_.turretPositions == d_.turretPositions) line("Turret", num(r_.turret));
    else line("Turret", num(r_.turret), num(r_.turretPositions));
  }
  simple(Section::mechanics);
  if (r_.ringSpot == 1) out_ += "RingSpot\n";
  simple(Section::mechanics_mid);
  for (int i = 0; i < SB_MAX_MAGS; ++i) {
    const sdc_cal &s = r_.sdcCal[i];
    // File order c2 c3 c4 c5 c0 c1 b a; unset is FLT_MAX for c, 0 for a and b.
    const float c[6] = {s.c2, s.c3, s.c4, s.c5, s.c0, s.c1};
    // last is the final value that must be written, counting unset values before it. With only c2
    // and a set, last is 7, and all eight values are written: c3..c1 as FLT_MAX and b as 0.
    int last = -1;
    for (int k = 0; k < 6; ++k)
      if (c[k] != FLT_MAX) last = k;
    if (s.b != 0) last = 6;
    if (s.a != 0) last = 7;
    if (last < 0) continue;
    key("SdcCal");
    out_ += format("  %d", i);
    for (int k = 0; k <= last; ++k) {
      if (k < 6) out_ += "  " + f32("%g", c[k]);
      else out_ += "  " + real_text("%g", k == 6 ? s.b : s.a);
    }
    out_ += "\n";
  }
  simple(Section::mechanics_tail);
}

void Writer::motion_and_texts() {
  if (r_.motionCtrl[0] != nullptr && r_.motionCtrl[1] != nullptr)
    line("MotionCtrl", token_text(r_.motionCtrl[0]), token_text(r_.motionCtrl[1]));
  if (r_.posInstrType != 0 && r_.posInstr[0] != nullptr) {
    key("PosInstr");
    out_ += "  " + std::string(sb_posInstrName(r_.posInstrType)) + "  " + token_text(r_.posInstr[0]);
    if (r_.posInstr[1] != nullptr) out_ += "  " + token_text(r_.posInstr[1]);
    out_ += "\n";
  }
  if (r_.tempSensorType != 0 && r_.tempSensorComm != nullptr)
    line("TempSensor", std::string(sb_tempSensorName(r_.tempSensorType)), token_text(r_.tempSensorComm));
  simple(Section::texts);
}

void Writer::pid() {
  for (int a = 0; a < SB_AXES; ++a) {
    const pid_block *b = r_.pidVals[a];
    if (b == nullptr) continue;
    const bool fast = !default_pid(b->fast);
    const bool slow = !default_pid(b->slow);
    // Equal, non-default fast and slow sets are written as one PidVals line without Fast or Slow.
    // That combined line is not padded to the column.
    if (fast && slow && same_pid(b->fast, b->slow)) {
      out_ += format("PidVals_%c", kAxisLetters[a]) + pid_values(b->fast);
      continue;
    }
    if (fast) {
      key(format("PidVals_%c Fast", kAxisLetters[a]).c_str());
      out_ += pid_values(b->fast);
    }
    if (slow) {
      key(format("PidVals_%c Slow", kAxisLetters[a]).c_str());
      out_ += pid_values(b->slow);
    }
  }
}

void Writer::wave_monitor() {
  simple(Section::wave_monitor);
  // Each pair in statement order, as the record holds it.
  auto pair = [&](const char *keyword, const double *p, const double *d) {
    // A pair is left out when it equals the default or holds a non-finite value. The 1e9 scale
    // undoes the reader's multiplication: a stored 1.5e9 is written as "1.500".
    if (p[0] == d[0] && p[1] == d[1]) return;
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return;
    line(keyword, real_text("%.3f", p[0], 1e9), real_text("%.3f", p[1], 1e9));
  };
  pair("wmTuneRange", r_.wmTuneRange, d_.wmTuneRange);
  pair("wmTuneRate", r_.wmTuneRate, d_.wmTuneRate);
  if (r_.wmMaxBuckets != d_.wmMaxBuckets || r_.wmMaxBytes != d_.wmMaxBytes)
    line("wmMaxBuckets", num(r_.wmMaxBuckets), num(static_cast<long long>(r_.wmMaxBytes / 1048576)));
  simple(Section::wave_monitor_tail);
  if (set(r_.absWaveMeterComm)) line("AbsWaveMeter", num(r_.absWaveMeter), token_text(r_.absWaveMeterComm));
  if (r_.dynWaveGen != nullptr)
    line("DynWaveGen", num(r_.dynWaveGen->waveA), num(r_.dynWaveGen->waveB), num(r_.dynWaveGen->waveC));
}

void Writer::enc_zoom_and_scales() {
  if (const enc_zoom *z = r_.encZoom; z != nullptr) {
    // Config is written whenever the record exists. The other zoom statements are written only
    // when they hold values.
    line("HlxEncZoomConfig", num(z->config));
    if (z->backlash != 0) line("HlxEncZoomBacklash", num(z->backlash));
    if (z->progLim[0] > 0 || z->progLim[1] > 0) line("HlxEncZoomProgLim", num(z->progLim[0]), num(z->progLim[1]));
    if (z->wandLim[0] > 0 || z->wandLim[1] > 0) line("HlxEncZoomWandLim", num(z->wandLim[0]), num(z->wandLim[1]));
    const int n = std::min(std::max(z->stdMagCount, 0), SB_MAX_MAGS);
    if (n > 0) {
      key("HlxEncZoomStdMags");
      for (int i = 0; i < n; ++i) out_ += "  " + real_text("%g", z->stdMags[i]);
      out_ += "\n";
    }
    if (z->calFile != nullptr) line("HlxEncZoomCalFile", token_text(z->calFile));
  }
  auto scale = [&](const char *keyword, const radius_scale &s) {
    // A scale is written only when given equals 1.
    if (s.given != 1) return;
    line(keyword, num(s.on), real_text("%g", s.s1), real_text("%g", s.s2), num(s.n), real_text("%g", s.s3));
  };
  scale("EncodedRadiusScale", r_.encodedRadiusScale);
  scale("IntfRadiusScale", r_.intfRadiusScale);
}

}  // namespace

// Without a path, the file goes to the configuration directory under the station's file name, or
// to "." when there is no such directory.
extern "C" int sb_writeCal(int slot, const char *path) try {
  if (slot < 0 || slot >= SB_SYSINFO_SLOTS) return ERR_PARAM_OUT_OF_RANGE;
  sysInfo &rec = sb_sysInfoTable[slot];
  std::string destination;
  if (path != nullptr && path[0] != '\0') {
    destination = path;
  } else {
    const char *dir = u_config_dir();
    const char *name = u_station_file_name(rec.calFileDigit);
    destination = std::string(dir != nullptr ? dir : ".") + "/" + (name != nullptr ? name : "");
  }
  // Any descriptor held for the record is closed before the file is replaced.
  if (rec.calFd > 0) {
    ::close(rec.calFd);
    rec.calFd = 0;
  }
  Writer writer(rec);
  int result = writer.run();
  if (result != 0) return result;  // an incomplete record never replaces a file

  // Synced before the rename: of all the files the library writes, the
  // calibration is the one a user can least afford to lose.
  quem::SaveFile out(quem::SavePolicy::config());
  if (!out.open_path(destination.c_str())) {
    Writer::report(format("Cannot create temp file for \"%s\".", destination.c_str()));
    return ERR_CANT_CREATE_FILE;
  }
  if (!out.write(writer.text().data(), writer.text().size())) {
    // errno is saved before discard, which may change it.
    const int error = errno;
    out.discard();
    Writer::report(format("Cannot write temp file for \"%s\": %s", destination.c_str(),
                              std::strerror(error)));
    return ERR_CANT_WRITE_FILE;
  }
  // Until commit succeeds, the existing file at the destination keeps its old content.
  if (!out.commit()) {
    Writer::report(format("Cannot replace \"%s\" by its temp file.", destination.c_str()));
    return ERR_CANT_WRITE_FILE;
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)
