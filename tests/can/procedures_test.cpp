// Multi-step CAN procedures on the virtual clock: ND-wheel homing and level
// writes, ring/spot moves, diffuser disks, LLC ranges, the alignment diode,
// PIFOC offset waits, DDL tables, distance-measuring reset, encoded-zoom
// backlash, zoom decoding, and the bridge record after power-off.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "can_fixture.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "quem/enczoom.h"
#include "quem/errors.h"
#include "syscal/owned.h"

namespace qt = quem::test;
namespace qp = quem::platform;

namespace {

// Counts calls of the idle hook, which the polling loops call while they wait.
int g_idle = 0;
void count_idle() { ++g_idle; }

// Fixture with the nodes the procedures use, with the ring/spot, zoom and focus nodes marked
// present and count_idle installed as the idle hook. TearDown puts the hook back and removes any
// event processor, so later tests poll by SDO again.
class Procedures : public qt::CanTest {
 protected:
  void SetUp() override {
    qt::CanTest::SetUp();
    for (uint8_t node : {48, 61, 63, 64, 68, 70, 127}) sim.add_node(node);
    can_state *state = quem::can::state(&si);
    state->ringSpotPresent = true;
    state->zoomDdPresent = true;
    state->focusNdwPresent = true;
    si.ringSpot = 1;
    g_idle = 0;
    // The previous hook is saved so TearDown can restore it, because u_idle is global and shared
    // by all tests.
    previous_idle_ = u_idle;
    u_idle = count_idle;
  }
  void TearDown() override {
    u_idle = previous_idle_;
    quem::can::g_process_events.store(nullptr);
    qt::CanTest::TearDown();
  }
  // Virtual milliseconds since start_; tests reset start_ before timing a second call.
  qp::Nanos elapsed_ms() { return (clock_.now() - start_) / qp::kNanosPerMilli; }

  qp::VirtualClock clock_;
  qp::ScopedClock scoped_{clock_};
  // Initialized from clock_, which is declared above it and so is already constructed.
  qp::Nanos start_ = clock_.now();
  void (*previous_idle_)() = nullptr;
};

// Statuses are scripted on 0x2021 after each write to 0x2020; each is returned for 3 reads and the
// last one repeats. The timings fit a 100 ms poll: 0x08 three times, then 0x1A three times, then
// 0x18 stops it on the 7th read at 700 ms. A 0x10 on the 4th read ends with an error at 400 ms and
// logs llcHomeStatus=16. limit is the timeout in ms.
TEST_F(Procedures, HomeNdwPollingBySdo) {
  struct Case {
    const char *what;
    std::vector<uint32_t> status;  // motor-2 status after the control write, 3 reads each
    int limit;
    int result;
    qp::Nanos ms;
    const char *message;
  } cases[] = {
      {"found and stopped", {0x08, 0x1A, 0x18}, 5000, 0, 700, ""},
      {"search failed", {0x08, 0x10}, 5000, ERR_CAN_NDW_HOME_ERROR, 400, "can_home_ndw: llcHomeStatus=16\n"},
      {"search too slow", {0x08}, 500, ERR_CAN_NDW_HOME_ERROR, 500,
       "can_home_ndw: timeout waiting for home search, time=500 ms\n"},
      {"never stops", {0x08, 0x1A}, 1000, ERR_CAN_NDW_HOME_ERROR, 1000,
       "can_home_ndw: timeout waiting for move to initial position, time=1000 ms\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh simulator with the bridge connected, so counters and scripts
    // do not carry over between cases.
    sim.reset();
    sim.add_bridge({192, 168, 1, 20}, {0, 0, 0, 0, 0, 1});
    // The address is packed with the first octet in the low byte and must match the bridge added
    // above; Connect reports success as 1.
    ASSERT_EQ(quem::can::bridge_api().Connect(192u | 168u << 8 | 1u << 16 | 20u << 24), 1);
    sim.add_node(64);
    sim.define(64, 0x2020, 0, 1, 3);
    sim.define(64, 0x2021, 0, 1, 1);
    sim.script(64, 0x2020, 0, 0x2021, 0, c.status, 3);
    qt::CapturePrint capture;
    start_ = clock_.now();
    EXPECT_EQ(can_home_ndw(&si, 1, c.limit), c.result);
    EXPECT_EQ(elapsed_ms(), c.ms);
    // 0x2020 ends at 3 in every case, timeouts included.
    EXPECT_EQ(sim.get(64, 0x2020, 0), (std::vector<uint8_t>{3}));
    EXPECT_EQ(capture.text(), c.message);
  }
}

// Without SDO polling the event queues refresh the shared bytes.
can_state *g_state = nullptr;
int g_event_calls = 0;
// Stands in for event processing: the 2nd call sets the home status the search waits for, and the
// 4th clears the moving flag, which ends the homing.
void fake_events(sysInfo *) {
  ++g_event_calls;
  if (g_event_calls == 2) g_state->ndwHomeStatus.store(0x18);
  if (g_event_calls == 4) g_state->ndwMoving.store(0);
}

// With an event processor installed and polling off (second argument 0), homing reads no SDOs. It
// loops every 100 ms, calling the processor and the idle hook each round, and ends after the 4th
// round at 400 ms.
TEST_F(Procedures, HomeNdwFromEvents) {
  sim.define(64, 0x2020, 0, 1, 3);
  g_state = quem::can::state(&si);
  g_event_calls = 0;
  quem::can::g_process_events.store(fake_events);
  EXPECT_EQ(can_home_ndw(&si, 0, 5000), 0);
  EXPECT_EQ(g_event_calls, 4);
  EXPECT_EQ(elapsed_ms(), 400);
  EXPECT_EQ(g_idle, 4);
  EXPECT_EQ(sim.calls("CAN_SDORead"), 0);
}

// Without its node present, the call fails before any SDO traffic.
TEST_F(Procedures, HomeNdwNeedsItsNode) {
  quem::can::state(&si)->focusNdwPresent = false;
  qt::CapturePrint capture;
  EXPECT_EQ(can_home_ndw(&si, 1, 1000), ERR_CAN_NODE_NOT_AVAIL);
  EXPECT_NE(capture.text().find("can_home_ndw: CAN Focus and ND Wheel node is not available\n"),
            std::string::npos);
  EXPECT_TRUE(sim.sdo_lines().empty());
}

// A successful ND-wheel level write resets the manual-reset stopped event, so a following wait
// blocks until the wheel stops; a failed write leaves the event set.
TEST_F(Procedures, NdwLevelWriteResetsTheStoppedEventUnlessItFails) {
  auto stopped = qp::create_named_event("CAN_NDWHEEL_STOPPED", qp::Event::Reset::manual, true);
  sim.define(64, 0x2028, 0, 2, 3);
  EXPECT_EQ(can_write_ndw_llcLevel(&si, 0x1234, 0), 0);
  EXPECT_FALSE(stopped->is_set());
  sim.abort_on(64, 0x2028, 0, 0x06090030);
  qt::CapturePrint capture;
  EXPECT_EQ(can_write_ndw_llcLevel(&si, 0x1234, 0), ERR_CAN_SDO_NDW_ERROR);
  EXPECT_TRUE(stopped->is_set());
}

// From position 0, with 700 in 0x2036, moving to 1 clears bit 1 of the key-press mode (0x06 to
// 0x04). It then writes 0xFD44, which is -700 as a 16-bit value, to 0x2034, polls 0x2021 every 250
// ms until it reads 0, and finally writes the mode back.
TEST_F(Procedures, RingSpotMoveClearsAndRestoresTheKeyPressMode) {
  sim.define(68, 0x2047, 0, 1, 1, 1);  // at position 0
  sim.define(68, 0x2044, 8, 1, 3, 0x06);
  sim.define(68, 0x2036, 0, 2, 1, 700);
  sim.define(68, 0x2034, 0, 2, 3);
  sim.define(68, 0x2021, 0, 1, 1);
  EXPECT_EQ(can_get_rs_position(&si), 0);
  sim.script(68, 0x2034, 0, 0x2021, 0, {0x02, 0x00}, 2);
  EXPECT_EQ(can_set_rs_position(&si, 1, 1), 0);
  std::vector<std::string> writes;
  for (auto &line : sim.sdo_lines())
    if (line.rfind("CAN_SDOWrite", 0) == 0) writes.push_back(line);
  EXPECT_EQ(writes, (std::vector<std::string>{"CAN_SDOWrite node=68 2044.08 04",
                                               "CAN_SDOWrite node=68 2034.00 44 FD",
                                               "CAN_SDOWrite node=68 2044.08 06"}));
  EXPECT_EQ(elapsed_ms(), 750);  // two polls see it moving, the third stopped
  // Already there: nothing is written; a target other than 0 or 1 is refused.
  sim.set(68, 0x2047, 0, {2});
  // 0x2047 reading 2 counts as position 1, just as 1 counted as position 0 above, so the move to 1
  // is skipped.
  int before = sim.writes(68, 0x2034, 0);
  EXPECT_EQ(can_set_rs_position(&si, 1, 1), 0);
  EXPECT_EQ(sim.writes(68, 0x2034, 0), before);
  EXPECT_EQ(can_set_rs_position(&si, 2, 1), ERR_INVALID_PARAM);
  EXPECT_EQ(can_set_rs_position(nullptr, 1, 1), ERR_SYS_INFO_NOT_AVAIL);
  // Other systems are left alone.
  si.sysType = 11;
  EXPECT_EQ(can_set_rs_position(&si, 0, 1), 0);
  EXPECT_EQ(sim.writes(68, 0x2034, 0), before);
}

// A status stuck at moving times out after 500 polls of 250 ms, calling the idle hook on each
// poll, and the key-press mode is still restored. A reading of 3, or the node marked absent, gives
// 255.
TEST_F(Procedures, RingSpotMoveTimesOutAfter500Polls) {
  sim.define(68, 0x2047, 0, 1, 1, 1);
  sim.define(68, 0x2044, 8, 1, 3, 0x02);
  sim.define(68, 0x2036, 0, 2, 1, 700);
  sim.define(68, 0x2034, 0, 2, 3);
  sim.define(68, 0x2021, 0, 1, 1, 0x02);  // always moving
  EXPECT_EQ(can_set_rs_position(&si, 1, 1), ERR_RS_TIMEOUT);
  EXPECT_EQ(elapsed_ms(), 500 * 250);
  EXPECT_EQ(g_idle, 500);
  EXPECT_EQ(sim.get(68, 0x2044, 8), (std::vector<uint8_t>{0x02}));  // restored
  // Position unknown when the node is absent or reads something else.
  sim.set(68, 0x2047, 0, {3});
  EXPECT_EQ(can_get_rs_position(&si), 255);
  quem::can::state(&si)->ringSpotPresent = false;
  EXPECT_EQ(can_get_rs_position(&si), 255);
}

// Bit 0 of 0x2000 is set or cleared on node 70, keeping its other bits (0x10), and on node 68 only
// while si.ringSpot is set.
TEST_F(Procedures, DiffuserDisksToggleBitZero) {
  sim.define(70, 0x2000, 0, 1, 3, 0x10);
  sim.define(68, 0x2000, 0, 1, 3, 0x01);
  EXPECT_EQ(can_enable_diffuser_disks(&si, 1), 0);
  EXPECT_EQ(sim.get(70, 0x2000, 0), (std::vector<uint8_t>{0x11}));
  EXPECT_EQ(sim.get(68, 0x2000, 0), (std::vector<uint8_t>{0x01}));
  EXPECT_EQ(can_enable_diffuser_disks(&si, 0), 0);
  EXPECT_EQ(sim.get(70, 0x2000, 0), (std::vector<uint8_t>{0x10}));
  EXPECT_EQ(sim.get(68, 0x2000, 0), (std::vector<uint8_t>{0x00}));
  si.ringSpot = 0;  // not expected: left alone
  EXPECT_EQ(can_enable_diffuser_disks(&si, 1), 0);
  EXPECT_EQ(sim.get(68, 0x2000, 0), (std::vector<uint8_t>{0x00}));
}

// Range 0 writes avgCurLimit (800 = 0x0320, low byte first) to 0x2002 and skips the zero
// fwdVoltage. Range 1 writes fwdVoltageB (7000 = 0x1B58) to 0x2004 and skips the zero
// avgCurLimitB. Channel 1 is refused with no write.
TEST_F(Procedures, LlcRangeWritesNonZeroValues) {
  si.llc[0].avgCurLimit = 800;
  si.llc[0].fwdVoltage = 0;
  si.llc[0].avgCurLimitB = 0;
  si.llc[0].fwdVoltageB = 7000;
  si.llc[1].avgCurLimit = 1001;
  struct Case {
    int channel, range;
    std::vector<std::string> writes;
    int result;
  } cases[] = {
      {0, 0, {"CAN_SDOWrite node=61 2002.00 20 03"}, 0},
      {0, 1, {"CAN_SDOWrite node=61 2004.00 58 1B"}, 0},
      {0, -1, {"CAN_SDOWrite node=61 2002.00 E8 03", "CAN_SDOWrite node=61 2004.00 94 11"}, 0},
      {1, 0, {}, ERR_PARAM_OUT_OF_RANGE},
  };
  sim.define(61, 0x2002, 0, 2, 3);
  sim.define(61, 0x2004, 0, 2, 3);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.range);
    // Only the lines added by this case are compared.
    int lines_before = static_cast<int>(sim.sdo_lines().size());
    quem::can::state(&si)->llcChannel = c.channel;
    qt::CapturePrint capture;
    EXPECT_EQ(can_set_llc_range(&si, c.range), c.result);
    auto lines = sim.sdo_lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + lines_before, lines.end()), c.writes);
    if (c.result != 0) {
      EXPECT_EQ(capture.text(), "can_set_llc_range failed: ERR_PARAM_OUT_OF_RANGE\n");
    }
  }
}

// Firmware major 0 sends nothing. Version 10.8 drives bit 0 of 0x6200, clearing it to switch on
// (0x03 to 0x02) and setting it to switch off. Version 10.9 sets 0x6240 to 1 and writes 1 or 0 to
// 0x6220, leaving 0x6200 alone, as the final count of 2 writes shows.
TEST_F(Procedures, AlignmentDiodeByFirmware) {
  sim.define(127, 0x6200, 1, 1, 3, 0x03);
  sim.define(127, 0x6240, 1, 1, 3);
  sim.define(127, 0x6220, 1, 1, 3);
  si.canInfo->fwMajor = 0;  // unknown firmware: nothing sent
  EXPECT_EQ(can_set_align_illumination_diode(&si, 1), 0);
  EXPECT_TRUE(sim.sdo_lines().empty());
  si.canInfo->fwMajor = 10;
  si.canInfo->fwMinor = 8;
  EXPECT_EQ(can_set_align_illumination_diode(&si, 1), 0);
  EXPECT_EQ(sim.get(127, 0x6200, 1), (std::vector<uint8_t>{0x02}));
  EXPECT_EQ(can_set_align_illumination_diode(&si, 0), 0);
  EXPECT_EQ(sim.get(127, 0x6200, 1), (std::vector<uint8_t>{0x03}));
  si.canInfo->fwMinor = 9;
  EXPECT_EQ(can_set_align_illumination_diode(&si, 1), 0);
  EXPECT_EQ(sim.get(127, 0x6240, 1), (std::vector<uint8_t>{1}));
  EXPECT_EQ(sim.get(127, 0x6220, 1), (std::vector<uint8_t>{1}));
  EXPECT_EQ(can_set_align_illumination_diode(&si, 0), 0);
  EXPECT_EQ(sim.get(127, 0x6220, 1), (std::vector<uint8_t>{0}));
  EXPECT_EQ(sim.writes(127, 0x6200, 1), 2);
}

// On system 11 the offset goes to 0x2009, and 0x2000 is polled until it reads 0; with {1, 1, 0}
// that takes 200 ms. A status stuck at 1 fails with ERR_RAMP_WAIT_TIMEOUT after 20 reads, the
// other 3 coming from the first call. System 23 is refused, and scanner type 2 returns 0 without
// writing.
TEST_F(Procedures, PifocOffsetWaitsForTheRampToGoIdle) {
  ASSERT_EQ(sb_ensurePifocInfo(&si), 0);
  sim.define(127, 0x2009, 1, 2, 3);
  sim.define(127, 0x2000, 0, 1, 1);
  sim.script(127, 0x2009, 1, 0x2000, 0, {1, 1, 0}, 1);
  si.sysType = 11;
  EXPECT_EQ(can_write_pifoc_offset(&si, 100, 1), 0);
  EXPECT_EQ(elapsed_ms(), 200);
  EXPECT_EQ(si.pifocInfo->lastUpdate, 1'700'000'000);
  sim.script(127, 0x2009, 1, 0x2000, 0, {1}, 1);
  start_ = clock_.now();
  EXPECT_EQ(can_write_pifoc_offset(&si, 100, 1), ERR_RAMP_WAIT_TIMEOUT);
  EXPECT_EQ(sim.calls("CAN_SDORead"), 3 + 20);
  si.sysType = 23;
  EXPECT_EQ(can_write_pifoc_offset(&si, 100, 1), ERR_WRONG_SYSTEM_TYPE);
  si.pifocInfo->type = 2;  // a digital scanner takes no offset
  int writes = sim.writes(127, 0x2009, 1);
  EXPECT_EQ(can_write_pifoc_offset(&si, 100, 1), 0);
  EXPECT_EQ(sim.writes(127, 0x2009, 1), writes);
}

// The load leaves 0x2041.19 at 0, waits 2000 ms with one idle call, and reads the table count from
// 0x2041.20. A failed count read returns the ramp SDO error and zeroes the output.
TEST_F(Procedures, DdlTablesLoadThenCount) {
  ASSERT_EQ(sb_ensurePifocInfo(&si), 0);
  si.pifocInfo->type = 1;
  sim.define(127, 0x2041, 19, 1, 3, 5);
  sim.define(127, 0x2041, 20, 2, 1, 7);
  uint16_t tables = 99;
  EXPECT_EQ(can_pi_load_ddl_tables(&si, &tables), 0);
  EXPECT_EQ(tables, 7);
  EXPECT_EQ(sim.get(127, 0x2041, 19), (std::vector<uint8_t>{0}));
  EXPECT_EQ(elapsed_ms(), 2000);
  EXPECT_EQ(g_idle, 1);
  sim.abort_on(127, 0x2041, 20, 0x06020000);
  qt::CapturePrint capture;
  EXPECT_EQ(can_pi_load_ddl_tables(&si, &tables), ERR_CAN_SDO_RAMP_ERROR);
  EXPECT_EQ(tables, 0);
  EXPECT_EQ(capture.text(), "can_sdo_read2 called by can_read_pi_serial_integer: "
                            "err=ERR_CAN_SDO_RAMP_ERROR, result=0, abortcode=06020000\n");
}

// The reset writes 0x8000 to 0x2100 and polls 0x2000 every 50 ms for up to 10 rounds. {1, 1, 0}
// ends after 3 rounds, at 150 ms; a status stuck at 1 gives ERR_HW_FAIL at 500 ms.
TEST_F(Procedures, DmiResetPollsTenTimes) {
  sim.define(48, 0x2100, 0, 2, 3);
  sim.define(48, 0x2000, 0, 1, 1);
  sim.script(48, 0x2100, 0, 0x2000, 0, {1, 1, 0}, 1);
  EXPECT_EQ(can_dmi_reset(&si), 0);
  EXPECT_EQ(elapsed_ms(), 150);
  EXPECT_EQ(sim.get(48, 0x2100, 0), (std::vector<uint8_t>{0x00, 0x80}));
  sim.script(48, 0x2100, 0, 0x2000, 0, {1}, 1);
  start_ = clock_.now();
  qt::CapturePrint capture;
  EXPECT_EQ(can_dmi_reset(&si), ERR_HW_FAIL);
  EXPECT_EQ(elapsed_ms(), 500);
  std::string text = capture.text();
  const std::string tail = " can_dmi_reset: not ready after 10 iterations\n";
  ASSERT_GT(text.size(), tail.size());
  // Only the tail is compared, because the text before it is not fixed by this test.
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// The status word is little-endian: bytes FF FF BF FF have bit 22 clear (0xBF is byte 2 without
// bit 6), giving 0. A failed read also returns 1.
TEST_F(Procedures, DmiHomeRequiredIsBit22OrOneOnFailure) {
  sim.define(48, 0x1002, 0, 4, 1, 1u << 22);
  EXPECT_EQ(can_dmi_get_home_required(&si), 1);
  sim.set(48, 0x1002, 0, {0xFF, 0xFF, 0xBF, 0xFF});
  EXPECT_EQ(can_dmi_get_home_required(&si), 0);
  sim.abort_on(48, 0x1002, 0, 0x06020000);
  qt::CapturePrint capture;
  EXPECT_EQ(can_dmi_get_home_required(&si), 1);
  EXPECT_NE(capture.text().find("called by can_dmi_read_all_status"), std::string::npos);
}

// Firmware word 0x00040002 is reported as 4.2 and refused. With 4.3, the limits and backlash are
// written little-endian: 40000 = 0x9C40, and -25 in 32-bit two's complement is 0xFFFFFFE7.
TEST_F(Procedures, EncodedZoomBacklash) {
  EXPECT_EQ(hlx_enc_zoom_set_backlash(&si), 0);  // no settings: nothing
  ASSERT_EQ(sb_ensureEncZoom(&si), 0);
  si.encZoom->config = 1;
  si.encZoom->progLim[0] = 100;
  si.encZoom->progLim[1] = 40000;
  si.encZoom->backlash = -25;
  // The calibration path points into an empty temporary directory, so the file does not exist.
  qt::TempDir dir;
  si.encZoom->calFile = quem::syscal::owned_copy(dir.file("absent.cal"));
  // Node 64 is re-created with the version word as the third argument of add_node.
  sim.fn<void (*)(uint8_t)>("sim_can_remove_node")(64);
  sim.add_node(64, 0, 0x00040002);
  for (uint16_t index : {0x2002, 0x2019}) sim.define(64, index, 0, 0, 3);
  sim.define(64, 0x607D, 1, 4, 3);
  sim.define(64, 0x607D, 2, 4, 3);
  {
    qt::CapturePrint capture;
    EXPECT_EQ(hlx_enc_zoom_set_backlash(&si), ERR_HLX_ENC_ZOOM_FIRMWARE_VERSION_OLD);
    EXPECT_EQ(capture.text(),
              "HLX encoded zoom firmware version 4.2 is old; version 4.3 or later is required\n");
  }
  sim.fn<void (*)(uint8_t)>("sim_can_remove_node")(64);
  sim.add_node(64, 0, 0x00040003);
  EXPECT_EQ(hlx_enc_zoom_set_backlash(&si), 0);  // a calibration file that is absent counts as done
  EXPECT_EQ(sim.get(64, 0x2002, 0), (std::vector<uint8_t>{3}));
  EXPECT_EQ(sim.get(64, 0x607D, 1), (std::vector<uint8_t>{100, 0, 0, 0}));
  EXPECT_EQ(sim.get(64, 0x607D, 2), (std::vector<uint8_t>{0x40, 0x9C, 0, 0}));
  EXPECT_EQ(sim.get(64, 0x2019, 0), (std::vector<uint8_t>{0xE7, 0xFF, 0xFF, 0xFF}));
}

// For the coded product on changer 1, codes 1..6 map to 7 - code, while 0 and 7 pass through; 8
// and above fail and leave the position untouched. The uncoded product passes the code through,
// except that 15 gives -2. Other pairings and an unknown product leave the position at 99.
TEST_F(Procedures, ZoomDecoding) {
  sim.define(63, 0x2012, 0, 1, 1);
  struct Case {
    int changer;
    uint32_t product;
    uint8_t code;
    int result;
    int position;  // output, starting at 99
  } cases[] = {
      {1, CAN_PRODUCT_BRUSHMOTOR_CODED, 1, 0, 6},
      {1, CAN_PRODUCT_BRUSHMOTOR_CODED, 6, 0, 1},
      {1, CAN_PRODUCT_BRUSHMOTOR_CODED, 0, 0, 0},
      {1, CAN_PRODUCT_BRUSHMOTOR_CODED, 7, 0, 7},
      {1, CAN_PRODUCT_BRUSHMOTOR_CODED, 8, ERR_PARAM_OUT_OF_RANGE, 99},  // no change
      {1, CAN_PRODUCT_BRUSHMOTOR_CODED, 255, ERR_PARAM_OUT_OF_RANGE, 99},
      {2, CAN_PRODUCT_BRUSHMOTOR, 3, 0, 3},
      {2, CAN_PRODUCT_BRUSHMOTOR, 15, 0, -2},
      {1, CAN_PRODUCT_BRUSHMOTOR, 4, 0, 4},
      {2, CAN_PRODUCT_BRUSHMOTOR_CODED, 4, 0, 99},  // other combinations: unchanged
      {1, 0xFFFFFFFFu, 4, 0, 99},                   // product unknown (after power-off)
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.changer << " " << std::hex << c.product << " " << int(c.code));
    si.zoomChanger = c.changer;
    si.canInfo->brushMotorProductId = c.product;
    sim.set(63, 0x2012, 0, {c.code});
    int position = 99;
    EXPECT_EQ(can_read_zoom(&si, &position), c.result);
    EXPECT_EQ(position, c.position);
  }
  // The first coded position read becomes the last known one.
  EXPECT_EQ(quem::can::state(&si)->lastZoomPosition.load(), 6);
}

// Only the first three bytes of 0x2015 are used, matching the three configured zoom positions. The
// 15 becomes -2 as in single reads, and every slot past the count holds -2.
TEST_F(Procedures, AllZoomPositionsFollowTheConfiguredCount) {
  si.zoomChanger = 2;
  sim.define(63, 0x2020, 1, 2, 1);
  sim.set(63, 0x2020, 1, {0xFB, 0x0D});  // 3 zoom positions, 5 turret positions
  sim.define(63, 0x2015, 0, 6, 1);
  sim.set(63, 0x2015, 0, {1, 15, 3, 4, 5, 6});
  EXPECT_EQ(can_get_brmtr_config(&si), 0);
  EXPECT_EQ(si.turretPositions, 5);
  EXPECT_EQ(can_read_all_zoom(&si), 0);
  const int32_t expected[7] = {1, -2, 3, -2, -2, -2, -2};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(si.canInfo->zoomPositions[i], expected[i]) << i;
}

// The power-off reset keeps the MAC and marks the other bridge fields unknown: IP first byte 255,
// firmware 0.0, zoom positions -2, product ids all ones, and key mode 0.
TEST_F(Procedures, PowerOffResetKeepsTheMac) {
  const uint8_t mac[6] = {0x00, 0x50, 0xC2, 0x8A, 0x0B, 0x1C};
  std::memcpy(si.canInfo->macAddress, mac, 6);
  std::memcpy(si.canInfo->ipAddress, "\xC0\xA8\x01\x14", 4);
  si.canInfo->fwMajor = 11;
  si.canInfo->fwMinor = 2;
  si.canInfo->zoomPositions[0] = 3;
  si.canInfo->ledProductId = CAN_PRODUCT_LED_A;
  si.canInfo->brushMotorProductId = CAN_PRODUCT_BRUSHMOTOR;
  si.canInfo->focusKeyMode = 4;
  can_reset_bridge_info(&si);
  EXPECT_EQ(std::memcmp(si.canInfo->macAddress, mac, 6), 0);
  EXPECT_EQ(si.canInfo->ipAddress[0], 255);
  EXPECT_EQ(si.canInfo->fwMajor, 0);
  EXPECT_EQ(si.canInfo->fwMinor, 0);
  EXPECT_EQ(si.canInfo->zoomPositions[0], -2);
  EXPECT_EQ(si.canInfo->ledProductId, 0xFFFFFFFFu);
  EXPECT_EQ(si.canInfo->brushMotorProductId, 0xFFFFFFFFu);
  EXPECT_EQ(si.canInfo->focusKeyMode, 0);
  // Services that depend on those fields treat them as unknown.
  EXPECT_FALSE(can_bridge_has_config_word(&si));
  EXPECT_EQ(can_set_align_illumination_diode(&si, 1), 0);
  EXPECT_TRUE(sim.sdo_lines().empty());
}

}  // namespace

namespace {

// State returned by fake_modes; the test changes g_mode between calls.
int g_mode = 0;
int g_mode_count = 3;
const float g_rates[3] = {20.0f, 60.0f, 90.0f};
// Stands in for the acquisition-mode lookup and always reports success; rates points at the three
// static rates.
bool fake_modes(sysInfo *, quem::can::AcqModeRates *out) {
  out->currentMode = g_mode;
  out->modeCount = g_mode_count;
  out->rates = g_rates;
  return true;
}

// With diffDiskRate negative, the velocity follows the current mode: with fraction 2, mode 0 gives
// 10 and mode 1 gives 120. Mode 2, a mode equal to the count and a negative mode all give the
// default of 64. A positive diffDiskRate is returned as is, and a null record gives 64.
TEST_F(Procedures, ZoomDiffuserVelocityFromTheCurrentMode) {
  si.diffDiskRate = -1.0f;
  si.diffDiskFraction = 2.0f;
  EXPECT_EQ(can_zoom_dd_velocity(&si), 64.0f);  // no acquisition settings
  quem::can::g_acq_mode_rates.store(fake_modes);
  struct Case {
    int mode;
    float velocity;
  } cases[] = {{0, 10.0f}, {1, 120.0f}, {2, 64.0f}, {3, 64.0f}, {-1, 64.0f}};
  for (const auto &c : cases) {
    g_mode = c.mode;
    EXPECT_EQ(can_zoom_dd_velocity(&si), c.velocity) << c.mode;
  }
  si.diffDiskRate = 33.0f;
  EXPECT_EQ(can_zoom_dd_velocity(&si), 33.0f);
  EXPECT_EQ(can_zoom_dd_velocity(nullptr), 64.0f);
  // The hook is global, so it is cleared before the test ends.
  quem::can::g_acq_mode_rates.store(nullptr);
}

}  // namespace

namespace {

// System 23 with flag 0 gives 1, and system 33 with flag 1 gives 0, both without reading. System
// 26 reads 0x2047: 1 gives 1, 2 gives 0, and any other value or an absent node gives 255. System
// 11 gives 255.
TEST_F(Procedures, AuxiliaryMotorMode) {
  uint8_t mode = 0;
  struct Case {
    int sys_type;
    uint8_t flag;
    int position;  // -1: node absent
    uint8_t mode;
  } cases[] = {{23, 0, -1, 1}, {33, 1, -1, 0}, {26, 0, 1, 1}, {26, 0, 2, 0},
               {26, 0, 3, 255}, {26, 0, -1, 255}, {11, 0, 1, 255}};
  sim.add_node(66);
  sim.define(66, 0x2047, 0, 1, 1);
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.sys_type << " " << c.position);
    si.sysType = c.sys_type;
    can_state *state = quem::can::state(&si);
    state->avModeFlag = c.flag;
    state->auxMotorPresent = c.position >= 0;
    if (c.position >= 0) sim.set(66, 0x2047, 0, {static_cast<uint8_t>(c.position)});
    int reads = sim.calls("CAN_SDORead");
    EXPECT_EQ(can_get_av_mode(&si, &mode), 0);
    EXPECT_EQ(mode, c.mode);
    // Only system 26 with the node present reads over SDO.
    EXPECT_EQ(sim.calls("CAN_SDORead") - reads, c.sys_type == 26 && c.position >= 0 ? 1 : 0);
  }
  si.sysType = 26;
  quem::can::state(&si)->auxMotorPresent = true;
  // A failed position read returns the aux-motor SDO error.
  sim.abort_on(66, 0x2047, 0, 0x06020000);
  qt::CapturePrint capture;
  EXPECT_EQ(can_get_av_mode(&si, &mode), ERR_CAN_SDO_AUX_MOTOR_ERROR);
}

// On system 26, mode 1 writes 500 (F4 01) and mode 0 writes -500 (0C FE) to 0x2034, then 0x2021 is
// polled every 250 ms. With 0x02 for 3 reads, the 4th read sees 0, at 1000 ms. A status stuck at
// 0x02 fails with ERR_AV_TIMEOUT after 21 polls. An aborted write and an aborted status read give
// different errors, and other systems write nothing.
TEST_F(Procedures, AuxiliaryMotorMoveWaitsForItToStop) {
  si.sysType = 26;
  sim.add_node(66);
  sim.define(66, 0x2036, 0, 2, 1, 800);
  sim.define(66, 0x2034, 0, 2, 3);
  sim.define(66, 0x2021, 0, 1, 1);
  sim.script(66, 0x2034, 0, 0x2021, 0, {0x02, 0x00}, 3);
  EXPECT_EQ(can_set_av_mode(&si, 1), 0);
  EXPECT_EQ(sim.get(66, 0x2034, 0), (std::vector<uint8_t>{0xF4, 0x01}));
  EXPECT_EQ(elapsed_ms(), 4 * 250);
  sim.script(66, 0x2034, 0, 0x2021, 0, {0x02}, 1);
  start_ = clock_.now();
  EXPECT_EQ(can_set_av_mode(&si, 0), ERR_AV_TIMEOUT);
  EXPECT_EQ(sim.get(66, 0x2034, 0), (std::vector<uint8_t>{0x0C, 0xFE}));
  EXPECT_EQ(elapsed_ms(), 21 * 250);
  qt::CapturePrint capture;
  sim.abort_on(66, 0x2034, 0, 0x06090030);
  EXPECT_EQ(can_set_av_mode(&si, 0), ERR_CAN_AUX_MOTOR_ERROR);
  sim.abort_on(66, 0x2034, 0, 0);
  sim.abort_on(66, 0x2021, 0, 0x06090030);
  EXPECT_EQ(can_set_av_mode(&si, 0), ERR_CAN_SDO_AUX_MOTOR_ERROR);
  si.sysType = 23;  // other systems: nothing
  int writes = sim.writes(66, 0x2034, 0);
  EXPECT_EQ(can_set_av_mode(&si, 1), 0);
  EXPECT_EQ(sim.writes(66, 0x2034, 0), writes);
}

}  // namespace
