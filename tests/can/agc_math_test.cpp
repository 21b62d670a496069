// The automatic gain's arithmetic: the top of the histogram, the error and
// the PD step.
#include <gtest/gtest.h>

#include <vector>

#include "can/llc.h"

namespace qc = quem::can;

namespace {

// The top value is found by summing counts from the highest bin downwards until the total reaches
// 100; a histogram holding fewer than 100 in all gives 0. In "sum reached across values" the sums
// run 20, then 50, then 110 at bin 1, so the answer is 1. In "99 at the top, one below" the sum
// reaches exactly 100 at bin 1.
TEST(AgcMath, TopValueOfTheBrightestHundred) {
  struct Row {
    const char *name;
    std::vector<std::uint32_t> histogram;
    int top;
  } rows[] = {
      {"all at one value", {0, 0, 0, 500}, 3},
      {"exactly 100 at the top", {900, 0, 100, 0}, 2},
      {"99 at the top, one below", {0, 1, 0, 99}, 1},
      {"fewer than 100 in all", {10, 20, 30, 39}, 0},
      {"sum reached across values", {0, 60, 30, 20}, 1},
  };
  for (const Row &r : rows) EXPECT_EQ(qc::agc_top_value(r.histogram), r.top) << r.name;
}

// Every row fits e = (p + 1) / (max + 1) - (target + 1) / 256. For example, 255 against 127 gives
// 256/256 - 128/256 = 0.5. The pixel is scaled by its own maximum, so 12-bit and one-bit pixels at
// full scale give the same 0.5 as 8-bit white.
TEST(AgcMath, ErrorAgainstTarget) {
  struct Row {
    int p, max, target;
    double e;
  } rows[] = {
      {255, 255, 127, 0.5},      // all white against a half target
      {127, 255, 127, 0.0},
      {0, 255, 255, 1.0 / 256 - 1.0},
      {4095, 4095, 127, 0.5},   // 12-bit pixels
      {1, 1, 127, 0.5},         // one-bit pixels
  };
  for (const Row &r : rows) EXPECT_DOUBLE_EQ(qc::agc_error(r.p, r.max, r.target), r.e) << r.p;
}

// Errors of magnitude up to 0.03125 count as on target. No write is asked for, x is left alone,
// and the adjustment count is cleared even though it was 7.
TEST(AgcMath, StepWithinToleranceWritesNothing) {
  for (double e : {0.0, 0.03125, -0.03125, 0.01}) {
    qc::AgcController c;
    c.x = 20000;
    c.adjustments = 7;
    const qc::AgcStep step = qc::agc_step(c, e);
    EXPECT_FALSE(step.write) << e;
    EXPECT_EQ(c.adjustments, 0) << e;
    EXPECT_EQ(c.x, 20000) << e;
  }
}

// Every row fits P = 3000·e and D = 3000·(e - previousError), with level = x + P + D clamped to
// 0..65535. In the first row, 30000 + 1500 + 1500 = 33000. On the tenth step, each term above 1000
// loses 1000: P goes from 1500 to 500, and D goes from 3000·0.4 = 1200 to 200, which gives 30700.
TEST(AgcMath, ProportionalAndDerivativeTerms) {
  struct Row {
    const char *name;
    double x, previous;
    int adjustments;
    double e;
    double p, d;
    int level;
  } rows[] = {
      {"first step", 30000, 0.0, 0, 0.5, 1500, 1500, 33000},
      {"second step, same error", 33000, 0.5, 1, 0.5, 1500, 0, 34500},
      {"darker", 30000, 0.0, 0, -0.25, -750, -750, 28500},
      {"tenth step takes 1000 off each term above it", 30000, 0.1, 9, 0.5, 500, 200, 30700},
      {"tenth step keeps terms of 1000 or less", 30000, 0.3, 9, 0.3, 900, 0, 30900},
      {"clamped at the top", 65000, 0.0, 0, 0.5, 1500, 1500, 65535},
      {"clamped at the bottom", 500, 0.0, 0, -0.5, -1500, -1500, 0},
  };
  for (const Row &r : rows) {
    qc::AgcController c;
    c.x = r.x;
    c.previousError = r.previous;
    c.adjustments = r.adjustments;
    const qc::AgcStep step = qc::agc_step(c, r.e);
    EXPECT_TRUE(step.write) << r.name;
    EXPECT_DOUBLE_EQ(step.p, r.p) << r.name;
    EXPECT_DOUBLE_EQ(step.d, r.d) << r.name;
    EXPECT_EQ(step.level, r.level) << r.name;
    // A written step raises the count by one and stores e as the next step's previousError.
    EXPECT_EQ(c.adjustments, r.adjustments + 1) << r.name;
    EXPECT_DOUBLE_EQ(c.previousError, r.e) << r.name;
  }
}

// Here x is already 65535 and e = 0.5 pushes it up, so the clamped level equals lastLevel. Nothing
// is written, and the count is cleared as in the tolerance case.
TEST(AgcMath, UnchangedLevelResetsTheCount) {
  qc::AgcController c;
  c.x = 65535;
  c.lastLevel = 65535;
  c.adjustments = 4;
  const qc::AgcStep step = qc::agc_step(c, 0.5);
  EXPECT_FALSE(step.write);
  EXPECT_EQ(step.level, 65535);
  EXPECT_EQ(c.adjustments, 0);
}

}  // namespace
