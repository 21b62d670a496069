// The registry's checks and conversions: matching a request (every reason),
// finding, frame-rate rounding, fringes-per-frame codes, the ramp file check
// for this system, the crossing of the offset, and external profile ramps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "registry_fixture.h"

namespace qr = quem::ramp;
using quem::test::CapturePrint;
using quem::test::RegistryTest;

namespace {

// A registry on a plain record (no board); freed at the end of the scope.
struct Registry {
  // A zeroed record with no board attached; ensure_registry builds its registry on demand and the
  // destructor frees it.
  sysInfo rec{};
  Registry() { rec.instrBdType = SB_BOARD_XRHX; }
  ~Registry() { rr_free_ramp_info(&rec); }
  // Appends an entry of the given type with camera rate 50 and returns it; push_back can move
  // earlier entries, so each returned reference is used before the next add.
  qr::RegistryEntry &add(int type) {
    qr::RegistryEntry e;
    e.hdr.rampType = type;
    e.hdr.cameraRate = 50;
    qr::ensure_registry(rec).entries.push_back(e);
    return qr::ensure_registry(rec).entries.back();
  }
};

TEST(RegistryMatch, ReasonsAsATable) {
  Registry r;
  // Entry 0 is SWLI with 100 buckets and scan 10, entry 1 is type 3 with 5 buckets, entry 2 is
  // type 25, and entry 3 is SWLI built for the HLX board.
  qr::RegistryEntry &swli = r.add(RR_TYPE_SWLI);
  swli.hdr.nBuckets = 100;
  swli.hdr.scanLen = 10;
  r.add(3).hdr.nBuckets = 5;
  r.add(25);
  r.add(RR_TYPE_SWLI).hdr.instrBdType = SB_BOARD_HLX;
  // Zero buckets, scan and rate, and -1 mux and skip, leave that value unchecked. Requests of type
  // 1 and 3 both fit the type-3 entry while 5 and 19 do not. A scan of 11 fits the 10 ramp but
  // 11.5 does not, and a rate of 50.05 fits 50 but 50.2 does not.
  struct Row {
    int index, type, buckets;
    double scan;
    int mux;
    double rate;
    int skip;
    const char *reason;  // "" when it fits
  } rows[] = {
      {9, 0, 0, 0, -1, 0, -1, "invalid rampIndex"},
      {0, 21, 0, 0, -1, 0, -1, "expected rampType = 21 is invalid"},
      {0, -1, 0, 0, -1, 0, -1, "expected rampType = -1 is invalid"},
      {2, 0, 0, 0, -1, 0, -1, "ramp rampType = 25 is invalid"},
      {0, 17, 0, 0, -1, 0, -1, "ramp rampType = 0 (SWLI)  expected 17 (BTW)"},
      {1, 1, 0, 0, -1, 0, -1, ""},
      {1, 3, 0, 0, -1, 0, -1, ""},
      {1, 5, 0, 0, -1, 0, -1, "ramp rampType = 3 (PMI)  expected 5 (PMI)"},
      {1, 19, 0, 0, -1, 0, -1, "ramp rampType = 3 (PMI)  expected 19 (FR)"},
      {0, 1, 0, 0, -1, 0, -1, "ramp rampType = 0 (SWLI)  expected 1 (PMI)"},
      {0, 8, 0, 0, -1, 0, -1, "ramp rampType = 0 (SWLI)  expected 8 (?)"},
      {0, 0, 99, 0, -1, 0, -1, "ramp nBuckets = 100  expected nBuckets = 99"},
      {0, 0, 100, 11, -1, 0, -1, ""},
      {0, 0, 0, 11.5, -1, 0, -1, "ramp scanLen = 10  expected scanLen = 11.5"},
      {0, 0, 0, 0, 1, 0, -1, "ramp rampMux = 0  expected rampMux = 1"},
      {0, 0, 0, 0, 0, 50.05, 0, ""},
      {0, 0, 0, 0, -1, 50.2, -1, "ramp cameraRate = 50  expected cameraRate = 50.2"},
      {0, 0, 0, 0, -1, 0, 1, "ramp grabSkip = 0  expected grabSkip = 1"},
      {3, 0, 0, 0, -1, 0, -1, "ramp instrBdType = 3  expected instrBdType = 1"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.reason);
    char reason[100];
    // Filling the buffer with 'x' shows that the function writes a terminated reason even when the
    // ramp fits.
    std::memset(reason, 'x', sizeof reason);
    const int fits = rr_ramp_matches(&r.rec, row.index, row.type, row.buckets, row.scan, row.mux, row.rate, row.skip,
                                     reason, sizeof reason);
    EXPECT_EQ(fits, row.reason[0] == '\0' ? 1 : 0);
    EXPECT_STREQ(reason, row.reason);
  }
  char small[8];
  // A null record never fits.
  EXPECT_EQ(rr_ramp_matches(nullptr, 0, 0, 0, 0, -1, 0, -1, small, sizeof small), 0);
  EXPECT_STREQ(small, "invalid");  // bounded by the buffer

  // rr_find_ramp returns the index of the first entry that fits, or -1: no entry is BTW, and a
  // record without a registry finds nothing.
  EXPECT_EQ(rr_find_ramp(&r.rec, RR_TYPE_SWLI, 0, 0, -1, 0, -1), 0);
  EXPECT_EQ(rr_find_ramp(&r.rec, RR_TYPE_PMI, 5, 0, -1, 50, -1), 1);
  EXPECT_EQ(rr_find_ramp(&r.rec, RR_TYPE_BTW, 0, 0, -1, 0, -1), -1);
  sysInfo none{};
  EXPECT_EQ(rr_find_ramp(&none, RR_TYPE_SWLI, 0, 0, -1, 0, -1), -1);
}

TEST(RegistryMatch, RoundFrameRate) {
  const struct {
    double rate;
    int whole;
  } rows[] = {{94.6, 100}, {144.5, 150}, {30.2, 30}, {95.4, 100}, {96.0, 96}, {145.49, 150}, {25.0, 25}, {60.5, 61}};
  for (const auto &row : rows) EXPECT_EQ(rr_round_frame_rate(row.rate), row.whole) << row.rate;
}

TEST(RegistryMatch, FringesPerFrameCodesBothWays) {
  const struct {
    double fpf;
    int code;
  } codes[] = {{0.25, 1}, {0.75, 3}, {1.25, 5}, {1.75, 7}, {2.25, 9}, {2.75, 11}, {5.25, 21}, {0.2509, 1}};
  for (const auto &c : codes) {
    int code = -1;
    EXPECT_EQ(rr_fringes_per_frame_to_code(c.fpf, &code), 0);
    EXPECT_EQ(code, c.code) << c.fpf;
  }
  const struct {
    double fpf;
    const char *message;
  } bad[] = {{0.3, "Invalid fringesPerFrame 0.3\n"}, {1.0, "Invalid fringesPerFrame 1\n"},
             {0.252, "Invalid fringesPerFrame 0.252\n"}};
  for (const auto &b : bad) {
    CapturePrint cap;
    int code = -1;
    EXPECT_EQ(rr_fringes_per_frame_to_code(b.fpf, &code), ERR_INTERNAL_TQ);
    EXPECT_EQ(cap.text(), b.message);
    EXPECT_EQ(code, -1);
  }
  const struct {
    int type;
    double fpf;
  } types[] = {{1, 0.25}, {5, 0.75}, {9, 1.25}, {17, 1.75}, {33, 2.25}, {65, 2.75}};
  for (const auto &t : types) {
    double f = 0;
    EXPECT_EQ(rr_scan_type_to_fringes_per_frame(t.type, &f), 0);
    EXPECT_EQ(f, t.fpf) << t.type;
  }
  CapturePrint cap;
  double f = -1;
  EXPECT_EQ(rr_scan_type_to_fringes_per_frame(3, &f), ERR_INTERNAL_TQ);
  EXPECT_EQ(cap.text(), "Internal error: invalid scanType 3\n");
}

TEST(RegistryMatch, RampFileCheckForThisSystem) {
  // A header for board 0 fits any board, and an XRHX ramp (1) fits the CAN board (8) while an HLX
  // ramp (3) does not. With fringesPerFrame 0 the value is taken from the slope: 81 gives 0.25,
  // 243 (three times 81) gives 0.75, and 100 gives none. A serial of another drive only warns, and
  // the header takes the drive's serial.
  struct Row {
    const char *what;
    // rampBoard is the header's board and board the record's; pifoc and pzt are the drives'
    // serials, -1 for none; newId and newFpf are the header's pztID and fringesPerFrame after the
    // call.
    int type, rampBoard, board, pifoc, pzt, pztID, nBuckets;
    float slope, fpf;
    int rc;
    std::string message;
    int newId;
    float newFpf;
  } rows[] = {
      {"fits", 0, 0, 1, 12345, 777, 12345, 0, 81, 0, 0, "", 12345, 0.25f},
      {"own board", 0, 1, 1, 12345, 777, 12345, 0, 81, 0.25f, 0, "", 12345, 0.25f},
      {"other board", 0, 3, 1, 12345, 777, 12345, 0, 81, 0, ERR_WRONG_INSTR_BOARD,
       "Error: ramp data file r is not compatible with this instrument\n", 12345, 0},
      {"XRHX ramp on CAN", 0, 1, 8, 12345, 777, 12345, 0, 81, 0, 0, "", 12345, 0.25f},
      {"HLX ramp on CAN", 0, 3, 8, 12345, 777, 12345, 0, 81, 0, ERR_WRONG_INSTR_BOARD,
       "Error: ramp data file r is not compatible with this instrument\n", 12345, 0},
      {"PMI without PZT", 1, 0, 1, 12345, -1, 12345, 5, 0, 0, ERR_INVALID_PARAM,
       "Error: ramp data file \"r\" can only be used with a PZT\n", 12345, 0},
      {"SWLI without PIFOC", 0, 0, 1, -1, 777, 12345, 0, 81, 0, ERR_INVALID_PARAM,
       "Error: ramp data file \"r\" can only be used with a PIFOC\n", 12345, 0},
      {"unknown type", 16, 0, 1, 12345, 777, 12345, 0, 81, 0, ERR_CORRUPT_RAMP_FILE,
       "Error: ramp data file \"r\" is of unknown type 16\n", 12345, 0},
      {"other PIFOC", 17, 0, 1, 12345, 777, 11, 0, 243, 0, 0,
       "Warning: ramp data file \"r\" was generated for a different PIFOC\nChanging ramp S/N from 11 to 12345\n", 12345,
       0.75f},
      {"other PZT", 3, 0, 1, 12345, 777, 11, 11, 0, 0, 0,
       "Warning: ramp data file \"r\" was generated for a different PZT\nChanging ramp S/N from 11 to 777\n", 777,
       0.125f},
      {"slope without a code", 0, 0, 1, 12345, 777, 12345, 0, 100, 0, ERR_INVALID_PARAM,
       "Error: invalid fringesPerFrame 0 in ramp data file \"r\"\n", 12345, 0},
      {"even multiple", 0, 0, 1, 12345, 777, 12345, 0, 81, 0.5f, ERR_INVALID_PARAM,
       "Error: invalid fringesPerFrame 0.5 in ramp data file \"r\"\n", 12345, 0.5f},
      {"odd multiple", 0, 0, 1, 12345, 777, 12345, 0, 81, 1.25f, 0, "", 12345, 1.25f},
      {"PMI 7 with 0.125", 1, 0, 1, 12345, 777, 777, 7, 0, 0.125f, ERR_INVALID_PARAM,
       "Error: invalid fringesPerFrame 0.125 in ramp data file \"r\"\n", 777, 0.125f},
      {"PMI 9 without value", 1, 0, 1, 12345, 777, 777, 9, 0, 0, ERR_INVALID_PARAM,
       "Error: invalid fringesPerFrame 0 in ramp data file \"r\"\n", 777, 0},
      {"PMI above 13 buckets", 1, 0, 1, 12345, 777, 777, 20, 0, 3.0f, 0, "", 777, 3.0f},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    rr_ramp_hdr_t h{};
    h.rampType = row.type;
    h.instrBdType = row.rampBoard;
    h.pztID = row.pztID;
    h.nBuckets = row.nBuckets;
    h.rampSlope = row.slope;
    h.fringesPerFrame = row.fpf;
    CapturePrint cap;
    EXPECT_EQ(rr_check_ramp_file(&h, "r", row.board, row.pifoc, row.pzt), row.rc);
    EXPECT_EQ(cap.text(), row.message);
    // The header is compared when the check passes or the row names a fringes value. For PMI, 11
    // buckets yield 0.125, 7 and 9 buckets refuse 0.125 and 0, and 20 buckets keep 3.0.
    if (row.rc == 0 || row.newFpf != 0) {
      EXPECT_EQ(h.pztID, row.newId);
      EXPECT_FLOAT_EQ(h.fringesPerFrame, row.newFpf);
    }
  }
}

TEST(RegistryMatch, OffsetCrossingInterpolatesInsideTheSamples) {
  // Clock 1 kHz and 1000 frames a second: the time is (position - start) ms.
  struct Row {
    const char *what;
    std::vector<uint16_t> s;
    int start, offset, direction;
    int rc;
    double seconds;
  } rows[] = {
      {"rising", {0, 10, 20, 30, 40}, 1, 25, 1, 0, 0.0015},
      {"falling", {40, 30, 20, 10}, 0, 25, 0, 0, 0.0015},
      {"reached at the first sample", {30, 40, 50}, 0, 25, 1, 0, 0.0},
      {"reached at the trigger start", {30, 30, 30}, 1, 25, 1, 0, 0.0},
      {"exactly on a sample", {0, 10, 20}, 0, 20, 1, 0, 0.002},
      {"never reached", {0, 10, 20}, 0, 100, 1, ERR_CORRUPT_RAMP_FILE, 0},
      {"start past the end", {0, 10, 20}, 3, 5, 1, ERR_CORRUPT_RAMP_FILE, 0},
  };
  // Rising case: 25 lies halfway between position 2 (20) and position 3 (30), at 2.5, which is 1.5
  // positions after start 1, giving 0.0015 s. Falling from 40 with start 0, the crossing is also
  // at 1.5. A value already at or past the offset at the start gives 0.
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    rr_ramp_hdr_t h{};
    h.rampType = RR_TYPE_SWLI;
    h.nPoints = static_cast<int>(row.s.size());
    h.trigStartAddr = row.start;
    h.offset = row.offset;
    h.direction = row.direction;
    h.cameraRate = 1000;
    double t = -7;
    EXPECT_EQ(rr_calc_time_til_offset_crossing(&h, row.s.data(), 1.0, &t), row.rc);
    if (row.rc == 0) {
      EXPECT_NEAR(t, row.seconds, 1e-12);
    }
  }
  rr_ramp_hdr_t h{};
  h.rampType = RR_TYPE_PMI;
  h.nPoints = 1;
  h.cameraRate = 50;
  const uint16_t one = 5;
  double t = 0;
  // A PMI ramp has no crossing to compute.
  EXPECT_EQ(rr_calc_time_til_offset_crossing(&h, &one, 1.0, &t), ERR_INVALID_PARAM);
  h.rampType = RR_TYPE_BTW;
  // A null sample array gives ERR_NO_RAMP_INFO; a third argument of 0 and a camera rate of 0 are
  // refused as parameters.
  EXPECT_EQ(rr_calc_time_til_offset_crossing(&h, nullptr, 1.0, &t), ERR_NO_RAMP_INFO);
  EXPECT_EQ(rr_calc_time_til_offset_crossing(&h, &one, 0.0, &t), ERR_INVALID_PARAM);
  h.cameraRate = 0;
  EXPECT_EQ(rr_calc_time_til_offset_crossing(&h, &one, 1.0, &t), ERR_INVALID_PARAM);
}

// Builds a configuration line for an external profile; snprintf cuts the name to fit fileName.
rr_ramp_cfg ext_line(const char *name, float slope = 100, float rate = 50) {
  rr_ramp_cfg c{};
  c.rampType = RR_TYPE_SWLI;
  std::snprintf(c.fileName, sizeof c.fileName, "%s", name);
  c.scanLen = 10;
  c.cameraRate = rate;
  c.rampSlope = slope;
  c.fringesPerFrame = 0.25f;
  c.scanCal = 1;
  return c;
}

// A name must be extprofile, an index from 1 to the board's profile count, then .b and n or p; the
// rows refuse index 0, an empty, non-numeric or negative index, and one above 4.
TEST(RegistryMatch, ExternalProfileNamesAndValues) {
  sysInfo rec{};
  rec.instrBdType = SB_BOARD_CAN;  // four profiles
  struct Row {
    const char *name;
    float slope, rate;
    std::string reason;
  } rows[] = {
      {"extprofile2.b", 100, 50, "Invalid external profile ramp name extprofile2.b"},
      {"extprofile2", 100, 50, "Invalid external profile ramp name extprofile2"},
      {"extprofile0.bn", 100, 50, "Invalid external profile ramp name extprofile0.bn"},
      {"extprofile.bn", 100, 50, "Invalid external profile ramp name extprofile.bn"},
      {"extprofilex.bn", 100, 50, "Invalid external profile ramp name extprofilex.bn"},
      {"extprofile-1.bn", 100, 50, "Invalid external profile ramp name extprofile-1.bn"},
      {"extprofile5.bn", 100, 50, "External profile ramp index 5 is greater than maximum 4"},
      {"extprofile99999999999.bn", 100, 50, "External profile ramp index 1073741824 is greater than maximum 4"},
      {"extprofile1.bn", 0, 50, "External profile ramp extprofile1.bn needs a slope and a camera rate above 0"},
      {"extprofile1.bn", 100, 0, "External profile ramp extprofile1.bn needs a slope and a camera rate above 0"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const rr_ramp_cfg c = ext_line(row.name, row.slope, row.rate);
    rr_ramp_hdr_t h{};
    char reason[120];
    // Each refusal returns ERR_INVALID_PARAM with the exact reason.
    EXPECT_EQ(rr_load_ext_profile(&rec, &c, &h, reason, sizeof reason), ERR_INVALID_PARAM);
    EXPECT_EQ(reason, row.reason);
  }
  for (const char *name : {"extprofile2.bn", "extprofile2.bp"}) {
    const rr_ramp_cfg c = ext_line(name);
    rr_ramp_hdr_t h{};
    char reason[120] = "x";
    ASSERT_EQ(rr_load_ext_profile(&rec, &c, &h, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "");
    // The ID is the profile index; the final letter sets direction, with n giving 0 and p giving
    // 1.
    EXPECT_EQ(h.rampID, 2);
    EXPECT_EQ(h.polar, 'b');
    EXPECT_EQ(h.direction, name[13] == 'n' ? 0 : 1);
    EXPECT_FLOAT_EQ(h.sampleClkFreq, 5.0f);
    // The offset is set to 32768, and the board type is copied from the record.
    EXPECT_EQ(h.offset, 32768);
    EXPECT_EQ(h.instrBdType, SB_BOARD_CAN);
    EXPECT_EQ(h.nBuckets, 100);   // 10 um at 100 nm a frame
    EXPECT_EQ(h.nPoints, 10000);  // 100 frames at 50 Hz, 5000 samples a second
    EXPECT_FLOAT_EQ(h.scanLen, 10.0f);
    EXPECT_FLOAT_EQ(h.cameraRate, 50.0f);
  }
}

struct Motion {
  double amplitude, velocity;
};
// The backend callbacks are captureless lambdas, so they read the motion each row expects from
// this global.
Motion g_motion;

TEST_F(RegistryTest, ExternalProfileInConfigModeOnACanScannerAndItsCheck) {
  start_board(SB_BOARD_XRHX);
  rec().instrBdType = SB_BOARD_CAN;
  pifoc_.type = 1;  // the external scanner
  qr::Backend can;
  // The CAN backend reports four profile slots and knows the motion of profile 2 only.
  can.slot_count = [](sysInfo *, int *n) {
    *n = 4;
    return 0;
  };
  can.profile_motion = [](sysInfo *, int profile, double *a, double *v) {
    if (profile != 2) return static_cast<int>(ERR_INVALID_PARAM);
    *a = g_motion.amplitude;
    *v = g_motion.velocity;
    return 0;
  };
  // TearDown calls reset_backends, so the registration lasts for this test only.
  ASSERT_EQ(qr::register_backend(qr::BackendKind::can, can), 0);
  config(quem::test::cfg_line("SWLI", "extprofile2.bn", 10, 50, 100));
  CapturePrint cap;
  ASSERT_EQ(rr_get_ramp_info(&rec()), 0) << cap.text();
  ASSERT_EQ(rr_ramp_count(&rec()), 1);
  EXPECT_STREQ(rr_ramp_name(&rec(), 0), "extprofile2.bn");
  // The slot is the profile index taken from the name.
  EXPECT_EQ(rr_ramp_slot(&rec(), 0), 2);
  // The crossing of an external scan: half the scan at the scan speed.
  const qr::RegistryEntry &e = qr::registry_of(&rec())->entries[0];
  // 10 / 2 / 0.1 / 50: 5 um at 0.1 um a frame is 50 frames, which take 1 s at 50 frames a second.
  EXPECT_NEAR(e.crossingTime, 10 / 2.0 / 0.1 / 50, 1e-12);

  struct Row {
    Motion m;
    int rc;
    std::string message;
  } rows[] = {
      {{10.5, -5.0}, 0, ""},
      {{12, -5.0}, ERR_MISMATCHED_PI_DIG_RAMP_PARAMS, "PI ramp extprofile2.bn amplitude = 12, expected 10 um\n"},
      {{10, 5.0}, ERR_MISMATCHED_PI_DIG_RAMP_PARAMS, "PI ramp extprofile2.bn velocity = 5, expected -5 nm/s\n"},
  };
  // rr_load_ramp compares the scanner's motion for the profile with the ramp. An amplitude of 10.5
  // passes against 10, 12 fails, and a velocity of the wrong sign fails; each failure prints its
  // mismatch and then a failure line.
  for (const Row &row : rows) {
    g_motion = row.m;
    // Cleared so that each row's text is checked on its own.
    cap.clear();
    EXPECT_EQ(rr_load_ramp(&rec(), 0), row.rc);
    EXPECT_EQ(cap.text(), row.message + (row.rc == 0 ? "" : "rr_load_ramp failed: ERR_MISMATCHED_PI_DIG_RAMP_PARAMS\n"));
  }
}

TEST_F(RegistryTest, ExternalProfileNeedsTheScanner) {
  start_board(SB_BOARD_XRHX);
  ramp_file("d10s81c50.b12345", quem::test::RampFileBuilder::usable(RR_TYPE_SWLI, quem::test::kPifocSerial));
  // On the XRHX board with no CAN scanner, the external line is dropped as ramp 1, and the file
  // line still loads.
  config(quem::test::cfg_line("SWLI", "extprofile2.bn", 10, 50, 100) +
         quem::test::cfg_line("SWLI", "d10s81c50.b12345", 10, 50, 81));
  CapturePrint cap;
  ASSERT_EQ(rr_get_ramp_info(&rec()), 0);
  EXPECT_NE(cap.text().find("Ramp config error: ramp 1 \"extprofile2.bn\" is invalid for this instrument\n"),
            std::string::npos);
  EXPECT_EQ(rr_ramp_count(&rec()), 1);
}

}  // namespace
