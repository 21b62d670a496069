// Moves and adjustments by role against the fake controller: the wait
// pattern, mode switches, the overshoot of tilt, roll and pitch
// adjustments, refused arguments that command nothing, and held motion
// cancelled on failure.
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

class MotionRoleMoves : public ::testing::Test {
 protected:
  // SetUp is also called again at the top of each loop case below, so it rebuilds the whole record
  // each time: the old stacks are freed first, then a fresh record is built with six ready axes.
  // The X, Y, Z, roll, pitch and theta roles land on indices 0 to 5, which is why the expected
  // calls name axes 0 to 5.
  void SetUp() override {
    quem::test::free_record_stacks(m_);  // cases that start over keep no stacks
    quem::test::fresh_record(m_);
    m_.fwRevision[0] = 2;
    m_.fwRevision[1] = 3;
    quem::test::ready_axis(m_, 0, 'X', 10000, 0, 10);   // 10000 steps per inch
    quem::test::ready_axis(m_, 1, 'Y', 10000, 0, 10);
    quem::test::ready_axis(m_, 2, 'Z', 1000000, 0, 1);  // 1 step per 0.000001 inch
    quem::test::ready_axis(m_, 3, 'R', 3600, -5, 5);    // 10 steps per degree
    quem::test::ready_axis(m_, 4, 'P', 3600, -5, 5);
    quem::test::ready_axis(m_, 5, 'T', 3600, 0, 360);
    mc_find_roles(&m_);
    // Every active axis starts under the joystick, so a push has joystick state to record and the
    // matching pop can give it back.
    for (mc_axis &a : m_.axis) a.joyOn = a.active;
    m_.joyMask = MC_JOY_ALL;
    // Reports start on; a waited adjustment must leave this at 1 again.
    m_.posReport = 1;
  }
  void TearDown() override { quem::test::free_record_stacks(m_); }
  // The calls that change the stage (status polls left out).
  Calls motion() const {
    return fake_.only({"disable_joy", "enable_joy", "disable_pos_report", "enable_pos_report", "set_mode",
                       "delay_motion", "move", "cancel_delayed_motion"});
  }
  // vc_ is declared before use_, so it is built before the ScopedClock installs it and destroyed
  // after it is removed. Waits advance this clock instead of sleeping, so elapsed() gives exact
  // settle and poll times.
  qp::VirtualClock vc_;
  qp::ScopedClock use_{vc_};
  CapturePrint capture_;
  FakeController fake_;
  mci m_{};
};

// Expected prefix and suffix of a call list that gives the joystick and position reports back:
// kPush opens it and kPop closes it in the same pairs.
const Calls kPush = {"disable_joy 8", "disable_pos_report"};
const Calls kPop = {"enable_joy 8", "enable_pos_report"};

// Concatenates the expected parts in order, for example kPush, the moves, then kPop.
Calls join(std::initializer_list<Calls> parts) {
  Calls out;
  for (const Calls &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(MotionRoleMoves, AdjustTiltOvershootsOnlyInTheDirectionOfTheMove) {
  struct Case {
    double rollDelta, pitchDelta, rollOver, pitchOver;
    Calls moves;
  };
  // Roll is 10 steps per degree. A delta of 10 with overshoot 2 moves 120, then -20. An overshoot
  // of -2 against +10 counts as none, so a single move of 100 is sent. A zero delta with overshoot
  // 5 or 3 commands nothing for that axis. In the last case pitch overshoot 1 opposes -1 and roll
  // overshoot is MC_NO_COORD, so only the two plain moves share one delay bracket.
  const Case cases[] = {
      {10, MC_NO_COORD, -2, 0, {"delay_motion 1", "move 3 100", "delay_motion 0"}},
      {10, MC_NO_COORD, 2, 0,
       {"delay_motion 1", "move 3 120", "delay_motion 0", "delay_motion 1", "move 3 -20", "delay_motion 0"}},
      {-10, 0, -2, 5,
       {"delay_motion 1", "move 3 -120", "delay_motion 0", "delay_motion 1", "move 3 20", "delay_motion 0"}},
      {0, 5, 3, 1,
       {"delay_motion 1", "move 4 60", "delay_motion 0", "delay_motion 1", "move 4 -10", "delay_motion 0"}},
      {1, -1, MC_NO_COORD, 1, {"delay_motion 1", "move 3 10", "move 4 -10", "delay_motion 0"}},
  };
  for (const Case &c : cases) {
    fake_.clear();
    EXPECT_EQ(mc_adjust_tilt(&m_, c.rollDelta, c.pitchDelta, c.rollOver, c.pitchOver, 0), 0) << capture_.text();
    EXPECT_EQ(fake_.only({"delay_motion", "move"}), c.moves) << c.rollDelta << " " << c.pitchDelta;
  }
  // Without the wait flag only an axis that comes back is waited for.
  fake_.clear();
  ASSERT_EQ(mc_adjust_tilt(&m_, 10, MC_NO_COORD, 2, 0, 0), 0);
  // The status pair appears once, for the roll axis's return leg only.
  EXPECT_EQ(fake_.only({"get_status"}), Calls({"get_status 9", "get_status 3"}));
}

TEST_F(MotionRoleMoves, AdjustTiltWithWaitRestoresJoystickAndReports) {
  ASSERT_EQ(mc_adjust_tilt(&m_, 10, MC_NO_COORD, 2, 0, 1), 0) << capture_.text();
  EXPECT_EQ(motion(), join({kPush,
                            {"delay_motion 1", "set_mode 3 0", "move 3 120", "delay_motion 0", "delay_motion 1",
                             "move 3 -20", "delay_motion 0"},
                            kPop}));
  // One status pair per leg, because the wait flag also waits for the outbound move.
  EXPECT_EQ(fake_.only({"get_status"}), Calls({"get_status 9", "get_status 3", "get_status 9", "get_status 3"}));
  EXPECT_EQ(vc_.elapsed(), 10 * qp::kNanosPerMilli);  // two settle times
  EXPECT_EQ(m_.joyMask, MC_JOY_ALL);
  EXPECT_EQ(m_.posReport, 1);
  // -1 means the push was matched by a pop and the joystick stack is empty again.
  EXPECT_EQ(m_.joyStackTop, -1);
}

TEST_F(MotionRoleMoves, AdjustTiltRefusalsAndHeldMotionCancelled) {
  m_.axis[4].active = 0;
  // With the pitch role present but its axis inactive, the code answers inactive; once the role
  // itself is missing, it answers invalid axis instead. Neither refusal reaches the controller.
  EXPECT_EQ(mc_adjust_tilt(&m_, 0, 1, 0, 0, 1), ERR_MC_AXIS_INACTIVE);
  m_.pitch_axis = MC_AXIS_NOT_FOUND;
  EXPECT_EQ(mc_adjust_tilt(&m_, 0, 1, 0, 0, 1), ERR_MC_INVALID_AXIS);
  EXPECT_TRUE(fake_.calls.empty());
  EXPECT_EQ(capture_.text(),
            "mc_adjust_tilt failed: ERR_MC_AXIS_INACTIVE\nmc_adjust_tilt failed: ERR_MC_INVALID_AXIS\n");
  // The first move fails, so the held motion is cancelled instead of released with delay_motion 0.
  // The joystick and reports are still given back.
  fake_.fail["move"] = ERR_MC_NAK;
  EXPECT_EQ(mc_adjust_tilt(&m_, 1, 0, 0, 0, 1), ERR_MC_NAK);
  EXPECT_EQ(motion(), join({kPush, {"delay_motion 1", "set_mode 3 0", "move 3 10", "cancel_delayed_motion"}, kPop}));
}

TEST_F(MotionRoleMoves, AdjustRollAndPitch) {
  struct Case {
    int (*adjust)(mci *, double, double, int);
    double delta, over;
    int wait;
    Calls calls;
  };
  // A non-zero delta without the wait flag pushes the joystick and reports off and leaves them
  // off, with no pop. These adjustments send no delay_motion bracket. Pitch overshoot -1 against
  // +2 counts as none, giving a single move of 20, while -2 with -1 gives -30 then +10.
  const Case cases[] = {
      {mc_adjust_roll, 0, 2, 1, {}},  // a zero delta commands nothing
      {mc_adjust_roll, 2, 1, 0, {"disable_joy 8", "disable_pos_report", "set_mode 3 0", "move 3 30", "move 3 -10"}},
      {mc_adjust_pitch, 2, -1, 0, {"disable_joy 8", "disable_pos_report", "set_mode 4 0", "move 4 20"}},
      {mc_adjust_pitch, -2, -1, 1, join({kPush, {"set_mode 4 0", "move 4 -30", "move 4 10"}, kPop})},
  };
  for (const Case &c : cases) {
    SetUp();
    fake_.clear();
    EXPECT_EQ(c.adjust(&m_, c.delta, c.over, c.wait), 0) << capture_.text();
    EXPECT_EQ(motion(), c.calls) << c.delta << " " << c.over;
  }
  // These run on the record left by the last loop case. Each failure appends its own line to the
  // captured text.
  m_.roll_axis = MC_AXIS_NOT_FOUND;
  EXPECT_EQ(mc_adjust_roll(&m_, 1, 0, 0), ERR_MC_INVALID_AXIS);
  m_.axis[4].active = 0;
  EXPECT_EQ(mc_adjust_pitch(&m_, 1, 0, 0), ERR_MC_AXIS_INACTIVE);
  EXPECT_TRUE(capture_.text().ends_with(
      "mc_adjust_roll failed: ERR_MC_INVALID_AXIS\nmc_adjust_pitch failed: ERR_MC_AXIS_INACTIVE\n"));
}

TEST_F(MotionRoleMoves, AdjustFocusAlwaysWaits) {
  // The MC_NO_COORD delta is refused with an explanation line before any call. A zero delta then
  // succeeds without touching the controller.
  EXPECT_EQ(mc_adjust_focus(&m_, MC_NO_COORD), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(capture_.text(),
            "mc_adjust_focus: Z delta value is invalid\nmc_adjust_focus failed: ERR_PARAM_OUT_OF_RANGE\n");
  EXPECT_EQ(mc_adjust_focus(&m_, 0), 0);
  EXPECT_TRUE(fake_.calls.empty());
  m_.axis[2].moved = 0;
  // The scripted Z status answers moving twice, then stopped, which the wait polls through.
  fake_.status[2] = {MC_STAT_MOVING, MC_STAT_MOVING, MC_STAT_NOT_MOVING};
  EXPECT_EQ(mc_adjust_focus(&m_, -25), 0);
  EXPECT_EQ(motion(), join({kPush, {"set_mode 2 0", "move 2 -25"}, kPop}));
  EXPECT_EQ(vc_.elapsed(), 15 * qp::kNanosPerMilli);  // settle, then two polls
}

TEST_F(MotionRoleMoves, AbsoluteMovesByRole) {
  // Only the relative Y axis gets a mode switch. It is sent before the delay bracket, and X needs
  // none.
  m_.axis[1].mode = MC_MODE_RELATIVE;
  ASSERT_EQ(mc_move_xy_abs(&m_, 1.0, 2.0, 1), 0) << capture_.text();
  EXPECT_EQ(motion(), join({kPush, {"set_mode 1 1", "delay_motion 1", "move 0 10000", "move 1 20000", "delay_motion 0"},
                            kPop}));
  EXPECT_EQ(fake_.only({"get_status"}), Calls({"get_status 9", "get_status 0", "get_status 9", "get_status 1"}));

  struct Case {
    int (*move)(mci *);
    Calls calls;
  };
  // MC_NO_COORD for X leaves X untouched: 3.0 inches of Y gives 30000 steps. Z at 0.5 inch gives
  // 0.5 × 1000000 = 500000, and theta at 90 degrees gives 900. Without the wait flag there are no
  // status polls and no pop.
  const Case cases[] = {
      {[](mci *m) { return mc_move_xy_abs(m, MC_NO_COORD, 3.0, 0); },
       {"disable_joy 8", "disable_pos_report", "delay_motion 1", "move 1 30000", "delay_motion 0"}},
      {[](mci *m) { return mc_move_z_abs(m, 0.5, 0); },
       {"disable_joy 8", "disable_pos_report", "delay_motion 1", "move 2 500000", "delay_motion 0"}},
      {[](mci *m) { return mc_move_t_abs(m, 90.0, 0); },
       {"disable_joy 8", "disable_pos_report", "delay_motion 1", "move 5 900", "delay_motion 0"}},
  };
  for (const Case &c : cases) {
    SetUp();
    fake_.clear();
    EXPECT_EQ(c.move(&m_), 0) << capture_.text();
    EXPECT_EQ(motion(), c.calls);
    EXPECT_TRUE(fake_.only({"get_status"}).empty());
  }
}

TEST_F(MotionRoleMoves, AbsoluteMoveRefusalsCommandNothing) {
  struct Case {
    const char *what;
    int (*move)(mci *);
    int code;
    const char *text;
  };
  // 1e39 for Y is rejected along with the missing X, producing the combined message. Axis indices
  // 8 and -1 both fall outside the axis range. A step target (units -1) needs a found home.
  const Case cases[] = {
      {"no coordinates", [](mci *m) { return mc_move_xy_abs(m, MC_NO_COORD, 1e39, 1); }, ERR_PARAM_OUT_OF_RANGE,
       "mc_move_xy_abs: X and Y position values are invalid\nmc_move_xy_abs failed: ERR_PARAM_OUT_OF_RANGE\n"},
      {"no X role", [](mci *m) { m->x_axis = MC_AXIS_NOT_FOUND; return mc_move_xy_abs(m, 1, MC_NO_COORD, 1); },
       ERR_MC_INVALID_AXIS, "mc_move_xy_abs failed: ERR_MC_INVALID_AXIS\n"},
      {"Y inactive", [](mci *m) { m->axis[1].active = 0; return mc_move_xy_abs(m, 1, 1, 1); },
       ERR_MC_AXIS_INACTIVE, "mc_move_xy_abs failed: ERR_MC_AXIS_INACTIVE\n"},
      {"no Z role", [](mci *m) { m->z_axis = MC_AXIS_NOT_FOUND; return mc_move_z_abs(m, 0.1, 1); },
       ERR_MC_INVALID_AXIS, "mc_move_z_abs failed: ERR_MC_INVALID_AXIS\n"},
      {"theta inactive", [](mci *m) { m->axis[5].active = 0; return mc_move_t_abs(m, 1, 1); },
       ERR_MC_AXIS_INACTIVE, "mc_move_t_abs failed: ERR_MC_AXIS_INACTIVE\n"},
      {"axis index 8", [](mci *m) { return mc_move_axis_abs(m, 8, 0, 1, 1); }, ERR_MC_INVALID_AXIS,
       "mc_move_axis_abs failed: ERR_MC_INVALID_AXIS\n"},
      {"axis index -1", [](mci *m) { return mc_move_axis_abs(m, -1, -1, 1, 1); }, ERR_MC_INVALID_AXIS,
       "mc_move_axis_abs failed: ERR_MC_INVALID_AXIS\n"},
      {"steps without home", [](mci *m) { m->axis[0].homeFound = 0; return mc_move_axis_abs(m, 0, -1, 100, 1); },
       ERR_MC_NO_HOME, "mc_move_axis_abs failed: ERR_MC_NO_HOME\n"},
      {"no roll or pitch", [](mci *m) { return mc_move_rp_abs(m, MC_NO_COORD, MC_NO_COORD, 1); },
       ERR_PARAM_OUT_OF_RANGE,
       "mc_move_rp_abs: Roll and Pitch position values are invalid\nmc_move_rp_abs failed: ERR_PARAM_OUT_OF_RANGE\n"},
      {"no pitch role", [](mci *m) { m->pitch_axis = MC_AXIS_NOT_FOUND; return mc_move_rp_abs(m, 1, 1, 1); },
       ERR_MC_INVALID_AXIS, "mc_move_rp_abs failed: ERR_MC_INVALID_AXIS\n"},
  };
  for (const Case &c : cases) {
    SetUp();
    fake_.clear();
    // Each case clears the captured text so the expected message is compared whole.
    capture_.clear();
    EXPECT_EQ(c.move(&m_), c.code) << c.what;
    EXPECT_TRUE(fake_.calls.empty()) << c.what;
    EXPECT_EQ(capture_.text(), c.text) << c.what;
  }
}

TEST_F(MotionRoleMoves, AxisMoveTakesStepsWithNegativeUnits) {
  m_.axis[0].zero = 1.0f;  // taken off by the conversion, added back by the move
  // Units -1 passes 12000 steps through unchanged. With units 0, 0.5 plus the zero 1.0 gives 1.5 ×
  // 10000 = 15000.
  ASSERT_EQ(mc_move_axis_abs(&m_, 0, -1, 12000, 0), 0) << capture_.text();
  ASSERT_EQ(mc_move_axis_abs(&m_, 0, 0, 0.5, 0), 0) << capture_.text();
  EXPECT_EQ(fake_.only({"move"}), Calls({"move 0 12000", "move 0 15000"}));
}

TEST_F(MotionRoleMoves, RollPitchMoveAddsZerosWithoutRangeCheck) {
  m_.axis[3].zero = 0.5f;
  m_.axis[3].userZero = 0.5f;
  m_.axis[4].mode = MC_MODE_RELATIVE;
  // Roll target 100 + zero 0.5 + user zero 0.5 = 101 degrees, which is 1010 steps. Pitch -0.5
  // degrees gives -5 steps. The pitch mode switch falls inside the bracket, just before its move.
  ASSERT_EQ(mc_move_rp_abs(&m_, 100.0, -0.5, 1), 0) << capture_.text();  // 100 degrees is beyond max
  EXPECT_EQ(motion(), join({kPush, {"delay_motion 1", "move 3 1010", "set_mode 4 1", "move 4 -5", "delay_motion 0"},
                            kPop}));
  EXPECT_EQ(fake_.only({"get_status"}), Calls({"get_status 9", "get_status 3", "get_status 9", "get_status 4"}));

  fake_.clear();
  // The first call left pitch in absolute mode, so no set_mode is sent this time. The failing
  // pitch move cancels the held roll move.
  fake_.fail["move 4 -5"] = ERR_MC_NAK;
  EXPECT_EQ(mc_move_rp_abs(&m_, 100.0, -0.5, 1), ERR_MC_NAK);
  EXPECT_EQ(motion(), join({kPush, {"delay_motion 1", "move 3 1010", "move 4 -5", "cancel_delayed_motion"}, kPop}));
  EXPECT_TRUE(capture_.text().ends_with("mc_move_rp_abs failed: ERR_MC_NAK\n"));
}

TEST_F(MotionRoleMoves, WaitsByRoleOnTheVirtualClock) {
  // The moved flags set here make the wait query each axis. X reports stopped on its second poll
  // and Y on its third, giving two status pairs for X and three for Y.
  m_.axis[0].moved = m_.axis[1].moved = 1;
  for (mc_axis &a : m_.axis) a.joyOn = 0;
  fake_.status[0] = {MC_STAT_MOVING, MC_STAT_NOT_MOVING};
  fake_.status[1] = {MC_STAT_MOVING, MC_STAT_MOVING, MC_STAT_NOT_MOVING};
  EXPECT_EQ(mc_wait_xy(&m_), 0);
  EXPECT_EQ(vc_.elapsed(), 15 * qp::kNanosPerMilli);  // X one poll, then Y two
  EXPECT_EQ(fake_.only({"get_status"}),
            Calls({"get_status 9", "get_status 0", "get_status 9", "get_status 0", "get_status 9", "get_status 1",
                   "get_status 9", "get_status 1", "get_status 9", "get_status 1"}));

  struct Case {
    const char *what;
    void (*setup)(mci &);
    int (*wait)(mci *);
    int code;
    const char *text;
  };
  // Each refusal prints its own explanation before the failure line and makes no controller call.
  const Case cases[] = {
      {"no X or Y", [](mci &m) { m.x_axis = m.y_axis = MC_AXIS_NOT_FOUND; }, mc_wait_xy, ERR_MC_INVALID_AXIS,
       "mc_wait_xy: X or Y axes do not exist\nmc_wait_xy failed: ERR_MC_INVALID_AXIS\n"},
      {"Y inactive", [](mci &m) { m.axis[1].active = 0; }, mc_wait_xy, ERR_MC_AXIS_INACTIVE,
       "mc_wait_xy: Y axis is inactive\nmc_wait_xy failed: ERR_MC_AXIS_INACTIVE\n"},
      {"no Z", [](mci &m) { m.z_axis = MC_AXIS_NOT_FOUND; }, mc_wait_z, ERR_MC_INVALID_AXIS,
       "mc_wait_z: Z axis does not exist\nmc_wait_z failed: ERR_MC_INVALID_AXIS\n"},
      {"theta inactive", [](mci &m) { m.axis[5].active = 0; }, mc_wait_t, ERR_MC_AXIS_INACTIVE,
       "mc_wait_t: Theta axis is inactive\nmc_wait_t failed: ERR_MC_AXIS_INACTIVE\n"},
      {"no pitch", [](mci &m) { m.pitch_axis = MC_AXIS_NOT_FOUND; }, mc_wait_rp, ERR_MC_INVALID_AXIS,
       "mc_wait_rp: Pitch axis does not exist\nmc_wait_rp failed: ERR_MC_INVALID_AXIS\n"},
  };
  for (const Case &c : cases) {
    SetUp();
    fake_.clear();
    capture_.clear();
    c.setup(m_);
    EXPECT_EQ(c.wait(&m_), c.code) << c.what;
    EXPECT_EQ(capture_.text(), c.text) << c.what;
    EXPECT_TRUE(fake_.calls.empty()) << c.what;
  }
  // Only X exists: Y is not asked for.
  SetUp();
  fake_.clear();
  m_.y_axis = MC_AXIS_NOT_FOUND;
  for (mc_axis &a : m_.axis) a.joyOn = 0;
  // With the moved flags as SetUp leaves them, the single controller-level query is the only call.
  EXPECT_EQ(mc_wait_xy(&m_), 0);
  EXPECT_EQ(fake_.only({"get_status"}), Calls({"get_status 9"}));
}

}  // namespace
