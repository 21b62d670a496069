// The sleep-mode thread on the virtual clock: user-driven SDO transfers
// restart the count-down; after the time-out code 10 comes once a second
// until sleep is acknowledged; the wakeup starts the count-down again.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "can/state.h"
#include "llc_fixture.h"
#include "quem/canevents.h"
#include "quem/errors.h"

namespace qt = quem::test;
namespace qp = quem::platform;

namespace {

class SleepMode : public qt::LlcTest {
 protected:
  void SetUp() override {
    LlcTest::SetUp();
    si.sysType = 23;
    si.sleepTimeout = 60;
    clock_.set_auto_advance(false);
    drain();
  }
  // The decoded codes waiting, taken.
  std::vector<int> drain() {
    std::vector<int> codes;
    can_decoded_event event;
    while (can_take_decoded_event(&event)) codes.push_back(event.code);
    return codes;
  }
  // The codes appended once the thread has caught up with `n` of them: a
  // waiter whose deadline came may still count as waiting for a moment
  // after the time moved, so the test looks again (for at most 2 s of real
  // time) until they are there.
  std::vector<int> take(std::size_t n) {
    std::vector<int> codes = drain();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (codes.size() < n && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
      for (int code : drain()) codes.push_back(code);
    }
    return codes;
  }
  // Moves time on and lets the thread look at it.
  void advance(int seconds) {
    clock_.advance(seconds * qp::kNanosPerSecond);
    ASSERT_TRUE(clock_.await_waiters(1));
  }
  // Lets the thread see an event set by the test: setting an event does not
  // count as a change of virtual time, so a nanosecond step makes the
  // thread look again before it counts as waiting.
  void settle() {
    clock_.advance(1);
    ASSERT_TRUE(clock_.await_waiters(1));
  }
  // A user-driven transfer: an LED level write.
  void transfer() {
    ASSERT_EQ(can_write_llc(&si, 100, 0), 0);
    settle();
  }
};

TEST_F(SleepMode, ActivityEveryThirtySecondsNeverSleeps) {
  ASSERT_EQ(can_sleep_mode_start(&si), 0);
  ASSERT_TRUE(clock_.await_waiters(1));
  for (int i = 0; i < 10; ++i) {
    advance(30);
    transfer();
    EXPECT_EQ(drain(), std::vector<int>{}) << "after " << 30 * (i + 1) << " s";
  }
  EXPECT_EQ(can_sleep_mode_stop(), 0);
  EXPECT_EQ(can_sleep_mode_running(), 0);
}

TEST_F(SleepMode, TimeOutSignalsUntilAcknowledgedThenWakesUp) {
  ASSERT_EQ(can_sleep_mode_start(&si), 0);
  ASSERT_TRUE(clock_.await_waiters(1));
  advance(59);
  EXPECT_EQ(drain(), std::vector<int>{});
  advance(1);
  EXPECT_EQ(take(1), std::vector<int>{CAN_EV_SLEEP});
  advance(1);
  EXPECT_EQ(take(1), std::vector<int>{CAN_EV_SLEEP});
  advance(1);
  EXPECT_EQ(take(1), std::vector<int>{CAN_EV_SLEEP});
  can_sleep_mode_acknowledge();
  settle();
  EXPECT_EQ(can_sleep_mode_awake(), 0);  // waiting for the wakeup
  advance(600);
  EXPECT_EQ(drain(), std::vector<int>{});
  can_sleep_mode_wakeup();
  settle();
  EXPECT_EQ(can_sleep_mode_asleep(), 0);
  advance(59);
  EXPECT_EQ(drain(), std::vector<int>{});
  advance(1);
  EXPECT_EQ(take(1), std::vector<int>{CAN_EV_SLEEP});
  EXPECT_EQ(can_sleep_mode_stop(), 0);
}

TEST_F(SleepMode, StopJoinsAndARestartUsesFreshEvents) {
  ASSERT_EQ(can_sleep_mode_start(&si), 0);
  EXPECT_EQ(can_sleep_mode_start(&si), 0);  // one thread only
  EXPECT_EQ(can_sleep_mode_running(), 1);
  ASSERT_TRUE(clock_.await_waiters(1));
  EXPECT_EQ(can_sleep_mode_stop(), 0);
  EXPECT_EQ(can_sleep_mode_running(), 0);
  EXPECT_EQ(quem::can::g_activity_event.load(), nullptr);
  EXPECT_EQ(can_sleep_mode_stop(), 0);  // nothing to stop
  // A transfer while no thread runs is not remembered by the next thread.
  ASSERT_EQ(can_write_llc(&si, 100, 0), 0);
  ASSERT_EQ(can_sleep_mode_start(&si), 0);
  ASSERT_TRUE(clock_.await_waiters(1));
  EXPECT_NE(quem::can::g_activity_event.load(), nullptr);
  advance(60);
  EXPECT_EQ(take(1), std::vector<int>{CAN_EV_SLEEP});
  EXPECT_EQ(can_sleep_mode_stop(), 0);
}

TEST_F(SleepMode, StartsOnlyWhereItApplies) {
  struct Row {
    int board, sys;
    uint16_t timeout;
    int running;
  } rows[] = {{SB_BOARD_CAN, 23, 0, 0}, {SB_BOARD_CAN, 26, 60, 0}, {SB_BOARD_XRHX, 23, 60, 0},
              {SB_BOARD_CAN, 32, 60, 1}};
  for (const Row &r : rows) {
    si.instrBdType = r.board;
    si.sysType = r.sys;
    si.sleepTimeout = r.timeout;
    EXPECT_EQ(can_sleep_mode_start(&si), 0);
    EXPECT_EQ(can_sleep_mode_running(), r.running) << r.sys;
  }
  EXPECT_EQ(can_sleep_mode_stop(), 0);
}

}  // namespace
