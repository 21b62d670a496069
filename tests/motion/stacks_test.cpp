// The joystick and position-report stacks: growth, the masks applied on
// push and pop, invalid indices, missing stacks and failed pushes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_controller.h"
#include "quem/alloc.h"
#include "quem/errors.h"
#include "quem/motion.h"
#include "support/capture.h"

using quem::test::CapturePrint;
using quem::test::FakeController;
using Calls = std::vector<std::string>;

namespace {

// Each test starts from fresh_record, and TearDown releases both stacks with u_free.
class MotionStacks : public ::testing::Test {
 protected:
  void SetUp() override { quem::test::fresh_record(m_); }
  void TearDown() override {
    u_free(m_.joyStack);
    u_free(m_.posReportStack);
  }
  CapturePrint capture_;
  FakeController fake_;
  mci m_;
};

// The first growth of the joystick stack is silent and only the second prints a message; after
// eleven pushes the size is 20 and the top index is 10.
TEST_F(MotionStacks, ElevenPushesGrowTwiceAndSayItOnce) {
  for (int mask = 1; mask <= 11; ++mask) ASSERT_EQ(mc_push_joystick(&m_, mask), 0) << mask;
  EXPECT_EQ(m_.joyStackSize, 20);
  EXPECT_EQ(m_.joyStackTop, 10);
  EXPECT_EQ(m_.joyMask, 11);
  EXPECT_EQ(capture_.text(), "mc_push_joystick: stack size has increased to 20\n");
  // Each pop restores the mask that was current before the matching push, ending at 0, the mask
  // fresh_record left.
  for (int expected = 10; expected >= 0; --expected) {
    ASSERT_EQ(mc_pop_joystick(&m_), 0);
    EXPECT_EQ(m_.joyMask, expected);
  }
  EXPECT_EQ(m_.joyStackTop, -1);
}

// A push queues only the axes whose bit differs from the current mask, then closes the batch with
// "queue_joystick 0 2"; the second number is 0 where a bit turns on and 1 where it turns off.
TEST_F(MotionStacks, PushQueuesTheAxesWhoseBitChangesAndPopGoesBack) {
  EXPECT_EQ(mc_push_joystick(&m_, 0x05), 0);
  EXPECT_EQ(fake_.calls, Calls({"queue_joystick 0 0", "queue_joystick 2 0", "queue_joystick 0 2"}));
  EXPECT_EQ(m_.axis[0].joyOn, 1);
  EXPECT_EQ(m_.axis[1].joyOn, 0);
  EXPECT_EQ(m_.axis[2].joyOn, 1);
  fake_.clear();
  EXPECT_EQ(mc_push_joystick(&m_, 0x06), 0);
  // From 0x05 to 0x06 bit 0 turns off and bit 1 turns on; bit 2 stays set and is not sent.
  EXPECT_EQ(fake_.calls, Calls({"queue_joystick 0 1", "queue_joystick 1 0", "queue_joystick 0 2"}));
  fake_.clear();
  // Pushing the mask already in force sends nothing.
  EXPECT_EQ(mc_push_joystick(&m_, 0x06), 0);  // same mask: nothing sent
  // The full mask is sent as a single enable_joy call instead of per-axis queues.
  EXPECT_EQ(mc_push_joystick(&m_, MC_JOY_ALL), 0);
  EXPECT_EQ(mc_pop_joystick(&m_), 0);
  EXPECT_EQ(mc_pop_joystick(&m_), 0);
  EXPECT_EQ(mc_pop_joystick(&m_), 0);
  EXPECT_EQ(mc_pop_joystick(&m_), 0);
  // '?' back to 0x06: axes 0, 3, 4, 5 off; 0x06 to 0x05: axis 0 on, axis 1 off.
  EXPECT_EQ(fake_.calls, Calls({"enable_joy 8", "queue_joystick 0 1", "queue_joystick 3 1",
                                "queue_joystick 4 1", "queue_joystick 5 1", "queue_joystick 0 2",
                                "queue_joystick 0 0", "queue_joystick 1 1", "queue_joystick 0 2",
                                "disable_joy 8"}));
  // The last pop, back to 0, is sent as disable_joy, and the stack ends empty.
  EXPECT_EQ(m_.joyMask, 0);
  EXPECT_EQ(m_.joyStackTop, -1);
}

// Popping an empty stack prints the bad index but returns 0 and sends nothing.
TEST_F(MotionStacks, PopOfAnEmptyStackIsHarmless) {
  EXPECT_EQ(mc_pop_joystick(&m_), 0);
  EXPECT_EQ(mc_pop_pos_report(&m_), 0);
  EXPECT_EQ(capture_.text(),
            "mc_pop_joystick: invalid stack index -1\nmc_pop_pos_report: invalid stack index -1\n");
  EXPECT_TRUE(fake_.calls.empty());
}

// A top index beyond the size and a missing array are both refused with ERR_INTERNAL_TQ, each
// stack with its own message.
TEST_F(MotionStacks, BrokenIndicesAndMissingStacks) {
  struct Case {
    int16_t top, size;
    bool storage;
    int code;
    const char *joy_text;
    const char *report_text;
  };
  const Case cases[] = {
      {3, 2, true, ERR_INTERNAL_TQ, "mc_pop_joystick: stack index 3 >= stack size 2\n",
       "mc_pop_pos_report: stack index 3 >= stack size 2\n"},
      {0, 1, false, ERR_INTERNAL_TQ, "mc_pop_joystick: joystick_stack is NULL\n",
       "mc_pop_pos_report: stack is NULL\n"},
  };
  for (const Case &c : cases) {
    SetUp();
    capture_.clear();
    m_.joyStackTop = m_.posReportStackTop = c.top;
    m_.joyStackSize = m_.posReportStackSize = c.size;
    if (c.storage) {
      // Two one-byte slots match the size of 2 in the first case.
      m_.joyStack = static_cast<uint8_t *>(u_calloc(2, 1));
      m_.posReportStack = static_cast<uint8_t *>(u_calloc(2, 1));
    }
    EXPECT_EQ(mc_pop_joystick(&m_), c.code);
    EXPECT_EQ(capture_.text(), c.joy_text);
    capture_.clear();
    EXPECT_EQ(mc_pop_pos_report(&m_), c.code);
    EXPECT_EQ(capture_.text(), c.report_text);
    // TearDown runs inside the loop so each case's arrays are released before the next SetUp
    // rebuilds the record.
    TearDown();
  }
  SetUp();
  EXPECT_TRUE(fake_.calls.empty());
}

// A top index below -1 is reported and reset to -1; the push returns 0 but stores nothing and
// sends nothing.
TEST_F(MotionStacks, InvalidTopIndexIsResetOnPush) {
  m_.joyStackTop = -5;
  m_.posReportStackTop = -2;
  EXPECT_EQ(mc_push_joystick(&m_, 1), 0);
  EXPECT_EQ(mc_push_pos_report(&m_, 1), 0);
  EXPECT_EQ(m_.joyStackTop, -1);
  EXPECT_EQ(m_.posReportStackTop, -1);
  EXPECT_TRUE(fake_.calls.empty());
  EXPECT_EQ(capture_.text(),
            "mc_push_joystick: invalid stack index -5\nmc_push_pos_report: invalid stack index -2\n");
}

// The failure hits the closing call of the batch: one more queue call follows, and the mask and
// top stay as they were.
TEST_F(MotionStacks, FailedPushPushesNothingAndClearsWhatWasQueued) {
  fake_.fail["queue_joystick 0 2"] = ERR_MC_NAK;
  EXPECT_EQ(mc_push_joystick(&m_, 0x03), ERR_MC_NAK);
  EXPECT_EQ(m_.joyStackTop, -1);
  EXPECT_EQ(m_.joyMask, 0);
  EXPECT_EQ(fake_.calls, Calls({"queue_joystick 0 0", "queue_joystick 1 0", "queue_joystick 0 2",
                                "queue_joystick 0 3"}));
  EXPECT_EQ(capture_.text(),
            "mc_push_joystick: error executing queue_joystick\n"
            "mc_push_joystick() failed - ERR_MC_NAK\n");

  fake_.clear();
  capture_.clear();
  fake_.fail.clear();
  // The fake is keyed by the bare name, so the very first queue_joystick call fails and no closing
  // call is sent.
  fake_.fail["queue_joystick"] = ERR_MC_COMM;  // the first queuing fails: nothing to clear
  EXPECT_EQ(mc_push_joystick(&m_, 0x02), ERR_MC_COMM);
  EXPECT_EQ(fake_.calls, Calls({"queue_joystick 1 0"}));
  EXPECT_EQ(capture_.text(),
            "mc_push_joystick: error queuing joysticks, axis 1\n"
            "mc_push_joystick() failed - ERR_MC_COMM\n");
  EXPECT_EQ(m_.joyStackTop, -1);
}

// Pushing a value applies it and sends enable or disable; popping restores the previous value and
// sends it again.
TEST_F(MotionStacks, PositionReportStack) {
  EXPECT_EQ(mc_push_pos_report(&m_, 1), 0);
  EXPECT_EQ(mc_push_pos_report(&m_, 0), 0);
  EXPECT_EQ(m_.posReport, 0);
  EXPECT_EQ(mc_pop_pos_report(&m_), 0);
  EXPECT_EQ(m_.posReport, 1);
  EXPECT_EQ(mc_pop_pos_report(&m_), 0);
  EXPECT_EQ(m_.posReport, 0);
  EXPECT_EQ(fake_.calls, Calls({"enable_pos_report", "disable_pos_report", "enable_pos_report",
                                "disable_pos_report"}));
  // A refused enable leaves nothing on the stack.
  fake_.fail["enable_pos_report"] = ERR_MC_NAK;
  EXPECT_EQ(mc_push_pos_report(&m_, 1), ERR_MC_NAK);
  EXPECT_EQ(m_.posReportStackTop, -1);
}

// mc_restore_joystick takes one flag per axis; all ones is sent as a single enable_joy, otherwise
// each set flag is queued and the batch closed.
TEST_F(MotionStacks, RestoreJoystick) {
  const uint8_t all[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(mc_restore_joystick(&m_, all), 0);
  // Only axes 1 and 3 are queued for this array.
  const uint8_t some[8] = {0, 1, 0, 1, 0, 0, 0, 1};  // axis 7 is beyond the controller's six
  EXPECT_EQ(mc_restore_joystick(&m_, some), 0);
  EXPECT_EQ(fake_.calls,
            Calls({"enable_joy 8", "queue_joystick 1 0", "queue_joystick 3 0", "queue_joystick 0 2"}));
}

}  // namespace
