// CAN power-on of the TX, TX-P and HLX families against the simulated
// bridge: the SDO transcripts, the bridge set-up and reset loop, the nodes
// that are missing or never become operational.
#include <algorithm>

#include "can_power_fixture.h"

namespace quem::test {
namespace {

using Lines = std::vector<std::string>;

// The bridge set-up of every power-on: found, connected, firmware, a
// configuration already right, no pending error.
const Lines kBridgeStart = {"CAN_EnumerateBridges", "CAN_Connect 192.168.1.20",
                            "CAN_GetFirmwareVersion", "CAN_GetBridgeConfiguration",
                            "CAN_GetLastBridgeError", "CAN_EnumerateNodes"};

// The LED node's defaults: level 0, PWM frequency 20000, set-up byte 3,
// current limit 1000 then forward voltage 4500.
const Lines kLedDefaults = {"CAN_SDOWrite node=61 2001.00 00 00",
                            "CAN_SDOWrite node=61 2006.00 20 4E 00 00",
                            "CAN_SDOWrite node=61 2000.00 03",
                            "CAN_SDOWrite node=61 2002.00 E8 03",
                            "CAN_SDOWrite node=61 2004.00 94 11"};

// Appends the parts in the order given, so expected transcripts can be built from shared pieces
// such as kLedDefaults; an empty list gives an empty Lines.
Lines cat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Gives -1 when no instrument-state record exists, so a missing record can be told apart from a
// recorded position of 0.
int qpw_turret(const sysInfo &rec) { return rec.instState != nullptr ? rec.instState->turretPosition : -1; }

// An empty part always matches, because std::string::find of an empty string returns 0.
bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// TX family (sysType 22): the bridge set-up is compared as a prefix of the full transcript, then
// the SDO traffic is compared in full and in order.
TEST_F(CanPowerTest, TxPowerOnBringsUpRampAndLedNodesAndSetsTheConfigurationWord) {
  si.sysType = 22;
  si.llc[0].rangeLo = 0;
  si.llc[0].rangeHi = 1000;
  ASSERT_EQ(sb_ensurePifocInfo(&si), 0);
  add_ramp_node(1U << 11);  // digital-scanner triggering left on from before
  add_led_node();
  CapturePrint cap;
  // The expected transcript begins with the bridge steps, so this test relies on the fixture
  // leaving the simulator's transcript empty before power-on.
  ASSERT_EQ(inst_on(&si, 0), 0) << cap.text();

  const Lines all = sim.transcript();
  ASSERT_GE(all.size(), kBridgeStart.size());
  // Only the first kBridgeStart.size() calls are compared here; later non-SDO calls are not pinned
  // down by this test.
  EXPECT_EQ(Lines(all.begin(), all.begin() + static_cast<long>(kBridgeStart.size())), kBridgeStart);
  // The configuration word 0x2100 sets bits 8 (0x0100) and 13 (0x2000) and goes out low byte first
  // as "00 21". The light level 750 is 0x02EE; inverted it is 0xFD11, also sent low byte first.
  EXPECT_EQ(sim.sdo_lines(),
            cat({{"CAN_SDORead node=127 1018.02 n=4", "CAN_SDORead node=61 1018.02 n=4"},
                 kLedDefaults,
                 {"CAN_SDOWrite node=127 2030.00 00 00 70 42",  // sync generator 60.0
                  // light 25 %: level 750 of 0..1000, sent inverted (0xFD11)
                  "CAN_SDOWrite node=61 2001.00 11 FD",
                  "CAN_SDORead node=127 2010.02 n=2",
                  // bit 11 cleared (no digital scanner), bits 8 and 13 set
                  "CAN_SDOWrite node=127 2010.02 00 21"}}));
  // The level written is recorded as the current and the previous level; no
  // gain or sleep-mode thread runs on a TX system.
  EXPECT_EQ(si.llc[0].level, 750);
  // work[1] holds the previous level, which equals the level just written because power-on has no
  // earlier level to keep.
  EXPECT_EQ(si.llc[0].work[1], si.llc[0].level);
  EXPECT_EQ(can_agc_running(), 0);
  EXPECT_EQ(can_sleep_mode_running(), 0);
  // fwMinor 12 matches the firmware that the report line "minor = 12" prints.
  EXPECT_EQ(si.scannerKind, INST_SCANNER_PIFOC);
  EXPECT_EQ(si.canInfo->ledProductId, CAN_PRODUCT_LED_A);
  EXPECT_EQ(si.canInfo->fwMinor, 12);
  EXPECT_NE(can::event_device_handle(), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(instrument_on(si));
  const std::string out = cap.text();
  // Each report line is searched for on its own, so this checks presence only, not order.
  for (const char *line : {"Bridge firmware version: major = 1, minor = 12\n",
                           "  Ramper           : Yes  \n", "  LED              : Yes  \n",
                           "  Dual Brush Motor : No, Ignore\n", "  Triple PZT       : No, Ignore\n",
                           "Disabling PI digital scanner triggering mode\n",
                           "Num objective turret positions = 0\n", "Instrument ON\n"})
    EXPECT_TRUE(contains(out, line)) << line << "\n" << out;
}

// The TX path's checks of the scanner and of the nodes' products.
TEST_F(CanPowerTest, TxScannerAndNodeChecks) {
  // amplitudeBits is a raw IEEE float, so 0x3F800000 is 1.0 and 0 is 0.0. ledProduct 0 leaves the
  // LED node off the bus.
  struct Case {
    const char *name;
    int pifocType;
    uint32_t amplitudeBits;  // digital scanner ramp 1 amplitude (float bits)
    uint16_t ddlTables;
    uint32_t ledProduct;     // 0: no LED node
    bool brushExpected;
    int expected;
    const char *message;
  } cases[] = {
      {"analogue PIFOC", 0, 0, 0, CAN_PRODUCT_LED_B, false, 0, "Instrument ON\n"},
      {"scanner with amplitude", 2, 0x3F800000U, 0, CAN_PRODUCT_LED_C, false, 0,
       "Enabling PI digital scanner triggering mode\n"},
      {"scanner without amplitude", 2, 0, 0, CAN_PRODUCT_LED_A, false, ERR_CAN_DIGITAL_SCANNER_MISSING,
       "Scanner verification failed. Verify connections and configuration.\n"},
      {"DDL tables loaded", 1, 0, 3, CAN_PRODUCT_LED_A, false, 0,
       "Loaded 3 PI 751 digital scanner DDL tables\n"},
      {"no DDL tables", 1, 0, 0, CAN_PRODUCT_LED_A, false, ERR_CAN_DIGITAL_SCANNER_MISSING,
       "Scanner verification failed. Verify connections and configuration.\n"},
      {"foreign LED product", 0, 0, 0, 0x12345678U, false, ERR_CAN_INVALID_PRODUCTID,
       "can_txa_txb_on: Invalid productID = 305419896 for CAN_NODE_ID_LED\n"},
      {"no LED node", 0, 0, 0, 0, false, ERR_CAN_LED_ERROR, "Error finding node CAN_NODE_ID_LED"},
      {"brush motor expected, absent", 0, 0, 0, CAN_PRODUCT_LED_A, true, ERR_CAN_NODE_MISSING,
       "Missing the CAN Dual Brush Motor node\n"},
  };
  // Every case resets the simulator and re-adds the bridge, so the call counts and object values
  // that are checked come from that case alone.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sim.reset();
    sim.add_bridge({192, 168, 1, 20}, {0x00, 0x50, 0xC2, 0x8A, 0x0B, 0x1C});
    sim.fn<void (*)(uint8_t, uint8_t)>("sim_can_set_firmware")(1, 12);
    // sysType 28 takes the TX path, which can_inst_on is called for directly, without the inst_on
    // wrapper.
    si.sysType = 28;
    si.useDualBrushMotor = c.brushExpected ? 1 : 0;
    ASSERT_EQ(sb_ensurePifocInfo(&si), 0);
    si.pifocInfo->type = c.pifocType;
    add_ramp_node();
    // Object 0x2041 on the ramp node is defined at subindices 1, 2, 19 and 20. Subindex 2 (4
    // bytes) carries the amplitude, and subindex 20 (2 bytes) carries the DDL table count.
    sim.define(CAN_NODE_ID_RAMP, 0x2041, 1, 1, 3);
    sim.define(CAN_NODE_ID_RAMP, 0x2041, 2, 4, 1, c.amplitudeBits);
    sim.define(CAN_NODE_ID_RAMP, 0x2041, 19, 1, 3);
    sim.define(CAN_NODE_ID_RAMP, 0x2041, 20, 2, 1, c.ddlTables);
    if (c.ledProduct != 0) add_led_node(c.ledProduct);
    CapturePrint cap;
    // Pifoc type 2 cases differ only in amplitude, and type 1 cases only in the DDL count; a zero
    // value in either gives ERR_CAN_DIGITAL_SCANNER_MISSING.
    EXPECT_EQ(can_inst_on(&si), c.expected) << cap.text();
    EXPECT_TRUE(contains(cap.text(), c.message)) << cap.text();
    if (c.expected == 0) {
      EXPECT_EQ(si.canInfo->ledProductId, c.ledProduct);
      // bit 11 follows the digital scanner, bits 8 and 13 always
      const uint16_t word = c.pifocType != 0 ? 0x2900 : 0x2100;
      EXPECT_EQ(sim.get(CAN_NODE_ID_RAMP, 0x2010, 2),
                std::vector<uint8_t>({static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)}));
    } else {
      // A failing case must stop before event registration, which shows the power-on returns at
      // the first failing step.
      EXPECT_EQ(sim.calls("CAN_RegisterEvents"), 0) << "nothing after the failing step";
    }
    // Unregisters events, removes the event device and frees the ramp info, so nothing carries
    // over to the next case on the same si.
    can_register_events(&si, 0);
    can::remove_event_device();
    rr_free_ramp_info(&si);
  }
}

// The objective turret and zoom changer lines of the power-on.
TEST_F(CanPowerTest, TurretAndZoomChangerReport) {
  // status and position are the values of the brush-motor node's objects 0x2001 and 0x2002.
  // positionReads is how often the position object is expected to be read.
  struct Case {
    int turret;
    uint8_t status, position;
    int zoomChanger;
    std::vector<std::string> printed;  // in this order
    int positionReads;
  } cases[] = {
      {2, 0x80, 3, 0,
       {"Encoded objective turret\n", "Num objective turret positions = 6\n",
        "Current objective turret position = 3\n"},
       1},
      {1, 0x00, 3, 2,
       {"Motorized objective turret\n", "Num objective turret positions = 6\n",
        "Current objective turret position = UNKNOWN\n", "Motorized zoom changer\n",
        "Num zoom changer positions = 0\n"},
       0},
      {0, 0x80, 3, 1, {"Num objective turret positions = 6\n", "Encoded zoom changer\n"}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.turret);
    sim.reset();
    sim.add_bridge({192, 168, 1, 20}, {0x00, 0x50, 0xC2, 0x8A, 0x0B, 0x1C});
    si.sysType = 28;
    si.turret = c.turret;
    si.turretPositions = 6;
    si.zoomChanger = c.zoomChanger;
    ASSERT_EQ(sb_ensurePifocInfo(&si), 0);
    add_ramp_node();
    add_led_node();
    sim.add_node(CAN_NODE_ID_BRUSHMOTOR, CAN_PRODUCT_BRUSHMOTOR);
    sim.define(CAN_NODE_ID_BRUSHMOTOR, 0x2001, 0, 1, 1, c.status);
    sim.define(CAN_NODE_ID_BRUSHMOTOR, 0x2002, 0, 1, 1, c.position);
    CapturePrint cap;
    ASSERT_EQ(can_inst_on(&si), 0) << cap.text();
    const std::string out = cap.text();
    std::size_t at = 0;
    // at moves past each match, so the lines must appear in this order. A missing line leaves at
    // unchanged, so the lines after it are still checked.
    for (const std::string &line : c.printed) {
      const std::size_t found = out.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << "\n" << out;
      if (found != std::string::npos) at = found + line.size();
    }
    if (c.turret == 0) {
      EXPECT_FALSE(contains(out, "Current objective turret position")) << out;
    }
    EXPECT_EQ(sim.calls("CAN_SDORead node=63 2002.00"), c.positionReads);
    // When no read happens the recorded turret position is expected to be 0, not -1, so power-on
    // must have created the instrument-state record.
    EXPECT_EQ(qpw_turret(si), c.positionReads != 0 ? c.position : 0);
    can_register_events(&si, 0);
    can::remove_event_device();
    rr_free_ramp_info(&si);
  }
}

// TX-P (sysType 29) adds the PZT node's identity read. Between the sync write and the light write
// it also reads the supplies and the PZT node's faults.
TEST_F(CanPowerTest, TxpPowerOnAddsTheTriplePztNodeAndChecksItsFaults) {
  si.sysType = 29;
  si.usePzt = 1;
  add_ramp_node();
  add_led_node();
  add_pzt_node(CAN_NODE_ID_TRIPLEPZT);
  CapturePrint cap;
  ASSERT_EQ(inst_on(&si, 0), 0) << cap.text();
  EXPECT_EQ(sim.sdo_lines(),
            cat({{"CAN_SDORead node=127 1018.02 n=4", "CAN_SDORead node=62 1018.02 n=4",
                  "CAN_SDORead node=61 1018.02 n=4"},
                 kLedDefaults,
                 {"CAN_SDOWrite node=127 2030.00 00 00 70 42",
                  "CAN_SDORead node=127 2010.01 n=1",  // supplies
                  "CAN_SDORead node=62 1002.00 n=4",   // PZT node faults
                  "CAN_SDOWrite node=61 2001.00 FF FF",  // light 25 % of an empty range: 0, inverted
                  "CAN_SDORead node=127 2010.02 n=2", "CAN_SDOWrite node=127 2010.02 00 21"}}));
  // A PZT that answers and reports no fault is recorded as present, with rampMux left at 0 and the
  // PZT chosen as the scanner.
  EXPECT_EQ(si.triplePztNode, 1);
  EXPECT_EQ(si.rampMux, 0);
  EXPECT_EQ(si.scannerKind, INST_SCANNER_PZT);
  EXPECT_TRUE(contains(cap.text(), "  Triple PZT       : Yes\n")) << cap.text();
}

// The HLX path here has no LED node, so kLedDefaults is absent, and the expected SDO list starts
// with the PZT node's identity read.
TEST_F(CanPowerTest, HlxPowerOnWithIgnoredLargeApertureStartsSleepMode) {
  si.sysType = 23;
  si.usePzt = 1;
  si.useLaps = 0;  // the calibration ignores the large aperture
  si.sleepTimeout = 60;
  add_ramp_node();
  add_pzt_node(CAN_NODE_ID_TRIPLEPZT);
  CapturePrint cap;
  ASSERT_EQ(inst_on(&si, 0), 0) << cap.text();
  EXPECT_EQ(sim.sdo_lines(),
            Lines({"CAN_SDORead node=62 1018.02 n=4", "CAN_SDOWrite node=127 2030.00 00 00 70 42",
                   "CAN_SDORead node=127 2010.01 n=1", "CAN_SDORead node=62 1002.00 n=4",
                   "CAN_SDORead node=127 2010.02 n=2", "CAN_SDOWrite node=127 2010.02 00 21"}));
  // The sleep-mode thread runs once the instrument is on; the gain does not
  // apply without the focus and ND wheel, and its resume starts nothing.
  EXPECT_NE(can_sleep_mode_running(), 0);
  EXPECT_EQ(can_agc_running(), 0);
  EXPECT_EQ(si.scannerKind, INST_SCANNER_PZT);
  EXPECT_EQ(si.largeApPztNode, 0);
  const std::string out = cap.text();
  // The HLX report uses wider columns than the TX report, so the expected strings differ in
  // spacing.
  EXPECT_TRUE(contains(out, "  Triple PZT          : Yes\n")) << out;
  EXPECT_TRUE(contains(out, "  Large Aperture      : No\n")) << out;
}

// System 26: zoom diffuser disk switched on with its key-press bit, motor 1
// mode 0 at the configured velocity, the auxiliary motor in mode 0, and the
// digital output 4.
TEST_F(CanPowerTest, HlxDiffuserDiskAndAuxiliaryMotorSteps) {
  // sysType 26 with useZoom brings in the zoom and diffuser-disk node (70) and the auxiliary motor
  // node (66).
  si.sysType = 26;
  si.useZoom = 1;
  si.diffDiskRate = 32.0f;
  add_ramp_node();
  // The ramp node's digital-output object 0x6200.01 must exist for the write of value 4.
  sim.define(CAN_NODE_ID_RAMP, 0x6200, 1, 1, 3);
  sim.add_node(CAN_NODE_ID_DD_ZOOM, 0x26723000U);
  // The disk starts off (0x00) and the key mode starts at 0x10. Power-on writes 0x01 and 0x10 |
  // 0x02 = 0x12.
  sim.define(CAN_NODE_ID_DD_ZOOM, 0x2000, 0, 1, 3, 0x00);
  sim.define(CAN_NODE_ID_DD_ZOOM, 0x2044, 8, 1, 3, 0x10);
  sim.define(CAN_NODE_ID_DD_ZOOM, 0x2002, 0, 1, 3);
  sim.define(CAN_NODE_ID_DD_ZOOM, 0x2004, 0, 4, 3);
  sim.add_node(CAN_NODE_ID_AUX_MOTOR, 0x26723100U);
  sim.define(CAN_NODE_ID_AUX_MOTOR, 0x2036, 0, 2, 1, 1000);  // maximum current
  sim.define(CAN_NODE_ID_AUX_MOTOR, 0x2034, 0, 2, 3);
  sim.define(CAN_NODE_ID_AUX_MOTOR, 0x2021, 0, 1, 1, 0x00);
  const double start = elapsed_ms();
  CapturePrint cap;
  ASSERT_EQ(can_inst_on(&si), 0) << cap.text();
  EXPECT_EQ(sim.sdo_lines(),
            Lines({"CAN_SDORead node=70 1018.02 n=4", "CAN_SDORead node=70 2000.00 n=1",
                   "CAN_SDOWrite node=70 2000.00 01",      // disk on
                   "CAN_SDORead node=70 2044.08 n=1",
                   "CAN_SDOWrite node=70 2044.08 12",      // key-press bit 1 added
                   "CAN_SDOWrite node=70 2002.00 00",      // motor 1 mode 0
                   "CAN_SDOWrite node=70 2004.00 00 00 00 42",  // velocity 32.0
                   "CAN_SDORead node=66 1018.02 n=4",
                   "CAN_SDORead node=66 2036.00 n=2",
                   "CAN_SDOWrite node=66 2034.00 0C FE",   // auxiliary motor mode 0
                   "CAN_SDORead node=66 2021.00 n=1",
                   "CAN_SDOWrite node=127 6200.01 04",     // digital output
                   "CAN_SDOWrite node=127 2030.00 00 00 70 42",
                   "CAN_SDORead node=127 2010.02 n=2", "CAN_SDOWrite node=127 2010.02 00 21"}));
  // Only a lower bound is checked, so the pause may be longer.
  EXPECT_GE(elapsed_ms() - start, 100.0) << "the pause after the digital output";
  // zoomKeyMode keeps the value read (0x10), not the 0x12 written back.
  EXPECT_EQ(si.canInfo->zoomKeyMode, 0x10);
  EXPECT_TRUE(can::state(&si)->zoomDdPresent.load());
  EXPECT_TRUE(can::state(&si)->auxMotorPresent.load());
  EXPECT_EQ(si.scannerKind, INST_SCANNER_PZT);
  EXPECT_TRUE(contains(cap.text(), "  Zoom & Diffuser Disk: Yes\n")) << cap.text();
  EXPECT_TRUE(contains(cap.text(), "  Auxiliary Motor     : Yes\n")) << cap.text();

  // The same system whose focus and ND wheel node never becomes
  // operational: power-on fails and switches the diffuser disk off again.
  can_register_events(&si, 0);
  // No sim.reset here, so the nodes defined above stay on the bus and the second run is measured
  // from the current SDO count.
  can::remove_event_device();
  si.useFocusNdw = 1;
  // A poll count of 100 means, as in the HLX node-fault cases, that the node never turns
  // operational.
  sim.add_node(CAN_NODE_ID_FOCUS_NDW, 0x26723200U, 0, 100);
  const std::size_t from = sim.sdo_lines().size();
  cap.clear();
  EXPECT_EQ(can_inst_on(&si), ERR_CAN_FOCUS_NDW_ERROR) << cap.text();
  const Lines sdo = sim.sdo_lines();
  ASSERT_GE(sdo.size(), from + 2);
  // The last two SDO lines read the disk object again and write 00, so a later node failure undoes
  // the disk switch-on.
  EXPECT_EQ(Lines(sdo.end() - 2, sdo.end()),
            Lines({"CAN_SDORead node=70 2000.00 n=1", "CAN_SDOWrite node=70 2000.00 00"}));
  EXPECT_TRUE(contains(cap.text(), "can_inst_on: ERR_CAN_FOCUS_NDW_ERROR")) << cap.text();
}

// HLX nodes that are expected but absent, or present but never operational.
TEST_F(CanPowerTest, HlxNodeFaultsFailPowerOnExceptForTheWands) {
  // polls of 100 stands for a node that never becomes operational.
  struct Case {
    const char *name;
    uint8_t node;
    int polls;            // polls before operational (100: never)
    bool add;             // node on the bus
    int expected;
    const char *message;  // printed, or "" for none
  } cases[] = {
      {"triple PZT absent", CAN_NODE_ID_TRIPLEPZT, 0, false, ERR_CAN_NODE_MISSING,
       "Missing the CAN Triple PZT node\n"},
      {"triple PZT never operational", CAN_NODE_ID_TRIPLEPZT, 100, true, ERR_CAN_TRIPLEPZT_ERROR,
       "Timeout waiting for node CAN_NODE_ID_TRIPLEPZT operational"},
      {"wand never operational", CAN_NODE_ID_WAND, 100, true, 0,
       "Timeout waiting for node CAN_NODE_ID_WAND operational"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sim.reset();
    sim.add_bridge({192, 168, 1, 20}, {0x00, 0x50, 0xC2, 0x8A, 0x0B, 0x1C});
    si.sysType = 25;
    // usePzt is set only when the triple PZT is under test, so the wand case is not also failed by
    // an expected-but-absent PZT.
    si.usePzt = c.node == CAN_NODE_ID_TRIPLEPZT ? 1 : 0;
    si.triplePztNode = 0;
    add_ramp_node();
    if (c.add) {
      // The same product id serves both nodes, and object 0x1002 reads as zero, so only presence
      // and operational state differ between cases.
      sim.add_node(c.node, 0x26722000U, 0, c.polls);
      sim.define(c.node, 0x1002, 0, 4, 1, 0);
    }
    CapturePrint cap;
    EXPECT_EQ(can_inst_on(&si), c.expected) << cap.text();
    EXPECT_TRUE(contains(cap.text(), c.message)) << cap.text();
    // Failure reports print the error name after "can_inst_on: ", and neither the gain nor the
    // sleep-mode thread may be left running.
    if (c.expected != 0) {
      EXPECT_TRUE(contains(cap.text(), std::string("can_inst_on: ") + err_name(c.expected)));
      EXPECT_EQ(can_agc_running(), 0);
      EXPECT_EQ(can_sleep_mode_running(), 0) << "a failed power-on starts no sleep mode";
    }
    // The wand case succeeds, yet wandPresent stays false, so a node that times out is not
    // recorded as present.
    EXPECT_EQ(si.triplePztNode, 0) << "a node that never answers is not present";
    EXPECT_FALSE(can::state(&si)->wandPresent.load());
    can_register_events(&si, 0);
    can::remove_event_device();
  }
}

// A bridge configured as node 126 is set to node 127 at the same rate of 1000 and then
// reconnected. Only after that is the pending error read.
TEST_F(CanPowerTest, BridgeWithNodeId126IsReconfiguredAndReconnected) {
  si.sysType = 23;
  sim.fn<void (*)(uint8_t, uint32_t)>("sim_can_set_configuration")(126, 1000);
  add_ramp_node();
  CapturePrint cap;
  ASSERT_EQ(can_inst_on(&si), 0) << cap.text();
  const Lines all = sim.transcript();
  // The first seven calls are compared, covering the reconfiguration and the second connect.
  const Lines head(all.begin(), all.begin() + 7);
  EXPECT_EQ(head, Lines({"CAN_EnumerateBridges", "CAN_Connect 192.168.1.20", "CAN_GetFirmwareVersion",
                         "CAN_GetBridgeConfiguration", "CAN_SetBridgeConfiguration 127 1000",
                         "CAN_Connect 192.168.1.20", "CAN_GetLastBridgeError"}));
  uint8_t node = 0;
  uint32_t rate = 0;
  sim.fn<void (*)(uint8_t *, uint32_t *)>("sim_can_get_configuration")(&node, &rate);
  EXPECT_EQ(node, 127);
  EXPECT_EQ(rate, 1000U);
  // elapsed_ms() is used here without subtracting a start value, and the bound requires at least 2
  // s.
  EXPECT_GE(elapsed_ms(), 2000.0);
}

// Each pending bridge error costs a reset, 2 s and a reconnect; the tenth
// reset that leaves an error fails the power-on with the last value.
TEST_F(CanPowerTest, BridgeErrorsAreResetAtMostTenTimes) {
  // Example: 3 pending errors give 3 resets, 4 connects and between 6000 and 7000 ms. 12 errors
  // stop at 10 resets and fail.
  struct Case {
    int errors;
    int expected;
    int resets;
  } cases[] = {{0, 0, 0}, {3, 0, 3}, {9, 0, 9}, {10, ERR_CAN_BRIDGE_ERROR, 10}, {12, ERR_CAN_BRIDGE_ERROR, 10}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.errors);
    sim.reset();
    sim.add_bridge({192, 168, 1, 20}, {0x00, 0x50, 0xC2, 0x8A, 0x0B, 0x1C});
    add_ramp_node();
    si.sysType = 23;
    // The pushed values are 100, 101 and so on. In the failing cases the expected message names
    // 109, the tenth value, which is 100 + 9.
    for (int i = 0; i < c.errors; ++i)
      sim.fn<void (*)(uint32_t)>("sim_can_push_last_error")(static_cast<uint32_t>(100 + i));
    const double start = elapsed_ms();
    CapturePrint cap;
    EXPECT_EQ(can_inst_on(&si), c.expected) << cap.text();
    EXPECT_EQ(sim.calls("CAN_ResetBridge"), c.resets);
    EXPECT_EQ(sim.calls("CAN_Connect"), 1 + c.resets);
    EXPECT_GE(elapsed_ms() - start, 2000.0 * c.resets);
    EXPECT_LT(elapsed_ms() - start, 2000.0 * c.resets + 1000.0);
    if (c.expected != 0) {
      EXPECT_TRUE(contains(cap.text(), "can_inst_on: Unable to reset bridge with no errors after 10 tries: "
                                       "CAN_GetLastBridgeError = 109\n"))
          << cap.text();
      EXPECT_EQ(sim.calls("CAN_EnumerateNodes"), 0) << "no node step after the failure";
    }
    can_register_events(&si, 0);
    can::remove_event_device();
  }
}

// fail_next makes the named call return -4 once. A failed connect maps to ERR_CAN_FINDING_BRIDGE;
// every later bridge call maps to ERR_CAN_BRIDGE_ERROR.
TEST_F(CanPowerTest, BridgeFailuresNameTheCallAndMapToTheirCodes) {
  struct Case {
    const char *call;
    int expected;
    const char *message;
  } cases[] = {
      {"CAN_Connect", ERR_CAN_FINDING_BRIDGE, "can_inst_on: CAN_Connect canErr = -4\n"},
      {"CAN_GetFirmwareVersion", ERR_CAN_BRIDGE_ERROR, "can_inst_on: CAN_GetFirmwareVersion canErr = -4\n"},
      {"CAN_GetBridgeConfiguration", ERR_CAN_BRIDGE_ERROR,
       "can_inst_on: CAN_GetBridgeConfiguration canErr = -4\n"},
      {"CAN_GetLastBridgeError", ERR_CAN_BRIDGE_ERROR, "can_inst_on: CAN_GetLastBridgeError canErr = -4\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.call);
    sim.reset();
    sim.add_bridge({192, 168, 1, 20}, {0x00, 0x50, 0xC2, 0x8A, 0x0B, 0x1C});
    si.sysType = 23;
    sim.fail_next(c.call, -4, 1);
    CapturePrint cap;
    EXPECT_EQ(can_inst_on(&si), c.expected);
    EXPECT_TRUE(contains(cap.text(), c.message)) << cap.text();
  }
  CapturePrint cap;
  // A first MAC byte of 255 fails with ERR_CAN_MACADDRESS_ERROR before any bridge enumeration.
  si.canInfo->macAddress[0] = 255;
  const int enumerations = sim.calls("CAN_EnumerateBridges");
  EXPECT_EQ(can_inst_on(&si), ERR_CAN_MACADDRESS_ERROR);
  EXPECT_EQ(sim.calls("CAN_EnumerateBridges"), enumerations) << "an unconfigured MAC address is not looked for";
  si.sysType = 24;  // a CAN board on a system type without a CAN path
  // The MAC byte is restored and the bridge re-added, so the only cause left for the failure is
  // the system type.
  si.canInfo->macAddress[0] = 0x00;
  sim.reset();
  sim.add_bridge({192, 168, 1, 20}, {0x00, 0x50, 0xC2, 0x8A, 0x0B, 0x1C});
  EXPECT_EQ(can_inst_on(&si), ERR_WRONG_SYSTEM_TYPE);
}

}  // namespace
}  // namespace quem::test
