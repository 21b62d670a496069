// The ramp configuration file: one-case files with their exact messages and
// codes, the writer's exact text, the check against a loaded ramp and the
// derivation of a ramp.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/capture.h"
#include "quem/alloc.h"
#include "quem/errors.h"
#include "quem/ramp.h"

using quem::test::CapturePrint;
using quem::test::TempDir;

namespace {

// A complete SWLI spec with all eleven fields, hide included. The bad-line cases put it first so
// that each of their files has exactly one acceptable spec. It is 49 characters long, which
// LineLengthLimit builds on.
const std::string kGood = "SWLI d10s81c25.b12345 10.2 25 0 0 0.25 81 0 1.0 0";

// The help text printed after "No acceptable ramp specs". WriterText also reuses its middle part:
// without the first heading line and the sample SWLI row, it is the comment block the writer
// emits.
const std::string kFormat =
    "Format description and sample:\n"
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
    "# RT    FN                     SL    CR   CI GS  FPF    RS       OM   SC      H\n"
    " SWLI d10s81c25.b12345      010.20 025.00 00 00 0.250 081.0000 000.00 1.00000 0\n";

// Result of one read: the return code, copies of the accepted specs, everything printed during the
// read, and the file path needed to build expected messages.
struct Read {
  int code;
  std::vector<rr_ramp_cfg> cfgs;
  std::string text, path;
};

// Each call writes to the same file name in dir, so a later call overwrites the file of an earlier
// one. On success the returned array is copied into the vector. On failure the reader must have
// left the output pointer null. Either way the array is freed here.
Read read_cfg(const TempDir &dir, const std::string &content) {
  Read r;
  r.path = dir.file("rampcfg.txt");
  quem::test::write_file(r.path, content);
  CapturePrint capture;
  rr_ramp_cfg *cfgs = nullptr;
  // count is read only when the code is 0.
  int count = -1;
  r.code = rr_read_ramp_cfg(r.path.c_str(), &cfgs, &count);
  r.text = capture.text();
  if (r.code == 0) {
    r.cfgs.assign(cfgs, cfgs + count);
  } else {
    EXPECT_EQ(cfgs, nullptr);
  }
  // The specs are already copied into r.cfgs, so Read holds no memory owned by the reader. On
  // failure this frees a null pointer.
  u_free(cfgs);
  return r;
}

// A bad line (second line of the file, after a good one): the whole output.
struct BadLine {
  std::string line, error, help;
};

// A bad line is skipped, not fatal: the code stays 0 and the good first line is still accepted.
// The output is a header, the message with its line number, the line indented by two spaces, the
// help text, and the "Accepted 1 of 2" summary.
TEST(RampCfg, BadLinesAreReportedAndSkipped) {
  // 81 characters, one over the stated limit of 80. AcceptedLines uses exactly 80 to show that the
  // limit itself is allowed.
  const std::string name81(81, 'n');
  // The messages show a value as printed. "10x" reports 10, so trailing characters make a field
  // invalid. 50000.01 shows as 50000, and inf and nan are reported by name.
  const BadLine cases[] = {
      {"BTW5 f 10 25 0 0 0.25 81 20 1.0", "Invalid BTW wavelength index (field 1)",
       "Wavelength index must be an integer in the range [1,4]\n"},
      {"PMX f 10 25 0 0 0.25 81 20 1.0", "Invalid RampType value (field 1)",
       "Allowed RampType values are SWLI, PMI, BTW, and BTWX\nwhere X is a wavelength index in the range [1,4]\n"},
      {"PMI p8 2 25 0 0 0.25 0 0 0", "Invalid ScanLen value 2 (field 3)",
       "For PMI ramps, the ScanLen value must be 0\nFor SWLI or BTW ramps, it must be greater than 0 and less than 1000 (um)\n"},
      {"SWLI f 10 25 0 0 0.25 81 0 1.5", "Invalid ScanCal value 1.5 (field 10)",
       "For PMI ramps, the ScanCal value must be 0\nFor SWLI or BTW ramps, it must be greater than 0.5 and less than 1.5\n"},
      {"SWLI f 10 25 0 100 0.25 81 0 1.0", "Invalid GrabSkip value 100 (field 6)",
       "The GrabSkip value must be greater than or equal to 0 and less than 100\n"},
      {"SWLI f 10 50000.01 0 0 0.25 81 0 1.0", "Invalid CameraRate value 50000 (field 4)",
       "The CameraRate value must be greater than 0 and less than 50000 (Hz)\n"},
      {"SWLI " + name81 + " 10 25 0 0 0.25 81 0 1.0", "FileName is too long (field 2)",
       "The FileName may be up to 80 characters\n"},
      {"SWLI f 10x 25 0 0 0.25 81 0 1.0", "Invalid ScanLen value 10 (field 3)",
       "For PMI ramps, the ScanLen value must be 0\nFor SWLI or BTW ramps, it must be greater than 0 and less than 1000 (um)\n"},
      {"SWLI f 10 inf 0 0 0.25 81 0 1.0", "Invalid CameraRate value inf (field 4)",
       "The CameraRate value must be greater than 0 and less than 50000 (Hz)\n"},
      {"SWLI f 10 25 0 0 nan 81 0 1.0", "Invalid FringesPerFrame value nan (field 7)",
       "The FringesPerFrame value must be greater than 0 and less than 10\n"},
      {"SWLI f 10 25 2 0 0.25 81 0 1.0", "Invalid CameraInterlace value 2 (field 5)",
       "The CameraInterlace value must be 0 or 1\n"},
      {"SWLI f 10 25 0 0 0.25 0 0 1.0", "Invalid RampSlope value 0 (field 8)",
       "For PMI ramps, the RampSlope value may be 0\nFor SWLI or BTW ramps, it must be greater than 0 and less than 4000 (nm/frm)\n"},
      {"BTW f 10 25 0 0 0.25 81 0 1.0", "Invalid ObjMag value 0 (field 9)",
       "For PMI or SWLI ramps, the ObjMag value may be 0\nFor BTW ramps, it must be greater than 0 and less than 1000\n"},
      {"SWLI f 10 25 0 0 0.25 81 0 1.0 2", "Invalid Hide value 2 (field 11)",
       "The Hide value must be blank, 0 or 1\n"},
      {"SWLI f 10 25", "Missing CameraInterlace value (field 5)", ""},
  };
  // One directory serves every case, because read_cfg rewrites the same file each time.
  TempDir dir;
  for (const BadLine &c : cases) {
    SCOPED_TRACE(c.line);
    Read r = read_cfg(dir, kGood + "\n" + c.line + "\n");
    EXPECT_EQ(r.code, 0);
    ASSERT_EQ(r.cfgs.size(), 1u);
    EXPECT_EQ(r.text, "Error reading ramp config file \"" + r.path + "\"\n" + c.error + " in line 2:\n  " +
                          c.line + "\n" + c.help + "Accepted 1 of 2 ramp specs in ramp config file \"" +
                          r.path + "\"\n");
  }
}

// Comment lines, empty lines and whitespace-only lines are skipped and are not counted as specs. A
// trailing "#c" after the fields is accepted. A missing hide field reads as 0. ScanCal 1.49 lies
// just under the 1.5 bound.
TEST(RampCfg, AcceptedLines) {
  TempDir dir;
  const std::string name80(80, 'n');
  Read r = read_cfg(dir,
                    "# comment\n\n   \t\nSWLIX a 10.2 25 0 0 0.25 81 0 1.49\n"
                    "BTW3 b 10 30 1 2 0.5 40 20 1.0 1\n"
                    "PMI " + name80 + " 0 60 0 0 0.25 0 0 0 #c\n"
                    "+ + 5 25 0 0 0.125 81 0 1.0\n");
  // "+" as a type is no type: one bad line among four specs.
  ASSERT_EQ(r.code, 0) << r.text;
  ASSERT_EQ(r.cfgs.size(), 3u);
  // "SWLIX" is accepted and reads as type 0, the same type as SWLI.
  EXPECT_EQ(r.cfgs[0].rampType, 0);
  EXPECT_EQ(r.cfgs[0].scanCal, 1.49f);
  EXPECT_EQ(r.cfgs[0].scanLen, 10.2f);
  EXPECT_EQ(r.cfgs[0].hide, 0);
  // BTW with a wavelength index reads as type 17, and the index goes into wavelenSelect.
  EXPECT_EQ(r.cfgs[1].rampType, 17);
  EXPECT_EQ(r.cfgs[1].wavelenSelect, 3);
  EXPECT_EQ(r.cfgs[1].cameraInterlace, 1);
  EXPECT_EQ(r.cfgs[1].grabSkip, 2);
  EXPECT_EQ(r.cfgs[1].objMag, 20.0f);
  EXPECT_EQ(r.cfgs[1].hide, 1);
  // PMI reads as type 1. An 80-character name fits exactly in fileName.
  EXPECT_EQ(r.cfgs[2].rampType, 1);
  EXPECT_EQ(std::string(r.cfgs[2].fileName), name80);
  EXPECT_EQ(r.cfgs[2].hide, 0);
  EXPECT_NE(r.text.find("Accepted 3 of 4 ramp specs"), std::string::npos);

  // The same file with CR LF line ends reads the same.
  Read crlf = read_cfg(dir, kGood + "\r\n" + kGood + "\r\n");
  Read lf = read_cfg(dir, kGood + "\n" + kGood + "\n");
  ASSERT_EQ(crlf.code, 0);
  ASSERT_EQ(crlf.cfgs.size(), 2u);
  // With CR LF line ends nothing is printed at all, so the CR is not taken as an extra field or an
  // error.
  EXPECT_EQ(crlf.text, "");
  // memcmp compares every byte of both records, padding included, so the two reads must produce
  // byte-identical structs.
  EXPECT_EQ(std::memcmp(crlf.cfgs.data(), lf.cfgs.data(), 2 * sizeof(rr_ramp_cfg)), 0);
}

// The 200-character limit counts the line end. A line that is too long is a hard error rather than
// a skipped line: the whole read fails, and the output stops at the echoed line, with no help text
// and no summary, even though the lines around it are good.
TEST(RampCfg, LineLengthLimit) {
  TempDir dir;
  // The " #" turns the filler x's into a trailing comment, so only the length of the line matters.
  // kGood has 49 characters, so pad has 51, and line199 adds 148 x's.
  std::string pad = kGood + " #";
  std::string line199 = pad + std::string(199 - pad.size(), 'x');
  std::string line200 = pad + std::string(200 - pad.size(), 'x');
  Read ok = read_cfg(dir, line199 + "\n");  // 200 characters with its line end
  EXPECT_EQ(ok.code, 0) << ok.text;
  Read bad = read_cfg(dir, kGood + "\n" + line200 + "\n" + kGood + "\n");
  EXPECT_EQ(bad.code, ERR_CORRUPT_RAMP_CFG_FILE);
  EXPECT_EQ(bad.text, "Error reading ramp config file \"" + bad.path +
                          "\"\nLine longer than 200 characters in line 2:\n  " + line200 + "\n");
}

TEST(RampCfg, TwentyErrorsAreToleratedTheTwentyFirstEndsReading) {
  TempDir dir;
  std::string twenty, bad = "SWLI f 10 25 0 0 0.25 81 0 9\n";
  for (int i = 0; i < 20; ++i) twenty += bad;
  Read r20 = read_cfg(dir, twenty + kGood + "\n");
  EXPECT_EQ(r20.code, 0);
  EXPECT_NE(r20.text.find("Accepted 1 of 21 ramp specs"), std::string::npos);
  Read r21 = read_cfg(dir, twenty + bad + kGood + "\n");
  EXPECT_EQ(r21.code, ERR_CORRUPT_RAMP_CFG_FILE);
  std::string tail = "Too many errors reading ramp config file \"" + r21.path + "\"\n";
  ASSERT_GE(r21.text.size(), tail.size());
  EXPECT_EQ(r21.text.substr(r21.text.size() - tail.size()), tail);
  EXPECT_NE(r21.text.find("in line 21:"), std::string::npos);
}

// A file without a single spec fails and prints the full format help.
TEST(RampCfg, NothingAcceptedAndNoFile) {
  TempDir dir;
  Read r = read_cfg(dir, "# only a comment\n\n");
  EXPECT_EQ(r.code, ERR_CORRUPT_RAMP_CFG_FILE);
  EXPECT_EQ(r.text, "No acceptable ramp specs in ramp config file \"" + r.path + "\"\n" + kFormat);
  CapturePrint capture;
  rr_ramp_cfg *cfgs = nullptr;
  int count = 0;
  std::string none = dir.file("none.txt");
  EXPECT_EQ(rr_read_ramp_cfg(none.c_str(), &cfgs, &count), ERR_CANT_OPEN_FILE);
  EXPECT_EQ(capture.text(), "Cannot open ramp config file \"" + none + "\"\n");
  // held only makes cfgs non-null on entry. The same path that could not be opened above now
  // yields ERR_INVALID_PARAM instead, so the output pointer is checked before the file is opened.
  rr_ramp_cfg held{};
  cfgs = &held;
  EXPECT_EQ(rr_read_ramp_cfg(none.c_str(), &cfgs, &count), ERR_INVALID_PARAM);
}

// The record starts zero-initialised, so padding and the bytes after the name are zero, as memcmp
// comparisons need. snprintf cuts a name that does not fit in fileName and keeps the terminator.
rr_ramp_cfg cfg(int type, int wl, const char *name, float len, float rate, int ci, int gs, float fpf,
                float slope, float mag, float cal, int hide) {
  rr_ramp_cfg c{};
  c.rampType = type;
  c.wavelenSelect = wl;
  std::snprintf(c.fileName, sizeof c.fileName, "%s", name);
  c.scanLen = len;
  c.cameraRate = rate;
  c.cameraInterlace = ci;
  c.grabSkip = gs;
  c.fringesPerFrame = fpf;
  c.rampSlope = slope;
  c.objMag = mag;
  c.scanCal = cal;
  c.hide = hide;
  return c;
}

// The writer emits a fixed title line, the comment block, and then one fixed-width row per spec.
// Rows 1 and 2 share type and file name and have no blank line between them; every other row
// follows a blank line. Type 17 with wavelength 3 prints as BTW3, type 3 as PMI, and type 16 as
// XXX.
TEST(RampCfg, WriterText) {
  TempDir dir;
  const rr_ramp_cfg cfgs[] = {
      cfg(0, 0, "d10s81c25.b12345", 10.2f, 25, 0, 0, 0.25f, 81, 0, 1, 0),
      cfg(0, 0, "d10s81c25.b12345", 5, 25.5f, 0, 0, 0.125f, 81, 0, 1, 1),
      cfg(17, 3, "+", 5, 30, 1, 2, 0.5f, 40.5f, 20, 0.99f, 0),
      cfg(3, 0, "p8c60.p1", 0, 60, 0, 0, 0.25f, 0, 0, 0, 0),
      cfg(16, 0, "x", 0, 60, 0, 0, 0.25f, 0, 0, 0, 0),
  };
  std::string path = dir.file("out.txt");
  ASSERT_EQ(rr_write_ramp_cfg(path.c_str(), cfgs, 5), 0);
  // Drops the first heading line and cuts just before the sample row, so block ends with the
  // column header line.
  std::string block = kFormat.substr(std::string("Format description and sample:\n").size());
  block = block.substr(0, block.rfind(" SWLI"));
  EXPECT_EQ(quem::test::read_file(path),
            "# Vantoris Ramp Configuration File\n" + block +
                "\n SWLI d10s81c25.b12345        10.20  25.00  0  0 0.250  81.0000   0.00 1.00000 0\n"
                " SWLI d10s81c25.b12345         5.00  25.50  0  0 0.125  81.0000   0.00 1.00000 1\n"
                "\n BTW3 +                        5.00  30.00  1  2 0.500  40.5000  20.00 0.99000 0\n"
                "\n PMI  p8c60.p1                 0.00  60.00  0  0 0.250   0.0000   0.00 0.00000 0\n"
                "\n XXX  x                        0.00  60.00  0  0 0.250   0.0000   0.00 0.00000 0\n");
  // What the writer writes, the reader reads back (the unknown type aside).
  Read r = read_cfg(dir, quem::test::read_file(path));
  ASSERT_EQ(r.code, 0);
  ASSERT_EQ(r.cfgs.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::memcmp(&r.cfgs[i], &cfgs[i], sizeof(rr_ramp_cfg)), 0) << i;
  }
  // The capture keeps the failing calls' output out of the test log. A null array gives
  // ERR_INVALID_PARAM, and a path inside a missing directory gives ERR_CANT_OPEN_FILE.
  CapturePrint capture;
  EXPECT_EQ(rr_write_ramp_cfg(path.c_str(), nullptr, 1), ERR_INVALID_PARAM);
  EXPECT_EQ(rr_write_ramp_cfg(dir.file("no/such").c_str(), cfgs, 1), ERR_CANT_OPEN_FILE);
}

// A 200-point SWLI ramp header whose trigger window runs from sample 20 to 180. The tests change
// single fields of it to reach each case.
rr_ramp_hdr_t swli_header() {
  rr_ramp_hdr_t h{};
  h.rampType = 0;
  h.nPoints = 200;
  h.sampleClkFreq = 10;
  h.cameraRate = 50;
  h.grabSkip = 1;
  h.rampSlope = 80;
  h.scanLen = 20;
  h.fringesPerFrame = 0.25f;
  h.trigStartAddr = 20;
  h.trigEndAddr = 180;
  h.offset = 1000;
  h.updateRate = 65136;
  return h;
}

// A matching line passes silently. cameraRate may differ by up to 0.1 (50.05 passes, 50.2 fails),
// while fringesPerFrame must match exactly (0.2500001f fails). Each mismatch prints one
// "mismatched" line and returns ERR_INVALID_PARAM.
TEST(RampCfg, CheckAgainstLoadedRamp) {
  rr_ramp_hdr_t h = swli_header();
  rr_ramp_cfg base = cfg(0, 0, "f", 20, 50, 0, 1, 0.25f, 80, 0, 1, 0);
  struct Case {
    const char *what;
    rr_ramp_cfg c;
    const char *msg;
  };
  std::vector<Case> cases = {{"equal", base, ""}, {"rate within 0.1", base, ""}};
  cases[1].c.cameraRate = 50.05f;
  // Each case starts as a copy of base with one field changed. An empty message means the check is
  // expected to return 0.
  auto with = [&](const char *what, auto change, const char *msg) {
    Case c{what, base, msg};
    change(c.c);
    cases.push_back(c);
  };
  with("type", [](rr_ramp_cfg &c) { c.rampType = 17; }, "Error: mismatched rampType\n");
  with("rate", [](rr_ramp_cfg &c) { c.cameraRate = 50.2f; }, "Error: mismatched cameraRate\n");
  with("interlace", [](rr_ramp_cfg &c) { c.cameraInterlace = 1; }, "Error: mismatched cameraInterlace\n");
  with("skip", [](rr_ramp_cfg &c) { c.grabSkip = 0; }, "Error: mismatched grabSkip\n");
  with("fpf", [](rr_ramp_cfg &c) { c.fringesPerFrame = 0.2500001f; }, "Error: mismatched fringesPerFrame\n");
  with("len", [](rr_ramp_cfg &c) { c.scanLen = 19.99f; }, "Error: mismatched scanLen\n");
  with("slope", [](rr_ramp_cfg &c) { c.rampSlope = 81; }, "Error: mismatched rampSlope\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CapturePrint capture;
    EXPECT_EQ(rr_check_cfg_ramp(&c.c, &h), c.msg[0] ? ERR_INVALID_PARAM : 0);
    EXPECT_EQ(capture.text(), c.msg);
  }
  // A PMI ramp: the line says PMI or the same number; length and slope not compared.
  h.rampType = 5;
  // Header type 5 with a line of type 1 (PMI as the reader gives it) or type 5 passes, although
  // scanLen 0 differs from the header's 20. Type 4 is refused, and the capture swallows its
  // message.
  rr_ramp_cfg p = base;
  p.rampType = 1;
  p.scanLen = 0;
  EXPECT_EQ(rr_check_cfg_ramp(&p, &h), 0);
  p.rampType = 5;
  EXPECT_EQ(rr_check_cfg_ramp(&p, &h), 0);
  CapturePrint capture;
  p.rampType = 4;
  EXPECT_EQ(rr_check_cfg_ramp(&p, &h), ERR_INVALID_PARAM);
}

// Linear samples 500 + 300·i. The last of 200 points is 60200, which still fits in 16 bits.
std::vector<uint16_t> ramp_samples(const rr_ramp_hdr_t &h) {
  std::vector<uint16_t> s(static_cast<std::size_t>(h.nPoints));
  for (int i = 0; i < h.nPoints; ++i) s[i] = static_cast<uint16_t>(500 + 300 * i);
  return s;
}

// Scan length and slope are unchanged here, so the samples are copied as they are. Only the listed
// fringe rates are accepted, and each is stored in the new header. 0.3 is refused with a message,
// and no sample array is returned.
TEST(RampCfg, DeriveFringesPerFrame) {
  rr_ramp_hdr_t p = swli_header();
  std::vector<uint16_t> s = ramp_samples(p);
  const struct {
    float fpf;
    int code;
  } cases[] = {{0.125f, 0}, {0.25f, 0}, {0.5f, 0}, {0.75f, 0}, {0.3f, ERR_INVALID_PARAM}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fpf);
    CapturePrint capture;
    rr_ramp_cfg l = cfg(0, 0, "+", 20, 50, 0, 1, c.fpf, 80, 0, 1, 0);
    rr_ramp_hdr_t n{};
    uint16_t *ns = nullptr;
    EXPECT_EQ(rr_derive_ramp(&p, s.data(), &n, &ns, &l), c.code);
    if (c.code == 0) {
      ASSERT_NE(ns, nullptr);
      EXPECT_EQ(n.fringesPerFrame, c.fpf);
      EXPECT_EQ(std::memcmp(ns, s.data(), s.size() * 2), 0);  // same length: copied
      EXPECT_EQ(capture.text(), "");
    } else {
      EXPECT_EQ(ns, nullptr);
      EXPECT_EQ(capture.text(), "Error: fringesPerFrame = 0.3 is invalid for derived ramp\n");
    }
    u_free(ns);
  }
}

// Doubling the slope from 80 to 160 doubles the sample clock from 10 to 20 and adcMax from 1001 to
// 2002. updateRate moves from 400 below 65536 to 200 below it. The bucket count is an integer, so
// 0.2 becomes 0.
TEST(RampCfg, DeriveRates) {
  rr_ramp_hdr_t p = swli_header();
  std::vector<uint16_t> s = ramp_samples(p);
  // Twice the scan speed: sample clock doubled, buckets from the new rate.
  rr_ramp_cfg l = cfg(17, 2, "+", 20, 50, 0, 1, 0.25f, 160, 20, 1.01f, 0);
  rr_ramp_hdr_t n{};
  uint16_t *ns = nullptr;
  p.compFilter = 1;
  p.compGain = 1;
  p.adcMax = 1001;
  ASSERT_EQ(rr_derive_ramp(&p, s.data(), &n, &ns, &l), 0);
  EXPECT_EQ(n.rampType, 17);
  EXPECT_EQ(n.wavelenSelect, 2);
  EXPECT_EQ(n.sampleClkFreq, 20.0f);
  EXPECT_EQ(n.updateRate, 65336);
  EXPECT_EQ(n.nBuckets, 0);  // 25 * 160 / 20000
  EXPECT_EQ(n.adcMax, 2002);
  EXPECT_EQ(n.compGain, 1);
  u_free(ns);
}

// Halving the scan length keeps all 200 points. The samples inside the trigger window are
// re-spread and must stay non-decreasing.
TEST(RampCfg, DeriveShorterScanResamples) {
  rr_ramp_hdr_t p = swli_header();
  std::vector<uint16_t> s = ramp_samples(p);
  s[199] = 65535;
  rr_ramp_cfg l = cfg(0, 0, "+", 10, 50, 0, 1, 0.25f, 80, 0, 1, 0);
  rr_ramp_hdr_t n{};
  uint16_t *ns = nullptr;
  ASSERT_EQ(rr_derive_ramp(&p, s.data(), &n, &ns, &l), 0);
  EXPECT_EQ(n.scanLen, 10.0f);
  EXPECT_EQ(n.nPoints, 200);
  EXPECT_GT(n.sampleClkFreq, 10.0f);  // the shorter scan is played more slowly... per sample
  // The ramp-up now ends where the old linear part's middle section began.
  EXPECT_EQ(ns[19], 17545);  // (5200 / (5500 / 17500)) + 1000
  for (int i = 21; i < 180; ++i) EXPECT_GE(ns[i], ns[i - 1]) << i;
  u_free(ns);
}

// Each case starts from a valid shorter-scan line and the SWLI header. Every refusal must leave
// the output null. A case with a null message does not check the printed text.
TEST(RampCfg, DeriveRefusals) {
  rr_ramp_hdr_t p = swli_header();
  std::vector<uint16_t> s = ramp_samples(p);
  struct Case {
    const char *what;
    rr_ramp_cfg l;
    rr_ramp_hdr_t p;
    int code;
    const char *msg;
  };
  rr_ramp_cfg good = cfg(0, 0, "+", 10, 50, 0, 1, 0.25f, 80, 0, 1, 0);
  std::vector<Case> cases;
  auto add = [&](const char *what, auto fl, auto fp, int code, const char *msg) {
    Case c{what, good, p, code, msg};
    fl(c.l);
    fp(c.p);
    cases.push_back(c);
  };
  // A generic no-op that fits either slot, line or header.
  auto none = [](auto &) {};
  add("PMI line", [](rr_ramp_cfg &l) { l.rampType = 1; }, none, ERR_INVALID_PARAM,
      "Error: derived ramp must be type SWLI or BTW\n");
  // Only a longer scan is refused. An equal length of 20 is accepted elsewhere.
  add("longer", [](rr_ramp_cfg &l) { l.scanLen = 21; }, none, ERR_PARAM_OUT_OF_RANGE,
      "Error: derived ramp must have smaller scan length\n");
  add("BTW without mag", [](rr_ramp_cfg &l) { l.rampType = 17; }, none, ERR_INVALID_PARAM,
      "Error: BTW ramp must specify an objective mag\n");
  // Halving the slope to 40 halves the clock, so 0.1 becomes the 0.05 reported.
  add("clock too low", [](rr_ramp_cfg &l) { l.scanLen = 20; l.rampSlope = 40; },
      [](rr_ramp_hdr_t &h) { h.sampleClkFreq = 0.1f; }, ERR_INVALID_PARAM,
      "Error: sampleClkFreq = 0.05 KHz is too low\n");
  // A clock this high puts the update rate at 65536, the value the message reports.
  add("update rate 65536", [](rr_ramp_cfg &l) { l.scanLen = 20; },
      [](rr_ramp_hdr_t &h) { h.sampleClkFreq = 1e7f; }, ERR_INVALID_PARAM,
      "rr_derive_ramp: update rate 65536 out of range\n");
  add("slope 0", [](rr_ramp_cfg &l) { l.rampSlope = 0; }, none, ERR_INVALID_PARAM,
      "rr_derive_ramp: scan speed factor 0 out of range\n");
  add("old slope 0", none, [](rr_ramp_hdr_t &h) { h.rampSlope = 0; }, ERR_INVALID_PARAM, nullptr);
  add("trigger end past nPoints", none, [](rr_ramp_hdr_t &h) { h.trigEndAddr = 201; },
      ERR_INVALID_PARAM, "rr_resample_ramp: unusable ramp (trigger window 20 to 201 of 200)\n");
  add("empty trigger window", none, [](rr_ramp_hdr_t &h) { h.trigStartAddr = 180; },
      ERR_INVALID_PARAM, "rr_resample_ramp: unusable ramp (trigger window 180 to 180 of 200)\n");
  add("PMI source", none, [](rr_ramp_hdr_t &h) { h.rampType = 1; }, ERR_INVALID_PARAM,
      "rr_derive_ramp: invalid parameter\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CapturePrint capture;
    rr_ramp_hdr_t n{};
    uint16_t *ns = nullptr;
    EXPECT_EQ(rr_derive_ramp(&c.p, s.data(), &n, &ns, &c.l), c.code);
    EXPECT_EQ(ns, nullptr);
    if (c.msg != nullptr) {
      EXPECT_EQ(capture.text(), c.msg);
    }
  }
}

// The offset 60000 lies above every sample. Resampling to length 5 scales each sample's distance
// from the offset, and the result, far below zero, clamps to 0 instead of wrapping. Resampling
// works in place and stores the new scanLen in the header.
TEST(RampCfg, ResampleClampsToSixteenBits) {
  rr_ramp_hdr_t h = swli_header();
  h.offset = 60000;
  std::vector<uint16_t> s(200);
  for (int i = 0; i < 200; ++i) s[i] = 59000;
  s[20] = 59999;  // old[s] - offset = -1, old[i] - offset = -1000
  CapturePrint capture;
  ASSERT_EQ(rr_resample_ramp(&h, s.data(), 5), 0);
  EXPECT_EQ(h.scanLen, 5.0f);
  EXPECT_EQ(s[0], 0);  // far below the offset after scaling: clamped, never wrapped
  // A bucket count beyond 32 bits saturates instead of overflowing.
  rr_ramp_hdr_t big = swli_header();
  // A huge camera rate drives the bucket count past the int range. It saturates at INT32_MAX.
  big.cameraRate = 3e38f;
  std::vector<uint16_t> t = ramp_samples(big);
  ASSERT_EQ(rr_resample_ramp(&big, t.data(), 10), 0);
  EXPECT_EQ(big.nBuckets, INT32_MAX);
}

}  // namespace
