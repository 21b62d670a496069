// Group homing, the homed query, the Z home type, the range query, the Z
// external closed loop and the smart Z home against the fake controller.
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

// One controller record with seven ready axes labelled X, Y, Z, R, P, T and A, firmware revision
// 2.3 and Z home type 5, against a fake that logs each call as text and fails the calls in its
// fail map.
class MotionHoming : public ::testing::Test {
 protected:
  void SetUp() override {
    // Frees what an earlier SetUp left, since several tests call SetUp again inside their loops.
    quem::test::free_record_stacks(m_);
    quem::test::fresh_record(m_);
    m_.fwRevision[0] = 2;
    m_.fwRevision[1] = 3;
    const char labels[] = "XYZRPTA";
    for (int axis = 0; axis < 7; ++axis) quem::test::ready_axis(m_, axis, labels[axis], 1000, 0, 10);
    m_.axis[2].homeType = 5;
    // Roles are looked up only after every axis is ready; tests below override the z_axis it
    // leaves.
    mc_find_roles(&m_);
  }
  void TearDown() override {
    quem::test::free_record_stacks(m_);
    // Clears the position-instrument reader so that one installed by a test does not carry into
    // the next.
    mc_set_pos_instr_reader(nullptr);
  }
  qp::VirtualClock vc_;
  qp::ScopedClock use_{vc_};
  CapturePrint capture_;
  FakeController fake_;
  mci m_{};
  sysInfo sip_{};
};

TEST_F(MotionHoming, GroupsPassTheirRolesInOrder) {
  ASSERT_EQ(mc_home_stage(&m_), 0);
  ASSERT_EQ(mc_home_tilt(&m_), 0);
  ASSERT_EQ(mc_home_all(&m_, 52000), 0);
  // Each expected line lists the axes a group passes, in order; the all-axes group starts with Z,
  // axis 2, and ends with the number given to mc_home_all.
  EXPECT_EQ(fake_.calls, Calls({"home_multiple_axes 0 1 5 -1 6 0", "home_multiple_axes 3 4 0",
                                "home_multiple_axes 2 0 1 5 -1 6 4 3 52000"}));
  fake_.clear();
  m_.ctrlState = MC_STATE_NEEDS_RESET;  // only the stage homing checks the controller state
  EXPECT_EQ(mc_home_stage(&m_), ERR_MC_NEEDS_RESET);
  EXPECT_TRUE(fake_.calls.empty());
  fake_.fail["home_multiple_axes"] = ERR_MC_CANT_FIND_HOME;
  EXPECT_EQ(mc_home_tilt(&m_), ERR_MC_CANT_FIND_HOME);
  EXPECT_EQ(mc_home_stage(nullptr), ERR_MC_NOT_AVAIL);
}

TEST_F(MotionHoming, AllHomedAsksEveryActiveAxis) {
  struct Case {
    const char *what;
    int homed;         // the default answer
    int notHomedAxis;  // an axis answering 0, or -1
    const char *fail;  // a failing query, or ""
    int activeAxes;    // axes 0..n-1 active
    int result;
  };
  const Case cases[] = {
      {"all homed", 1, -1, "", 7, 1},
      {"one not homed", 1, 4, "", 7, 0},
      {"none homed", 0, -1, "", 7, 0},
      {"a query fails", 1, -1, "home_state 5", 7, 0},
      {"no active axis", 1, -1, "", 0, 0},
  };
  for (const Case &c : cases) {
    // Rebuilding the record for each case undoes the axis activity of the previous case.
    SetUp();
    fake_.clear();
    fake_.fail.clear();
    fake_.homed = c.homed;
    // -1 leaves an axis on the default answer held in homed.
    for (int &h : fake_.homedAxis) h = -1;
    if (c.notHomedAxis >= 0) fake_.homedAxis[c.notHomedAxis] = 0;
    // Failing only the query for axis 5 is enough to make the answer 0.
    if (*c.fail != 0) fake_.fail[c.fail] = ERR_MC_COMM;
    for (int axis = 0; axis < MC_MAX_AXES; ++axis) m_.axis[axis].active = axis < c.activeAxes ? 1 : 0;
    EXPECT_EQ(mc_all_homed(&m_), c.result) << c.what;
  }
  EXPECT_EQ(mc_all_homed(nullptr), 0);
}

TEST_F(MotionHoming, ZHomeType) {
  struct Case {
    int homeType;
    int serial;
    bool zActive;
    int result;
  };
  // Only home type 5 with a serial in the first smart-Z group becomes 1; any other serial keeps 5,
  // other types pass through, and an inactive Z gives 0.
  const Case cases[] = {
      {5, 50000, true, 1},   // first smart-Z group
      {5, 731500, true, 1},  // first group, second range
      {5, 65000, true, 5},   // second group: not the first
      {5, 12345, true, 5},   // no group
      {3, 50000, true, 3},   // another home type
      {5, 50000, false, 0},  // no active Z axis
  };
  for (const Case &c : cases) {
    m_.axis[2].homeType = static_cast<int16_t>(c.homeType);
    m_.axis[2].active = c.zActive ? 1 : 0;
    EXPECT_EQ(mc_z_home_type(&m_, c.serial), c.result) << c.homeType << " " << c.serial;
  }
  m_.axis[2].active = 1;
  // An active Z is not enough when no axis holds the Z role.
  m_.z_axis = MC_AXIS_NOT_FOUND;
  EXPECT_EQ(mc_z_home_type(&m_, 50000), 0);
}

TEST_F(MotionHoming, InRange) {
  struct Case {
    int homeType;
    float min, max;
    double value;
    int result;
  };
  // Both ends carry a small tolerance: 5e-7 beyond either end passes and 2e-6 fails.
  const Case cases[] = {
      {0, 0, 10, 5, 1},
      {0, 0, 10, 10 + 5e-7, 1},
      {0, 0, 10, 10 + 2e-6, 0},
      {0, 0, 10, -5e-7, 1},
      {0, 0, 10, -2e-6, 0},
      {0, 0, 10, MC_NO_COORD, 1},  // not given
      {5, 0, 10, 50, 1},           // home type 5 has no range
      {0, 3, 3, 50, 1},            // min equal to max: no range
  };
  for (const Case &c : cases) {
    m_.axis[0].homeType = static_cast<int16_t>(c.homeType);
    m_.axis[0].min = c.min;
    m_.axis[0].max = c.max;
    EXPECT_EQ(mc_in_range(&m_, 0, c.value), c.result) << c.homeType << " [" << c.min << "," << c.max << "] " << c.value;
  }
}

TEST_F(MotionHoming, ZExternalClosedLoop) {
  // With a record, the call goes through the controller for axis 2; with none, it writes the SDO
  // directly, whose last number is 2 to enable and 0 to disable.
  EXPECT_EQ(mc_set_z_external_closed_loop_enabled(&m_, 1), 0);
  EXPECT_EQ(mc_set_z_external_closed_loop_enabled(nullptr, 1), 0);
  EXPECT_EQ(mc_set_z_external_closed_loop_enabled(nullptr, 0), 0);
  EXPECT_EQ(fake_.calls, Calls({"set_external_closed_loop_enabled 2 1", "sdo_write 20 0x21d6 2 2",
                                "sdo_write 20 0x21d6 2 0"}));
  fake_.fail["sdo_write"] = 1;
  EXPECT_EQ(mc_set_z_external_closed_loop_enabled(nullptr, 1), ERR_CAN_SDO_CLM_ERROR);
  // Searched for rather than compared whole, since only the part naming the caller and the error
  // is fixed here.
  EXPECT_NE(capture_.text().find("can_sdo_write2 called by mc_set_z_external_closed_loop_enabled: "
                                 "err=ERR_CAN_SDO_CLM_ERROR"),
            std::string::npos)
      << capture_.text();
  capture_.clear();
  fake_.clear();
  // Without a Z role, nothing is sent and the record's state is printed.
  m_.z_axis = MC_AXIS_NOT_FOUND;
  EXPECT_EQ(mc_set_z_external_closed_loop_enabled(&m_, 1), ERR_MC_INVALID_AXIS);
  EXPECT_EQ(capture_.text(), "mcinfo->z_axis == MC_AXIS_NOT_FOUND\n");
  EXPECT_TRUE(fake_.calls.empty());
}

TEST_F(MotionHoming, SmartZHomeBySystemType) {
  struct Case {
    int sysType;
    bool zHomed;
    Calls calls;
  };
  // Types 4, 7, 13, 19 and 35 run z_home with the serial number, even with Z already homed; 1, 17
  // and 36 find home on axis 2; 18 with Z homed only reads its position.
  const Case cases[] = {
      {4, true, {"z_home 52000"}},  {7, false, {"z_home 52000"}},  {13, false, {"z_home 52000"}},
      {19, false, {"z_home 52000"}}, {35, false, {"z_home 52000"}}, {17, true, {"find_home 2"}},
      {1, false, {"find_home 2"}},   {18, true, {"get_ipos 2"}},    {36, false, {"find_home 2"}},
  };
  for (const Case &c : cases) {
    SetUp();
    fake_.clear();
    sip_.sysType = c.sysType;
    sip_.serialNumber = 52000;
    m_.axis[2].homeFound = c.zHomed ? 1 : 0;
    EXPECT_EQ(mc_smart_z_home(&sip_, &m_), 0) << c.sysType << capture_.text();
    // only() filters the fake's log to these call names, hiding the other calls that smart homing
    // makes.
    EXPECT_EQ(fake_.only({"z_home", "find_home", "get_ipos"}), c.calls) << c.sysType;
    EXPECT_EQ(m_.axis[2].homeFound, 1) << c.sysType;
  }
}

TEST_F(MotionHoming, SmartZHomeFailures) {
  EXPECT_EQ(mc_smart_z_home(nullptr, &m_), ERR_INVALID_PARAM);
  EXPECT_EQ(capture_.text(),
            "mc_smart_z_home: System info parameter is NULL\nmc_smart_z_home failed: ERR_INVALID_PARAM\n");
  capture_.clear();
  // Type 5 homes Z with z_home, so that failure is both returned and printed.
  sip_.sysType = 5;
  fake_.fail["z_home"] = ERR_MC_CANT_FIND_HOME;
  EXPECT_EQ(mc_smart_z_home(&sip_, &m_), ERR_MC_CANT_FIND_HOME);
  EXPECT_EQ(capture_.text(), "mc_smart_z_home failed: ERR_MC_CANT_FIND_HOME\n");
  // With the kill switch reported, the function returns at once and makes no call.
  m_.ctrlState = MC_STATE_KILL_SWITCH;
  fake_.clear();
  EXPECT_EQ(mc_smart_z_home(&sip_, &m_), ERR_MC_KILL_SWITCH);
  EXPECT_TRUE(fake_.calls.empty());
}

// The channel the reader was last asked for; -1 means it was not called.
int g_channel = -1;
int reads_a_quarter(sysInfo *, int channel, double *value) {
  g_channel = channel;
  *value = 0.25;
  return 0;
}

TEST_F(MotionHoming, SmartZHomeTakesTheZReferenceFromThePositionInstrument) {
  sip_.sysType = 4;
  sip_.serialNumber = 12345;  // no smart-Z stage: the Z home type stays 5
  sip_.posInstrType = 1;
  sip_.encodedRadiusScale.on = 1;
  EXPECT_EQ(mc_smart_z_home(&sip_, &m_), ERR_NOT_IMPLEMENTED);  // no reader given
  EXPECT_EQ(capture_.text(), "mc_smart_z_home failed: ERR_NOT_IMPLEMENTED\n");

  mc_set_pos_instr_reader(reads_a_quarter);
  ASSERT_EQ(mc_smart_z_home(&sip_, &m_), 0);
  EXPECT_EQ(g_channel, 14);
  // The 0.25 read becomes Z's user zero with its sign reversed, and the zero is marked as set.
  EXPECT_EQ(m_.axis[2].userZero, -0.25f);
  EXPECT_EQ(m_.axis[2].userZeroSet, 1);

  struct Case {
    const char *what;
    void (*setup)(sysInfo &, mci &);
  };
  // Each case takes away one condition, after which the reader must not be called and the Z user
  // zero stays at 0.
  const Case unread[] = {
      {"no position instrument", [](sysInfo &s, mci &) { s.posInstrType = 0; }},
      {"scale off", [](sysInfo &s, mci &) { s.encodedRadiusScale.on = 0; }},
      {"smart-Z stage", [](sysInfo &s, mci &) { s.serialNumber = 50000; }},
      {"home type 3", [](sysInfo &, mci &m) { m.axis[2].homeType = 3; }},
  };
  for (const Case &c : unread) {
    // SetUp restores home type 5 and the user zero before each case changes one thing.
    SetUp();
    sip_.posInstrType = 1;
    sip_.encodedRadiusScale.on = 1;
    sip_.serialNumber = 12345;
    g_channel = -1;
    c.setup(sip_, m_);
    EXPECT_EQ(mc_smart_z_home(&sip_, &m_), 0) << c.what;
    EXPECT_EQ(g_channel, -1) << c.what;
    EXPECT_EQ(m_.axis[2].userZero, 0.0f) << c.what;
  }
}

}  // namespace
