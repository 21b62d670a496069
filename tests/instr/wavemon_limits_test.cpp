// wm_verify_ramp_in_limits: the limits in force by system type, each check
// with its message and code, the 0.001 slack at every limit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "quem/errors.h"
#include "quem/wavemon.h"
#include "support/capture.h"

using quem::test::CapturePrint;

namespace {

struct Case {
  const char *name;
  int sysType;
  int board;
  double range;
  int buckets;
  int code;
  const char *message;  // "" when nothing is printed
};

// Monitor systems: range at most 1e9, rate 1e6 .. 1e8 Hz/s; frame rate 100.
// rate = range / (buckets / 100).
const Case kCases[] = {
    {"fits", 19, SB_BOARD_HLX, 5e8, 1000, 0, ""},
    {"range at its limit plus slack", 27, SB_BOARD_HLX, 1e9 + 0.0009, 1000, 0, ""},
    {"range too large", 27, SB_BOARD_HLX, 1e9 + 0.01, 1000, ERR_WM_TUNE_RANGE_TOO_LARGE,
     "wm_verify_ramp_in_limits: req_range = 1e+09 too large\n"},
    {"rate too fast", 30, SB_BOARD_CAN, 1e9, 200, ERR_WM_TUNE_RANGE_TOO_LARGE,
     "wm_verify_ramp_in_limits: req_rate = 5e+08 too fast\n"},
    {"rate at the upper limit", 32, SB_BOARD_CAN, 1e9, 1000, 0, ""},
    {"buckets 3800 fit", 33, SB_BOARD_CAN, 1e9, 3800, 0, ""},
    {"buckets 3801 too big", 33, SB_BOARD_CAN, 1e9, 3801, ERR_WM_NUM_BUCKETS_TOO_LARGE,
     "wm_verify_ramp_in_limits: req_buckets = 3801 is too big\n"},
    {"rate too slow", 19, SB_BOARD_HLX, 1e7, 2000, ERR_WM_TUNE_RATE_TOO_SLOW,
     "wm_verify_ramp_in_limits: req_rate = 500000 is too slow\n"},
    {"rate at the lower limit is too slow", 19, SB_BOARD_HLX, 1e7, 1000, ERR_WM_TUNE_RATE_TOO_SLOW,
     "wm_verify_ramp_in_limits: req_rate = 1e+06 is too slow\n"},
    {"range checked before buckets", 19, SB_BOARD_HLX, 2e9, 5000, ERR_WM_TUNE_RANGE_TOO_LARGE,
     "wm_verify_ramp_in_limits: req_range = 2e+09 too large\n"},
    // No monitor (other system type, or no board): range 1.5e11, any rate above 0.
    {"other system takes a wide range", 14, SB_BOARD_HLX, 1.5e11, 1000, 0, ""},
    {"other system range too large", 14, SB_BOARD_HLX, 1.6e11, 1000, ERR_WM_TUNE_RANGE_TOO_LARGE,
     "wm_verify_ramp_in_limits: req_range = 1.6e+11 too large\n"},
    {"monitor type without a board uses the wide limits", 19, SB_BOARD_NONE, 1e11, 100, 0, ""},
    {"other system zero range is too slow", 14, SB_BOARD_HLX, 0.0, 100, ERR_WM_TUNE_RATE_TOO_SLOW,
     "wm_verify_ramp_in_limits: req_rate = 0 is too slow\n"},
};

TEST(WaveMonLimits, TableOfScans) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    sysInfo rec{};
    rec.sysType = c.sysType;
    rec.instrBdType = c.board;
    rec.wmTuneRange[0] = 0.0;
    rec.wmTuneRange[1] = 1e9;
    rec.wmTuneRate[0] = 1e6;
    rec.wmTuneRate[1] = 1e8;
    rec.wmMaxBuckets = 1900;  // not a limit of this check
    rec.instrBdLink.grabRate = 100.0f;
    CapturePrint cap;
    EXPECT_EQ(wm_verify_ramp_in_limits(&rec, c.range, c.buckets), c.code);
    EXPECT_EQ(cap.text(), std::string(c.message));
  }
}

TEST(WaveMonLimits, NoRecordIsInvalid) {
  CapturePrint cap;
  EXPECT_EQ(wm_verify_ramp_in_limits(nullptr, 1.0, 10), ERR_INVALID_PARAM);
  EXPECT_EQ(cap.text(), "");
}

// No buckets, no frame rate or a range that is not a number give no rate:
// refused, never a NaN that passes every comparison.
TEST(WaveMonLimits, ScansWithoutARateAreInvalid) {
  struct Row {
    const char *name;
    double range;
    int buckets;
    float grab_rate;
  };
  const Row rows[] = {
      {"zero buckets", 1e8, 0, 100.0f},
      {"negative buckets", 1e8, -5, 100.0f},
      {"zero frame rate", 1e8, 1000, 0.0f},
      {"negative frame rate", 1e8, 1000, -30.0f},
      {"frame rate not a number", 1e8, 1000, std::nanf("")},
      {"range not a number", std::nan(""), 1000, 100.0f},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    for (int sys : {19, 14}) {
      sysInfo rec{};
      rec.sysType = sys;
      rec.instrBdType = SB_BOARD_HLX;
      rec.wmTuneRange[1] = 1e9;
      rec.wmTuneRate[0] = 1e6;
      rec.wmTuneRate[1] = 1e8;
      rec.instrBdLink.grabRate = r.grab_rate;
      CapturePrint cap;
      EXPECT_EQ(wm_verify_ramp_in_limits(&rec, r.range, r.buckets), ERR_INVALID_PARAM);
      EXPECT_EQ(cap.text(), "");
    }
  }
}

}  // namespace
