// Camera control on a CAN system against the CAN bridge simulator: the
// camera-rate codes pl_can_setup writes to the bridge's digital output, the
// frame-grabber trigger of pl_set_trigger (the bridge's trigger object, then
// the device's trigger mode), and the zoom diffuser disk's velocity
// following the rate of the mode the acquisition has selected.
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "acq_can_fixture.h"
#include "quem/errors.h"

namespace quem::test {
namespace {

using Lines = std::vector<std::string>;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class AcqCan : public AcqCanTest {
 public:
  // The standard start-up on the bridge, with the objects the camera control
  // writes: the digital output and the trigger of the bridge itself.
  void SetUp() override {
    AcqCanTest::SetUp();
    start_on_can(false);
    can_sim.add_node(CAN_NODE_ID_RAMP);
    can_sim.define(CAN_NODE_ID_RAMP, 0x6200, 1, 1, 3, 0);
    can_sim.define(CAN_NODE_ID_RAMP, 0x2010, 5, 0, 2);
    new_sdo_lines();
  }
  // The data rate the current mode (m1) answers; NaN: none.
  void rate(double r) const { sim.setting(2, 0, 0, 1, "DATA RATE", r); }
};

struct RateRow {
  int camera;
  double rate;
  int shutter_code;
  int result;
  int digital_out;  // written to 0x6200 sub 1; -1: nothing sent
};

// The codes by camera: TM6705 (6) and XC7500S (8) write a code to the
// bridge's digital output, from the shutter code and the rate (a rate within
// 1 of a listed one counts); TM6710 (13) sets the shutter instead; other
// cameras need nothing. An unlisted rate is ERR_ACQ_INVALID_MODE.
const RateRow kRateRows[] = {
    {6, 221.6, 8, 0, 6},          {6, 130.0, 8, 0, 2},          {6, 120.0, 8, 0, 10},
    {6, 60.0, 8, 0, 14},          {6, 130.9, 3, 0, 0},          {6, 59.2, 12, 0, 15},
    {6, 100.0, 8, ERR_ACQ_INVALID_MODE, -1},                   {8, 59.82, 4, 0, 13},
    {8, 29.97, 4, 0, 5},          {8, 30.5, 0, 0, 4},           {8, 45.0, 4, ERR_ACQ_INVALID_MODE, -1},
    {13, 60.0, 12, 0, -1},        {1, 60.0, 8, 0, -1},
};

TEST_F(AcqCan, CameraRateCodesGoToTheBridgesDigitalOutput) {
  for (const RateRow &row : kRateRows) {
    SCOPED_TRACE(::testing::Message() << "camera " << row.camera << " at " << row.rate);
    rec().cameraType = row.camera;
    st().shutterCode = row.shutter_code;
    rate(row.rate);
    can_sim.set(CAN_NODE_ID_RAMP, 0x6200, 1, {0xEE});
    CapturePrint sink;
    EXPECT_EQ(pl_can_setup(&rec()), row.result) << sink.text();
    Lines expected;
    if (row.digital_out >= 0) {
      char line[64];
      std::snprintf(line, sizeof line, "CAN_SDOWrite node=127 6200.01 %02X", row.digital_out);
      expected.push_back(line);
    }
    EXPECT_EQ(new_sdo_lines(), expected);
    EXPECT_EQ(can_sim.get(CAN_NODE_ID_RAMP, 0x6200, 1),
              (std::vector<uint8_t>{static_cast<uint8_t>(row.digital_out >= 0 ? row.digital_out : 0xEE)}));
    EXPECT_EQ(has(sink.text(), "pl_can_setup: ERR_ACQ_INVALID_MODE\n"), row.result == ERR_ACQ_INVALID_MODE)
        << sink.text();
  }
  // TM6710 took its shutter code as the camera's shutter.
  EXPECT_EQ(sim.last_set("MAN SHUTTER"), "12");
}

TEST_F(AcqCan, CameraRateFailures) {
  rec().cameraType = 6;
  st().shutterCode = 8;
  struct Case {
    const char *what;
    void (*arrange)(AcqCan &);
    int result;
    const char *message;
    std::size_t transfers;
  } cases[] = {
      {"a serial board", [](AcqCan &t) { t.rec().instrBdType = SB_BOARD_HLX; }, ERR_WRONG_INSTR_BOARD,
       "pl_can_setup: ERR_WRONG_INSTR_BOARD\n", 0},
      {"no data rate", [](AcqCan &t) { t.rate(std::nan("")); }, ERR_ACQ_INVALID_MODE,
       "pl_can_setup: ERR_ACQ_INVALID_MODE\n", 0},
      {"the bridge refuses", [](AcqCan &t) { t.can_sim.abort_on(CAN_NODE_ID_RAMP, 0x6200, 1, 0x06010002); },
       ERR_CAN_SDO_BRIDGE_ERROR, "pl_can_setup: ERR_CAN_SDO_BRIDGE_ERROR\n", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    rec().instrBdType = SB_BOARD_CAN;
    rate(221.6);
    can_sim.abort_on(CAN_NODE_ID_RAMP, 0x6200, 1, 0);
    c.arrange(*this);
    CapturePrint sink;
    EXPECT_EQ(pl_can_setup(&rec()), c.result);
    EXPECT_TRUE(has(sink.text(), c.message)) << sink.text();
    EXPECT_EQ(new_sdo_lines().size(), c.transfers);
    EXPECT_EQ(can_sim.get(CAN_NODE_ID_RAMP, 0x6200, 1), (std::vector<uint8_t>{0}));
  }
}

struct TriggerRow {
  const char *what;
  int mode;
  int board;
  int pifoc_type;  // -1: no PIFOC record
  int fw_minor;    // bridge firmware 1.x; above 11 it has a configuration word
  const char *sdo; // the trigger written, or nullptr
  const char *trigger_mode;
};

// Mode 1 triggers the frame grabber from the bridge (trigger 0 on a CAN
// board, device trigger mode 2); any other mode lets it run free (trigger 1
// unless a digital scanner triggers it, device trigger mode 1). The trigger
// is two bytes on a bridge with a configuration word, else one.
const TriggerRow kTriggerRows[] = {
    {"triggered, configuration word", 1, SB_BOARD_CAN, -1, 12, "CAN_SDOWrite node=127 2010.05 00 00", "2"},
    {"triggered, older bridge", 1, SB_BOARD_CAN, -1, 11, "CAN_SDOWrite node=127 2010.05 00", "2"},
    {"triggered, serial board", 1, SB_BOARD_HLX, -1, 12, nullptr, "2"},
    {"free, configuration word", 0, SB_BOARD_CAN, -1, 12, "CAN_SDOWrite node=127 2010.05 01 00", "1"},
    {"free, older bridge", 2, SB_BOARD_CAN, 0, 11, "CAN_SDOWrite node=127 2010.05 01", "1"},
    {"free, digital scanner with tables", 0, SB_BOARD_CAN, 1, 12, nullptr, "1"},
    {"free, digital scanner by amplitude", 0, SB_BOARD_CAN, 2, 12, nullptr, "1"},
    {"free, serial board", 0, SB_BOARD_HLX, -1, 12, nullptr, "1"},
};

TEST_F(AcqCan, TriggerGoesToTheBridgeThenToTheDevice) {
  pifoc_info pifoc{};
  for (const TriggerRow &row : kTriggerRows) {
    SCOPED_TRACE(row.what);
    rec().instrBdType = row.board;
    rec().canInfo->fwMajor = 1;
    rec().canInfo->fwMinor = static_cast<uint8_t>(row.fw_minor);
    pifoc.type = row.pifoc_type;
    rec().pifocInfo = row.pifoc_type >= 0 ? &pifoc : nullptr;
    sim.trace(true);
    CapturePrint sink;
    EXPECT_EQ(pl_set_trigger(&rec(), row.mode), 0) << sink.text();
    EXPECT_EQ(new_sdo_lines(), row.sdo ? Lines{row.sdo} : Lines{});
    EXPECT_EQ(sim.calls(), Lines{"AcqDeviceSet"});
    EXPECT_EQ(sim.last_set("TRIGGER MODE"), row.trigger_mode);
  }
  rec().pifocInfo = nullptr;
}

TEST_F(AcqCan, TheTriggerModesResultIsTheResultAndTheBridgeGoesFirst) {
  rec().canInfo->fwMajor = 1;
  rec().canInfo->fwMinor = 12;
  // The bridge refusing its trigger does not stop the device's trigger mode.
  can_sim.abort_on(CAN_NODE_ID_RAMP, 0x2010, 5, 0x06010002);
  {
    CapturePrint sink;
    EXPECT_EQ(pl_set_trigger(&rec(), 1), 0) << sink.text();
    EXPECT_TRUE(has(sink.text(), "can_write_fg_trigger")) << sink.text();
    EXPECT_EQ(sim.last_set("TRIGGER MODE"), "2");
  }
  // Both refusing: the device's error is the result, reported after the
  // bridge's.
  sim.fail("AcqDeviceSet:TRIGGER MODE", 12);  // "Invalid Parameter"
  for (int mode : {1, 0}) {
    SCOPED_TRACE(mode);
    CapturePrint sink;
    EXPECT_EQ(pl_set_trigger(&rec(), mode), ERR_ACQ_CMD);
    const std::string text = sink.text();
    const auto bridge = text.find("can_write_fg_trigger");
    const auto device = text.find(mode == 1 ? "pl_set_trig: error setting trigger mode = 2\n"
                                            : "pl_set_trig: error setting trigger mode = 1\n");
    ASSERT_NE(bridge, std::string::npos) << text;
    ASSERT_NE(device, std::string::npos) << text;
    EXPECT_LT(bridge, device) << text;
  }
}

// A new measurement rate goes to the bridge's sync generator, but only while
// the instrument is on; the record takes the rate either way.
TEST_F(AcqCan, TheSyncGeneratorFollowsTheMeasurementRateWhileTheInstrumentIsOn) {
  can_sim.define(CAN_NODE_ID_RAMP, 0x2030, 0, 4, 3);
  struct Case {
    bool on;
    double rate;
    Lines sdo;
  } cases[] = {
      {true, 30.0, {"CAN_SDOWrite node=127 2030.00 00 00 F0 41"}},
      {true, 30.0, {}},  // unchanged: nothing sent
      {false, 60.0, {}},
      {true, 120.0, {"CAN_SDOWrite node=127 2030.00 00 00 F0 42"}},
  };
  static bool on = true;
  acq::set_instrument_on_hook([](sysInfo *) { return on; });
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << (c.on ? " on" : " off"));
    on = c.on;
    rate(c.rate);
    CapturePrint sink;
    EXPECT_EQ(pl_update_sysinfo(&rec(), 0), 0) << sink.text();
    EXPECT_EQ(new_sdo_lines(), c.sdo);
    EXPECT_EQ(st().dataRate, c.rate);
  }
  acq::set_instrument_on_hook(nullptr);
}

// The zoom diffuser disk turns with the camera rate of the mode the
// acquisition selected last: v / 0.5 up to 30 Hz, v * 0.5 up to 75 Hz, 64
// with no primary mode selected (the secondary camera) or no acquisition.
TEST_F(AcqCanTest, TheZoomDiffuserDiskFollowsTheSelectedModesRate) {
  int d = sim.device("grabber0", 101);
  int primary = sim.input(d, "cam0", 201);
  sim.mode(d, primary, "m0", 301, 20, 640, 480, 8);
  sim.mode(d, primary, "m1", 302, 60, 1024, 1024, 12);
  sim.mode(d, sim.input(d, "align", 202), "a0", 311, 25, 320, 240, 8);
  {
    // CID2220: live on m1, measurement on m0.
    CapturePrint sink;
    ASSERT_EQ(start("+Camera Type cid2220"), 0) << sink.text();
  }
  connect_can();
  can_sim.add_node(CAN_NODE_ID_DD_ZOOM);
  can_sim.define(CAN_NODE_ID_DD_ZOOM, 0x2004, 0, 4, 3, 0);
  can::state(&rec())->zoomDdPresent = true;
  rec().diffDiskRate = -1.0f;
  rec().diffDiskFraction = 0.5f;
  // Start-up set up the live mode last.
  EXPECT_EQ(can_zoom_dd_velocity(&rec()), 30.0f);
  auto written = [&] {
    const std::vector<uint8_t> bytes = can_sim.get(CAN_NODE_ID_DD_ZOOM, 0x2004, 0);
    uint32_t raw = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 4; ++i) raw |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return std::bit_cast<float>(raw);
  };
  struct Step {
    const char *what;
    int (*call)(sysInfo *);
    float velocity;  // what can_zoom_dd_velocity answers after the step
    int writes;      // target-velocity writes so far
  } steps[] = {
      {"measurement (m0, 20 Hz)", [](sysInfo *r) { return pl_live(r, 0); }, 40.0f, 1},
      {"live (m1, 60 Hz)", [](sysInfo *r) { return pl_live(r, 1); }, 30.0f, 2},
      {"live again: no change, nothing written", [](sysInfo *r) { return pl_live(r, 1); }, 30.0f, 2},
      {"the secondary camera", [](sysInfo *r) { return pl_select_camera(r, 1); }, 64.0f, 3},
      {"the primary camera's last mode (m1)", [](sysInfo *r) { return pl_select_camera(r, 0); }, 30.0f, 4},
      {"measurement mode selected", [](sysInfo *r) { return pl_select_mode(r, 0); }, 40.0f, 5},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.what);
    CapturePrint sink;
    ASSERT_EQ(step.call(&rec()), 0) << sink.text();
    EXPECT_EQ(can_zoom_dd_velocity(&rec()), step.velocity);
    EXPECT_EQ(can_sim.writes(CAN_NODE_ID_DD_ZOOM, 0x2004, 0), step.writes);
    EXPECT_EQ(written(), step.velocity);
  }
  // Closed, the acquisition no longer answers.
  acq_close(&rec());
  EXPECT_EQ(can::g_acq_mode_rates.load(), nullptr);
  EXPECT_EQ(can_zoom_dd_velocity(&rec()), 64.0f);
}

}  // namespace
}  // namespace quem::test
