// The serial controller's back-end entries end to end: mc_init on the
// simulator's serial line selects them, then moves, positions, joystick,
// homing, Z home, events and the stacks, as the record and the wire show.
#include <gtest/gtest.h>

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "motion/nova_link.h"
#include "motion/nova_reply.h"
#include "motion_serial_sim.h"
#include "platform/clock.h"
#include "quem/devevent.h"
#include "quem/errors.h"
#include "quem/motion.h"
#include "support/capture.h"

namespace qm = quem::motion;
namespace qp = quem::platform;
namespace qs = quem::sim;
using Sim = qs::MotionSerialSim;
using Texts = std::vector<std::string>;
using quem::test::CapturePrint;
using quem::test::TempDir;

namespace {

// Axes 0 (X), 1 (Y) and 2 (Z), 2000 steps per inch each; X travels 0..1.
const char kConfig[] =
    "AXIS 0\nCONFIG SIM.CFG 1 0\nNAME X\nGOT_AXIS 1\nSTEPS_PER_REV 200\nPITCH_GEARRATIO 1 REVS_PER_IN\n"
    "MICROSTEP 10\nTRAVEL 0 0 1\nGOT_LIMITS 1\nHOME_TYPE 1\n"
    "AXIS 1\nCOPY 0\nNAME Y\n"
    "AXIS 2\nCOPY 0\nNAME Z\nHOME_TYPE 5\n";

int g_abort_after = -1;  // abort-hook calls answering "no" before a "yes"; -1 never
int abort_hook(int) {
  if (g_abort_after < 0) return 0;
  return g_abort_after-- == 0 ? 1 : 0;
}

class NovaEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dev_init_cntrl(1), 0);
    path_ = dir_.file("motion.cfg");
    quem::test::write_file(path_, kConfig);
  }
  void TearDown() override {
    u_abort_check = nullptr;
    g_abort_after = -1;
    mc_done(&sip_);
    dev_close_cntrl();
  }
  // mc_init on the simulator with a firmware revision and serial number.
  void init(std::uint16_t major = 2, std::uint16_t minor = 0, std::int32_t serial = 0) {
    sim_.set_revision(major, minor);
    sip_.serialNumber = serial;
    serial_ = serial;
    ASSERT_EQ(mc_init(&sip_, path_.c_str(), mem_.name().c_str(), 0, 0), 0) << capture_.text();
    m_ = sip_.motionCtrlInfo;
    mark();
  }
  void mark() { seen_ = sim_.commands().size(); }
  // The commands received since the last mark.
  Texts since() {
    const Texts all = sim_.commands();
    return Texts(all.begin() + static_cast<long>(seen_), all.end());
  }
  // Joystick off and a found home on X, absolute mode.
  void ready_x() {
    ASSERT_EQ(mc_disable_joy(m_, 0), 0);
    ASSERT_EQ(mc_find_home(m_, 0), 0);
    ASSERT_EQ(mc_set_mode(m_, 0, MC_MODE_ABSOLUTE), 0);
    mark();
  }

  qp::VirtualClock vc_;
  qp::ScopedClock use_{vc_};
  CapturePrint capture_;
  TempDir dir_;
  std::string path_;
  Sim sim_;
  qs::MemoryLink mem_{sim_, "/sim/nova-entries"};
  sysInfo sip_{};
  mci *m_ = nullptr;
  std::size_t seen_ = 0;
  std::int32_t serial_ = 0;
};

TEST_F(NovaEntries, InitOnASerialNameSelectsTheSerialController) {
  init();
  int kind = 0, axes = 0;
  EXPECT_EQ(mc_controller_kind(m_, &kind), 0);
  EXPECT_EQ(mc_axis_count(m_, &axes), 0);
  EXPECT_EQ(kind, MC_KIND_SERIAL);
  EXPECT_EQ(axes, 6);
  EXPECT_EQ(m_->fwRevision[0], 2);
  EXPECT_EQ(m_->fwRevision[1], 0);
  EXPECT_EQ(sim_.commands(), (Texts{"RE ", "JE 6 ", "RC ", "RR ", "JE 6 ", "FD ", "PD ", "HS 0 ", "HS 1 ",
                                    "HS 2 ", "MM 0 0 ", "MM 1 0 ", "MM 2 0 "}));
  for (int axis : {0, 1, 2}) {
    EXPECT_EQ(m_->axis[axis].joyOn, 1) << axis;
    EXPECT_EQ(m_->axis[axis].mode, 0) << axis;
  }
  EXPECT_EQ(m_->joyMask, MC_JOY_ALL);
  EXPECT_EQ(m_->z_axis, 2);
  // The inactive axis 3: the entries refuse it, its status is 254.
  int status = 0;
  EXPECT_EQ(mc_get_status(m_, 3, &status), 0);
  EXPECT_EQ(status, 254);
  EXPECT_EQ(mc_stop(m_, 3), ERR_MC_AXIS_INACTIVE);
  EXPECT_EQ(mc_stop(m_, 6), ERR_MC_INVALID_AXIS);
  EXPECT_EQ(mc_set_velocity(m_, 1, 16384), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(mc_set_velocity(m_, 1, 16383), 0);
  EXPECT_EQ(m_->axis[1].progRate, 16383);
  EXPECT_EQ(since(), (Texts{"AR 1 16383 "}));
}

// The controller's own value is the last of the RS and RE replies: a kill
// switch reported there ends the start, and the status of the controller
// (index 9) is that value, not an axis's.
TEST_F(NovaEntries, ControllerValueIsTheLastOfTheReply) {
  sim_.set_controller_error(MC_ERR_KILL_SWITCH);
  EXPECT_EQ(mc_init(&sip_, path_.c_str(), mem_.name().c_str(), 0, 0), ERR_MC_KILL_SWITCH);
  mc_done(&sip_);
  sim_.set_controller_error(0);
  init();
  sim_.set_controller_status(7);
  int status = 0;
  EXPECT_EQ(mc_get_status(m_, MC_CONTROLLER, &status), 0);
  EXPECT_EQ(status, 7);
}

TEST_F(NovaEntries, SettingsAndQueriesOnTheWire) {
  init(2, 1);  // per-axis position reports from 2.1 on
  struct Case {
    const char *what;
    int (*call)(mci *m);
    int code;
    Texts wire;
  };
  const Case cases[] = {
      {"fkeys on", [](mci *m) { return mc_enable_fkey(m); }, 0, {"FE "}},
      {"fkeys off", [](mci *m) { return mc_disable_fkey(m); }, 0, {"FD "}},
      {"fkey label", [](mci *m) { return mc_fkey_label(m, 1, "GO"); }, 0, {"FK   GO "}},
      {"fkey label too long", [](mci *m) { return mc_fkey_label(m, 1, "GOING"); }, ERR_INVALID_PARAM, {}},
      {"stop all", [](mci *m) { return mc_stop(m, MC_ALL_AXES); }, 0, {"ST 6 "}},
      {"accel", [](mci *m) { return mc_set_accel(m, 2, 32767); }, 0, {"AA 2 32767 "}},
      {"accel 0", [](mci *m) { return mc_set_accel(m, 2, 0); }, ERR_PARAM_OUT_OF_RANGE, {}},
      {"ss velocity", [](mci *m) { return mc_set_ss_vel(m, MC_ALL_AXES, 5000); }, 0, {"AS 6 5000 "}},
      {"same mode", [](mci *m) { return mc_set_mode(m, 1, 0); }, 0, {}},
      {"new mode", [](mci *m) { return mc_set_mode(m, 1, 1); }, 0, {"MM 1 1 "}},
      {"reports on", [](mci *m) { return mc_enable_pos_report(m); }, 0, {"PE "}},
      {"reports on again", [](mci *m) { return mc_enable_pos_report(m); }, 0, {}},
      {"reports off", [](mci *m) { return mc_disable_pos_report(m); }, 0, {"PD "}},
      {"axis report", [](mci *m) { return mc_axis_pos_report(m, 1, 1); }, 0, {"AP 1 1 "}},
      {"axis config", [](mci *m) { return mc_get_axis_config(m, 0); }, 0, {"GC 0 "}},
      {"axis config 8", [](mci *m) { return mc_get_axis_config(m, MC_ALL_AXES); }, ERR_MC_INVALID_AXIS, {}},
      {"home state of 5", [](mci *m) { int h; return mc_home_state(m, 5, &h); }, ERR_MC_AXIS_INACTIVE, {}},
      {"move of 4", [](mci *m) { return mc_move(m, 4, 1); }, ERR_MC_AXIS_INACTIVE, {}},
  };
  for (const Case &c : cases) {
    mark();
    EXPECT_EQ(c.call(m_), c.code) << c.what;
    EXPECT_EQ(since(), c.wire) << c.what;
  }
  EXPECT_EQ(m_->axis[2].progAccel, 32767);
  EXPECT_EQ(m_->axis[1].mode, 1);
  EXPECT_EQ(sim_.setting("AS", 0), 5000);
  // Errors of the controller and of all axes; the two beyond six answer 255.
  Sim::Axis y = sim_.axis(1);
  y.error = 17;
  sim_.set_axis(1, y);
  int errors[MC_MAX_AXES] = {};
  ASSERT_EQ(mc_get_error(m_, MC_ALL_AXES, errors), 0);
  EXPECT_EQ(errors[1], 17);
  EXPECT_EQ(errors[6], 255);
  EXPECT_EQ(errors[7], 255);
  // Positions of all axes in steps; the two beyond six unknown.
  sim_.set_axis(0, {.position = -7});
  std::int32_t steps[MC_MAX_AXES] = {};
  ASSERT_EQ(mc_get_ipos(m_, MC_ALL_AXES, steps), 0);
  EXPECT_EQ(steps[0], -7);
  EXPECT_EQ(steps[7], qm::kUnknownSteps);
  char name[MC_CONFIG_NAME_SIZE] = {};
  std::uint16_t version[2] = {9, 9};
  sim_.set_config("OTHER.CFG", 4, 5);
  ASSERT_EQ(mc_get_config(m_, name, version), 0);
  EXPECT_STREQ(name, "OTHER.CFG");
  EXPECT_EQ(version[0], 4);
  EXPECT_EQ(version[1], 5);
}

TEST_F(NovaEntries, TargetsAtTheEndOfTheRange) {
  init();
  ready_x();
  struct Case {
    double target;
    int code;
    Texts wire;
  };
  const Case cases[] = {
      {1.0 + 5e-7, 0, {"MV 0 2000"}},
      {1.0 + 2e-6, ERR_MC_RANGE, {}},
      {-2e-6, ERR_MC_RANGE, {}},
      {0.25, 0, {"MV 0 500"}},
  };
  for (const Case &c : cases) {
    mark();
    EXPECT_EQ(mc_point(m_, 0, c.target), c.code) << c.target;
    EXPECT_EQ(since(), c.wire) << c.target;
  }
  EXPECT_EQ(m_->axis[0].moved, 1);
}

TEST_F(NovaEntries, BacklashOvershootsThenComesBackOnTheWire) {
  init();
  ready_x();
  m_->axis[0].backlash = 254.0f;  // 0.01 inch: 20 steps
  sim_.set_axis(0, {.status = MC_STAT_NOT_MOVING, .end_status = MC_STAT_NOT_MOVING, .home_found = true});
  sim_.set_move_polls(1);
  ASSERT_EQ(mc_point(m_, 0, 0.5), 0) << capture_.text();
  // Past the target, a wait for the stop (status queries), then back.
  const Texts wire = since();
  ASSERT_GE(wire.size(), 3u);
  EXPECT_EQ(wire.front(), "MV 0 1020");
  EXPECT_EQ(wire.back(), "MV 0 1000");
  for (std::size_t i = 1; i + 1 < wire.size(); ++i) EXPECT_EQ(wire[i], "RS ") << i;
}

TEST_F(NovaEntries, PositionsAndReportsInTravelUnits) {
  init();
  ready_x();
  sim_.set_axis(0, {.position = 3000, .home_found = true});
  double pos = 0;
  ASSERT_EQ(mc_get_pos(m_, 0, &pos), 0);
  EXPECT_DOUBLE_EQ(pos, 1.5);
  EXPECT_EQ(mc_get_pos(m_, 1, &pos), ERR_MC_NO_HOME);  // Y has no home yet
  // A report between exchanges: X in travel units, unknown and beyond-six
  // axes the largest float.
  sim_.send_line("RP 500 268435455 -4000 0 0 0");
  int event = -1, axis = -1;
  std::int32_t value = -1;
  ASSERT_EQ(mc_get_event(m_, &event, &axis, &value), 0);
  EXPECT_EQ(event, qm::kEventPositions);
  EXPECT_FLOAT_EQ(m_->axis[0].posReport, 0.25f);
  EXPECT_EQ(m_->axis[1].posReport, FLT_MAX);
  EXPECT_FLOAT_EQ(m_->axis[2].posReport, -2.0f);
  EXPECT_EQ(m_->axis[6].posReport, FLT_MAX);
  EXPECT_EQ(m_->axis[7].posReport, FLT_MAX);
}

TEST_F(NovaEntries, EventsBetweenExchangesChangeTheRecord) {
  init(2, 3);
  struct Case {
    const char *line;
    int code, event, value, state;
  };
  const Case cases[] = {
      {"RF 2", 0, qm::kEventFunctionKey, 2, MC_STATE_OK},
      {"RF 7", ERR_MC_RECV_FAILED, -1, -1, MC_STATE_OK},
      {"EL", 0, qm::kEventReset, 0, MC_STATE_NEEDS_RESET},
      {"EP", 0, qm::kEventEstop, 0, MC_STATE_KILL_SWITCH},
  };
  for (const Case &c : cases) {
    m_->ctrlState = MC_STATE_OK;
    sim_.send_line(c.line);
    int event = -1, axis = -1;
    std::int32_t value = -1;
    EXPECT_EQ(mc_get_event(m_, &event, &axis, &value), c.code) << c.line;
    EXPECT_EQ(event, c.event) << c.line;
    if (c.code == 0) {
      EXPECT_EQ(value, c.value) << c.line;
    }
    EXPECT_EQ(m_->ctrlState, c.state) << c.line;
  }
  // A stopped controller refuses the entries until reset.
  EXPECT_EQ(mc_stop(m_, 0), ERR_MC_KILL_SWITCH);
  // An EP inside a status exchange sets the state; the answer still counts.
  m_->ctrlState = MC_STATE_OK;
  sim_.inject_before_reply("EP");
  int status = -1;
  EXPECT_EQ(mc_get_status(m_, 0, &status), 0);
  EXPECT_EQ(status, Sim::kJoystick);
  EXPECT_EQ(m_->ctrlState, MC_STATE_KILL_SWITCH);
  // Draining reads every waiting event.
  m_->ctrlState = MC_STATE_OK;
  sim_.send_line("EL");
  EXPECT_EQ(mc_drain_events(m_), 0);
  EXPECT_EQ(m_->ctrlState, MC_STATE_NEEDS_RESET);
}

TEST_F(NovaEntries, JoystickEnableAndDisable) {
  init(2, 3);  // the firmware checks the status after JE
  ASSERT_EQ(mc_disable_joy(m_, 1), 0);
  EXPECT_EQ(since(), (Texts{"JD 1 ", "RS "}));
  EXPECT_EQ(m_->axis[1].joyOn, 0);
  EXPECT_EQ(m_->joyMask, MC_JOY_ALL & ~2);
  mark();
  ASSERT_EQ(mc_disable_joy(m_, 1), 0);  // already off: only the mask
  EXPECT_EQ(since(), Texts{});
  ASSERT_EQ(mc_enable_joy(m_, 1), 0);
  EXPECT_EQ(since(), (Texts{"JE 1 ", "RS "}));
  EXPECT_EQ(m_->axis[1].joyOn, 1);
  EXPECT_EQ(m_->axis[1].posReport, FLT_MAX);
  EXPECT_EQ(m_->joyMask, MC_JOY_ALL);
  // An axis that stays under joystick fails the disable and keeps its flag.
  Sim::Axis stuck = sim_.axis(2);
  stuck.joystick_stuck = true;
  sim_.set_axis(2, stuck);
  EXPECT_EQ(mc_disable_joy(m_, MC_ALL_AXES), ERR_MC_JOYSTICK_ENABLE);
  EXPECT_EQ(m_->axis[2].joyOn, 1);
  EXPECT_EQ(mc_queue_joystick(m_, 6, MC_QJOY_ENABLE), ERR_MC_INVALID_AXIS);
  // A move under joystick is refused before anything is sent.
  mark();
  EXPECT_EQ(mc_move(m_, 2, 10), ERR_MC_MISC);
  EXPECT_EQ(since(), Texts{});
}

TEST_F(NovaEntries, ZHomePathsPopTheStacksOnEveryExit) {
  const auto target = static_cast<std::int32_t>(0x7FFFFF - 56.584576 / 25.4 * 2000.0);
  struct Case {
    const char *what;
    std::int32_t serial;
    int home_type;
    std::uint16_t end_status, end_error, zh_result;
    int code;
    bool homed;
    Texts wire;
    int polls = 1;  // status queries answering "moving"
    bool stuck = false;  // the joystick stays on
  };
  const Texts drive = {"JD 6 ", "RS ", "PD ", "MV 2 16777215", "RS ", "RS "};
  auto with = [&](Texts tail) {
    Texts t = drive;
    t.insert(t.end(), tail.begin(), tail.end());
    return t;
  };
  const std::string zh = "ZH " + std::to_string(target);
  const Case cases[] = {
      {"ordinary find home", 0, 5, 0, 0, 0, 0, true, {"JD 2 ", "RS ", "FH 2 "}},
      {"wrong home type", 52000, 1, 0, 0, 0, ERR_MC_INVALID_CONFIG, false, {}},
      {"into the limit", 52000, 5, 3, 18, 0, 0, true, with({"RE ", zh, "PD ", "JE 6 "})},
      {"bad Z-home status", 52000, 5, 2, 18, 0, ERR_MC_CANT_FIND_Z_HOME, false, with({"ST 2 ", "PD ", "JE 6 "})},
      {"not the limit signal", 52000, 5, 3, 17, 0, ERR_MC_CANT_FIND_Z_HOME, false,
       with({"RE ", "ST 2 ", "PD ", "JE 6 "})},
      {"ZH refused", 52000, 5, 3, 18, 4, ERR_MC_CANT_FIND_Z_HOME, false,
       with({"RE ", zh, "ST 2 ", "PD ", "JE 6 "})},
      // Nothing was pushed when the joystick would not go off.
      {"joystick stays on", 52000, 5, 3, 18, 0, ERR_MC_CANT_FIND_Z_HOME, false, {"JD 6 ", "RS "}, 1, true},
  };
  for (const Case &c : cases) {
    mc_done(&sip_);
    Sim::Axis z = sim_.axis(2);
    z.end_status = c.end_status;
    z.end_error = c.end_error;
    z.home_found = false;
    z.joystick_stuck = false;
    sim_.set_axis(2, z);
    init(2, 0, c.serial);
    m_->axis[2].homeType = static_cast<std::int16_t>(c.home_type);
    z.joystick = true;
    z.joystick_stuck = c.stuck;
    sim_.set_axis(2, z);
    sim_.set_move_polls(c.polls);
    sim_.set_z_home_result(c.zh_result);
    EXPECT_EQ(mc_z_home(m_, serial_), c.code) << c.what << capture_.text();
    EXPECT_EQ(since(), c.wire) << c.what;
    EXPECT_EQ(m_->axis[2].homeFound, c.homed ? 1 : 0) << c.what;
    EXPECT_EQ(m_->joyStackTop, -1) << c.what;
    EXPECT_EQ(m_->posReportStackTop, -1) << c.what;
    EXPECT_EQ(m_->axis[2].moved, 0) << c.what;
  }
}

TEST_F(NovaEntries, ZHomeGivesUpAtItsTimeLimit) {
  init(2, 0, 52000);
  Sim::Axis z = sim_.axis(2);
  z.end_status = 3;
  z.end_error = 18;
  sim_.set_axis(2, z);
  sim_.set_move_polls(1000);
  const qp::Nanos start = vc_.now();
  capture_.clear();
  EXPECT_EQ(mc_z_home(m_, serial_), ERR_MC_CANT_FIND_Z_HOME);
  // 50 ms after JD, 120 one-second polls, 250 ms after the stop.
  EXPECT_EQ(vc_.now() - start, 50 * qp::kNanosPerMilli + 120 * qp::kNanosPerSecond + 250 * qp::kNanosPerMilli);
  EXPECT_NE(capture_.text().find("mc_z_home_nova: timeout\n"), std::string::npos) << capture_.text();
  const Texts wire = since();
  EXPECT_EQ(std::count(wire.begin(), wire.end(), "RS "), 1 + 121);
  EXPECT_EQ(std::count(wire.begin(), wire.end(), "ST 2 "), 1);
  EXPECT_EQ(m_->joyStackTop, -1);
  EXPECT_EQ(m_->posReportStackTop, -1);
  EXPECT_EQ(m_->joyMask, MC_JOY_ALL);
}

TEST_F(NovaEntries, HomingSeveralAxesStopsAtTheFirstFailure) {
  init();
  static const int kXZ[] = {0, MC_AXIS_NOT_FOUND, 2};  // a missing role is skipped
  ASSERT_EQ(mc_home_multiple_axes(m_, kXZ, 3, 0), 0) << capture_.text();
  EXPECT_EQ(since(), (Texts{"JD 0 ", "RS ", "JD 2 ", "RS ", "PD ", "FH 0 ", "FH 2 ", "PD ", "JE 6 "}));
  EXPECT_EQ(m_->axis[0].homeFound, 1);
  EXPECT_EQ(m_->axis[2].homeFound, 1);
  EXPECT_EQ(m_->joyMask, MC_JOY_ALL);
  EXPECT_EQ(m_->joyStackTop, -1);
  Sim::Axis x = sim_.axis(0);
  x.home_findable = false;
  sim_.set_axis(0, x);
  mark();
  EXPECT_EQ(mc_home_multiple_axes(m_, kXZ, 3, 0), ERR_MC_CANT_FIND_HOME);
  const Texts wire = since();
  EXPECT_EQ(std::count(wire.begin(), wire.end(), "FH 2 "), 0);
  EXPECT_EQ(std::count(wire.begin(), wire.end(), "FH 0 "), 1);
  EXPECT_EQ(m_->axis[0].homeFound, 0);
  EXPECT_EQ(m_->joyMask, MC_JOY_ALL);
  EXPECT_EQ(m_->joyStackTop, -1);
  EXPECT_EQ(m_->posReportStackTop, -1);
}

TEST_F(NovaEntries, AbortTimingOnTheVirtualClock) {
  init(2, 0, 52000);
  ASSERT_EQ(mc_disable_joy(m_, 0), 0);
  u_abort_check = abort_hook;
  struct Case {
    const char *what;
    int answers_no;
    qp::Nanos elapsed;
  };
  // Find home: the reply comes at once; a "yes" stops the axis and waits
  // 250 ms. Z home into the limit: the joystick goes off first (JD waits
  // 50 ms), then one status a second while the axis moves.
  constexpr qp::Nanos kMs = qp::kNanosPerMilli;
  const Case cases[] = {
      {"find home", 0, 250 * kMs},
      {"z home, first poll", 0, 50 * kMs + 250 * kMs},
      {"z home, third poll", 2, 50 * kMs + 2 * qp::kNanosPerSecond + 250 * kMs},
  };
  for (const Case &c : cases) {
    const bool z = std::string(c.what) != "find home";
    sim_.set_move_polls(10);
    g_abort_after = c.answers_no;
    mark();
    const qp::Nanos start = vc_.now();
    EXPECT_EQ(z ? mc_z_home(m_, serial_) : mc_find_home(m_, 0), ERR_RIZEVAZA_ABORTED) << c.what;
    EXPECT_EQ(vc_.now() - start, c.elapsed) << c.what;
    const Texts wire = since();
    ASSERT_FALSE(wire.empty()) << c.what;
    EXPECT_EQ(std::count(wire.begin(), wire.end(), z ? "ST 2 " : "ST 0 "), 1) << c.what;
    EXPECT_EQ(m_->joyStackTop, -1) << c.what;
  }
}

}  // namespace
