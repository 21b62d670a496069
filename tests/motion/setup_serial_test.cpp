// Set-up, moves, adjustments, zeros and homing by role through the serial
// controller simulator on a memory line (virtual time): mc_setup opens it by
// its device name, and the commands the simulator received show what each
// role operation did.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "motion/nova_link.h"
#include "motion_serial_sim.h"
#include "platform/clock.h"
#include "quem/devevent.h"
#include "quem/errors.h"
#include "quem/motion.h"
#include "support/capture.h"

namespace qp = quem::platform;
namespace qs = quem::sim;
using Sim = qs::MotionSerialSim;
using Nova = quem::motion::NovaLink;
using Texts = std::vector<std::string>;
using quem::test::CapturePrint;
using quem::test::TempDir;

namespace {

// X (0) and Y (1): 2000 steps per inch, X homes by itself. Z (2): 2000 steps
// per inch, homes by itself. Roll (3) and pitch (4): one step per degree.
// The auxiliary axis a (5) has no home.
const char kConfig[] =
    "AXIS 0\nCONFIG SIM.CFG 1 0\nNAME X\nGOT_AXIS 1\nSTEPS_PER_REV 200\nPITCH_GEARRATIO 10 REVS_PER_IN\n"
    "MICROSTEP 1\nTRAVEL 0 0 10\nGOT_LIMITS 1\nHOME_TYPE 5\n"
    "AXIS 1\nCOPY 0\nNAME Y\nHOME_TYPE 1\n"
    "AXIS 2\nCOPY 0\nNAME Z\nHOME_TYPE 5\n"
    "AXIS 3\nNAME R\nGOT_AXIS 1\nSTEPS_PER_REV 200\nPITCH_GEARRATIO 1.8 RATIO\nMICROSTEP 1\n"
    "TRAVEL 0 -90 90\nGOT_LIMITS 1\nHOME_TYPE 1\n"
    "AXIS 4\nCOPY 3\nNAME P\n"
    "AXIS 5\nNAME a\nGOT_AXIS 1\nSTEPS_PER_REV 200\nPITCH_GEARRATIO 1 REVS_PER_IN\nMICROSTEP 1\n";

class SerialSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dev_init_cntrl(1), 0);
    path_ = dir_.file("motion.cfg");
    quem::test::write_file(path_, kConfig);
    device_ = mem_.name();
    sip_.motionCtrl[0] = path_.data();
    sip_.motionCtrl[1] = device_.data();
    sim_.set_revision(2, 1);  // per-axis position reports from 2.1 on
  }
  void TearDown() override {
    mc_done(&sip_);
    dev_close_cntrl();
  }
  int setup() {
    capture_.clear();
    const int code = mc_setup(&sip_, 0);
    m_ = sip_.motionCtrlInfo;
    return code;
  }
  void mark() { seen_ = sim_.commands().size(); }
  // The commands received since the last mark.
  Texts since() const {
    const Texts all = sim_.commands();
    return Texts(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
  }

  // The commands since the last mark that begin with one of the codes.
  Texts only(std::initializer_list<const char *> codes) const {
    Texts out;
    for (const std::string &t : since())
      for (const char *code : codes)
        if (t.rfind(code, 0) == 0) out.push_back(t);
    return out;
  }
  // Puts an axis at a position, its other state kept.
  void place(int axis, std::int32_t position) {
    Sim::Axis a = sim_.axis(axis);
    a.position = position;
    sim_.set_axis(axis, a);
  }
  // Set up with every axis homed (the controller says so).
  void ready() {
    for (int axis = 0; axis < Sim::kAxes; ++axis) {
      Sim::Axis a = sim_.axis(axis);
      a.home_found = true;
      sim_.set_axis(axis, a);
    }
    ASSERT_EQ(setup(), 0) << capture_.text();
    mark();
  }

  qp::VirtualClock vc_;
  qp::ScopedClock use_{vc_};
  CapturePrint capture_;
  TempDir dir_;
  std::string path_, device_;
  Sim sim_;
  qs::MemoryLink mem_{sim_, "/sim/setup-serial"};
  sysInfo sip_{};
  mci *m_ = nullptr;
  std::size_t seen_ = 0;
};

// mc_setup end to end: the controller opened on its device name and
// registered, X (home type 5, not homed) homed, the homed Z zeroed at its
// present position, the auxiliary axis's position reports switched off.
TEST_F(SerialSetup, OpensHomesZerosAndSwitchesOffAuxiliaryReports) {
  sim_.set_axis(2, {.position = 1000, .home_found = true});  // Z homed, 1000 steps up
  sip_.zAxisCal = 2.0f;  // Z's pitch halved: 1000 steps per inch
  ASSERT_EQ(setup(), 0) << capture_.text();
  ASSERT_NE(m_, nullptr);
  EXPECT_EQ(capture_.text().rfind("Initializing motion controller\n\tConfig file: " + path_ +
                                      "\n\tDevice file: /sim/setup-serial\n",
                                  0),
            0u)
      << capture_.text();
  const Texts all = sim_.commands();
  const auto modes_end = std::find(all.begin(), all.end(), "MM 5 0 ");
  ASSERT_NE(modes_end, all.end());
  // After the start: X's home search (joystick off first), the focus zero
  // (joystick pushed off, Z's position read, the joystick given back to the
  // axes that had it), then the a axis's reports.
  EXPECT_EQ(Texts(modes_end + 1, all.end()),
            (Texts{"JD 0 ", "RS ", "FH 0 ", "JD 6 ", "RS ", "RP ", "JE 1 ", "JE 2 ", "JE 3 ", "JE 4 ", "JE 5 ",
                   "AP 5 0 "}));
  EXPECT_TRUE(mem_.line().is_open());
  EXPECT_TRUE(dev_is_registered(static_cast<quem_handle>(m_->handle)));
  EXPECT_EQ(m_->axis[0].homeFound, 1);
  EXPECT_TRUE(sim_.axis(0).home_found);
  EXPECT_FLOAT_EQ(m_->axis[2].pitch, 5.0f);
  EXPECT_FLOAT_EQ(m_->axis[2].userZero, 1.0f);
  EXPECT_EQ(m_->axis[2].userZeroSet, 1);
  double z = -1.0;
  ASSERT_EQ(mc_get_z_pos(m_, &z), 0);
  EXPECT_DOUBLE_EQ(z, 0.0);
  EXPECT_EQ(sim_.setting("AP", 5), 0);
  EXPECT_EQ(m_->joyStackTop, -1);
  EXPECT_EQ(m_->posReportStackTop, -1);
}

// A smart-Z system leaves its Z axis to mc_smart_z_home; others home it here.
TEST_F(SerialSetup, ZHomeIsLeftForTheSmartHomeOnSmartZSystems) {
  struct Case {
    int sys_type;
    std::int32_t serial;
    Texts homing;
  };
  const Case cases[] = {
      {5, 50000, {"FH 0 "}},
      {5, 12345, {"FH 0 ", "FH 2 "}},
      {4, 50000, {"FH 0 ", "FH 2 "}},
  };
  for (const Case &c : cases) {
    mc_done(&sip_);
    for (int axis = 0; axis < Sim::kAxes; ++axis) sim_.set_axis(axis, {});
    sip_.sysType = c.sys_type;
    sip_.serialNumber = c.serial;
    mark();
    ASSERT_EQ(setup(), 0) << c.sys_type << " " << c.serial << capture_.text();
    EXPECT_EQ(only({"FH", "ZH"}), c.homing) << c.sys_type << " " << c.serial;
    EXPECT_EQ(m_->axis[2].homeFound, c.homing.size() == 2 ? 1 : 0) << c.sys_type << " " << c.serial;
  }
}

// A home search that fails ends the set-up with the port closed, the
// controller off the device event manager and no record; the next set-up
// opens the same port again.
TEST_F(SerialSetup, FailedHomingClosesThePortAndTheNextSetupWorks) {
  struct Case {
    const char *what;
    int axis;  // the axis whose home cannot be found
  };
  const Case cases[] = {{"X", 0}, {"Z", 2}};
  for (const Case &c : cases) {
    for (int axis = 0; axis < Sim::kAxes; ++axis) sim_.set_axis(axis, {});
    sim_.set_axis(c.axis, {.home_findable = false});
    const quem_handle handle = mem_.line().handle();
    EXPECT_EQ(setup(), ERR_MC_CANT_FIND_HOME) << c.what;
    EXPECT_EQ(sip_.motionCtrlInfo, nullptr) << c.what;
    EXPECT_FALSE(mem_.line().is_open()) << c.what;
    EXPECT_FALSE(dev_is_registered(handle)) << c.what;
    EXPECT_TRUE(capture_.text().ends_with("mc_setup failed: ERR_MC_CANT_FIND_HOME\n")) << capture_.text();

    sim_.set_axis(c.axis, {});
    ASSERT_EQ(setup(), 0) << c.what << capture_.text();
    EXPECT_TRUE(mem_.line().is_open()) << c.what;
    EXPECT_TRUE(dev_is_registered(static_cast<quem_handle>(m_->handle))) << c.what;
    EXPECT_EQ(m_->axis[c.axis].homeFound, 1) << c.what;
    mc_done(&sip_);
  }
}

// Roll moves by delta + overshoot, then back by the overshoot; an overshoot
// against the move counts as none (one step per degree, so the wire shows
// the travel).
TEST_F(SerialSetup, AdjustTiltOvershootOnTheWire) {
  ready();
  struct Case {
    double roll, pitch, roll_over, pitch_over;
    Texts moves;
    int roll_steps, pitch_steps;  // where each ends, from 0
  };
  const Case cases[] = {
      {10, MC_NO_COORD, -2, 0, {"MV 3 10"}, 10, 0},
      {10, MC_NO_COORD, 2, 0, {"MV 3 12", "MV 3 -2"}, 10, 0},
      {-10, 0, -2, 0, {"MV 3 -12", "MV 3 2"}, -10, 0},
      {0, 5, 0, 1, {"MV 4 6", "MV 4 -1"}, 0, 5},
      {3, -4, 1, -2, {"MV 3 4", "MV 4 -6", "MV 3 -1", "MV 4 2"}, 3, -4},
  };
  for (const Case &c : cases) {
    const std::string what = std::to_string(c.roll) + " " + std::to_string(c.pitch);
    place(3, 0);
    place(4, 0);
    mark();
    EXPECT_EQ(mc_adjust_tilt(m_, c.roll, c.pitch, c.roll_over, c.pitch_over, 0), 0) << what << capture_.text();
    EXPECT_EQ(only({"MV"}), c.moves) << what;
    EXPECT_EQ(sim_.axis(3).position, c.roll_steps) << what;
    EXPECT_EQ(sim_.axis(4).position, c.pitch_steps) << what;
  }
}

// With the wait flag: joystick and reports pushed off, each leg waited for
// (controller status, then the axis), both given back at the end; an axis
// in absolute mode is put in relative mode first.
TEST_F(SerialSetup, AdjustTiltWaitsAndRestores) {
  ready();
  ASSERT_EQ(mc_set_mode(m_, 3, MC_MODE_ABSOLUTE), 0);
  sim_.set_move_polls(2);  // two status queries answer "moving"
  mark();
  const qp::Nanos start = vc_.now();
  ASSERT_EQ(mc_adjust_tilt(m_, 10, MC_NO_COORD, 2, 0, 1), 0) << capture_.text();
  EXPECT_EQ(since(), (Texts{"JD 6 ", "RS ", "PD ", "MM 3 0 ", "MV 3 12", "RS ", "RS ", "RS ", "RS ", "MV 3 -2",
                            "RS ", "RS ", "RS ", "RS ", "JE 6 ", "PD "}));
  EXPECT_EQ(sim_.axis(3).mode, 0);
  EXPECT_EQ(sim_.axis(3).position, 10);
  EXPECT_EQ(m_->joyMask, MC_JOY_ALL);
  EXPECT_EQ(m_->joyStackTop, -1);
  EXPECT_EQ(m_->posReportStackTop, -1);
  // 50 ms after JD; each leg: the settle time, then one more between the
  // round that finds it moving and the round that finds it stopped.
  EXPECT_EQ(vc_.now() - start, 50 * qp::kNanosPerMilli + 4 * m_->settleTime * qp::kNanosPerMilli);
}

// Absolute moves by role: mode 1 where needed, the travel zero and user
// zero added, the waits by role polling until the axes stop.
TEST_F(SerialSetup, AbsoluteMovesAndWaitsByRole) {
  ready();
  sim_.set_move_polls(2);
  mark();
  ASSERT_EQ(mc_move_xy_abs(m_, 1.0, 2.5, 0), 0) << capture_.text();
  EXPECT_EQ(only({"MM", "MV"}), (Texts{"MM 0 1 ", "MM 1 1 ", "MV 0 2000", "MV 1 5000"}));
  mark();
  ASSERT_EQ(mc_wait_xy(m_), 0) << capture_.text();
  const Texts waited = since();
  EXPECT_EQ(std::count(waited.begin(), waited.end(), "RS "), 6);  // two rounds for X (controller, X), one for Y
  EXPECT_EQ(m_->axis[0].moved, 0);
  EXPECT_EQ(m_->axis[1].moved, 0);

  ASSERT_EQ(mc_set_roll_user_zero(m_, 2.0), 0);
  mark();
  ASSERT_EQ(mc_move_rp_abs(m_, 5.0, MC_NO_COORD, 1), 0) << capture_.text();
  EXPECT_EQ(only({"MM", "MV"}), (Texts{"MM 3 1 ", "MV 3 7"}));
  EXPECT_EQ(sim_.axis(3).position, 7);
  mark();
  ASSERT_EQ(mc_move_z_abs(m_, 0.25, 1), 0) << capture_.text();
  EXPECT_EQ(only({"MM", "MV"}), (Texts{"MM 2 1 ", "MV 2 500"}));
  EXPECT_EQ(sim_.axis(2).position, 500);
  EXPECT_EQ(mc_wait_z(m_), 0);
  EXPECT_EQ(mc_wait_rp(m_), 0);
  EXPECT_EQ(mc_wait_t(m_), ERR_MC_INVALID_AXIS);  // no theta role here
  // A refused coordinate commands nothing.
  mark();
  EXPECT_EQ(mc_move_xy_abs(m_, MC_NO_COORD, MC_NO_COORD, 1), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(since(), Texts{});
}

// The focus zero makes Z's present position read 0, and a later absolute
// move lands relative to it; a refused position read keeps the old zero.
TEST_F(SerialSetup, FocusZeroThroughTheController) {
  ready();
  place(2, 3000);  // 1.5 inch
  ASSERT_EQ(mc_set_focus_zero(m_), 0) << capture_.text();
  EXPECT_FLOAT_EQ(m_->axis[2].userZero, 1.5f);
  double z = -1.0;
  ASSERT_EQ(mc_get_z_pos(m_, &z), 0);
  EXPECT_DOUBLE_EQ(z, 0.0);
  mark();
  ASSERT_EQ(mc_move_z_abs(m_, 0.25, 0), 0) << capture_.text();
  EXPECT_EQ(only({"MV"}), (Texts{"MV 2 3500"}));
  EXPECT_EQ(mc_get_focus_user_zero(m_), 1.5);
  EXPECT_EQ(mc_is_focus_user_zero_set(m_), 1);

  place(2, 4000);
  // The move left the joystick off, so the read is the only exchange; it is
  // refused every time.
  sim_.nak(Nova::kTries);
  mark();
  EXPECT_EQ(mc_set_focus_zero(m_), ERR_MC_RECV_FAILED);
  EXPECT_EQ(since(), Texts(Nova::kTries, "RP "));
  EXPECT_FLOAT_EQ(m_->axis[2].userZero, 1.5f);
  EXPECT_EQ(m_->axis[2].userZeroSet, 1);
  EXPECT_EQ(m_->joyStackTop, -1);

  ASSERT_EQ(mc_unset_focus_user_zero(m_), 0);
  ASSERT_EQ(mc_get_z_pos(m_, &z), 0);
  EXPECT_DOUBLE_EQ(z, 2.0);
}

// The tilt zero reads roll, then pitch; the tilt zero values and the role
// forms of the user zero move the targets of later moves on the wire.
TEST_F(SerialSetup, TiltZerosThroughTheController) {
  ready();
  place(3, 7);
  place(4, -4);
  mark();
  ASSERT_EQ(mc_set_tilt_zero(m_), 0) << capture_.text();
  EXPECT_EQ(only({"RP"}).size(), 2u);
  EXPECT_FLOAT_EQ(m_->axis[3].userZero, 7.0f);
  EXPECT_FLOAT_EQ(m_->axis[4].userZero, -4.0f);
  double roll = -1.0, pitch = -1.0;
  ASSERT_EQ(mc_get_pos(m_, 3, &roll), 0);
  ASSERT_EQ(mc_get_pos(m_, 4, &pitch), 0);
  // The zeros are floats: equal to within their precision.
  EXPECT_NEAR(roll, 0.0, 1e-6);
  EXPECT_NEAR(pitch, 0.0, 1e-6);

  struct Case {
    const char *what;
    int (*zero)(mci *);
    Texts moves;  // of mc_move_rp_abs(1, 1)
  };
  const Case cases[] = {
      {"tilt zero", [](mci *) { return 0; }, {"MV 3 8", "MV 4 -3"}},
      {"tilt zero to 2, -3", [](mci *m) { return mc_set_tilt_zero_to(m, 2.0, -3.0); }, {"MV 3 -2", "MV 4 3"}},
      {"pitch user zero 5", [](mci *m) { return mc_set_pitch_user_zero(m, 5.0); }, {"MV 3 -2", "MV 4 6"}},
      {"roll user zero unset", [](mci *m) { return mc_unset_roll_user_zero(m); }, {"MV 3 1", "MV 4 6"}},
      {"tilt zero unset", [](mci *m) { return mc_unset_tilt_zero(m); }, {"MV 3 1", "MV 4 1"}},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(c.zero(m_), 0) << c.what;
    mark();
    ASSERT_EQ(mc_move_rp_abs(m_, 1.0, 1.0, 0), 0) << c.what << capture_.text();
    EXPECT_EQ(only({"MV"}), c.moves) << c.what;
  }
}

// Homing by role: the groups home their role axes in their order, the
// homed query asks every active axis, and a failed home stops the group
// with the stacks given back.
TEST_F(SerialSetup, GroupHomingByRole) {
  sim_.set_axis(5, {.home_found = true});  // the a axis reports homed
  ASSERT_EQ(setup(), 0) << capture_.text();
  mark();
  EXPECT_EQ(mc_all_homed(m_), 0);  // Y, roll and pitch are not
  EXPECT_EQ(since(), (Texts{"HS 0 ", "HS 1 "}));  // stops at the first answer of 0

  struct Case {
    const char *what;
    int (*home)(mci *);
    Texts homing;
  };
  const Case cases[] = {
      {"stage", [](mci *m) { return mc_home_stage(m); }, {"FH 0 ", "FH 1 "}},
      {"tilt", [](mci *m) { return mc_home_tilt(m); }, {"FH 3 ", "FH 4 "}},
      {"all", [](mci *m) { return mc_home_all(m, 12345); }, {"FH 2 ", "FH 0 ", "FH 1 ", "FH 4 ", "FH 3 "}},
  };
  for (const Case &c : cases) {
    mark();
    ASSERT_EQ(c.home(m_), 0) << c.what << capture_.text();
    EXPECT_EQ(only({"FH", "ZH"}), c.homing) << c.what;
    EXPECT_EQ(m_->joyStackTop, -1) << c.what;
    EXPECT_EQ(m_->posReportStackTop, -1) << c.what;
  }
  mark();
  EXPECT_EQ(mc_all_homed(m_), 1);
  EXPECT_EQ(since(), (Texts{"HS 0 ", "HS 1 ", "HS 2 ", "HS 3 ", "HS 4 ", "HS 5 "}));
  // A refused query answers "not homed".
  sim_.nak(Nova::kTries);
  EXPECT_EQ(mc_all_homed(m_), 0);

  Sim::Axis roll = sim_.axis(3);
  roll.home_findable = false;
  sim_.set_axis(3, roll);
  const int mask = m_->joyMask;
  mark();
  EXPECT_EQ(mc_home_tilt(m_), ERR_MC_CANT_FIND_HOME);
  EXPECT_EQ(only({"FH"}), (Texts{"FH 3 "}));
  EXPECT_EQ(m_->axis[3].homeFound, 0);
  EXPECT_EQ(m_->joyStackTop, -1);
  EXPECT_EQ(m_->posReportStackTop, -1);
  EXPECT_EQ(m_->joyMask, mask);
  EXPECT_EQ(mc_all_homed(m_), 0);
}

TEST_F(SerialSetup, ZHomeTypeOnTheSerialController) {
  ASSERT_EQ(setup(), 0) << capture_.text();
  struct Case {
    std::int16_t home_type;
    std::int32_t serial;
    int result;
  };
  const Case cases[] = {
      {5, 50000, 1},   // first smart-Z group
      {5, 65000, 5},   // second group
      {5, 12345, 5},   // no smart-Z stage
      {1, 50000, 1},   // another home type is answered as it is
  };
  for (const Case &c : cases) {
    m_->axis[2].homeType = c.home_type;
    EXPECT_EQ(mc_z_home_type(m_, c.serial), c.result) << c.home_type << " " << c.serial;
  }
  m_->axis[2].active = 0;
  EXPECT_EQ(mc_z_home_type(m_, 50000), 0);
}

}  // namespace
