// The serial motion controller's settings and queries as the back-end
// entries send them, against the simulated controller (virtual clock): range
// checks before sending, replies for another axis, the joystick checks and
// the entries' failure messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "motion/nova_ops.h"
#include "motion_serial_sim.h"
#include "platform/clock.h"
#include "quem/errors.h"
#include "quem/serial.h"
#include "support/capture.h"

namespace qm = quem::motion;
namespace qp = quem::platform;
namespace qs = quem::sim;
using quem::test::CapturePrint;
using Sim = qs::MotionSerialSim;

namespace {

constexpr qp::Nanos kMs = qp::kNanosPerMilli;

// Talks to the simulator through an in-memory link under a virtual clock, so waits inside the
// entries advance vc_ rather than real time; use_ comes after vc_ because members are built in
// declaration order and it binds to vc_.
class NovaQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sio_open(mem_.name().c_str(), &h_), 0);
    ASSERT_EQ(sio_init(h_, nullptr, 0), 0);
    link_.set_handle(h_);
  }
  void TearDown() override {
    if (h_ != INVALID_HANDLE_VALUE) {
      EXPECT_EQ(sio_close(&h_), 0);
    }
  }
  // The commands the controller took since the last look.
  std::vector<std::string> taken() {
    // Slices from seen_ so only commands recorded since the previous call come back: with 3 seen
    // and 5 recorded it returns the last 2 and sets seen_ to 5. Calling it and ignoring the result
    // discards earlier traffic.
    auto all = sim_.commands();
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }

  qp::VirtualClock vc_;
  qp::ScopedClock use_{vc_};
  Sim sim_;
  qs::MemoryLink mem_{sim_, "/sim/motion-serial-queries"};
  quem_handle h_ = INVALID_HANDLE_VALUE;
  qm::NovaLink link_;
  std::size_t seen_ = 0;
};

TEST_F(NovaQueries, SettingsAreRangeCheckedBeforeSending) {
  using S = qm::AxisSetting;
  struct Case {
    S setting;
    std::uint16_t axis;
    long value;
    int rc;
    const char *sent;     // "" for nothing
    const char *message;  // "" for none
  };
  // The bounds these cases pin down: accel takes 1 to 32767, velocity up to 16383, ss_velocity up
  // to 5000, mode up to 1, and axis 7 fails as an invalid axis; every refused case must send
  // nothing.
  const Case cases[] = {
      {S::accel, 2, 1, 0, "AA 2 1 ", ""},
      {S::accel, 2, 32767, 0, "AA 2 32767 ", ""},
      {S::accel, 2, 0, ERR_PARAM_OUT_OF_RANGE, "", "mc_set_accel_nova() failed - ERR_PARAM_OUT_OF_RANGE\n"},
      {S::accel, 2, 32768, ERR_PARAM_OUT_OF_RANGE, "", "mc_set_accel_nova() failed - ERR_PARAM_OUT_OF_RANGE\n"},
      {S::velocity, 6, 16383, 0, "AR 6 16383 ", ""},
      {S::velocity, 1, 16384, ERR_PARAM_OUT_OF_RANGE, "", "mc_set_velocity_nova() failed - ERR_PARAM_OUT_OF_RANGE\n"},
      {S::ss_velocity, 0, 5000, 0, "AS 0 5000 ", ""},
      {S::ss_velocity, 0, 5001, ERR_PARAM_OUT_OF_RANGE, "", "mc_set_ss_vel_nova() failed - ERR_PARAM_OUT_OF_RANGE\n"},
      {S::mode, 3, 1, 0, "MM 3 1 ", ""},
      {S::mode, 3, 2, ERR_PARAM_OUT_OF_RANGE, "", "mc_set_mode_nova() failed - ERR_PARAM_OUT_OF_RANGE\n"},
      {S::accel, 7, 10, ERR_MC_INVALID_AXIS, "", "mc_set_accel_nova() failed - ERR_MC_INVALID_AXIS\n"},
  };
  for (const Case &c : cases) {
    // A fresh capture per case, so each message is compared on its own.
    CapturePrint cap;
    EXPECT_EQ(qm::send_axis_setting(link_, c.setting, c.axis, c.value), c.rc) << c.value;
    const auto sent = taken();
    if (*c.sent != 0) {
      EXPECT_EQ(sent, std::vector<std::string>{c.sent}) << c.value;
    } else {
      EXPECT_TRUE(sent.empty()) << c.value;
    }
    EXPECT_EQ(cap.text(), c.message) << c.value;
  }
  // Axis 6 addresses every axis, so the velocity sent with axis 6 is read back on axis 5.
  EXPECT_EQ(sim_.setting("AR", 5), 16383);
  EXPECT_EQ(sim_.axis(3).mode, 1);
  // A refusal of the controller is reported with the entry's name.
  CapturePrint cap;
  // Five refusals use up the link's retries, so the setting fails with a receive error.
  sim_.nak(5);
  EXPECT_EQ(qm::send_axis_setting(link_, S::accel, 1, 5), ERR_MC_RECV_FAILED);
  EXPECT_EQ(cap.text(), "mc_set_accel_nova() failed - ERR_MC_RECV_FAILED\n");
}

TEST_F(NovaQueries, RevisionConfigPositionsAndLabels) {
  CapturePrint cap;
  sim_.set_revision(3, 12);
  std::uint16_t major = 0, minor = 0;
  ASSERT_EQ(qm::query_revision(link_, major, minor), 0);
  EXPECT_EQ(major, 3);
  EXPECT_EQ(minor, 12);
  EXPECT_EQ(cap.text(), "Motion Controller Firmware version: major = 3\tminor = 12\n");

  std::string name;
  sim_.set_config("LAB.CFG", 7, 1);
  ASSERT_EQ(qm::query_config(link_, name, major, minor), 0);
  EXPECT_EQ(name, "LAB.CFG");
  EXPECT_EQ(major, 7);

  // An axis set to kUnknownSteps reports it unchanged; axes left alone report 0.
  sim_.set_axis(5, {.position = qm::kUnknownSteps});
  sim_.set_axis(0, {.position = -33});
  qm::AxisSteps steps{};
  ASSERT_EQ(qm::query_positions(link_, steps), 0);
  EXPECT_EQ(steps, (qm::AxisSteps{-33, 0, 0, 0, 0, qm::kUnknownSteps}));

  // Drops earlier traffic so that only the label commands are compared.
  taken();
  cap.clear();
  ASSERT_EQ(qm::send_fkey_label(link_, "GO"), 0);
  // START is refused without anything reaching the controller, while GO goes out right-aligned
  // after FK.
  EXPECT_EQ(qm::send_fkey_label(link_, "START"), ERR_INVALID_PARAM);
  EXPECT_EQ(taken(), std::vector<std::string>{"FK   GO "});
  EXPECT_EQ(cap.text(), "mc_fkey_label_nova() failed - ERR_INVALID_PARAM\n");
}

TEST_F(NovaQueries, RepliesForAnotherAxis) {
  sim_.set_axis(2, {.home_found = true, .config = 44});
  std::uint16_t value = 9;
  ASSERT_EQ(qm::query_axis_config(link_, 2, value), 0);
  EXPECT_EQ(value, 44);
  ASSERT_EQ(qm::query_home_state(link_, 2, value), 0);
  EXPECT_EQ(value, 1);

  CapturePrint cap;
  // The scripted bytes replace the simulator's own answer: a first line, then a GC reply naming
  // axis 3 while axis 2 was asked.
  const std::string other_gc = qs::motion_line("\x06") + qs::motion_line("GC 3 5 ");
  sim_.script(qs::Fault::garbage(qs::bytes_of(other_gc)));
  value = 9;
  EXPECT_EQ(qm::query_axis_config(link_, 2, value), ERR_INVALID_PARAM);
  // The output is left at 9 when the reply names the wrong axis.
  EXPECT_EQ(value, 9);
  EXPECT_EQ(cap.text(), "mc_get_axis_config_nova() failed - ERR_INVALID_PARAM\n");

  cap.clear();
  const std::string other_hs = qs::motion_line("\x06") + qs::motion_line("HS 3 1 ");
  sim_.script(qs::Fault::garbage(qs::bytes_of(other_hs)));
  // Unlike the config query, a wrong-axis home-state reply gives ERR_MC_MISC, purges the line and
  // prints a message without the error name.
  const unsigned purges = mem_.line().purge_count();
  EXPECT_EQ(qm::query_home_state(link_, 2, value), ERR_MC_MISC);
  EXPECT_EQ(value, 9);
  EXPECT_GT(mem_.line().purge_count(), purges);
  EXPECT_EQ(cap.text(), "mc_home_state_nova failed\n");

  cap.clear();
  // Axis 6 is refused by both queries, though the settings above accept it.
  EXPECT_EQ(qm::query_home_state(link_, 6, value), ERR_MC_INVALID_AXIS);
  EXPECT_EQ(qm::query_axis_config(link_, 6, value), ERR_MC_INVALID_AXIS);
  EXPECT_EQ(cap.text(),
            "mc_home_state_nova() failed - ERR_MC_INVALID_AXIS\n"
            "mc_get_axis_config_nova() failed - ERR_MC_INVALID_AXIS\n");
}

TEST_F(NovaQueries, JoystickChecks) {
  // One bit per axis 0 to 5; 0x12 clears axes 1 and 4, the two stuck axes, and 2u clears axis 1
  // alone.
  constexpr unsigned kAll = 0x3F;
  struct Case {
    const char *name;
    bool enable;
    std::uint16_t axis;
    unsigned active;
    bool check;
    int rc;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {"enable all, checked", true, 6, kAll & ~0x12u, true, 0, {"JE 6 ", "RS "}},
      {"disable one", false, 3, kAll, false, 0, {"JD 3 ", "RS "}},
      {"stuck axis refuses", true, 1, kAll, true, ERR_MC_JOYSTICK_ENABLE, {"JE 1 ", "RS "}},
      {"stuck axis inactive", true, 1, kAll & ~2u, true, 0, {"JE 1 ", "RS "}},
      {"unchecked enable", true, 1, kAll, false, 0, {"JE 1 "}},
      {"stuck on at disable", false, 4, kAll, false, ERR_MC_JOYSTICK_ENABLE, {"JD 4 ", "RS "}},
  };
  for (const Case &c : cases) {
    // Axis 1 is stuck with its joystick off and axis 4 is stuck with it on; both are set again for
    // each case so every case starts alike.
    sim_.set_axis(1, {.joystick = false, .joystick_stuck = true});
    sim_.set_axis(4, {.joystick = true, .joystick_stuck = true});
    taken();
    CapturePrint cap;
    const qp::Nanos start = vc_.now();
    EXPECT_EQ(qm::send_joystick(link_, c.enable, c.axis, c.active, c.check, 10 * kMs), c.rc) << c.name;
    EXPECT_EQ(taken(), c.sent) << c.name;
    // Enabling takes no virtual time, while disabling advances the clock by 50 ms with or without
    // the check.
    EXPECT_EQ(vc_.now() - start, c.enable ? 0 : 50 * kMs) << c.name;
    const std::string message =
        c.rc == 0 ? "" : std::string(c.enable ? "mc_enable_joy" : "mc_disable_joy") + "() failed - ERR_MC_JOYSTICK_ENABLE\n";
    EXPECT_EQ(cap.text(), message) << c.name;
  }
  CapturePrint cap;
  // An invalid axis is caught before anything is sent.
  EXPECT_EQ(qm::send_joystick(link_, true, 7, kAll, true, 0), ERR_MC_INVALID_AXIS);
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(cap.text(), "mc_enable_joy() failed - ERR_MC_INVALID_AXIS\n");
}

}  // namespace
