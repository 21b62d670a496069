// The ramp configuration file (reader and writer), the check of a line
// against a loaded ramp, and the derivation of a ramp from the one before.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/boundary.h"
#include "core/format.h"
#include "core/numscan.h"
#include "data/textout.h"
#include "quem/alloc.h"
#include "quem/errors.h"
#include "quem/ramp.h"
#include "sys/filehandle.h"
#include "sys/linereader.h"
#include "sys/savefile.h"
#include "sys/textopen.h"

namespace {

// Largest configuration file open_text_file accepts; the same limit bounds the line reader.
constexpr std::uint64_t kRampCfgFileLimit = std::uint64_t{4} << 20;  // 4 MiB
// Characters per line handed to the reader; a longer line sets truncated() and ends the read.
constexpr std::size_t kReadChars = 511;

// Printed when no line is accepted and written at the head of every configuration file; its last
// line gives column headings for the layout the writer uses.
const char kCommentBlock[] =
    "#\n"
    "# RT  = RampType: PMI, SWLI, BTW, or BTWX where X is a filter number\n"
    "# FN  = FileName: name of ramp data file or \"+\" if derived from previous\n"
    "# SL  = ScanLen: scan length in microns for SWLI or BTW ramps\n"
    "# CR  = CameraRate: frame rate in Hz\n"
    "# CI  = CameraInterlace: 1 if interlaced fields, otherwise 0\n"
    "# GS  = GrabSkip: (GrabSkip+1 specifies camera frame sampling)\n"
    "# FPF = FringesPerFrame: normal 0.125 or 0.25, subnyquist 0.75 or 1.25\n"
    "# RS  = RampSlope: nm/frm for SWLI or BTW ramps\n"
    "# OM  = ObjMag: nominal objective magnification, required for BTW ramps\n"
    "# SC  = ScanCal: factor near 1.0 to calibrate SWLI or BTW ramps\n"
    "# H   = Optional hide flag: 0 is normal, 1 to hide ramp from user\n"
    "#\n"
    "# RT    FN                     SL    CR   CI GS  FPF    RS       OM   SC      H";

// A sample line in the same column layout the writer produces.
const char kSampleLine[] =
    " SWLI d10s81c25.b12345      010.20 025.00 00 00 0.250 081.0000 000.00 1.00000 0";

// Any type from RR_TYPE_PMI through RR_TYPE_PMI_LAST counts as PMI, so a header may carry a PMI
// subtype while a configuration line carries plain RR_TYPE_PMI.
bool is_pmi(int type) { return type >= RR_TYPE_PMI && type <= RR_TYPE_PMI_LAST; }

// Splits on spaces, tabs, CR and LF; a run of separators gives no empty token, so "  a\t b "
// yields "a" and "b".
std::vector<std::string> split(const std::string &line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  auto sep = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (i < line.size()) {
    while (i < line.size() && sep(line[i])) ++i;
    std::size_t j = i;
    while (j < line.size() && !sep(line[j])) ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// The one-line message and the optional help text for a bad line, both printed by the reader's
// report.
struct LineError {
  std::string text;
  std::string help;
};

// Refuses text that is not a whole real number, and also infinities and NaN.
bool real_field(const std::string &tok, double &v) {
  return quem::scan_whole_real(tok, v) && std::isfinite(v);
}

// The whole token must be an integer: "12" passes, while "12x" or "1.0" fails because pos stops
// short of the end.
bool int_field(const std::string &tok, long long &v) {
  std::size_t pos = 0;
  std::int64_t x = 0;
  if (quem::scan_strict_integer(tok, pos, x) != quem::NumberScan::ok || pos != tok.size())
    return false;
  v = x;
  return true;
}

// Parses one ramp line of the configuration file; false with the error filled in.
bool parse_line(const std::vector<std::string> &t, rr_ramp_cfg &c, LineError &err) {
  // The record is cleared first, so fields a line does not set, such as wavelenSelect and hide,
  // are 0.
  c = rr_ramp_cfg{};
  // Only the first four characters are compared: any token starting with "SWLI" reads as SWLI,
  // "PMI" must stand alone, and "BTW" may carry one more character.
  std::string type = t[0].substr(0, 4);
  if (type == "SWLI") {
    c.rampType = RR_TYPE_SWLI;
  } else if (type == "PMI") {
    c.rampType = RR_TYPE_PMI;
  } else if (type.compare(0, 3, "BTW") == 0) {
    c.rampType = RR_TYPE_BTW;
    // Plain "BTW" leaves wavelenSelect 0; "BTW3" sets it to 3; "BTW5" or "BTWa" is refused.
    if (type.size() == 4) {
      if (type[3] < '1' || type[3] > '4') {
        err.text = quem::format("Invalid BTW wavelength index (field %d)", 1);
        err.help = quem::format("Wavelength index must be an integer in the range [%d,%d]\n", 1, 4);
        return false;
      }
      c.wavelenSelect = type[3] - '0';
    }
  } else {
    err.text = quem::format("Invalid %s value (field %d)", "RampType", 1);
    err.help = quem::format(
        "Allowed %s values are SWLI, PMI, BTW, and BTWX\nwhere X is a wavelength index in the "
        "range [%d,%d]\n",
        "RampType", 1, 4);
    return false;
  }
  bool pmi = c.rampType == RR_TYPE_PMI, btw = c.rampType == RR_TYPE_BTW;
  auto missing = [&](const char *name, int field) {
    err.text = quem::format("Missing %s value (field %d)", name, field);
    return false;
  };
  // When the token did not parse, the message shows c_atof of the raw text instead of v, so the
  // value is still shown as a number.
  auto bad_real = [&](const char *name, const std::string &tok, double v, bool parsed, int field,
                      std::string help) {
    err.text = quem::format("Invalid %s value %g (field %d)", name, parsed ? v : quem::c_atof(tok.c_str()),
                            field);
    err.help = std::move(help);
    return false;
  };
  // As for reals: an unparsed token is shown through c_atoi, and the shown value is narrowed to
  // int for the message.
  auto bad_int = [&](const char *name, const std::string &tok, long long v, bool parsed, int field,
                     std::string help) {
    long long shown = parsed ? v : quem::c_atoi(tok.c_str());
    err.text = quem::format("Invalid %s value %d (field %d)", name, static_cast<int>(shown), field);
    err.help = std::move(help);
    return false;
  };

  // 2 FileName
  if (t.size() < 2) return missing("FileName", 2);
  // The copy and the NUL written after it take up to RR_CFG_NAME_MAX + 1 bytes of fileName.
  if (t[1].size() > RR_CFG_NAME_MAX) {
    err.text = quem::format("%s is too long (field %d)", "FileName", 2);
    err.help = quem::format("The %s may be up to %d characters\n", "FileName", RR_CFG_NAME_MAX);
    return false;
  }
  std::memcpy(c.fileName, t[1].data(), t[1].size());
  c.fileName[t[1].size()] = '\0';

  // v and n are reused by every field; each check reads them only after its own parse.
  double v = 0;
  long long n = 0;
  bool ok;
  // 3 ScanLen
  if (t.size() < 3) return missing("ScanLen", 3);
  ok = real_field(t[2], v);
  // PMI lines need ScanLen exactly 0, others need it in (0, 1000); e.g. 10.2 passes for SWLI but
  // fails for PMI.
  if (!ok || v < 0 || v >= 1000 || (pmi ? v != 0 : v == 0))
    return bad_real("ScanLen", t[2], v, ok, 3,
                    quem::format("For PMI ramps, the %s value must be 0\nFor SWLI or BTW ramps, it "
                                 "must be greater than %g and less than %g (um)\n",
                                 "ScanLen", 0.0, 1000.0));
  c.scanLen = static_cast<float>(v);
  // 4 CameraRate
  if (t.size() < 4) return missing("CameraRate", 4);
  ok = real_field(t[3], v);
  // Values above 0 up to and including 50000 are accepted.
  if (!ok || !(v > 0) || v > 50000)
    return bad_real("CameraRate", t[3], v, ok, 4,
                    quem::format("The %s value must be greater than 0 and less than %g (Hz)\n",
                                 "CameraRate", 50000.0));
  c.cameraRate = static_cast<float>(v);
  // 5 CameraInterlace
  if (t.size() < 5) return missing("CameraInterlace", 5);
  ok = int_field(t[4], n);
  if (!ok || (n != 0 && n != 1))
    return bad_int("CameraInterlace", t[4], n, ok, 5,
                   quem::format("The %s value must be 0 or 1\n", "CameraInterlace"));
  c.cameraInterlace = static_cast<int>(n);
  // 6 GrabSkip
  if (t.size() < 6) return missing("GrabSkip", 6);
  ok = int_field(t[5], n);
  // Accepted GrabSkip values are 0 through 99.
  if (!ok || n < 0 || n >= 100)
    return bad_int("GrabSkip", t[5], n, ok, 6,
                   quem::format("The %s value must be greater than or equal to %d and less than %d\n",
                                "GrabSkip", 0, 100));
  c.grabSkip = static_cast<int>(n);
  // 7 FringesPerFrame
  if (t.size() < 7) return missing("FringesPerFrame", 7);
  ok = real_field(t[6], v);
  // FringesPerFrame must lie in (0, 10).
  if (!ok || !(v > 0) || v >= 10)
    return bad_real("FringesPerFrame", t[6], v, ok, 7,
                    quem::format("The %s value must be greater than %g and less than %g\n",
                                 "FringesPerFrame", 0.0, 10.0));
  c.fringesPerFrame = static_cast<float>(v);
  // 8 RampSlope
  if (t.size() < 8) return missing("RampSlope", 8);
  ok = real_field(t[7], v);
  // RampSlope must lie in [0, 4000), with 0 allowed only on PMI lines.
  if (!ok || v < 0 || v >= 4000 || (!pmi && v == 0))
    return bad_real("RampSlope", t[7], v, ok, 8,
                    quem::format("For PMI ramps, the %s value may be 0\nFor SWLI or BTW ramps, it "
                                 "must be greater than %g and less than %g (nm/frm)\n",
                                 "RampSlope", 0.0, 4000.0));
  c.rampSlope = static_cast<float>(v);
  // 9 ObjMag
  if (t.size() < 9) return missing("ObjMag", 9);
  ok = real_field(t[8], v);
  // ObjMag must lie in [0, 1000), with 0 refused only on BTW lines.
  if (!ok || v < 0 || v >= 1000 || (btw && v == 0))
    return bad_real("ObjMag", t[8], v, ok, 9,
                    quem::format("For PMI or SWLI ramps, the %s value may be 0\nFor BTW ramps, it "
                                 "must be greater than %g and less than %g\n",
                                 "ObjMag", 0.0, 1000.0));
  c.objMag = static_cast<float>(v);
  // 10 ScanCal
  if (t.size() < 10) return missing("ScanCal", 10);
  ok = real_field(t[9], v);
  // PMI lines need exactly 0; others need a value strictly between 0.5 and 1.5, so 1.00000 passes
  // and 1.5 fails.
  if (!ok || (pmi ? v != 0 : !(v > 0.5 && v < 1.5)))
    return bad_real("ScanCal", t[9], v, ok, 10,
                    quem::format("For PMI ramps, the %s value must be 0\nFor SWLI or BTW ramps, it "
                                 "must be greater than %g and less than %g\n",
                                 "ScanCal", 0.5, 1.5));
  c.scanCal = static_cast<float>(v);
  // 11 Hide (optional)
  if (t.size() >= 11 && t[10][0] != '#') {
    ok = int_field(t[10], n);
    if (!ok || (n != 0 && n != 1))
      return bad_int("Hide", t[10], n, ok, 11,
                     quem::format("The %s value must be blank, 0 or 1\n", "Hide"));
    c.hide = static_cast<int>(n);
  }
  return true;
}

}  // namespace

extern "C" int rr_read_ramp_cfg(const char *path, rr_ramp_cfg **cfgs, int *count) try {
  // *cfgs must be null on entry because a newly allocated array is stored there.
  if (path == nullptr || cfgs == nullptr || count == nullptr || *cfgs != nullptr) {
    u_print("rr_read_ramp_cfg: invalid parameter\n");
    return ERR_INVALID_PARAM;
  }
  *count = 0;
  quem::UniqueFile file;
  if (quem::open_text_file(path, kRampCfgFileLimit, file) != quem::TextOpen::ok) {
    u_print("Cannot open ramp config file \"%s\"\n", path);
    return ERR_CANT_OPEN_FILE;
  }
  quem::LineReader reader(file.get(), kReadChars, kRampCfgFileLimit);
  std::vector<rr_ramp_cfg> accepted;
  int specs = 0, errors = 0;
  auto report = [&](const std::string &text, const std::string &line, long number,
                    const std::string &help) {
    if (errors == 0) u_print("Error reading ramp config file \"%s\"\n", path);
    ++errors;
    u_print("%s", (text + quem::format(" in line %ld:\n  ", number) + line + "\n" + help).c_str());
  };
  std::string line;
  while (reader.next(line)) {
    long number = reader.line_number();
    // A line the reader cut, or one of RR_CFG_LINE_MAX characters or more, ends the whole read
    // instead of being skipped.
    if (reader.truncated() || line.size() + 1 > RR_CFG_LINE_MAX) {
      report(quem::format("Line longer than %d characters", RR_CFG_LINE_MAX), line, number, "");
      return ERR_CORRUPT_RAMP_CFG_FILE;
    }
    std::vector<std::string> tokens = split(line);
    // Blank lines and lines whose first token starts with '#' are skipped and not counted as
    // specs.
    if (tokens.empty() || tokens[0][0] == '#') continue;
    ++specs;
    rr_ramp_cfg c;
    LineError err;
    if (parse_line(tokens, c, err)) {
      accepted.push_back(c);
      continue;
    }
    report(err.text, line, number, err.help);
    // Bad lines are reported and skipped until more than RR_CFG_MAX_ERRORS have failed; then the
    // read stops with no array returned.
    if (errors > RR_CFG_MAX_ERRORS) {
      u_print("Too many errors reading ramp config file \"%s\"\n", path);
      return ERR_CORRUPT_RAMP_CFG_FILE;
    }
  }
  // A read error after the loop is reported with the open message and the same error code.
  if (reader.error()) {
    u_print("Cannot open ramp config file \"%s\"\n", path);
    return ERR_CANT_OPEN_FILE;
  }
  if (accepted.empty()) {
    u_print("No acceptable ramp specs in ramp config file \"%s\"\n", path);
    u_print("Format description and sample:\n%s\n%s\n", kCommentBlock, kSampleLine);
    return ERR_CORRUPT_RAMP_CFG_FILE;
  }
  // A partial read still succeeds; only the accepted count is printed.
  if (static_cast<int>(accepted.size()) < specs)
    u_print("Accepted %d of %d ramp specs in ramp config file \"%s\"\n",
            static_cast<int>(accepted.size()), specs, path);
  // Room rounds up to a multiple of five: 1 to 5 accepted entries get 5 slots, 6 get 10; the slots
  // past count are zeroed by u_calloc.
  std::size_t room = (accepted.size() + 4) / 5 * 5;  // grown five entries at a time
  auto *out = static_cast<rr_ramp_cfg *>(u_calloc(room, sizeof(rr_ramp_cfg)));
  if (out == nullptr) {
    u_print("rr_read_ramp_cfg: no memory\n");
    return ERR_NO_MEM;
  }
  std::copy(accepted.begin(), accepted.end(), out);
  *cfgs = out;
  *count = static_cast<int>(accepted.size());
  return 0;
}
QUEM_CATCH(ERR_NO_MEM)

extern "C" int rr_write_ramp_cfg(const char *path, const rr_ramp_cfg *cfgs, int count) try {
  // A count of 0 writes only the title line and the comment block.
  if (path == nullptr || cfgs == nullptr || count < 0) {
    u_print("rr_write_ramp_cfg: invalid parameter\n");
    return ERR_INVALID_PARAM;
  }
  using quem::text::append_fixed;
  using quem::text::append_int;
  std::string out = "# Vantoris Ramp Configuration File\n";
  out += kCommentBlock;
  out += "\n";
  for (int i = 0; i < count; ++i) {
    const rr_ramp_cfg &c = cfgs[i];
    const rr_ramp_cfg *p = i > 0 ? &cfgs[i - 1] : nullptr;
    std::string name(c.fileName, quem::text::bounded_length(c.fileName, sizeof c.fileName));
    // A blank line goes before the first entry and before any entry whose type or file name
    // differs from the one before, or whose camera rate differs from it by more than 1 Hz.
    if (p == nullptr || p->rampType != c.rampType ||
        std::strncmp(p->fileName, c.fileName, sizeof c.fileName) != 0 ||
        std::fabs(p->cameraRate - c.cameraRate) > 1)
      out += "\n";
    std::string type;
    // A BTW entry with wavelenSelect outside 1 to 4 is written as plain "BTW"; a type outside
    // SWLI, the PMI range and BTW is written as "XXX", which parse_line refuses on reading.
    if (c.rampType == RR_TYPE_SWLI)
      type = "SWLI";
    else if (is_pmi(c.rampType))
      type = "PMI";
    else if (c.rampType == RR_TYPE_BTW)
      type = c.wavelenSelect >= 1 && c.wavelenSelect <= 4 ? "BTW" + std::to_string(c.wavelenSelect)
                                                          : "BTW";
    else
      type = "XXX";
    // Appends the text, then pads it with spaces on the right up to width; longer text is not cut.
    auto pad_left = [&](const std::string &text, std::size_t width) {
      out += text;
      if (text.size() < width) out.append(width - text.size(), ' ');
    };
    // Right-aligns the number in two columns, e.g. 0 is written as " 0".
    auto int2 = [&](int v) {
      std::string s = std::to_string(v);
      if (s.size() < 2) out.append(2 - s.size(), ' ');
      out += s;
    };
    out += " ";
    pad_left(type, 4);
    out += " ";
    pad_left(name, 22);
    out += " ";
    // Field widths and decimals follow the sample line, e.g. ScanLen as 6 wide with 2 decimals
    // ("010.20" in the sample).
    append_fixed(out, c.scanLen, 6, 2);
    out += " ";
    append_fixed(out, c.cameraRate, 6, 2);
    out += " ";
    int2(c.cameraInterlace);
    out += " ";
    int2(c.grabSkip);
    out += " ";
    append_fixed(out, c.fringesPerFrame, 5, 3);
    out += " ";
    append_fixed(out, c.rampSlope, 8, 4);
    out += " ";
    append_fixed(out, c.objMag, 6, 2);
    out += " ";
    append_fixed(out, c.scanCal, 7, 5);
    out += " ";
    append_int(out, c.hide);
    out += "\n";
  }
  quem::SaveFile save(quem::SavePolicy::config());
  if (!save.open_path(path)) {
    u_print("rr_write_ramp_cfg: cannot open \"%s\"\n", path);
    return ERR_CANT_OPEN_FILE;
  }
  if (!save.write(out.data(), out.size()) || !save.commit()) {
    u_print("rr_write_ramp_cfg: cannot write \"%s\"\n", path);
    return ERR_CANT_WRITE_FILE;
  }
  return 0;
}
QUEM_CATCH(ERR_NO_MEM)

extern "C" int rr_check_cfg_ramp(const rr_ramp_cfg *cfg, const rr_ramp_hdr_t *hdr) try {
  if (cfg == nullptr || hdr == nullptr) {
    u_print("rr_check_cfg_ramp: invalid parameter\n");
    return ERR_INVALID_PARAM;
  }
  const char *msg = nullptr;
  // A header of any PMI subtype matches a line of plain PMI or of that same subtype; other types
  // must match exactly.
  bool type_ok = is_pmi(hdr->rampType)
                     ? (cfg->rampType == RR_TYPE_PMI || cfg->rampType == hdr->rampType)
                     : cfg->rampType == hdr->rampType;
  if (!type_ok)
    msg = "Error: mismatched rampType\n";
  else if (std::fabs(static_cast<double>(cfg->cameraRate) - hdr->cameraRate) > 0.1)
    msg = "Error: mismatched cameraRate\n";
  else if (cfg->cameraInterlace != hdr->cameraInterlace)
    msg = "Error: mismatched cameraInterlace\n";
  else if (cfg->grabSkip != hdr->grabSkip)
    msg = "Error: mismatched grabSkip\n";
  else if (cfg->fringesPerFrame != hdr->fringesPerFrame)
    msg = "Error: mismatched fringesPerFrame\n";
  else if (is_pmi(hdr->rampType))
    msg = nullptr;
  else if (cfg->scanLen != hdr->scanLen)
    msg = "Error: mismatched scanLen\n";
  else if (cfg->rampSlope != hdr->rampSlope)
    msg = "Error: mismatched rampSlope\n";
  // Only the first mismatch, in the order above, is printed.
  if (msg != nullptr) {
    u_print("%s", msg);
    return ERR_INVALID_PARAM;
  }
  return 0;
}
QUEM_CATCH(ERR_NO_MEM)

namespace {

// Zero, negatives and NaN give 0, values above 65535 give 65535, others are truncated.
uint16_t clamp16(double v) {
  if (!(v > 0)) return 0;
  if (v > 65535) return 65535;
  return static_cast<uint16_t>(v);
}

// Whole part of v * h, kept within the 32-bit range.
int32_t scale32(int32_t v, double h) {
  // The product is truncated toward zero before clamping: v = 1, h = 3.7 gives 3; v = -5, h = 1.5
  // gives -7.
  double x = std::trunc(v * h);
  if (std::isnan(x)) return 0;
  if (x > 2147483647.0) return INT32_MAX;
  if (x < -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(x);
}

}  // namespace

extern "C" int rr_resample_ramp(rr_ramp_hdr_t *hdr, uint16_t *samples, float newScanLen) try {
  if (hdr == nullptr || samples == nullptr) {
    u_print("rr_resample_ramp: invalid parameter\n");
    return ERR_INVALID_PARAM;
  }
  const int n = hdr->nPoints, s = hdr->trigStartAddr, e = hdr->trigEndAddr;
  const double o = hdr->offset;
  // Requires a trigger window inside the samples, positive scan lengths, a new length no larger
  // than the old, and a positive sample clock.
  if (!(0 <= s && s < e && e <= n) || !(hdr->scanLen > 0) || !(newScanLen > 0) ||
      newScanLen > hdr->scanLen || hdr->grabSkip < 0 || !(hdr->sampleClkFreq > 0)) {
    u_print("rr_resample_ramp: unusable ramp (trigger window %d to %d of %d)\n", s, e, n);
    return ERR_INVALID_PARAM;
  }
  // c is the kept fraction of the scan; the source span is centred in the trigger window with
  // width c times its length, plus the n - e samples after it. E.g. s = 100, e = 300, n = 400, c =
  // 0.5 give i0 = 150 and end = 250 + 100 = 350.
  const double c = static_cast<double>(newScanLen) / hdr->scanLen;
  const int d = e - s;
  const int i0 = s + static_cast<int>((1 - c) * d / 2);
  int end = s + static_cast<int>((1 + c) * d / 2);
  end += n - e;
  if (end - i0 <= 0 || i0 >= n) {
    u_print("rr_resample_ramp: scan length %g too short\n", static_cast<double>(newScanLen));
    return ERR_INVALID_PARAM;
  }
  std::vector<uint16_t> old(samples, samples + n);
  // Ramp-up: scaled about the offset so that old[s] lands on old[i0].
  const double vs = old[s] - o, vi = old[i0] - o;
  // If either sample equals the offset, the ramp-up samples are left as they were, which avoids a
  // division by zero.
  if (vs != 0 && vi != 0) {
    const double ratio = vs / vi;
    for (int j = 0; j < s; ++j)
      samples[j] = clamp16(std::trunc((old[j] - o) / ratio) + o);
  }
  // The old samples i0..end-1 spread over the new positions s..n-1.
  const double k = static_cast<double>(n - s) / (end - i0);
  // Each old sample gives `whole` samples running linearly toward the next; the fraction of k
  // builds up in frac, and once it passes 1 an extra sample halfway between the last value and b
  // is added. With k = 1.5, frac runs 0.5, 1.0, 1.5, so an extra sample follows the third old
  // sample and then every second one.
  const int whole = static_cast<int>(k);
  double frac = 0;
  int p = s;
  // prev seeds the fill; with s = 0 it starts at old[i0].
  double prev = s > 0 ? samples[s - 1] : old[i0];
  for (int m = i0; m < end && p < n; ++m) {
    const double a = old[m];
    const double b = m + 1 < n ? old[m + 1] : old[m];
    for (int t = 0; t < whole && p < n; ++t) {
      prev = a + (b - a) * t / whole;
      samples[p++] = clamp16(prev);
    }
    frac += k - whole;
    if (frac > 1 && p < n) {
      prev = (prev + b) / 2;
      samples[p++] = clamp16(prev);
      frac -= 1;
    }
  }
  // A leftover fraction above one half adds one more copy of the last value; any positions still
  // empty are filled with it too.
  if (frac > 0.5 && p < n) samples[p++] = clamp16(prev);
  for (; p < n; ++p) samples[p] = clamp16(prev);

  // The sample clock scales by k and the update rate is 65536 - 4000 / clk, e.g. a clock of 2
  // gives 63536. A rate outside 0 to 65535 is refused with the header untouched, though the
  // samples have already been rewritten.
  const double clk = hdr->sampleClkFreq * k;
  const double rate = 65536 - 4000 / clk;
  if (!(rate >= 0) || rate > 65535) {
    u_print("rr_resample_ramp: sample clock %g kHz out of range\n", clk);
    return ERR_INVALID_PARAM;
  }
  hdr->sampleClkFreq = static_cast<float>(clk);
  hdr->updateRate = static_cast<int32_t>(rate);
  hdr->scanLen = newScanLen;
  // Trigger window length times grabbed frames per second over the clock in Hz, truncated: a
  // window of 200, camera rate 25, grabSkip 0 and clock 2 give 200 * 25 / 2000 = 2.5, so 2.
  hdr->nBuckets =
      scale32(1, (e - s) * (hdr->cameraRate / (hdr->grabSkip + 1.0)) / (hdr->sampleClkFreq * 1000.0));
  return 0;
}
QUEM_CATCH(ERR_NO_MEM)

extern "C" int rr_derive_ramp(const rr_ramp_hdr_t *prevHdr, const uint16_t *prevSamples,
                              rr_ramp_hdr_t *newHdr, uint16_t **newSamples,
                              const rr_ramp_cfg *cfg) try {
  // Only a SWLI ramp can be derived from, and *newSamples must be null because a new buffer is
  // stored there.
  if (prevHdr == nullptr || prevSamples == nullptr || newHdr == nullptr || newSamples == nullptr ||
      *newSamples != nullptr || cfg == nullptr || prevHdr->rampType != RR_TYPE_SWLI ||
      prevHdr->nPoints <= 0) {
    u_print("rr_derive_ramp: invalid parameter\n");
    return ERR_INVALID_PARAM;
  }
  const rr_ramp_cfg &L = *cfg;
  const rr_ramp_hdr_t &P = *prevHdr;
  if (L.rampType != RR_TYPE_SWLI && L.rampType != RR_TYPE_BTW) {
    u_print("Error: derived ramp must be type SWLI or BTW\n");
    return ERR_INVALID_PARAM;
  }
  if (L.scanLen > P.scanLen) {
    u_print("Error: derived ramp must have smaller scan length\n");
    return ERR_PARAM_OUT_OF_RANGE;
  }
  const double f = L.fringesPerFrame;
  // f must be a multiple of 0.25 or divide 0.25 evenly: 0.125, 0.25, 0.75 and 1.25 pass, 0.3
  // fails.
  if (!(f > 0) || (std::fmod(f, 0.25) != 0 && std::fmod(0.25, f) != 0)) {
    u_print("Error: fringesPerFrame = %g is invalid for derived ramp\n", f);
    return ERR_INVALID_PARAM;
  }
  if (L.rampType == RR_TYPE_BTW && !(L.objMag > 0)) {
    u_print("Error: BTW ramp must specify an objective mag\n");
    return ERR_INVALID_PARAM;
  }
  // g is the new ramp's grabbed frames per second; h is the new scan speed (slope times grabbed
  // frame rate) over the old one. E.g. old slope 81 at 25 Hz, new slope 40.5 at 25 Hz, both
  // grabSkip 0, give h = 0.5.
  const double g = L.cameraRate / (L.grabSkip + 1.0);
  const double old_speed = P.rampSlope * (P.cameraRate / (P.grabSkip + 1.0));
  const double h = L.rampSlope * g / old_speed;
  if (L.grabSkip < 0 || P.grabSkip < 0 || !(old_speed > 0) || !(h > 0) || !std::isfinite(h)) {
    u_print("rr_derive_ramp: scan speed factor %g out of range\n", h);
    return ERR_INVALID_PARAM;
  }
  // N starts as a copy of the old header; the fields the line sets are overwritten below, and the
  // rest, such as the trigger window, offset and compensation values, carry over.
  rr_ramp_hdr_t N = P;
  std::size_t n = static_cast<std::size_t>(P.nPoints);
  // On success the caller owns this u_malloc buffer; fail frees it on every later error.
  auto *data = static_cast<uint16_t *>(u_malloc(n * sizeof(uint16_t)));
  if (data == nullptr) {
    u_print("rr_derive_ramp: no memory\n");
    return ERR_NO_MEM;
  }
  std::memcpy(data, prevSamples, n * sizeof(uint16_t));
  N.rampType = L.rampType;
  N.cameraRate = L.cameraRate;
  N.cameraInterlace = L.cameraInterlace;
  N.grabSkip = L.grabSkip;
  N.fringesPerFrame = L.fringesPerFrame;
  N.rampSlope = L.rampSlope;
  N.objMag = L.objMag;
  N.scanCal = L.scanCal;
  N.wavelenSelect = L.wavelenSelect;
  auto fail = [&](int code) {
    u_free(data);
    return code;
  };
  // Resampling reads the old scan length from N, so it is restored there first and set to the new
  // one only afterwards.
  if (L.scanLen != P.scanLen) {
    N.scanLen = P.scanLen;
    int rc = rr_resample_ramp(&N, data, L.scanLen);
    if (rc != 0) return fail(rc);
  }
  N.scanLen = L.scanLen;
  // The clock scales by h on top of any change made by resampling; the update rate derives from it
  // as there, rounded, and must end within 0 to 65535.
  const double clk = N.sampleClkFreq * h;
  const double rate = 65536 - 4000 / clk;
  if (rate < 0 || !std::isfinite(rate)) {
    u_print("Error: sampleClkFreq = %g KHz is too low\n", clk);
    return fail(ERR_INVALID_PARAM);
  }
  if (std::lround(rate) > 65535) {
    u_print("rr_derive_ramp: update rate %g out of range\n", rate);
    return fail(ERR_INVALID_PARAM);
  }
  N.sampleClkFreq = static_cast<float>(clk);
  N.updateRate = static_cast<int32_t>(std::lround(rate));
  // Same bucket count as in resampling, from the new clock and the new grabbed frame rate,
  // truncated.
  N.nBuckets = scale32(1, g * (static_cast<double>(N.trigEndAddr) - N.trigStartAddr) / (1000.0 * clk));
  // With a compensation filter, compGain rises by one (to at most 2) when the scan slows below
  // half speed and falls by one (to at least 0) when it more than doubles; the ADC reference
  // values scale by h.
  if (N.compFilter > 0) {
    if (h < 0.5 && N.compGain < 2) ++N.compGain;
    if (h > 2 && N.compGain > 0) --N.compGain;
    for (int32_t *adc : {&N.adcMin, &N.adcMax, &N.adcFirst, &N.adcMid, &N.adcLast})
      *adc = scale32(*adc, h);
  }
  *newHdr = N;
  *newSamples = data;
  return 0;
}
QUEM_CATCH(ERR_NO_MEM)
