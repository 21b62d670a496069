// CAN power-on steps of the optional nodes and the wave monitor: the wave
// monitor of systems 30, 32 and 33 (on a pseudo-terminal), the ring/spot
// disk, the ND wheel's home search with the automatic gain paused around
// the power-on, and the dual brush motor's configuration and zoom reads.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "can_power_fixture.h"
#include "platform/clock.h"
#include "ramp/registry.h"
#include "wavemon_sim.h"

namespace quem::test {
namespace {

using Lines = std::vector<std::string>;

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// The SDO lines of one node.
Lines node_lines(const Lines &sdo, int node) {
  const std::string tag = " node=" + std::to_string(node) + " ";
  Lines out;
  for (const auto &l : sdo)
    if (contains(l, tag)) out.push_back(l);
  return out;
}

// The SDO lines up to and including the configuration word's write, the
// last transfer of a power-on (a gain thread started at its end may add
// more).
Lines power_on_lines(const Lines &sdo) {
  const auto end = std::find(sdo.begin(), sdo.end(), "CAN_SDOWrite node=127 2010.02 00 21");
  return Lines(sdo.begin(), end == sdo.end() ? end : end + 1);
}

Lines repeat(const std::string &line, int n) { return Lines(static_cast<std::size_t>(n), line); }

Lines cat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The sync generator and the configuration word: the end of every power-on
// here.
const Lines kTail = {"CAN_SDOWrite node=127 2030.00 00 00 70 42", "CAN_SDORead node=127 2010.02 n=2",
                     "CAN_SDOWrite node=127 2010.02 00 21"};

class CanPowerNodes : public CanPowerTest {
 protected:
  // A fresh bridge with the ramp node, for the next case of a table.
  void fresh_bridge() {
    if (sim.connected()) can_register_events(&si, 0);
    can::remove_event_device();
    rr_free_ramp_info(&si);
    // The bridge record as a power-off leaves it (the node products of the
    // last case forgotten), the MAC address kept.
    can_reset_bridge_info(&si);
    sim.reset();
    sim.add_bridge({192, 168, 1, 20}, {0x00, 0x50, 0xC2, 0x8A, 0x0B, 0x1C});
    sim.fn<void (*)(uint8_t, uint8_t)>("sim_can_set_firmware")(1, 12);  // with the configuration word
    add_ramp_node();
  }
};

// Step 11 on the wave-monitor systems: status, the laser switched on unless
// the status says it is, then system 30's OPD, start-up (status and
// calibration), calibration log and scan entries, or the system gain of 32
// and 33. The expected-node flags of the triple PZT and the large aperture
// are cleared on 32 and 33, so their absence is no fault there.
TEST_F(CanPowerNodes, WaveMonitorStepOfSystems30And32And33) {
  struct Case {
    const char *name;
    int sysType;
    bool laserOn;    // status bit 15
    int laserDelay;  // LO? reads until the laser follows (-1: never)
    int expected;
    Lines commands;
  } cases[] = {
      {"30, laser off", 30, false, 0, 0, {"MS?", "LO=1", "LO?", "CL=5000000", "MS?", "CC?"}},
      {"30, laser on", 30, true, 0, 0, {"MS?", "CL=5000000", "MS?", "CC?"}},
      {"32, laser off, on after two reads", 32, false, 2, 0, {"MS?", "LO=1", "LO?", "LO?", "SS=1.250000"}},
      {"33, laser on", 33, true, 0, 0, {"MS?", "SS=1.250000"}},
      {"32, laser never on", 32, false, -1, ERR_WM_LASER_CONTROL_TIMEOUT,
       cat({{"MS?", "LO=1"}, repeat("LO?", 10)})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh_bridge();
    sim::WaveMonSim monitor;
    monitor.set_status_words({sim::WaveMonSim::kCalibrated | sim::WaveMonSim::kFullCal |
                                  (c.laserOn ? sim::WaveMonSim::kLaserBit : 0U),
                              0, 0, 0, 0, 0, 10, 0, 0});
    monitor.set_calibration({1.0f, 1.0f, 1.0f, 1.0f}, 2.5f, {0, 0, 0, 0}, {0.0, 0.0, 0.0});
    monitor.set_laser(c.laserOn);
    monitor.set_laser_delay(c.laserDelay);
    sim::PtyLink link(monitor);
    ASSERT_TRUE(link.ok());
    std::string port = link.path();
    si.sysType = c.sysType;
    si.wmComm = port.data();
    si.wmMonOpd = 0.5;
    si.wmSysGain = 1.25f;
    si.usePzt = c.sysType == 30 ? 0 : 1;  // cleared by the power-on of 32 and 33
    si.useLaps = si.usePzt;
    const double start = elapsed_ms();
    CapturePrint cap;
    EXPECT_EQ(can_inst_on(&si), c.expected) << cap.text();
    EXPECT_EQ(monitor.commands(), c.commands);
    const double laser_ms = c.laserOn ? 0.0 : c.laserDelay < 0 ? 10000.0 : 1000.0 * std::max(1, c.laserDelay);
    EXPECT_GE(elapsed_ms() - start, laser_ms) << "a second per laser read";
    EXPECT_LT(elapsed_ms() - start, laser_ms + 1000.0);
    if (c.expected != 0) {
      EXPECT_TRUE(contains(cap.text(), "wm_set_laser_with_wait: timeout waiting for laser to switch ON\n"))
          << cap.text();
      EXPECT_TRUE(contains(cap.text(), std::string("can_inst_on: ") + err_name(c.expected))) << cap.text();
      EXPECT_EQ(sim.calls("CAN_SDOWrite node=127 2030.00"), 0) << "nothing after the monitor";
    } else {
      EXPECT_EQ(sim.sdo_lines(), kTail);
      EXPECT_EQ(si.scannerKind, INST_SCANNER_NONE);
      EXPECT_EQ(si.usePzt, 0);
      EXPECT_EQ(si.useLaps, 0);
      const rr_registry *reg = ramp::registry_of(&si);
      if (c.sysType == 30) {
        // Start-up took the calibrated gain, the log printed it, and the
        // tunable source has its two scan entries.
        EXPECT_EQ(si.wmSysGain, 2.5f);
        EXPECT_EQ(monitor.monitor_opd(), 5000000);
        EXPECT_TRUE(contains(cap.text(), "System Gain: 2.500000\n")) << cap.text();
        ASSERT_NE(reg, nullptr);
        EXPECT_EQ(reg->entries.size(), 2u);
      } else {
        EXPECT_EQ(si.wmSysGain, 1.25f);
        EXPECT_EQ(monitor.sys_gain_text(), "1.250000");
        EXPECT_FALSE(contains(cap.text(), "System Gain:")) << cap.text();
        EXPECT_EQ(reg, nullptr) << "no ramp files and no tunable source: no registry";
      }
    }
    EXPECT_EQ(monitor.laser_on(), c.laserOn || c.laserDelay >= 0);
    EXPECT_EQ(wm_free_state(&si), 0);  // closes the port before the link goes
    si.wmComm = nullptr;
  }
}

// Steps 5 and 7 of the HLX path for the ring/spot disk (node 68): the disk
// switched on, the ring/spot driven to position 0 with its key-press bit
// lifted for the move, the key-press mode stored and its bit 1 set, motor-1
// mode 1. A move that never ends fails the power-on and switches the disk
// off again.
TEST_F(CanPowerNodes, RingSpotDiskStep) {
  constexpr int kRs = CAN_NODE_ID_DD_RS;
  struct Case {
    const char *name;
    uint8_t ringSpot;  // expected by the calibration
    bool present;
    uint8_t control, keypress, position;
    std::vector<uint32_t> status;  // motor-2 status reads after the current is written
    int expected;
    Lines lines;  // node 68's transfers
    double ms;    // virtual time of the move
  } cases[] = {
      {"moved from position 1",
       1,
       true,
       0x00,
       0x02,
       2,
       {0x02, 0x02, 0x00},
       0,
       cat({{"CAN_SDORead node=68 1018.02 n=4", "CAN_SDORead node=68 2000.00 n=1",
             "CAN_SDOWrite node=68 2000.00 01",  // disk on
             "CAN_SDORead node=68 2047.00 n=1",   // position 1
             "CAN_SDORead node=68 2044.08 n=1",
             "CAN_SDOWrite node=68 2044.08 00",  // key-press bit 1 lifted for the move
             "CAN_SDORead node=68 2036.00 n=2",   // maximum current
             "CAN_SDORead node=68 2036.00 n=2",   // read again by the current write
             "CAN_SDOWrite node=68 2034.00 20 03"},  // +800: towards position 0
            repeat("CAN_SDORead node=68 2021.00 n=1", 3),
            {"CAN_SDOWrite node=68 2044.08 02",  // restored
             "CAN_SDORead node=68 2044.08 n=1", "CAN_SDOWrite node=68 2044.08 02",
             "CAN_SDOWrite node=68 2002.00 01"}}),  // motor-1 mode 1
       750.0},
      {"found by the power-on, at position 0, disk running",
       0,
       true,
       0x01,
       0x10,
       1,
       {},
       0,
       {"CAN_SDORead node=68 1018.02 n=4", "CAN_SDORead node=68 2000.00 n=1", "CAN_SDORead node=68 2047.00 n=1",
        "CAN_SDORead node=68 2044.08 n=1", "CAN_SDOWrite node=68 2044.08 12", "CAN_SDOWrite node=68 2002.00 01"},
       0.0},
      {"move never ends",
       1,
       true,
       0x00,
       0x00,
       2,
       {0x02},
       ERR_RS_TIMEOUT,
       cat({{"CAN_SDORead node=68 1018.02 n=4", "CAN_SDORead node=68 2000.00 n=1", "CAN_SDOWrite node=68 2000.00 01",
             "CAN_SDORead node=68 2047.00 n=1", "CAN_SDORead node=68 2044.08 n=1", "CAN_SDORead node=68 2036.00 n=2",
             "CAN_SDORead node=68 2036.00 n=2", "CAN_SDOWrite node=68 2034.00 20 03"},
            repeat("CAN_SDORead node=68 2021.00 n=1", 500),
            // the failure switches the disk off again
            {"CAN_SDORead node=68 2000.00 n=1", "CAN_SDOWrite node=68 2000.00 00"}}),
       125000.0},
      {"expected but absent", 1, false, 0, 0, 0, {}, ERR_CAN_NODE_MISSING, {}, 0.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh_bridge();
    si.sysType = 23;
    si.usePzt = 0;
    si.ringSpot = c.ringSpot;
    if (c.present) {
      add_motor_driver_node(kRs, c.control, c.keypress, c.position, 800);
      if (!c.status.empty()) sim.script(kRs, 0x2034, 0, 0x2021, 0, c.status, 1);
    }
    const double start = elapsed_ms();
    CapturePrint cap;
    EXPECT_EQ(can_inst_on(&si), c.expected) << cap.text();
    EXPECT_EQ(node_lines(sim.sdo_lines(), kRs), c.lines);
    EXPECT_GE(elapsed_ms() - start, c.ms);
    EXPECT_LT(elapsed_ms() - start, c.ms + 1000.0);
    EXPECT_TRUE(contains(cap.text(), std::string("  RoF & Diffuser Disk : ") + (c.present ? "Yes\n" : "No\n")))
        << cap.text();
    EXPECT_EQ(can::state(&si)->ringSpotPresent.load(), c.present);
    if (c.expected == 0) {
      EXPECT_EQ(si.ringSpot, 1) << "a ring/spot node that answers is expected from now on";
      EXPECT_EQ(si.canInfo->ringSpotKeyMode, c.keypress);
      const Lines sdo = sim.sdo_lines();
      EXPECT_EQ(Lines(sdo.end() - 3, sdo.end()), kTail);
    } else {
      EXPECT_TRUE(contains(cap.text(), std::string("can_inst_on: ") + err_name(c.expected))) << cap.text();
      EXPECT_EQ(sim.calls("CAN_SDOWrite node=127 2030.00"), 0) << "nothing after the failing step";
      if (!c.present) {
        EXPECT_TRUE(contains(cap.text(), "Missing the CAN Ring/Spot & Diffuser Disk node\n")) << cap.text();
      }
    }
  }
}

// The automatic gain's frames: a live frame buffer (or none) of 20 x 10
// byte pixels, all at the target, so the gain never moves the wheel.
struct GainFrames {
  static inline std::atomic<bool> live{true};
  static inline std::atomic<int> copies{0};
  static int settings(sysInfo *, can::FrameSettings *s) {
    s->liveBuffer = live;
    s->width = 20;
    s->height = 10;
    s->bits = 8;
    s->bytesPerPixel = 1;
    s->frameRate = 25.0;
    return 0;
  }
  static int copy(sysInfo *, void *buffer, std::size_t bytes) {
    ++copies;
    std::memset(buffer, 127, bytes);  // (127 + 1) / 256 is the target exactly
    return 0;
  }
  static void install(bool with_live_buffer) {
    live = with_live_buffer;
    copies = 0;
    can::FrameSource source;
    source.settings = settings;
    source.copy_live = copy;
    can::set_frame_source(&source);
  }
};

// Step 6 of the HLX path with the focus and ND wheel: the wheel homed by
// SDO polling, light-level mode 1 (which asks for the automatic gain while
// the power-on holds it paused), the focus key-press bit 0, and the light at
// 25 % written to the wheel inverted. The gain thread starts only when the
// power-on resumes it at the end: a thread started at the mode step would
// have been stopped, and its mode forgotten, by the light-level write.
TEST_F(CanPowerNodes, NdWheelHomingAndTheGainPausedAroundThePowerOn) {
  // The test's thread takes part in virtual time, so the gain thread's
  // rounds wait while the test looks.
  platform::ClockParticipant attached;
  struct Case {
    const char *name;
    uint8_t avModeFlag;  // 1: auxiliary-motor mode 0, the gain may run
    bool liveBuffer;
    bool running;
  } cases[] = {
      {"gain runs after the power-on", 1, true, true},
      {"no live frame buffer", 1, false, false},
      {"auxiliary motor in mode 1", 0, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh_bridge();
    GainFrames::install(c.liveBuffer);
    si.sysType = 23;
    si.usePzt = 0;
    si.useFocusNdw = 1;
    si.llc[0].rangeLo = 1000;
    si.llc[0].rangeHi = 5000;
    si.llc[0].target = 127;
    can::state(&si)->avModeFlag = c.avModeFlag;
    add_focus_ndw_node(0x04);
    const double start = elapsed_ms();
    CapturePrint cap;
    ASSERT_EQ(can_inst_on(&si), 0) << cap.text();
    const double took = elapsed_ms() - start;
    EXPECT_EQ(node_lines(power_on_lines(sim.sdo_lines()), CAN_NODE_ID_FOCUS_NDW),
              cat({{"CAN_SDORead node=64 1018.02 n=4", "CAN_SDOWrite node=64 2020.00 03"},  // home search
                   repeat("CAN_SDORead node=64 2021.00 n=1", 3),  // running, found and moving, stopped
                   {"CAN_SDORead node=64 2044.08 n=1", "CAN_SDOWrite node=64 2044.08 05",  // focus bit 0
                    "CAN_SDOWrite node=64 2028.00 5F F0"}}));  // 25 %: level 4000, inverted
    EXPECT_GE(took, 300.0) << "three status polls 100 ms apart";
    EXPECT_LT(took, 1000.0);
    EXPECT_EQ(si.llc[0].level, 4000);
    EXPECT_EQ(si.canInfo->focusKeyMode, 0x04);
    EXPECT_TRUE(can::state(&si)->focusNdwPresent.load());
    EXPECT_TRUE(contains(cap.text(), "  Focus & ND Wheel    : Yes\n")) << cap.text();
    EXPECT_TRUE(contains(cap.text(), "Instrument ON\n")) << cap.text();
    EXPECT_EQ(can_agc_running(), c.running ? 1 : 0);
    EXPECT_EQ(can_agc_active_mode(), c.running ? 1 : 0);
    if (c.running) {
      // The power-on left no pause behind: one pause stops the thread and
      // its resume starts it again.
      EXPECT_EQ(can_agc_pause(&si, 1), 0);
      EXPECT_EQ(can_agc_running(), 0);
      EXPECT_EQ(can_agc_pause(&si, 0), 0);
      EXPECT_EQ(can_agc_running(), 1);
      EXPECT_EQ(can_agc_active_mode(), 1);
    } else {
      EXPECT_EQ(GainFrames::copies.load(), 0);
    }
    can_agc_free();
  }
}

// A home search that reports failure, or never ends, fails the power-on.
TEST_F(CanPowerNodes, NdWheelHomeSearchFailures) {
  struct Case {
    const char *name;
    std::vector<uint32_t> status;
    const char *message;
    double ms;
  } cases[] = {
      {"search failed", {0x10}, "can_home_ndw: llcHomeStatus=16\n", 100.0},
      {"search never ends", {0x08}, "can_home_ndw: timeout waiting for home search, time=10000 ms\n", 10000.0},
      {"never stops moving", {0x1A}, "can_home_ndw: timeout waiting for move to initial position, time=10000 ms\n",
       10000.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh_bridge();
    si.sysType = 25;
    si.usePzt = 0;
    si.useFocusNdw = 1;
    add_focus_ndw_node(0, c.status);
    const double start = elapsed_ms();
    CapturePrint cap;
    EXPECT_EQ(can_inst_on(&si), ERR_CAN_NDW_HOME_ERROR) << cap.text();
    EXPECT_GE(elapsed_ms() - start, c.ms);
    EXPECT_LT(elapsed_ms() - start, c.ms + 1000.0);
    const std::string out = cap.text();
    EXPECT_TRUE(contains(out, c.message)) << out;
    EXPECT_TRUE(contains(out, "can_hlx_on: Error homing the ND wheel\n")) << out;
    EXPECT_TRUE(contains(out, "can_inst_on: ERR_CAN_NDW_HOME_ERROR\n")) << out;
    EXPECT_EQ(sim.calls("CAN_SDORead node=64 2044.08"), 0) << "no key-press step after the failure";
    EXPECT_EQ(can_agc_running(), 0);
  }
}

// Step 15's brush-motor configuration (systems 11 and 13 always, the other
// TX systems with the dual brush motor expected) and the zoom reads: all
// six positions on systems 22 and 31, the coded position once on the coded
// motor (step 9).
TEST_F(CanPowerNodes, BrushMotorConfigurationAndZoomReads) {
  constexpr int kBm = CAN_NODE_ID_BRUSHMOTOR;
  struct Case {
    const char *name;
    int sysType;
    uint8_t dual;
    int zoomChanger;
    uint32_t product;  // 0: no brush-motor node
    uint16_t config;   // zoom positions in byte 0, turret positions in byte 1
    std::vector<uint8_t> allZoom;
    int expected;
    Lines lines;  // node 63's transfers
    int zoomCount, turretCount;
    std::vector<int32_t> zoomPositions;
  } cases[] = {
      {"11 reads the configuration without the dual motor expected", 11, 0, 2, CAN_PRODUCT_BRUSHMOTOR, 0x0504, {}, 0,
       {"CAN_SDORead node=63 2020.01 n=2"}, 4, 5, {-2, -2, -2, -2, -2, -2, -2}},
      {"22 reads all zoom positions", 22, 1, 2, CAN_PRODUCT_BRUSHMOTOR, 0x0306, {1, 2, 15, 4, 5, 6}, 0,
       {"CAN_SDORead node=63 1018.02 n=4", "CAN_SDORead node=63 2020.01 n=2", "CAN_SDORead node=63 2015.00 n=6"},
       6, 3, {1, 2, -2, 4, 5, 6, -2}},
      {"31 keeps only the configured count", 31, 1, 1, CAN_PRODUCT_BRUSHMOTOR, 0x0002, {3, 15, 7, 7, 7, 7}, 0,
       {"CAN_SDORead node=63 1018.02 n=4", "CAN_SDORead node=63 2020.01 n=2", "CAN_SDORead node=63 2015.00 n=6"},
       2, 0, {3, -2, -2, -2, -2, -2, -2}},
      {"13 with the coded motor reads the coded zoom once", 13, 1, 1, CAN_PRODUCT_BRUSHMOTOR_CODED, 0x0207, {}, 0,
       {"CAN_SDORead node=63 1018.02 n=4", "CAN_SDORead node=63 2012.00 n=1", "CAN_SDORead node=63 2020.01 n=2"},
       7, 2, {-2, -2, -2, -2, -2, -2, -2}},
      {"31 cannot read all positions of a coded encoded zoom", 31, 1, 1, CAN_PRODUCT_BRUSHMOTOR_CODED, 0x0207, {},
       ERR_INVALID_PARAM,
       {"CAN_SDORead node=63 1018.02 n=4", "CAN_SDORead node=63 2012.00 n=1", "CAN_SDORead node=63 2020.01 n=2"},
       7, 2, {-2, -2, -2, -2, -2, -2, -2}},
      {"28 without the dual motor reads nothing", 28, 0, 0, 0, 0, {}, 0, {}, 0, 0, {-2, -2, -2, -2, -2, -2, -2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh_bridge();
    add_led_node();
    if (c.product != 0) add_brush_motor_node(c.product, c.config, 1, c.allZoom);
    si.sysType = c.sysType;
    si.useDualBrushMotor = c.dual;
    si.zoomChanger = c.zoomChanger;
    si.turret = 0;
    si.turretPositions = 0;
    can::state(&si)->zoomPositionCount = 0;
    for (int32_t &z : si.canInfo->zoomPositions) z = -2;
    ASSERT_EQ(sb_ensurePifocInfo(&si), 0);
    CapturePrint cap;
    EXPECT_EQ(can_inst_on(&si), c.expected) << cap.text();
    EXPECT_EQ(node_lines(sim.sdo_lines(), kBm), c.lines);
    EXPECT_EQ(can::state(&si)->zoomPositionCount.load(), c.zoomCount);
    EXPECT_EQ(si.turretPositions, c.turretCount);
    EXPECT_EQ(std::vector<int32_t>(std::begin(si.canInfo->zoomPositions), std::end(si.canInfo->zoomPositions)),
              c.zoomPositions);
    const std::string out = cap.text();
    EXPECT_TRUE(contains(out, "Num objective turret positions = " + std::to_string(c.turretCount) + "\n")) << out;
    if (c.expected == 0 && c.zoomChanger != 0) {
      EXPECT_TRUE(contains(out, "Num zoom changer positions = " + std::to_string(c.zoomCount) + "\n")) << out;
    }
    if (c.expected != 0) {
      EXPECT_TRUE(contains(out, std::string("can_inst_on: ") + err_name(c.expected))) << out;
      EXPECT_EQ(sim.calls("CAN_SDOWrite node=61 2001.00 FF FF"), 0) << "no light step after the failure";
    }
  }
}

// The coded motor's zoom read at power-on seeds the PDO decoder's zoom
// tracking: a first report of the same position is no change, another
// position is.
TEST_F(CanPowerNodes, CodedZoomReadAtPowerOnSeedsTheZoomTracking) {
  si.sysType = 13;
  si.useDualBrushMotor = 1;
  si.zoomChanger = 1;
  ASSERT_EQ(sb_ensurePifocInfo(&si), 0);
  add_ramp_node();
  add_led_node();
  add_brush_motor_node(CAN_PRODUCT_BRUSHMOTOR_CODED, 0x0207, 1);  // code 1: position 6
  CapturePrint cap;
  ASSERT_EQ(can_inst_on(&si), 0) << cap.text();
  auto codes_after = [&](uint8_t code) {
    const uint8_t data[8] = {0, code, 0, 0, 0, 0, 0, 0};
    mc_vtx_pdo_passthrough(0x280 + CAN_NODE_ID_BRUSHMOTOR, 0, data);
    can_process_events(&si);
    std::vector<int> codes;
    can_decoded_event event;
    while (can_take_decoded_event(&event)) codes.push_back(event.code);
    return codes;
  };
  EXPECT_EQ(codes_after(1), std::vector<int>{}) << "position 6, as read at power-on";
  EXPECT_EQ(codes_after(2), std::vector<int>{CAN_EV_ZOOM_CHANGED}) << "position 5";
  EXPECT_EQ(codes_after(2), std::vector<int>{});
}

}  // namespace
}  // namespace quem::test
