// CAN power-off, re-initialisation and the bridge's power check.
#include "can_power_fixture.h"
#include "ramp/registry.h"
#include "acq/manager.h"

namespace quem::test {
namespace {

using Lines = std::vector<std::string>;

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

Lines tail(const Lines &all, std::size_t from) {
  return from < all.size() ? Lines(all.begin() + static_cast<long>(from), all.end()) : Lines{};
}

TEST_F(CanPowerTest, TxPowerOffParksThePifocBeforeTheLedAndResetsTheBridgeRecord) {
  si.sysType = 22;
  ASSERT_EQ(sb_ensurePifocInfo(&si), 0);
  add_ramp_node();
  add_led_node();
  CapturePrint cap;
  ASSERT_EQ(inst_on(&si, 0), 0) << cap.text();
  ASSERT_TRUE(instrument_on(si));
  // The acquisition sees the same flag.
  EXPECT_TRUE(quem::acq::instrument_on(&si));
  const std::size_t from = sim.transcript().size();
  cap.clear();
  EXPECT_EQ(inst_off(&si, 0), 0) << cap.text();
  EXPECT_EQ(tail(sim.transcript(), from),
            Lines({"CAN_SDOWrite node=127 2009.01 00 00",  // PIFOC offset 0
                   "CAN_SDORead node=127 2000.00 n=1",     // waits for the ramp
                   "CAN_SDOWrite node=61 2001.00 00 00",   // light level 0
                   "CAN_SDOWrite node=61 2000.00 00",      // LED set-up 0
                   "CAN_SDORead node=127 2010.02 n=2",
                   "CAN_SDOWrite node=127 2010.02 00 20",  // bit 8 cleared, bit 13 kept
                   "CAN_RegisterEvents clear", "CAN_UnregisterPDOs", "CAN_UnregisterPDOs",
                   "CAN_Disconnect"}));
  EXPECT_TRUE(contains(cap.text(), "Instrument OFF\n")) << cap.text();
  EXPECT_FALSE(instrument_on(si));
  EXPECT_FALSE(quem::acq::instrument_on(&si));
  EXPECT_FALSE(sim.connected());
  EXPECT_EQ(can::event_device_handle(), INVALID_HANDLE_VALUE);
  // Run-time fields back to unknown, the MAC address kept.
  EXPECT_EQ(si.canInfo->ipAddress[0], 255);
  EXPECT_EQ(si.canInfo->fwMajor, 0);
  EXPECT_EQ(si.canInfo->fwMinor, 0);
  EXPECT_EQ(si.canInfo->ledProductId, 0xFFFFFFFFU);
  EXPECT_EQ(si.canInfo->macAddress[1], 0x50);

  // Already off: nothing is sent.
  const std::size_t after = sim.transcript().size();
  EXPECT_EQ(inst_off(&si, 0), 0);
  EXPECT_EQ(sim.transcript().size(), after);
  // And a later power-on finds the bridge again.
  EXPECT_EQ(inst_on(&si, 0), 0) << cap.text();
  EXPECT_EQ(si.canInfo->ipAddress[0], 192);
}

TEST_F(CanPowerTest, HlxPowerOffStopsSleepAndGainAndAFailedConfigReadIsTheResult) {
  si.sysType = 23;
  si.sleepTimeout = 30;
  add_ramp_node();
  CapturePrint cap;
  ASSERT_EQ(inst_on(&si, 0), 0) << cap.text();
  ASSERT_NE(can_sleep_mode_running(), 0);
  sim.abort_on(CAN_NODE_ID_RAMP, 0x2010, 2, 0x06010001);
  const std::size_t from = sim.transcript().size();
  EXPECT_EQ(inst_off(&si, 0), ERR_CAN_SDO_RAMP_ERROR) << cap.text();
  EXPECT_EQ(can_sleep_mode_running(), 0) << "power-off stops and joins the sleep-mode thread";
  EXPECT_EQ(can_agc_running(), 0);
  const Lines off = tail(sim.transcript(), from);
  ASSERT_FALSE(off.empty());
  EXPECT_EQ(off.back(), "CAN_Disconnect");
  for (const auto &line : off) EXPECT_NE(line.rfind("CAN_SDOWrite node=127 2010.02", 0), 0u) << line;
  EXPECT_FALSE(instrument_on(si));
}

TEST_F(CanPowerTest, ReinitStopsSleepAndGainBeforeTheBridgeResetThenPowersOnAgain) {
  si.sysType = 23;
  add_ramp_node();
  CapturePrint cap;
  ASSERT_EQ(inst_on(&si, 0), 0) << cap.text();
  const std::size_t from = sim.transcript().size();
  const double start = elapsed_ms();
  EXPECT_EQ(inst_reinit(&si), 0) << cap.text();
  EXPECT_EQ(can_sleep_mode_running(), 0) << "no sleepTimeout: no sleep mode";
  EXPECT_EQ(can_agc_running(), 0);
  const Lines again = tail(sim.transcript(), from);
  ASSERT_GE(again.size(), 3u);
  EXPECT_EQ(Lines(again.begin(), again.begin() + 3),
            Lines({"CAN_ResetBridge", "CAN_EnumerateBridges", "CAN_Connect 192.168.1.20"}));
  EXPECT_GE(elapsed_ms() - start, 6000.0);
  EXPECT_LT(elapsed_ms() - start, 7000.0);
}

// With a sleepTimeout the sleep-mode thread of the first power-on is stopped
// and joined before the bridge reset, and the power-on starts a new one.
TEST_F(CanPowerTest, ReinitRestartsTheSleepModeThread) {
  si.sysType = 23;
  si.sleepTimeout = 30;
  add_ramp_node();
  CapturePrint cap;
  ASSERT_EQ(inst_on(&si, 0), 0) << cap.text();
  ASSERT_NE(can_sleep_mode_running(), 0);
  EXPECT_EQ(inst_reinit(&si), 0) << cap.text();
  EXPECT_NE(can_sleep_mode_running(), 0);
  EXPECT_EQ(can_agc_running(), 0);
  EXPECT_EQ(sim.calls("CAN_ResetBridge"), 1);
  EXPECT_EQ(inst_off(&si, 0), 0) << cap.text();
  EXPECT_EQ(can_sleep_mode_running(), 0);
}

// Re-initialisation while the sleep-mode thread counts down: the pause
// before the power-on is 6 s on the virtual clock, no sleep is signalled
// meanwhile, and the new thread's count-down starts from the power-on. The
// test's thread takes part in virtual time: a thread that is not attached
// does not hold time back, so while it worked in real time the sleep-mode
// thread's count-down (and then its once-a-second signal) would run ahead.
TEST_F(CanPowerTest, ReinitWithSleepModeRunningPausesSixSecondsAndSignalsNoSleep) {
  platform::ClockParticipant attached;
  si.sysType = 23;
  si.sleepTimeout = 30;
  add_ramp_node();
  CapturePrint cap;
  ASSERT_EQ(inst_on(&si, 0), 0) << cap.text();
  ASSERT_NE(can_sleep_mode_running(), 0);
  const double start = elapsed_ms();
  EXPECT_EQ(inst_reinit(&si), 0) << cap.text();
  const double reinit = elapsed_ms() - start;
  EXPECT_GE(reinit, 6000.0);
  EXPECT_LT(reinit, 7000.0);
  EXPECT_NE(can_sleep_mode_running(), 0);
  can_decoded_event event{};
  EXPECT_EQ(can_take_decoded_event(&event), 0) << "code " << event.code;
  // 29 s later still nothing; by 31 s the new thread's time-out has come.
  platform::clock().sleep(29 * platform::kNanosPerSecond);
  EXPECT_EQ(can_take_decoded_event(&event), 0) << "code " << event.code;
  platform::clock().sleep(2 * platform::kNanosPerSecond);
  ASSERT_NE(can_take_decoded_event(&event), 0);
  EXPECT_EQ(event.code, CAN_EV_SLEEP);
  EXPECT_EQ(elapsed_ms() - start, reinit + 31000.0);
  EXPECT_EQ(can_sleep_mode_stop(), 0);  // joined while this thread is still attached
}

TEST_F(CanPowerTest, BridgeStatusReportsTheFirstSupplyFaultThenThePztNodeFaults) {
  struct Case {
    uint8_t status;
    uint8_t pztFaults;
    bool pzt;  // triple PZT present
    int expected;
    const char *message;
  } cases[] = {
      {0x08, 0x00, false, 0, ""},
      {0x00, 0x00, false, ERR_INST_POWER, "Bridge Status: External 12V power fault\n"},
      {0x06, 0x00, false, ERR_INST_POWER, "Bridge Status: External 12V power fault\n"},
      {0x0E, 0x00, false, ERR_INST_POWER, "Bridge Status: -12V power trip\n"},
      {0x0A, 0x00, false, ERR_INST_POWER, "Bridge Status: +12V power trip\n"},
      {0x08, 0xFF, false, 0, ""},  // no PZT node: its faults are not read
      {0x08, 0x01, true, ERR_INST_POWER, "Triple PZT node: Large aperture channel A fault\n"},
      {0x08, 0x06, true, ERR_INST_POWER, "Triple PZT node: Large aperture channel B fault\n"},
      {0x08, 0x04, true, ERR_INST_POWER, "Triple PZT node: Large aperture channel C fault\n"},
      {0x08, 0x30, true, ERR_INST_POWER, "Triple PZT node: High voltage supply under-voltage fault\n"},
      {0x08, 0x20, true, ERR_INST_POWER, "Triple PZT node: High voltage supply over-voltage fault\n"},
      {0x08, 0xC0, true, ERR_INST_POWER, "Triple PZT node: VSync lost\n"},
      {0x08, 0x88, true, 0, ""},  // bits 3 and 7 are no faults
  };
  si.sysType = 23;
  add_ramp_node();
  add_pzt_node(CAN_NODE_ID_TRIPLEPZT);
  ASSERT_EQ(can::bridge_api().Connect(192u | 168u << 8 | 1u << 16 | 20u << 24), 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "status " << int(c.status) << " faults " << int(c.pztFaults));
    sim.set(CAN_NODE_ID_RAMP, 0x2010, 1, {c.status});
    sim.set(CAN_NODE_ID_TRIPLEPZT, 0x1002, 0, {0, 0, 0, c.pztFaults});
    si.triplePztNode = c.pzt ? 1 : 0;
    si.rampMux = 0;
    CapturePrint cap;
    EXPECT_EQ(inst_check_power(&si, 1), c.expected);
    if (c.message[0] != '\0') {
      EXPECT_TRUE(contains(cap.text(), c.message)) << cap.text();
    } else {
      EXPECT_EQ(cap.text(), "");
    }
  }
}

}  // namespace
}  // namespace quem::test

namespace quem::test {
namespace {

// The PIFOC offset of the first 'b' ramp of the registry, else of the first 'u'.
TEST_F(CanPowerTest, PifocOffsetComesFromTheFirstBRampElseTheFirstURamp) {
  struct Case {
    const char *name;
    std::vector<std::pair<char, int>> ramps;  // polarity letter, offset
    int sysType;
    int expected;
    int offset;  // written, -1 none
    int mode;
  } cases[] = {
      {"b after u", {{'u', 300}, {'b', 500}, {'b', 700}}, 22, 0, 500, 1},
      {"only u", {{'x', 100}, {'u', 300}, {'u', 400}}, 22, 0, 300, 2},
      {"no ramp of either", {{'x', 100}}, 22, ERR_NO_RAMP_INFO, -1, 0},
      {"not a PIFOC system", {{'b', 500}}, 23, ERR_WRONG_SYSTEM_TYPE, -1, 0},
  };
  ASSERT_EQ(can::bridge_api().Connect(192u | 168u << 8 | 1u << 16 | 20u << 24), 1);
  add_ramp_node();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    si.sysType = c.sysType;
    ASSERT_EQ(sb_ensurePifocInfo(&si), 0);
    si.pifocInfo->mode = 0;
    rr_free_ramp_info(&si);
    si.rampRegistry = new rr_registry;
    for (const auto &[letter, offset] : c.ramps) {
      ramp::RegistryEntry e;
      e.hdr.polar = letter;
      e.hdr.offset = offset;
      si.rampRegistry->entries.push_back(e);
    }
    const int writes = sim.writes(CAN_NODE_ID_RAMP, 0x2009, 1);
    EXPECT_EQ(can_set_pifoc_offset_from_ramps(&si, 1), c.expected);
    if (c.offset >= 0) {
      EXPECT_EQ(sim.writes(CAN_NODE_ID_RAMP, 0x2009, 1), writes + 1);
      EXPECT_EQ(sim.get(CAN_NODE_ID_RAMP, 0x2009, 1),
                std::vector<uint8_t>({static_cast<uint8_t>(c.offset & 0xFF),
                                      static_cast<uint8_t>(c.offset >> 8)}));
    } else {
      EXPECT_EQ(sim.writes(CAN_NODE_ID_RAMP, 0x2009, 1), writes);
    }
    EXPECT_EQ(si.pifocInfo->mode, c.mode);
  }
}

}  // namespace
}  // namespace quem::test
