// The gain thread on a CAN record takes its frames from the acquisition:
// with live acquisition running it reads the live buffer of the device
// library simulator and steps the simulated ND wheel. Live and mode
// switching pause it and resume it, also when they fail.
#include <string>

#include "acq_can_fixture.h"
#include "can/agc_state.h"
#include "can/llc_fixture.h"
#include "quem/errors.h"
#include "quem/lightlevel.h"

namespace quem::test {
namespace {

class AcqGain : public AcqCanTest {
 public:
  void SetUp() override {
    // Live acquisition runs; the started record becomes an ND-wheel CAN
    // system on the simulated bridge, as the light-level tests set theirs up.
    AcqCanTest::SetUp();
    start_on_can(true);
    rec().useFocusNdw = 1;
    can_sim.add_node(CAN_NODE_ID_FOCUS_NDW);
    can_sim.define(CAN_NODE_ID_FOCUS_NDW, 0x2028, 0, 2, 3, 0);
    const uint16_t raw = static_cast<uint16_t>(~30000);
    can_sim.set(CAN_NODE_ID_FOCUS_NDW, 0x2028, 0, {static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8)});
    rec().llc[0].rangeLo = 1000;
    rec().llc[0].rangeHi = 5000;
    rec().llc[0].target = 127;
    can::state(&rec())->focusNdwPresent = true;
    can::state(&rec())->avModeFlag = 1;
    ASSERT_EQ(can_agc_init(), 0);
  }
  void TearDown() override {
    can_agc_free();
    AcqCanTest::TearDown();
  }

  int live_reads() const {
    int n = 0;
    for (const std::string &call : sim.calls()) n += call == "ReadDevice";
    return n;
  }

  // Lets virtual time pass while the gain thread waits (it reaches its
  // first wait after a start).
  static void let_time_pass() {
    platform::ClockParticipant attached;
    platform::clock().sleep(10 * platform::kNanosPerSecond);
  }
  platform::VirtualClock clock_;
  platform::ScopedClock scoped_{clock_};
};

TEST_F(AcqGain, TheThreadReadsTheLiveBufferAndStepsTheWheel) {
  sim.trace(true);
  ASSERT_EQ(can_agc_start(&rec(), 1), 0);
  ASSERT_EQ(can_agc_running(), 1);
  {
    // Attached, the sleep lets virtual time pass only while the gain thread
    // waits too: the thread copies, writes the wheel and waits for it.
    platform::ClockParticipant attached;
    platform::clock().sleep(10 * platform::kNanosPerSecond);
  }
  EXPECT_EQ(can_agc_stop(&rec()), 0);
  EXPECT_EQ(can_agc_running(), 0);
  EXPECT_EQ(can::agc_last_exit_code(), 0);
  // Every frame came through the acquisition: live reads, no grabs.
  const std::vector<std::string> calls = sim.calls();
  EXPECT_GE(live_reads(), 2) << sim.trace();
  for (const std::string &call : calls) EXPECT_NE(call, "AcquireStart") << sim.trace();
  // The simulator's frame is bright at the top (pattern bytes reach 255), so
  // the wheel moved away from its start.
  EXPECT_GE(can_sim.writes(CAN_NODE_ID_FOCUS_NDW, 0x2028, 0), 1);
  EXPECT_NE(rec().llc[0].level, 30000);
}

TEST_F(AcqGain, EarlyFailuresOfLiveAndModeSelectionResumeTheGainControl) {
  // Both calls change the mode, which closes the device and ends live
  // acquisition; they fail on the mode. Paused first, the gain thread keeps
  // its mode (a stop without the pause would forget it); resumed after, no
  // pause is left over: with a live buffer back, one more pause and resume
  // start the saved mode again.
  struct Case {
    const char *what;
    int (*call)(sysInfo *);
  } cases[] = {
      {"pl_select_mode", [](sysInfo *r) { return pl_select_mode(r, 0); }},
      {"pl_live", [](sysInfo *r) { return pl_live(r, 0); }},
  };
  ASSERT_EQ(can_agc_start(&rec(), 1), 0);
  for (const Case &c : cases) {
    let_time_pass();
    ASSERT_EQ(can_agc_running(), 1) << c.what;
    st().measModeIndex = 0;  // another mode than the open one
    sim.fail("SetCurrentInputMode", 10);
    CapturePrint sink;
    EXPECT_EQ(c.call(&rec()), ERR_ACQ_INVALID_MODE) << c.what << sink.text();
    EXPECT_EQ(can_agc_running(), 0) << c.what;
    EXPECT_EQ(st().liveRunning, 0) << c.what;
    st().liveRunning = 1;
    EXPECT_EQ(can_agc_pause(&rec(), 1), 0);
    EXPECT_EQ(can_agc_pause(&rec(), 0), 0);
    EXPECT_EQ(can_agc_running(), 1) << c.what;
    EXPECT_EQ(can_agc_active_mode(), 1) << c.what;
    sim.fail("SetCurrentInputMode", -1);
    st().measModeIndex = 1;
  }
}

}  // namespace
}  // namespace quem::test
