// User zeros, the focus zero and the tilt zeros against the fake controller.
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

// Each test gets a record with axes 2, 3 and 4 readied by ready_axis as Z, R and P, a home type on
// all three and a full joystick mask, plus a print capture and a fake controller that persist for
// the whole test.
class MotionZeros : public ::testing::Test {
 protected:
  // Table loops call SetUp again between cases, so it first releases the stacks left by the
  // previous run before fresh_record rebuilds the record.
  void SetUp() override {
    quem::test::free_record_stacks(m_);
    quem::test::fresh_record(m_);
    m_.fwRevision[0] = 2;
    m_.fwRevision[1] = 3;
    quem::test::ready_axis(m_, 2, 'Z', 1000, 0, 10);
    quem::test::ready_axis(m_, 3, 'R', 3600, -5, 5);
    quem::test::ready_axis(m_, 4, 'P', 3600, -5, 5);
    // A nonzero homeType lets the zero calls pass their home check; cases that expect
    // ERR_MC_NO_HOME clear it on one axis.
    for (int axis : {2, 3, 4}) m_.axis[axis].homeType = 1;
    // Roles are found after the labels are set, so z_axis, roll_axis and pitch_axis become 2, 3
    // and 4, the axes the role tests pair with focus, roll and pitch.
    mc_find_roles(&m_);
    // joyOn follows active so the per-axis state agrees with the MC_JOY_ALL mask stored next.
    for (mc_axis &a : m_.axis) a.joyOn = a.active;
    m_.joyMask = MC_JOY_ALL;
  }
  // mc_set_focus_zero pushes and pops the joystick stack, so TearDown releases whatever storage
  // that left.
  void TearDown() override { quem::test::free_record_stacks(m_); }
  // Members are built in declaration order, so vc_ exists before use_ installs it, and the virtual
  // clock stays in force until the fixture is destroyed.
  qp::VirtualClock vc_;
  qp::ScopedClock use_{vc_};
  CapturePrint capture_;
  FakeController fake_;
  mci m_{};
};

// The checks run in the order index, active, home type, homed, and only the last case may write
// the zero.
TEST_F(MotionZeros, UserZeroChecks) {
  struct Case {
    const char *what;
    void (*setup)(mci &);
    int axis;
    int code;
  };
  const Case cases[] = {
      {"index 8", [](mci &) {}, 8, ERR_MC_INVALID_AXIS},
      {"index -1", [](mci &) {}, -1, ERR_MC_INVALID_AXIS},
      {"inactive", [](mci &m) { m.axis[2].active = 0; }, 2, ERR_MC_AXIS_INACTIVE},
      {"no home type", [](mci &m) { m.axis[2].homeType = 0; }, 2, ERR_MC_NO_HOME},
      {"not homed", [](mci &m) { m.axis[2].homeFound = 0; }, 2, ERR_MC_AXIS_NOT_HOMED},
      {"accepted", [](mci &) {}, 2, 0},
  };
  // Every case reads axis 2 afterwards, so even a refused index such as 8 or -1 is shown to leave
  // axis 2 untouched.
  for (const Case &c : cases) {
    SetUp();
    c.setup(m_);
    EXPECT_EQ(mc_set_user_zero(&m_, c.axis, 0.25), c.code) << c.what;
    // The exact comparison holds because 0.25 is exactly representable as a float.
    EXPECT_EQ(mc_get_user_zero(&m_, 2), c.code == 0 ? 0.25 : 0.0) << c.what;
    EXPECT_EQ(mc_is_user_zero_set(&m_, 2), c.code == 0 ? 1 : 0) << c.what;
  }
  // Checked once after the loop: none of the refusals prints anything.
  EXPECT_EQ(capture_.text(), "");  // silent
  EXPECT_EQ(mc_unset_user_zero(&m_, 2), 0);
  EXPECT_EQ(mc_get_user_zero(&m_, 2), 0.0);
  EXPECT_EQ(mc_is_user_zero_set(&m_, 2), 0);
  EXPECT_EQ(mc_unset_user_zero(&m_, 9), ERR_MC_INVALID_AXIS);
  // The stored zero is set by hand and the axis is then deactivated, so the unset is refused and
  // the get answers 0 rather than the stored 1.0.
  m_.axis[2].userZero = 1.0f;
  m_.axis[2].active = 0;
  EXPECT_EQ(mc_unset_user_zero(&m_, 2), ERR_MC_AXIS_INACTIVE);
  EXPECT_EQ(mc_get_user_zero(&m_, 2), 0.0);  // an inactive axis answers 0
  // User zeros live only in the record; none of these calls reaches the controller.
  EXPECT_TRUE(fake_.calls.empty());
}

// Each role form is checked through function pointers, so one loop covers focus, roll and pitch.
TEST_F(MotionZeros, RoleFormsWorkOnTheirAxes) {
  struct Case {
    int (*set)(mci *, double);
    int (*unset)(mci *);
    double (*get)(mci *);
    int (*is_set)(mci *);
    int axis;
  };
  const Case cases[] = {
      {mc_set_focus_user_zero, mc_unset_focus_user_zero, mc_get_focus_user_zero, mc_is_focus_user_zero_set, 2},
      {mc_set_roll_user_zero, mc_unset_roll_user_zero, mc_get_roll_user_zero, mc_is_roll_user_zero_set, 3},
      {mc_set_pitch_user_zero, mc_unset_pitch_user_zero, mc_get_pitch_user_zero, mc_is_pitch_user_zero_set, 4},
  };
  for (const Case &c : cases) {
    SetUp();
    ASSERT_EQ(c.set(&m_, -1.5), 0) << c.axis;
    // Only the role's own axis among 2, 3 and 4 may change; -1.5 is exact in float, so equality is
    // safe to test.
    for (int axis : {2, 3, 4}) EXPECT_EQ(m_.axis[axis].userZero, axis == c.axis ? -1.5f : 0.0f) << c.axis;
    EXPECT_EQ(c.get(&m_), -1.5);
    EXPECT_EQ(c.is_set(&m_), 1);
    ASSERT_EQ(c.unset(&m_), 0);
    EXPECT_EQ(c.get(&m_), 0.0);
    EXPECT_EQ(c.is_set(&m_), 0);
  }
  // With no Z role the focus form refuses with ERR_MC_INVALID_AXIS, and its get answers 0.
  m_.z_axis = MC_AXIS_NOT_FOUND;
  EXPECT_EQ(mc_set_focus_user_zero(&m_, 1.0), ERR_MC_INVALID_AXIS);
  EXPECT_EQ(mc_get_focus_user_zero(&m_), 0.0);
}

// mc_set_focus_zero stores the present position, already net of the travel zero, as the user zero,
// so mc_get_z_pos reads 2.5 - 0.5 - 2.0 = 0.0 afterwards.
TEST_F(MotionZeros, FocusZeroMakesThePresentPositionReadZero) {
  m_.axis[2].zero = 0.5f;
  fake_.ipos[2] = 2500;  // 2.5 inch, 2.0 after the travel zero
  double pos = -1.0;
  ASSERT_EQ(mc_get_z_pos(&m_, &pos), 0);
  EXPECT_EQ(pos, 2.0);
  // Clears the get_ipos call made by the first mc_get_z_pos so only the focus zero's calls are
  // compared.
  fake_.clear();
  ASSERT_EQ(mc_set_focus_zero(&m_), 0) << capture_.text();
  // The position read is bracketed by disabling and re-enabling the joystick.
  EXPECT_EQ(fake_.calls, Calls({"disable_joy 8", "get_ipos 2", "enable_joy 8"}));
  EXPECT_EQ(m_.axis[2].userZero, 2.0f);
  EXPECT_EQ(m_.axis[2].userZeroSet, 1);
  ASSERT_EQ(mc_get_z_pos(&m_, &pos), 0);
  EXPECT_EQ(pos, 0.0);
  // A top of -1 shows the push made around the read was popped again.
  EXPECT_EQ(m_.joyStackTop, -1);
}

// A failed read leaves the old zero and its flag, yet the joystick is still re-enabled and the
// mask restored.
TEST_F(MotionZeros, FocusZeroKeepsTheOldZeroWhenTheReadFails) {
  m_.axis[2].userZero = 0.75f;
  m_.axis[2].userZeroSet = 1;
  fake_.fail["get_ipos"] = ERR_MC_COMM;
  EXPECT_EQ(mc_set_focus_zero(&m_), ERR_MC_COMM);
  EXPECT_EQ(m_.axis[2].userZero, 0.75f);
  EXPECT_EQ(m_.axis[2].userZeroSet, 1);
  EXPECT_EQ(fake_.calls, Calls({"disable_joy 8", "get_ipos 2", "enable_joy 8"}));
  EXPECT_EQ(m_.joyMask, MC_JOY_ALL);
}

// Every refusal happens before any controller call; the kill-switch state is refused without a
// message.
TEST_F(MotionZeros, FocusZeroRefusals) {
  struct Case {
    const char *what;
    void (*setup)(mci &);
    int code;
    const char *text;
  };
  const Case cases[] = {
      {"no home type", [](mci &m) { m.axis[2].homeType = 0; }, ERR_MC_NO_HOME,
       "mc_set_focus_zero: Z axis does not have a home\n"},
      {"not homed", [](mci &m) { m.axis[2].homeFound = 0; }, ERR_MC_AXIS_NOT_HOMED,
       "mc_set_focus_zero: Z has not found home\n"},
      {"kill switch", [](mci &m) { m.ctrlState = MC_STATE_KILL_SWITCH; }, ERR_MC_KILL_SWITCH, ""},
      {"no Z", [](mci &m) { m.z_axis = MC_AXIS_NOT_FOUND; }, ERR_MC_INVALID_AXIS,
       "mc_set_focus_zero: Z axis does not exist\n"},
  };
  for (const Case &c : cases) {
    SetUp();
    // The fake and the capture are fixture members that SetUp does not reset, so each case clears
    // them itself.
    fake_.clear();
    capture_.clear();
    c.setup(m_);
    EXPECT_EQ(mc_set_focus_zero(&m_), c.code) << c.what;
    EXPECT_EQ(capture_.text(), c.text) << c.what;
    EXPECT_TRUE(fake_.calls.empty()) << c.what;
  }
}

// mc_set_tilt_zero reads roll (axis 3) before pitch (axis 4) and stores each reading as that
// axis's user zero.
TEST_F(MotionZeros, TiltZeroRollThenPitch) {
  fake_.ipos[3] = 15;   // 1.5 degrees
  fake_.ipos[4] = -20;  // -2 degrees
  ASSERT_EQ(mc_set_tilt_zero(&m_), 0) << capture_.text();
  // fake_.only keeps just the get_ipos calls, so the joystick calls around the reads do not affect
  // the comparison.
  EXPECT_EQ(fake_.only({"get_ipos"}), Calls({"get_ipos 3", "get_ipos 4"}));
  EXPECT_EQ(m_.axis[3].userZero, 1.5f);
  EXPECT_EQ(m_.axis[4].userZero, -2.0f);

  struct Case {
    const char *what;
    void (*setup)(mci &);
    int code;
    const char *text;
  };
  // Every refusal ends with a "failed:" line naming the code; a pitch axis without a home gives
  // ERR_MC_SET_ZERO, not ERR_MC_NO_HOME, and a roll axis that is not homed prints only the summary
  // line.
  const Case cases[] = {
      {"no tilt axes", [](mci &m) { m.roll_axis = m.pitch_axis = MC_AXIS_NOT_FOUND; }, ERR_MC_INVALID_AXIS,
       "mc_set_tilt_zero failed: ERR_MC_INVALID_AXIS\n"},
      {"pitch without home", [](mci &m) { m.axis[4].homeType = 0; }, ERR_MC_SET_ZERO,
       "mc_set_tilt_zero: Pitch axis does not have a home\nmc_set_tilt_zero failed: ERR_MC_SET_ZERO\n"},
      {"roll inactive", [](mci &m) { m.axis[3].active = 0; }, ERR_MC_AXIS_INACTIVE,
       "mc_set_tilt_zero: Roll axis is inactive\nmc_set_tilt_zero failed: ERR_MC_AXIS_INACTIVE\n"},
      {"roll not homed", [](mci &m) { m.axis[3].homeFound = 0; }, ERR_MC_AXIS_NOT_HOMED,
       "mc_set_tilt_zero failed: ERR_MC_AXIS_NOT_HOMED\n"},
  };
  for (const Case &c : cases) {
    SetUp();
    fake_.clear();
    capture_.clear();
    c.setup(m_);
    EXPECT_EQ(mc_set_tilt_zero(&m_), c.code) << c.what;
    EXPECT_EQ(capture_.text(), c.text) << c.what;
    // All four refusals come before any controller call.
    EXPECT_TRUE(fake_.calls.empty()) << c.what;
  }
  // Only a pitch axis: it alone is zeroed.
  SetUp();
  fake_.clear();
  // With no roll role the tilt zero still succeeds and reads only the pitch axis.
  m_.roll_axis = MC_AXIS_NOT_FOUND;
  ASSERT_EQ(mc_set_tilt_zero(&m_), 0);
  EXPECT_EQ(fake_.only({"get_ipos"}), Calls({"get_ipos 4"}));
}

// The first value goes to pitch (axis 4) and the second to roll (axis 3); unset clears both.
TEST_F(MotionZeros, TiltZeroToGivesFirstToPitchAndSecondToRoll) {
  ASSERT_EQ(mc_set_tilt_zero_to(&m_, 1.5, -0.5), 0);
  EXPECT_EQ(m_.axis[4].userZero, 1.5f);
  EXPECT_EQ(m_.axis[3].userZero, -0.5f);
  EXPECT_EQ(mc_is_pitch_user_zero_set(&m_), 1);
  EXPECT_EQ(mc_is_roll_user_zero_set(&m_), 1);
  ASSERT_EQ(mc_unset_tilt_zero(&m_), 0);
  EXPECT_EQ(m_.axis[4].userZero, 0.0f);
  EXPECT_EQ(m_.axis[3].userZero, 0.0f);
  EXPECT_EQ(mc_is_roll_user_zero_set(&m_), 0);

  // Set checks existence, active state, home type and homed; unset checks only existence and
  // active state, so it succeeds in the two home cases.
  struct Case {
    void (*setup)(mci &);
    int code;
    const char *set_text;
    const char *unset_text;  // nullptr: unset succeeds
  };
  const Case cases[] = {
      {[](mci &m) { m.roll_axis = MC_AXIS_NOT_FOUND; }, ERR_MC_INVALID_AXIS,
       "mc_set_tilt_zero_to: The Roll and/or Pitch axis does not exist\n",
       "mc_unset_tilt_zero: The Roll and/or Pitch axis does not exist\n"},
      {[](mci &m) { m.axis[4].active = 0; }, ERR_MC_AXIS_INACTIVE,
       "mc_set_tilt_zero_to: The Roll and/or Pitch axis does is not active\n",
       "mc_unset_tilt_zero: The Roll and/or Pitch axis does is not active\n"},
      {[](mci &m) { m.axis[3].homeType = 0; }, ERR_MC_NO_HOME,
       "mc_set_tilt_zero_to: The Roll and/or Pitch axis does not have a home\n", nullptr},
      {[](mci &m) { m.axis[4].homeFound = 0; }, ERR_MC_AXIS_NOT_HOMED,
       "mc_set_tilt_zero_to: The Roll and/or Pitch axis has not been homed\n", nullptr},
  };
  for (const Case &c : cases) {
    SetUp();
    capture_.clear();
    c.setup(m_);
    // Both zeros are preset to 0.125 so a refused set is shown to write neither axis, not even
    // partly.
    m_.axis[3].userZero = m_.axis[4].userZero = 0.125f;
    EXPECT_EQ(mc_set_tilt_zero_to(&m_, 1.5, -0.5), c.code) << c.set_text;
    EXPECT_EQ(capture_.text(), c.set_text);
    EXPECT_EQ(m_.axis[3].userZero, 0.125f);
    EXPECT_EQ(m_.axis[4].userZero, 0.125f);
    capture_.clear();
    // Unset expects success where no unset text is given, otherwise the same code as the set.
    EXPECT_EQ(mc_unset_tilt_zero(&m_), c.unset_text == nullptr ? 0 : c.code) << c.set_text;
    EXPECT_EQ(capture_.text(), c.unset_text == nullptr ? "" : c.unset_text);
  }
}

}  // namespace
