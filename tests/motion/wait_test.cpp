// Waiting for axes to stop, on the virtual clock: polling at the settle
// time, the abort hook, axis faults, and the closed-loop position window
// whose five seconds count from the start of each wait.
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

// Each test runs on a virtual clock, installed for the fixture's life. vc_ is declared before
// use_, so the clock exists when it is installed and is still alive when the ScopedClock restores
// the previous one. The abort hook is saved at construction and restored in TearDown, because a
// test replaces that global.
class MotionWait : public ::testing::Test {
 protected:
  void SetUp() override {
    quem::test::fresh_record(m_);
    quem::test::ready_axis(m_, 0, 'X', 1000, 0, 10);
    quem::test::ready_axis(m_, 1, 'Y', 1000, 0, 10);
    quem::test::ready_axis(m_, 2, 'Z', 1000, 0, 10);
    mc_find_roles(&m_);
  }
  void TearDown() override { u_abort_check = saved_abort_; }
  qp::VirtualClock vc_;
  qp::ScopedClock use_{vc_};
  CapturePrint capture_;
  FakeController fake_;
  mci m_;
  int (*saved_abort_)(int) = u_abort_check;
};

// Each status list gives one value per poll. Axis 0 stops on its 2nd poll and axis 1 on its 4th,
// and the controller is asked each round. Four rounds with three settle pauses between them take
// 15 ms, which is 5 ms a pause.
TEST_F(MotionWait, PollsAtTheSettleTimeUntilEveryMovedAxisStops) {
  m_.axis[0].moved = 1;
  m_.axis[1].moved = 1;
  fake_.status[0] = {1, 2};
  fake_.status[1] = {1, 1, 1, 2};
  EXPECT_EQ(mc_wait_for_stop(&m_, MC_ALL_AXES), 0);
  EXPECT_EQ(vc_.elapsed(), 15 * qp::kNanosPerMilli);
  EXPECT_EQ(m_.axis[0].moved, 0);
  EXPECT_EQ(m_.axis[1].moved, 0);
  EXPECT_EQ(fake_.only({"get_status"}).size(), 4u + 2u + 4u);  // controller x4, axis 0 x2, axis 1 x4
}

// With no axis marked as moved, only the one get_status call happens and no virtual time passes.
TEST_F(MotionWait, AnAxisNotMovedIsNotWaitedFor) {
  fake_.status[0] = {1};
  EXPECT_EQ(mc_wait_for_stop(&m_, 0), 0);
  EXPECT_EQ(fake_.calls, Calls({"get_status 9"}));
  EXPECT_EQ(vc_.elapsed(), 0);
}

int always_abort(int) { return 1; }

// An abort hook that always answers 1 ends the wait after one controller poll and one axis poll,
// issues a stop, and pauses 250 ms of virtual time.
TEST_F(MotionWait, AbortStopsAllAxesAndPauses250ms) {
  m_.axis[0].moved = 1;
  fake_.status[0] = {1};
  u_abort_check = always_abort;
  EXPECT_EQ(mc_wait_for_stop(&m_, 0), ERR_RIZEVAZA_ABORTED);
  EXPECT_EQ(fake_.calls, Calls({"get_status 9", "get_status 0", "stop 8"}));
  EXPECT_EQ(vc_.elapsed(), 250 * qp::kNanosPerMilli);
}

// Axis errors 18, 19 and 21 map to their own codes without printing. Error 7 prints the error and
// status text and gives ERR_MC_MISC. Error 23 gives the amplifier fault only when closed loop is
// supported and the fault is set. Controller status 21 gives the kill switch on its own.
TEST_F(MotionWait, AxisFaultsByTheirError) {
  struct Case {
    int ctrl_status, status, error, supports, fault, code;
    const char *text;
  };
  const Case cases[] = {
      {0, 3, 18, 0, 0, ERR_MC_AXIS_AT_LIMIT, ""},
      {0, 4, 19, 0, 0, ERR_MC_Z_AXIS_HIT_Z_STOP, ""},
      {0, 7, 21, 0, 0, ERR_MC_KILL_SWITCH, ""},
      {0, 3, 7, 0, 0, ERR_MC_MISC, "mc_wait_for_stop: axis 0  err = 7\nstatus = Axis not moving error\n"},
      {0, 5, 23, 1, 1, ERR_MC_CAN_AMPLIFIER_FAULT,
       "mc_wait_for_stop: axis 0  err = 23\nstatus = Invalid axis move: move too large\n"},
      {0, 5, 23, 1, 0, ERR_MC_MISC,
       "mc_wait_for_stop: axis 0  err = 23\nstatus = Invalid axis move: move too large\n"},
      {21, 1, 0, 0, 0, ERR_MC_KILL_SWITCH, ""},
  };
  for (const Case &c : cases) {
    capture_.clear();
    m_.axis[0].moved = 1;
    fake_.status[MC_CONTROLLER] = {c.ctrl_status};
    fake_.status[0] = {c.status};
    fake_.error[0] = c.error;
    fake_.supportsExternalClosedLoop = c.supports;
    fake_.ampFault = c.fault;
    EXPECT_EQ(mc_wait_for_stop(&m_, 0), c.code) << c.status << " " << c.error;
    EXPECT_EQ(capture_.text(), c.text);
  }
}

// These checks come before any controller call. Axis 3 was never readied, axis 1 has its joystick
// on, and 9 is rejected as an invalid axis without any message.
TEST_F(MotionWait, SingleAxisMustBeActiveAndFreeOfTheJoystick) {
  m_.axis[1].joyOn = 1;
  EXPECT_EQ(mc_wait_for_stop(&m_, 3), ERR_MC_AXIS_INACTIVE);
  EXPECT_EQ(mc_wait_for_stop(&m_, 1), ERR_MC_MISC);
  EXPECT_EQ(mc_wait_for_stop(&m_, 9), ERR_MC_INVALID_AXIS);
  EXPECT_EQ(capture_.text(), "mc_wait_for_stop: axis inactive\nmc_wait_for_stop: joy on\n");
  EXPECT_TRUE(fake_.calls.empty());
}

// Axis 2 uses the closed-loop path, reading the amplifier objects of node 20.
class MotionWaitClosedLoop : public MotionWait {
 protected:
  void SetUp() override {
    MotionWait::SetUp();
    m_.axis[2].can_closed_loop = 1;
    fake_.objects[{20, 0x6041}] = 0;   // neither fault nor target reached
    fake_.objects[{20, 0x6067}] = 10;  // position window
  }
};

// Position -20 lies within twice the window of 10, so the wait succeeds, but only after five
// seconds. Running two waits shows that the five seconds start over on each wait. Each wait writes
// the two values to object 0x21d6. A position of 21 exceeds 20 and times out.
TEST_F(MotionWaitClosedLoop, PositionWindowDecidesAfterFiveSecondsOfEachWait) {
  fake_.objects[{20, 0x60F4}] = -20;  // within 2 x window
  for (int wait = 0; wait < 2; ++wait) {
    const qp::Nanos start = vc_.elapsed();
    m_.axis[2].moved = 1;
    fake_.clear();
    EXPECT_EQ(mc_wait_for_stop(&m_, 2), 0);
    const qp::Nanos took = vc_.elapsed() - start;
    EXPECT_GT(took, 5 * qp::kNanosPerSecond) << "wait " << wait;
    EXPECT_LE(took, 5 * qp::kNanosPerSecond + 5 * qp::kNanosPerMilli) << "wait " << wait;
    EXPECT_EQ(fake_.only({"sdo_write"}), Calls({"sdo_write 20 0x21d6 2 0", "sdo_write 20 0x21d6 2 2"}));
    EXPECT_EQ(m_.axis[2].moved, 0);
  }
  fake_.objects[{20, 0x60F4}] = 21;
  m_.axis[2].moved = 1;
  EXPECT_EQ(mc_wait_for_stop(&m_, 2), ERR_MC_CAN_CLOSED_LOOP_TIMEOUT);
}

// The target-reached bit ends the wait at once and is stored in ampStatus. The fault bit returns
// the amplifier fault and clears homeFound. On the PMAC kind no amplifier object is read.
TEST_F(MotionWaitClosedLoop, AmplifierStatusBits) {
  fake_.objects[{20, 0x6041}] = 1 << 10;  // target reached
  m_.axis[2].moved = 1;
  EXPECT_EQ(mc_wait_for_stop(&m_, 2), 0);
  EXPECT_EQ(vc_.elapsed(), 0);
  EXPECT_EQ(m_.axis[2].ampStatus, 1 << 10);

  fake_.objects[{20, 0x6041}] = 1 << 3;  // fault
  m_.axis[2].moved = 1;
  EXPECT_EQ(mc_wait_for_stop(&m_, 2), ERR_MC_CAN_AMPLIFIER_FAULT);
  EXPECT_EQ(m_.axis[2].homeFound, 0);

  // On another back end the amplifier is not asked.
  fake_.clear();
  m_.kind = MC_KIND_PMAC;
  m_.axis[2].moved = 1;
  EXPECT_EQ(mc_wait_for_stop(&m_, 2), ERR_MC_NOT_AVAIL);  // the PMAC table has no status entry
  EXPECT_TRUE(fake_.only({"sdo_read"}).empty());
}

}  // namespace
