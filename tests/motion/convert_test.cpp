// Step and travel conversions, position reads and the linear velocity.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "fake_controller.h"
#include "quem/errors.h"
#include "quem/motion.h"
#include "support/capture.h"

using quem::test::CapturePrint;
using quem::test::FakeController;

namespace {

// Each test starts from a fresh record with axes 0 (X) and 1 (Y) at 1000 steps per unit over [0,
// 10] and axis 5 (T) at 3600 steps. mc_find_roles runs last because it reads the labels and active
// flags that ready_axis has just set.
class MotionConvert : public ::testing::Test {
 protected:
  void SetUp() override {
    quem::test::fresh_record(m_);
    quem::test::ready_axis(m_, 0, 'X', 1000, 0, 10);
    quem::test::ready_axis(m_, 1, 'Y', 1000, 0, 10);
    quem::test::ready_axis(m_, 5, 'T', 3600, 0, 0);  // 10 steps per degree
    mc_find_roles(&m_);
  }
  CapturePrint capture_;
  // Constructing the fake registers it as the serial back end. fresh_record makes the record's
  // kind serial, so every controller call in these tests reaches fake_ and is recorded in
  // fake_.calls.
  FakeController fake_;
  mci m_;
};

// The scale is steps x pitch x microsteps: 1000 x 2.5 x 4 = 10000. The theta axis gives 3600 / 360
// = 10 per degree. Axis 8, which has no ready axis, scales to 0.
TEST_F(MotionConvert, ScaleOfLinearAndAngleAxes) {
  m_.axis[0].pitch = 2.5f;
  m_.axis[0].microsteps = 4;
  EXPECT_DOUBLE_EQ(mc_axis_scale(&m_, 0), 10000.0);
  EXPECT_DOUBLE_EQ(mc_axis_scale(&m_, 5), 10.0);  // theta: per degree
  EXPECT_DOUBLE_EQ(mc_axis_scale(&m_, 8), 0.0);
}

TEST_F(MotionConvert, TravelToStepsRoundsAndRefusesWhatDoesNotFit) {
  struct Case {
    int axis;
    double travel;
    int code;
    int32_t steps;
  };
  // At 1000 steps per unit, 0.0005 gives 0.5 and rounds away from zero to 1 (or -1). 0.00049 gives
  // 0.49 and rounds to 0. 2147483.647 gives exactly INT32_MAX, but .648 is one step past it and is
  // refused. The negative side reaches INT32_MIN.
  const Case cases[] = {
      {0, 1.0, 0, 1000},           {0, 0.0005, 0, 1},         {0, -0.0005, 0, -1},
      {0, 0.00049, 0, 0},          {0, 2147483.647, 0, 2147483647},
      {0, 2147483.648, ERR_MC_RANGE, 0}, {0, -2147483.648, 0, INT32_MIN},
      {0, -2147483.649, ERR_MC_RANGE, 0}, {0, INFINITY, ERR_MC_RANGE, 0},
      {0, NAN, ERR_MC_RANGE, 0},   {8, 1.0, 0, 0},            {2, 1.0, 0, 0},  // inactive
  };
  for (const Case &c : cases) {
    // steps starts at 77 so that every case, including refusals and inactive axes, must overwrite
    // it; the expected value shows 0 on those paths.
    int32_t steps = 77;
    EXPECT_EQ(mc_travel_to_steps(&m_, c.axis, c.travel, &steps), c.code) << c.travel;
    EXPECT_EQ(steps, c.steps) << c.travel;
  }
}

TEST_F(MotionConvert, StepsToTravelTakesTheZerosOffAndWrapsTheta) {
  m_.axis[0].zero = 1.0f;
  m_.axis[0].userZero = 0.25f;
  // 2500 steps / 1000 = 2.5, less zero 1.0 and userZero 0.25, gives 1.25.
  EXPECT_DOUBLE_EQ(mc_steps_to_travel(&m_, 0, 2500), 1.25);
  struct Case {
    bool y_active;
    bool y_role;
    int32_t steps;
    double degrees;
  };
  // At 10 steps per degree: with Y active and holding its role, angles wrap into (-180, 180], so
  // 190 becomes -170 and -180 becomes 180. With Y inactive, they wrap into [0, 360), so -10
  // becomes 350. With no Y role, 370 becomes 10 but -10 keeps its sign.
  const Case cases[] = {
      {true, true, 1900, -170.0}, {true, true, 1800, 180.0},  {true, true, -1800, 180.0},
      {false, true, -100, 350.0}, {false, true, 3700, 10.0},  {false, false, -100, -10.0},
      {false, false, 3700, 10.0},
  };
  for (const Case &c : cases) {
    // SetUp resets the whole record for each case, undoing the zeros set on axis 0. The role and
    // active flag are then forced after mc_find_roles has run.
    SetUp();
    m_.axis[1].active = c.y_active ? 1 : 0;
    m_.y_axis = c.y_role ? 1 : MC_AXIS_NOT_FOUND;
    EXPECT_DOUBLE_EQ(mc_steps_to_travel(&m_, 5, c.steps), c.degrees) << c.steps << " " << c.y_active;
  }
  // A zero step count on the axis yields MC_NO_COORD instead of a position.
  m_.axis[0].steps = 0;
  EXPECT_EQ(mc_steps_to_travel(&m_, 0, 100), MC_NO_COORD);
}

// These stand in for mc_corr_table's apply callback. The doubling one rewrites the position in
// place and reports success.
int failing_correction(void *, int, double *) { return ERR_INVALID_PARAM; }
int doubling_correction(void *, int, double *pos) {
  *pos *= 2;
  return 0;
}

TEST_F(MotionConvert, CorrectionTableIsApplied) {
  mc_corr_table table{doubling_correction, nullptr};
  m_.axis[0].corrTable = &table;
  // 1500 steps converts to 1.5 first; the correction then doubles it to 3.0. A failing callback
  // turns the whole result into MC_NO_COORD.
  EXPECT_DOUBLE_EQ(mc_steps_to_travel(&m_, 0, 1500), 3.0);
  table.apply = failing_correction;
  EXPECT_EQ(mc_steps_to_travel(&m_, 0, 1500), MC_NO_COORD);
}

TEST_F(MotionConvert, LinearVelocityIsRangeCheckedBeforeNarrowing) {
  // factor = 1 * 1000 * 1 * 16 * 32768 / 8e6 = 65.536
  double actual = 0;
  // 100 x 65.536 = 6553.6, which rounds to 6554 and is sent. The reported actual velocity is 6554
  // / 65.536, not the 100 asked for.
  EXPECT_EQ(mc_set_lin_velocity(&m_, 0, 100.0, &actual), 0);
  EXPECT_EQ(fake_.calls, std::vector<std::string>({"set_velocity 0 6554"}));
  EXPECT_DOUBLE_EQ(actual, 6554 / 65.536);
  // Clearing here lets the check at the end prove that none of the three failing calls reached the
  // controller.
  fake_.clear();
  EXPECT_EQ(mc_set_lin_velocity(&m_, 0, 600.0, &actual), ERR_MC_RANGE);  // 39322 > 32767
  m_.axis[0].mult = 0;
  // With mult 0 the factor would be zero, and the call is refused as a configuration error.
  EXPECT_EQ(mc_set_lin_velocity(&m_, 0, 1.0, &actual), ERR_MC_INVALID_CONFIG);
  EXPECT_EQ(mc_set_lin_velocity(&m_, 8, 1.0, &actual), ERR_MC_INVALID_AXIS);
  EXPECT_TRUE(fake_.calls.empty());
  // Each refusal prints one "failed" line with its error name, in call order.
  EXPECT_EQ(capture_.text(),
            "mc_set_lin_velocity() failed - ERR_MC_RANGE\n"
            "mc_set_lin_velocity() failed - ERR_MC_INVALID_CONFIG\n"
            "mc_set_lin_velocity() failed - ERR_MC_INVALID_AXIS\n");
}

TEST_F(MotionConvert, PositionReadsFromTheControllerOrTheLastReport) {
  fake_.ipos[0] = 2500;
  double pos = 0;
  // With position reports off, the read asks the controller for the step count: 2500 / 1000 = 2.5.
  EXPECT_EQ(mc_get_pos(&m_, 0, &pos), 0);
  EXPECT_DOUBLE_EQ(pos, 2.5);
  m_.posReport = 1;
  m_.axis[0].posReport = 7.5f;
  // With reports on, the axis's stored report is returned and the controller is not asked, so only
  // the first get_ipos appears in calls.
  EXPECT_EQ(mc_get_pos(&m_, 0, &pos), 0);
  EXPECT_DOUBLE_EQ(pos, 7.5);
  EXPECT_EQ(fake_.calls, std::vector<std::string>({"get_ipos 0"}));

  double all[8];
  m_.axis[1].homeFound = 0;
  fake_.ipos[5] = 100;
  // The all-axes read fills one entry per axis. An axis without home (1) or inactive (2) gets
  // MC_NO_COORD. Axis 5 reads 100 steps from the fake: 10 degrees.
  EXPECT_EQ(mc_get_pos(&m_, MC_ALL_AXES, all), 0);
  EXPECT_DOUBLE_EQ(all[0], 7.5);
  EXPECT_EQ(all[1], MC_NO_COORD);
  EXPECT_EQ(all[2], MC_NO_COORD);
  EXPECT_DOUBLE_EQ(all[5], 10.0);
}

TEST_F(MotionConvert, PositionReadFailures) {
  struct Case {
    int axis;
    void (*setup)(mci &);
    int code;
  };
  const Case cases[] = {
      {9, [](mci &) {}, ERR_MC_INVALID_AXIS},
      {2, [](mci &) {}, ERR_MC_AXIS_INACTIVE},
      {0, [](mci &m) { m.axis[0].homeFound = 0; }, ERR_MC_NO_HOME},
      {0, [](mci &m) { m.axis[0].steps = 0; }, ERR_MC_GET_POS},
  };
  for (const Case &c : cases) {
    // SetUp and a cleared capture give each case its own record and output. Every failure sets pos
    // to MC_NO_COORD and prints one line naming its error.
    SetUp();
    capture_.clear();
    c.setup(m_);
    double pos = 0;
    EXPECT_EQ(mc_get_pos(&m_, c.axis, &pos), c.code);
    EXPECT_EQ(pos, MC_NO_COORD);
    EXPECT_EQ(capture_.text(), std::string("mc_get_pos() failed: ") + err_name(c.code) + "\n");
  }
}

// Y has no home, no axis is labelled Z, pitch or roll, and theta's axis 5 is made inactive. Each
// role reader prints its own reason line before the "failed" line.
TEST_F(MotionConvert, RolePositionReadsNameTheirAxis) {
  m_.axis[1].homeFound = 0;
  m_.axis[5].active = 0;
  struct Case {
    int (*read)(mci *, double *);
    int code;
    const char *text;
  };
  const Case cases[] = {
      {mc_get_x_pos, 0, ""},
      {mc_get_y_pos, ERR_MC_NO_HOME,
       "mc_get_y_pos: Y axis does not have a home position\nmc_get_y_pos() failed: ERR_MC_NO_HOME\n"},
      {mc_get_z_pos, ERR_MC_INVALID_AXIS,
       "mc_get_z_pos: Z axis does not exist\nmc_get_z_pos() failed: ERR_MC_INVALID_AXIS\n"},
      {mc_get_pitch_pos, ERR_MC_INVALID_AXIS,
       "mc_get_z_pos: Pitch axis does not exist\nmc_get_pitch_pos() failed: ERR_MC_INVALID_AXIS\n"},
      {mc_get_roll_pos, ERR_MC_INVALID_AXIS,
       "mc_get_z_pos: Roll axis does not exist\nmc_get_roll_pos() failed: ERR_MC_INVALID_AXIS\n"},
  };
  for (const Case &c : cases) {
    capture_.clear();
    double pos = 0;
    EXPECT_EQ(c.read(&m_, &pos), c.code) << c.text;
    EXPECT_EQ(capture_.text(), c.text);
  }
  // An inactive role axis: the theta axis held the pitch role here.
  m_.pitch_axis = 5;
  capture_.clear();
  double pos = 0;
  // A role that points at an inactive axis is refused with ERR_MC_AXIS_INACTIVE, not treated as a
  // missing axis.
  EXPECT_EQ(mc_get_pitch_pos(&m_, &pos), ERR_MC_AXIS_INACTIVE);
  EXPECT_EQ(capture_.text(),
            "mc_get_pitch_pos: Pitch axis is inactive\nmc_get_pitch_pos() failed: ERR_MC_AXIS_INACTIVE\n");
}

TEST_F(MotionConvert, RolesTakeTheFirstActiveAxisWithTheirLabel) {
  // A local record, so the labels here are independent of the fixture's axes.
  mci m;
  quem::test::fresh_record(m);
  const char labels[8] = {'r', 'Y', 'Z', 'Z', 'A', 'b', 'P', 'X'};
  for (int i = 0; i < 8; ++i) quem::test::ready_axis(m, i, labels[i], 1, 0, 0);
  m.axis[7].active = 0;  // the only 'X' is inactive: 'r' takes the X role
  // The duplicate 'Z' at axis 3 loses to axis 2. Aux slots 0 and 3 take axes 4 and 5, slot 1 stays
  // empty, and no axis gets roll or theta.
  mc_find_roles(&m);
  EXPECT_EQ(m.x_axis, 0);
  EXPECT_EQ(m.y_axis, 1);
  EXPECT_EQ(m.z_axis, 2);
  EXPECT_EQ(m.pitch_axis, 6);
  EXPECT_EQ(m.roll_axis, MC_AXIS_NOT_FOUND);
  EXPECT_EQ(m.theta_axis, MC_AXIS_NOT_FOUND);
  EXPECT_EQ(m.aux_axis[0], 4);
  EXPECT_EQ(m.aux_axis[1], MC_AXIS_NOT_FOUND);
  EXPECT_EQ(m.aux_axis[3], 5);
  m.axis[7].active = 1;
  // Roles are recomputed on each call: once axis 7 is active, its 'X' takes the X role from axis
  // 0.
  mc_find_roles(&m);
  EXPECT_EQ(m.x_axis, 7);
}

}  // namespace
