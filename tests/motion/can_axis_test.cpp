// CAN closed-loop axis services on the simulated CAN bridge: the node of
// each role, the objects read and written, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_controller.h"
#include "quem/errors.h"
#include "quem/motion.h"
#include "can/can_fixture.h"
#include "support/capture.h"

using quem::test::CapturePrint;
using quem::test::FakeController;
using Calls = std::vector<std::string>;

namespace {

// Each test starts from a fresh record holding seven ready axes labelled X, Y, Z, P, R, T and A.
// Every axis is flagged as closed through CAN, so only a test that clears the flag sees a refusal.
class MotionCanAxis : public ::testing::Test {
 protected:
  void SetUp() override {
    quem::test::fresh_record(m_);
    const char labels[7] = {'X', 'Y', 'Z', 'P', 'R', 'T', 'A'};
    for (int i = 0; i < 7; ++i) {
      quem::test::ready_axis(m_, i, labels[i], 1000, 0, 0);
      m_.axis[i].can_closed_loop = 1;
    }
    // Roles come from the labels just set, so this call must follow the loop. The node chosen for
    // each axis depends on it.
    mc_find_roles(&m_);
  }
  CapturePrint capture_;
  FakeController fake_;
  mci m_;
};

// The node number is 16 plus twice the role index: X→16, Y→18, Z→20, P→22, R→24. For example, axis
// 3 (P) reads object 0x6067 as 4 bytes from node 22. T, A and axis 8 have no node: they answer
// ERR_MC_INVALID_AXIS and send nothing on the bus.
TEST_F(MotionCanAxis, NodeFollowsTheRole) {
  struct Case {
    int axis, code;
    const char *call;
  };
  const Case cases[] = {{0, 0, "sdo_read 16 0x6067 4"}, {1, 0, "sdo_read 18 0x6067 4"},
                        {2, 0, "sdo_read 20 0x6067 4"}, {3, 0, "sdo_read 22 0x6067 4"},
                        {4, 0, "sdo_read 24 0x6067 4"}, {5, ERR_MC_INVALID_AXIS, nullptr},
                        {6, ERR_MC_INVALID_AXIS, nullptr}, {8, ERR_MC_INVALID_AXIS, nullptr}};
  for (const Case &c : cases) {
    fake_.clear();
    // Seeds a distinct value at the expected node, so reading the wrong node would return a
    // different window.
    fake_.objects[{16 + 2 * c.axis, 0x6067}] = 100 + c.axis;
    int32_t window = -1;
    EXPECT_EQ(mc_ccl_get_amplifier_position_window(&m_, c.axis, &window), c.code) << c.axis;
    if (c.call != nullptr) {
      EXPECT_EQ(fake_.calls, Calls({c.call}));
      EXPECT_EQ(window, 100 + c.axis);
    } else {
      EXPECT_TRUE(fake_.calls.empty()) << c.axis;
    }
  }
}

// An axis not flagged for CAN is refused with ERR_INTERNAL_TQ before any transfer. A line naming
// the failed condition is printed.
TEST_F(MotionCanAxis, AxisNotClosedThroughCanIsRefused) {
  m_.axis[1].can_closed_loop = 0;
  int32_t v = 0;
  EXPECT_EQ(mc_ccl_get_amplifier_position_error(&m_, 1, &v), ERR_INTERNAL_TQ);
  EXPECT_EQ(capture_.text(), "mc_ccl_get_amplifier_position_error: mci->axis[axis].can_closed_loop == FALSE\n");
  EXPECT_TRUE(fake_.calls.empty());
}

// The status word is read as 2 bytes from 0x6041 and the register as 4 bytes from 0x1002. Both are
// also kept on the axis with a nonzero time stamp.
TEST_F(MotionCanAxis, AmplifierStatusIsKeptWithItsTime) {
  fake_.objects[{18, 0x6041}] = 0x1234;
  fake_.objects[{18, 0x1002}] = 77;
  uint16_t status = 0;
  int32_t reg = 0;
  EXPECT_EQ(mc_ccl_get_amplifier_status(&m_, 1, &status, &reg), 0);
  EXPECT_EQ(status, 0x1234);
  EXPECT_EQ(reg, 77);
  EXPECT_EQ(m_.axis[1].ampStatus, 0x1234);
  EXPECT_EQ(m_.axis[1].ampError, 77);
  EXPECT_GT(m_.axis[1].ampTime, 0);
  EXPECT_EQ(fake_.calls, Calls({"sdo_read 18 0x6041 2", "sdo_read 18 0x1002 4"}));
}

// The current control word 0x8F is read first. It is written back with bit 7 cleared (0x0F = 15),
// then with bit 7 set (0x8F = 143). Then 0 is written as 4 bytes to 0x6063.
TEST_F(MotionCanAxis, ResetWritesControlWordBit7ClearThenSetThenHomeOffset) {
  fake_.objects[{20, 0x6040}] = 0x8F;
  EXPECT_EQ(mc_ccl_reset_amplifier(&m_, 2), 0);
  EXPECT_EQ(fake_.calls, Calls({"sdo_read 20 0x6040 2", "sdo_write 20 0x6040 2 15",
                                "sdo_write 20 0x6040 2 143", "sdo_write 20 0x6063 4 0"}));
}

// The switch lives on node 20 (Z) whatever axis is passed, here 0 and then 3. A raw value of 2
// reads as on, and setting off writes 0. Note that the log prints the object in lower-case hex.
TEST_F(MotionCanAxis, ClosedLoopSwitchIsOnTheZNode) {
  fake_.objects[{20, 0x21D6}] = 2;
  int on = -1;
  EXPECT_EQ(mc_ccl_get_closed_loop(&m_, 0, &on), 0);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(mc_ccl_set_closed_loop(&m_, 3, 0), 0);
  EXPECT_EQ(mc_ccl_get_closed_loop(&m_, 3, &on), 0);
  EXPECT_EQ(on, 0);
  EXPECT_EQ(fake_.calls, Calls({"sdo_read 20 0x21d6 2", "sdo_write 20 0x21d6 2 0", "sdo_read 20 0x21d6 2"}));
}

// set_home_ok only stores homeFound. While the flag is clear, get_home_ok answers 0 without asking
// the node. Once set, the answer is 1 unless the node reports that homing is required; then the
// answer is 0 and the flag is cleared. A failing home_required query makes set_home_ok return that
// code and leaves the flag at 0.
TEST_F(MotionCanAxis, HomeValidFlag) {
  EXPECT_EQ(mc_ccl_set_home_ok(&m_, 0, 0), 0);
  EXPECT_EQ(m_.axis[0].homeFound, 0);
  int ok = -1;
  EXPECT_EQ(mc_ccl_get_home_ok(&m_, 0, &ok), 0);
  EXPECT_EQ(ok, 0);
  EXPECT_TRUE(fake_.calls.empty());  // flag clear: the node is not asked
  EXPECT_EQ(mc_ccl_set_home_ok(&m_, 0, 1), 0);
  EXPECT_EQ(m_.axis[0].homeFound, 1);
  EXPECT_EQ(mc_ccl_get_home_ok(&m_, 0, &ok), 0);
  EXPECT_EQ(ok, 1);
  fake_.set_home_required(true);
  EXPECT_EQ(mc_ccl_get_home_ok(&m_, 0, &ok), 0);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(m_.axis[0].homeFound, 0);
  fake_.fail["home_required"] = ERR_CAN_SDO_DMI_ERROR;
  EXPECT_EQ(mc_ccl_set_home_ok(&m_, 0, 1), ERR_CAN_SDO_DMI_ERROR);
  EXPECT_EQ(m_.axis[0].homeFound, 0);
}

// A refusing node answers the closed-loop failure code; without a
// connected bridge the transfers answer the bridge layer's code.
TEST_F(MotionCanAxis, TransferFailuresAndNoBridge) {
  // Any nonzero SDO read failure is reported as ERR_CAN_SDO_CLM_ERROR, with a trace line naming
  // the caller.
  fake_.fail["sdo_read"] = 1;
  int32_t v = 0;
  EXPECT_EQ(mc_ccl_get_amplifier_position_window(&m_, 0, &v), ERR_CAN_SDO_CLM_ERROR);
  EXPECT_NE(capture_.text().find("called by mc_ccl_get_amplifier_position_window: err=ERR_CAN_SDO_CLM_ERROR"),
            std::string::npos)
      << capture_.text();
  fake_.fail.clear();
  EXPECT_EQ(mc_ccl_get_amplifier_position_window(&m_, 0, &v), 0);
  // With the simulated bridge reset, both a read and the multi-step reset answer
  // ERR_CAN_NOT_CONNECTED.
  quem::test::SimCan().reset();  // the bridge is gone
  EXPECT_EQ(mc_ccl_get_amplifier_position_window(&m_, 0, &v), ERR_CAN_NOT_CONNECTED);
  EXPECT_EQ(mc_ccl_reset_amplifier(&m_, 0), ERR_CAN_NOT_CONNECTED);
}

// Each case breaks one precondition of an otherwise complete setup. Each broken case answers
// ERR_INTERNAL_TQ, prints its condition and sends nothing. The complete setup writes 2 to 0x21D6
// on the Z node.
TEST_F(MotionCanAxis, ZClosedLoopNeedsEverythingInPlace) {
  sysInfo sip{};
  struct Case {
    void (*setup)(sysInfo &, mci &);
    int code;
    const char *text;
  };
  const Case cases[] = {
      {[](sysInfo &s, mci &) { s.zExternalClosedLoop = 0; }, ERR_INTERNAL_TQ,
       "mc_ccl_set_z_closed_loop: sip->zExternalClosedLoop == FALSE\n"},
      {[](sysInfo &s, mci &) { s.motionCtrlInfo = nullptr; }, ERR_INTERNAL_TQ,
       "mc_ccl_set_z_closed_loop: sip->motionCtrlInfo == NULL\n"},
      {[](sysInfo &, mci &m) { m.z_axis = MC_AXIS_NOT_FOUND; }, ERR_INTERNAL_TQ,
       "mc_ccl_set_z_closed_loop: mci->z_axis == MC_AXIS_NOT_FOUND\n"},
      {[](sysInfo &, mci &m) { m.axis[2].can_closed_loop = 0; }, ERR_INTERNAL_TQ,
       "mc_ccl_set_z_closed_loop: mci->axis[mci->z_axis].can_closed_loop == FALSE\n"},
      {[](sysInfo &, mci &) {}, 0, ""},
  };
  for (const Case &c : cases) {
    // Cases change m_ and the Z role, so the fixture is rebuilt. Capture and call log are cleared
    // so each case sees only its own output.
    SetUp();
    capture_.clear();
    fake_.clear();
    sip.zExternalClosedLoop = 1;
    sip.motionCtrlInfo = &m_;
    c.setup(sip, m_);
    EXPECT_EQ(mc_ccl_set_z_closed_loop(&sip, 1), c.code) << c.text;
    EXPECT_EQ(capture_.text(), c.text);
    EXPECT_EQ(fake_.calls.size(), c.code == 0 ? 1u : 0u);
  }
  // The log was cleared each round, so only the final, complete case's single write remains.
  EXPECT_EQ(fake_.calls, Calls({"sdo_write 20 0x21d6 2 2"}));
}

}  // namespace
