// Moves: every axis is checked before anything moves; range limits with
// their slack, absolute and relative mode, the zeros, backlash overshoot
// and its order, targets whose step count does not fit, axes without scale.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_controller.h"
#include "platform/clock.h"
#include "quem/errors.h"
#include "quem/motion.h"
#include "support/capture.h"

namespace qp = quem::platform;
using quem::test::CapturePrint;
using quem::test::FakeController;
using Calls = std::vector<std::string>;

namespace {

// The fixture record has X (axis 0) at 10000 steps per unit over [0,10] and Y (axis 1) at 20000
// steps per unit over [-5,5], as the expected step counts in the tests below show.
class MotionMoves : public ::testing::Test {
 protected:
  void SetUp() override {
    quem::test::fresh_record(m_);
    m_.fwRevision[0] = 2;
    m_.fwRevision[1] = 3;
    quem::test::ready_axis(m_, 0, 'X', 10000, 0.0f, 10.0f);
    quem::test::ready_axis(m_, 1, 'Y', 20000, -5.0f, 5.0f);
  }
  // Keeps only the calls that bracket motion, so a successful move reads as "delay_motion 1", the
  // moves, then "delay_motion 0", and a failed one ends in "cancel_delayed_motion".
  Calls moves() const { return fake_.only({"delay_motion", "move", "cancel_delayed_motion"}); }
  qp::VirtualClock vc_;
  qp::ScopedClock use_{vc_};
  CapturePrint capture_;
  FakeController fake_;
  mci m_;
};

// Marks all eight axes MC_NO_COORD so mc_points leaves them alone, then sets the one axis; callers
// here ignore the returned value.
double only_axis(double coords[8], int axis, double value) {
  for (int i = 0; i < 8; ++i) coords[i] = MC_NO_COORD;
  coords[axis] = value;
  return value;
}

TEST_F(MotionMoves, RangeChecksWithTheirSlack) {
  struct Case {
    double target;
    int code;
    const char *move;  // the commanded move, or nullptr when nothing moves
  };
  // The slack lies between 5e-7 and 2e-6. 10 + 5e-7 still passes and gives 100000 steps at 10000
  // per unit, while 10 + 2e-6 is refused; the same holds just below 0.
  const Case cases[] = {
      {10.0 + 5e-7, 0, "move 0 100000"},
      {10.0 + 2e-6, ERR_MC_RANGE, nullptr},
      {0.0 - 5e-7, 0, "move 0 0"},
      {0.0 - 2e-6, ERR_MC_RANGE, nullptr},
      {5.0, 0, "move 0 50000"},
  };
  for (const Case &c : cases) {
    fake_.clear();
    capture_.clear();
    double coords[8];
    only_axis(coords, 0, c.target);
    EXPECT_EQ(mc_points(&m_, coords), c.code) << c.target;
    // A refused target must leave the fake untouched and print the axis range.
    if (c.move == nullptr) {
      EXPECT_TRUE(fake_.calls.empty()) << c.target;
      EXPECT_NE(capture_.text().find("out of range [0,10]\n"), std::string::npos) << capture_.text();
    } else {
      EXPECT_EQ(moves(), Calls({"delay_motion 1", c.move, "delay_motion 0"})) << c.target;
    }
  }
}

TEST_F(MotionMoves, RangeMessageIsExact) {
  EXPECT_EQ(mc_point(&m_, 1, 7.5), ERR_MC_RANGE);
  EXPECT_EQ(capture_.text(),
            "mc_points: axis 1 (Y) coord=7.5 out of range [-5,5]\n"
            "mc_points: ERR_MC_RANGE\n"
            "mc_point() failed - ERR_MC_RANGE\n");
}

// Either exemption lets 20.0 through, giving 20 × 10000 = 200000 steps each time.
TEST_F(MotionMoves, RangeIsNotCheckedForHomeType5OrAnEmptyRange) {
  m_.axis[0].homeType = 5;
  EXPECT_EQ(mc_point(&m_, 0, 20.0), 0);
  m_.axis[0].homeType = 0;
  m_.axis[0].min = m_.axis[0].max = 3.0f;
  EXPECT_EQ(mc_point(&m_, 0, 20.0), 0);
  EXPECT_EQ(moves(), Calls({"delay_motion 1", "move 0 200000", "delay_motion 0", "delay_motion 1",
                            "move 0 200000", "delay_motion 0"}));
}

TEST_F(MotionMoves, OneFailingAxisMovesNothing) {
  double coords[8];
  only_axis(coords, 0, 1.0);
  // All axes are checked before any is commanded, so X's valid 1.0 is not sent either.
  coords[1] = 9.0;  // out of Y's range
  EXPECT_EQ(mc_points(&m_, coords), ERR_MC_RANGE);
  EXPECT_TRUE(fake_.calls.empty());
}

TEST_F(MotionMoves, ZerosAreAddedInAbsoluteModeOnly) {
  m_.axis[0].zero = 1.0f;
  m_.axis[0].userZero = 0.5f;
  struct Case {
    int mode;
    bool home;
    const char *move;
  };
  // Relative mode skips the home and range checks (20 is beyond max).
  for (const Case c : {Case{MC_MODE_ABSOLUTE, true, "move 0 35000"}, Case{MC_MODE_RELATIVE, false, "move 0 200000"}}) {
    fake_.clear();
    m_.axis[0].mode = static_cast<uint16_t>(c.mode);
    m_.axis[0].homeFound = c.home ? 1 : 0;
    EXPECT_EQ(mc_point(&m_, 0, c.mode == MC_MODE_ABSOLUTE ? 2.0 : 20.0), 0);
    EXPECT_EQ(moves(), Calls({"delay_motion 1", c.move, "delay_motion 0"}));
  }
}

TEST_F(MotionMoves, BacklashOvershootsThenComesBack) {
  m_.axis[0].backlash = 25.4f;  // 0.001 inch = 10 steps
  m_.axis[1].backlash = 25.4f;  // 20 steps
  double coords[8];
  only_axis(coords, 0, 5.0);
  coords[1] = -1.0;
  EXPECT_EQ(mc_points(&m_, coords), 0);
  // Each axis first lands its backlash on the positive side: X at 50000 + 10 and Y at -20000 + 20.
  // After status polls for that axis, it comes back to the exact target, X before Y.
  EXPECT_EQ(fake_.only({"delay_motion", "move", "get_status"}),
            Calls({"delay_motion 1", "move 0 50010", "move 1 -19980", "delay_motion 0",
                   "get_status 9", "get_status 0", "move 0 50000",
                   "get_status 9", "get_status 1", "move 1 -20000"}));
  EXPECT_EQ(vc_.elapsed(), 10 * qp::kNanosPerMilli);  // two settle times

  fake_.clear();
  m_.axis[1].backlash = 0;
  m_.axis[0].mode = MC_MODE_RELATIVE;
  EXPECT_EQ(mc_point(&m_, 0, 1.0), 0);
  // In relative mode the return leg is relative too. A move of +1.0 goes out as 10010 steps, then
  // -10 comes back.
  EXPECT_EQ(fake_.only({"move"}), Calls({"move 0 10010", "move 0 -10"}));
}

TEST_F(MotionMoves, AxisRefusals) {
  struct Case {
    const char *what;
    void (*setup)(mci &);
    int code;
    const char *message;
  };
  const Case cases[] = {
      {"inactive", [](mci &m) { m.axis[0].active = 0; }, ERR_MC_AXIS_INACTIVE,
       "mc_points: axis 0 (X) is inactive\n"},
      {"joystick", [](mci &m) { m.axis[0].joyOn = 1; }, ERR_MC_MISC,
       "mc_points: joystick is ON on axis 0 (X)\n"},
      {"no home", [](mci &m) { m.axis[0].homeFound = 0; }, ERR_MC_NO_HOME,
       "mc_points: no home on axis 0 (X)\n"},
      {"zero scale", [](mci &m) { m.axis[0].steps = 0; }, ERR_MC_INVALID_CONFIG,
       "mc_points: axis 0 (X) has no scale\n"},
      {"too many steps", [](mci &m) { m.axis[0].min = m.axis[0].max = 0; }, ERR_MC_RANGE,
       "mc_points: axis 0 (X) coord=300000 has no step count\n"},
      {"kill switch", [](mci &m) { m.ctrlState = MC_STATE_KILL_SWITCH; }, ERR_MC_KILL_SWITCH, ""},
  };
  for (const Case &c : cases) {
    // SetUp() runs again so each case starts from the fixture record and not from the previous
    // case's change.
    SetUp();
    fake_.clear();
    capture_.clear();
    c.setup(m_);
    // With min == max the range check is skipped. So 300000 × 10000 = 3e9 steps reaches the step
    // conversion, which refuses it because the count does not fit. The other cases use an in-range
    // 1.0.
    EXPECT_EQ(mc_point(&m_, 0, c.code == ERR_MC_RANGE ? 300000.0 : 1.0), c.code) << c.what;
    EXPECT_TRUE(fake_.calls.empty()) << c.what;
    // rfind at position 0 tests that the captured text starts with the message. The kill-switch
    // case's empty message therefore matches any text.
    EXPECT_EQ(capture_.text().rfind(c.message, 0), 0u) << c.what << ": " << capture_.text();
  }
}

TEST_F(MotionMoves, CommandedMotionIsCancelledOnFailure) {
  fake_.fail["move"] = ERR_MC_NAK;
  // A failing move cancels the delayed motion instead of releasing it with "delay_motion 0".
  EXPECT_EQ(mc_point(&m_, 0, 1.0), ERR_MC_NAK);
  EXPECT_EQ(moves(), Calls({"delay_motion 1", "move 0 10000", "cancel_delayed_motion"}));
}

TEST_F(MotionMoves, CoordinateChecksBothAxes) {
  // Each axis index is checked on its own and named in the message, and neither bad call reaches
  // the fake.
  EXPECT_EQ(mc_coordinate(&m_, 8, 1.0, 0, 1.0), ERR_MC_INVALID_AXIS);
  EXPECT_EQ(mc_coordinate(&m_, 0, 1.0, -1, 1.0), ERR_MC_INVALID_AXIS);
  EXPECT_EQ(capture_.text(),
            "mc_coordinate: axis1=8 does not exist\n"
            "mc_coordinate() failed - ERR_MC_INVALID_AXIS\n"
            "mc_coordinate: axis2=-1 does not exist\n"
            "mc_coordinate() failed - ERR_MC_INVALID_AXIS\n");
  EXPECT_TRUE(fake_.calls.empty());
  EXPECT_EQ(mc_coordinate(&m_, 0, 1.0, 1, -2.0), 0);
  // Y's -2.0 at 20000 steps per unit gives -40000.
  EXPECT_EQ(moves(), Calls({"delay_motion 1", "move 0 10000", "move 1 -40000", "delay_motion 0"}));
}

}  // namespace
