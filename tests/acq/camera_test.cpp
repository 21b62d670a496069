// Camera control against the device library simulator and a simulated
// serial board: camera-rate codes, exposure codes sent to the board, limits,
// shutter, light level and live switching.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "acq_fixture.h"
#include "board_sim.h"
#include "platform/clock.h"
#include "quem/errors.h"
#include "support/board_fixture.h"

namespace quem::test {
namespace {

using sim::Bytes;

// Each test starts from the standard scenario started up as a tm6705 camera, then drives the pl_*
// camera functions. It checks three kinds of effect: what the simulator last set, the frames a
// simulated serial board received, and fields of the record and acquisition state. Some cases
// change the record's camera type, light type or data rate directly and read the derived limits or
// codes. since() gives the board frames after a count taken earlier, so each step sees only its
// own traffic. Tests that wait on the board run on a virtual clock.
class AcqCamera : public AcqTest {
 public:
  void SetUp() override {
    AcqTest::SetUp();
    standard();
    CapturePrint sink;
    ASSERT_EQ(start(), 0) << sink.text();
  }
  // Frames the board received since `from`.
  static std::vector<Bytes> since(const SimBoard &b, size_t from) {
    auto all = b.frames();
    // from must not exceed the number of frames received.
    return std::vector<Bytes>(all.begin() + static_cast<long>(from), all.end());
  }
};

TEST_F(AcqCamera, Tm6705RateCodeGoesToTheSerialBoardOnceUnlessForced) {
  platform::VirtualClock clock;
  // While `use` lives, board waits run on virtual time.
  platform::ScopedClock use(clock);
  SimBoard board(SB_BOARD_XRHX, "/sim/acq");
  rec().cameraType = 6;
  rec().instrBdVersion = 4;
  st().shutterCode = 3;
  // Scope 2 is a mode setting on device 0, input 0, mode 1 (m1).
  sim.setting(2, 0, 0, 1, "DATA RATE", 130);
  ASSERT_EQ(pl_uz_setup(&rec(), 1, 0), 0);
  // The test expects these two board registers after a TM6705 setup at 130 Hz with shutter code 3.
  EXPECT_EQ(board.dev().io(4222), 240);
  EXPECT_EQ(board.dev().io(4223), 48);
  size_t sent = board.sent();
  // An unchanged code is not sent again, so the board's frame count stays the same.
  EXPECT_EQ(pl_uz_setup(&rec(), 1, 0), 0);
  EXPECT_EQ(board.sent(), sent) << "an unchanged code is not sent again";
  // pl_camera_refresh sends even though the code is unchanged.
  EXPECT_EQ(pl_camera_refresh(&rec()), 0);  // forced
  EXPECT_GT(board.sent(), sent);
  // A rate the camera does not list: nothing written, the cache takes 0.
  sim.setting(2, 0, 0, 1, "DATA RATE", 100);
  sent = board.sent();
  CapturePrint sink;
  EXPECT_EQ(pl_uz_setup(&rec(), 1, 0), ERR_ACQ_INVALID_MODE);
  EXPECT_EQ(board.sent(), sent);
  EXPECT_NE(sink.text().find("pl_uz_setup: ERR_ACQ_INVALID_MODE\n"), std::string::npos);
  EXPECT_EQ(acq::module().rate_code_cache.load(), 0);
  // Not a serial board.
  rec().instrBdType = SB_BOARD_NONE;
  // Only a serial board takes the code.
  EXPECT_EQ(pl_uz_setup(&rec(), 1, 0), ERR_WRONG_INSTR_BOARD);
}

TEST_F(AcqCamera, ArvGrabSendsTheExposureCodeOfTheIntegrationPeriod) {
  platform::VirtualClock clock;
  platform::ScopedClock use(clock);
  SimBoard board(SB_BOARD_ARV, "/sim/acq");
  struct Case {
    double ms;
    uint8_t code;
  } cases[] = {{1, 48}, {0.5, 16}, {10, 156}, {0.2, 244}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ms);
    sim.setting(2, 0, 0, 1, "MEAS INTEGRATION PERIOD", c.ms);
    size_t from = board.sent();
    // Each grab sends exactly two frames: command 42 carrying the code, then command 2 carrying 1.
    ASSERT_EQ(pl_grab_frames(&rec(), 4, 0), 0);
    auto frames = since(board, from);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], sim::board_frame(42, Bytes{c.code}));
    EXPECT_EQ(frames[1], sim::board_frame(2, Bytes{1}));
  }
  // The device keeps the last case's period.
  EXPECT_EQ(sim.last_set("INTEGRATION PERIOD"), "0.2");
}

TEST_F(AcqCamera, ArvLiveStartHalvesALongReadoutAndCapsTheIntegrationPeriod) {
  platform::VirtualClock clock;
  platform::ScopedClock use(clock);
  SimBoard board(SB_BOARD_ARV, "/sim/acq");
  rec().cameraType = 6;
  sim.setting(2, 0, 0, 1, "PIXEL CLOCK", 1e6);
  sim.setting(2, 0, 0, 1, "READOUT CLOCKS", 5e4);  // 0.05 s
  sim.setting(2, 0, 0, 1, "DATA RATE", 130);
  size_t from = board.sent();
  CapturePrint sink;
  ASSERT_EQ(pl_live(&rec(), 1), 0) << sink.text();
  auto frames = since(board, from);
  // Among the frames sent, one is command 42 with code 221.
  EXPECT_NE(std::find(frames.begin(), frames.end(), sim::board_frame(42, Bytes{221})), frames.end());
  EXPECT_EQ(sim.last_set("INTEGRATION PERIOD"), "32");
  EXPECT_EQ(st().liveRunning, 1);
  // Live start reaches the device as AcquireStart with command 2.
  EXPECT_NE(sim.trace().find("AcquireStart(command 2"), std::string::npos);
}

TEST_F(AcqCamera, ExposureLimitsByCameraAndRate) {
  struct Case {
    int camera;
    double rate;
    int light;
    uint8_t config;
    double low, high;
  } cases[] = {
      {25, 30, 1, 0, 100, 32750}, {21, 10, 1, 0, 20, 81900}, {15, 60, 1, 0, 3, 16663},
      {15, 30, 1, 0, 3, 33330},   {15, 50, 1, 0, 100, 100},  {23, 30, 1, 0, 1, 100},
      {6, 30, 1, 0, 100, 100},    {21, 10, 5, 4, 100, 100},  {29, 30, 1, 0, 100, 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.camera);
    rec().cameraType = c.camera;
    rec().lightType = c.light;
    rec().llc[1].config = c.config;
    st().dataRate = c.rate;
    double low = -1, high = -1;
    // Both outputs start at -1 so that a value left unwritten fails the checks.
    pl_exposure_limits(&rec(), &low, &high);
    EXPECT_EQ(low, c.low);
    EXPECT_NEAR(high, c.high, 0.01);
  }
}

TEST_F(AcqCamera, ExposureAsAShareOfTheFramePeriodGoesOutInShutterUnits) {
  rec().cameraType = 21;  // A311F
  rec().lightType = 1;
  st().dataRate = 30;
  // At 30 Hz the frame period is 33333.3 us. Half of it is 16666.7 us, which at 20 us per shutter
  // unit is 833.333.
  ASSERT_EQ(pl_set_exposure(&rec(), 50), 0);
  EXPECT_EQ(sim.last_set("MAN SHUTTER"), "833.333");
  ASSERT_EQ(pl_set_exposure(&rec(), std::nan("")), 0);  // NaN: the lowest limit
  EXPECT_EQ(sim.last_set("MAN SHUTTER"), "1");
  rec().cameraType = 6;
  // Camera 6 takes no exposure share.
  EXPECT_EQ(pl_set_exposure(&rec(), 50), ERR_INVALID_PARAM);
  // Reading back: the mode's shutter x 20, as a share of the period.
  rec().cameraType = 21;
  sim.setting(2, 0, 0, 1, "MAN SHUTTER", 833.3333);
  double share = 0;
  ASSERT_EQ(pl_get_exposure(&rec(), &share), 0);
  EXPECT_NEAR(share, 50, 0.001);
}

TEST_F(AcqCamera, LightLevelThroughTheShutter) {
  rec().sysType = 21;
  rec().cameraType = 18;
  // 799 is accepted and goes out as shutter 2; 801 and 1 are out of range.
  EXPECT_EQ(pl_set_light_shutter(&rec(), 799), 0);
  EXPECT_EQ(sim.last_set("MAN SHUTTER"), "2");
  EXPECT_EQ(pl_set_light_shutter(&rec(), 801), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(pl_set_light_shutter(&rec(), 1), ERR_PARAM_OUT_OF_RANGE);
  sim.setting(2, 0, 0, 1, "MAN SHUTTER", 99.5);
  double level = 0;
  ASSERT_EQ(pl_get_light_shutter(&rec(), &level), 0);
  // Shutter 99.5 reads back as level 700.
  EXPECT_EQ(level, 700);
  rec().sysType = 20;
  // The light shutter is refused on system type 20.
  EXPECT_EQ(pl_set_light_shutter(&rec(), 300), ERR_WRONG_SYSTEM_TYPE);
}

TEST_F(AcqCamera, PreviewWithoutLiveStillSendsTheDisplayMode) {
  platform::VirtualClock clock;
  platform::ScopedClock use(clock);
  int mode = -1, sub = -1;
  // Without live acquisition the call fails, but it still sends the display-mode request.
  EXPECT_EQ(pl_live_preview(&rec(), 1, &mode, &sub), ERR_INVALID_PARAM);
  std::vector<uint8_t> block(80);
  // The last request of kind 2 is read as 80 bytes, that is 20 int32 words.
  sim.fn<size_t (*)(int, void *, size_t)>("sim_acq_last_request")(2, block.data(), 80);
  int32_t words[20];
  std::memcpy(words, block.data(), 80);
  EXPECT_EQ(words[0], 10);
  EXPECT_EQ(words[12], 2);
  // No virtual time passed, so there was no wait.
  EXPECT_EQ(clock.elapsed(), 0) << "no wait without live";
  // The mode output is left untouched on failure.
  EXPECT_EQ(mode, -1);
}

TEST_F(AcqCamera, SelectingAMissingSecondaryCameraStartsLiveOnThePrimarysLastMode) {
  CapturePrint sink;
  // Sets up input 201 on mode 301 before the camera switch.
  ASSERT_EQ(pl_device_setup(&rec(), 201, 301, 1), 0);
  // The standard scenario has no second input, so selecting camera 1 starts live on the primary
  // camera's last mode, 302.
  ASSERT_EQ(pl_select_camera(&rec(), 1), 0) << sink.text();
  EXPECT_EQ(st().primarySelected, 1);
  EXPECT_EQ(st().liveRunning, 1);
  EXPECT_EQ(st().openModeId, 302);
  EXPECT_EQ(pl_select_camera(&rec(), 2), ERR_PARAM_OUT_OF_RANGE);
}

TEST_F(AcqCamera, ImageWindowFactorDuringLive) {
  struct Case {
    int16_t live_h, meas_h;
    int8_t live_s, meas_s;
    int factor;
  } cases[] = {{480, 240, 1, 1, 2}, {480, 480, 1, 2, 2}, {480, 480, 1, 1, 1}};
  for (const Case &c : cases) {
    st().liveRunning = 1;
    st().liveSize = {640, c.live_h};
    st().measSize = {640, c.meas_h};
    st().liveSubsample = c.live_s;
    st().measSubsample = c.meas_s;
    wn_window w{};
    int factor = 0;
    pl_image_window(&rec(), &w, &factor);
    EXPECT_EQ(factor, c.factor) << c.live_h << " " << c.meas_h;
    EXPECT_EQ(w.height, c.live_h / c.live_s);
  }
  // Clears the flag the cases set by hand.
  st().liveRunning = 0;
}

TEST_F(AcqCamera, MeasurementSettingsRefuseHostValuesOutOfRange) {
  acq_meas_settings cur{}, next{};
  ASSERT_EQ(pl_meas_settings(&rec(), &cur, nullptr, nullptr, nullptr), 0);
  // Start-up measures on mode index 1, which is m1 at 1024 wide.
  EXPECT_EQ(cur.modeIndex, 1);
  EXPECT_EQ(cur.window.width, 1024);
  struct Case {
    int mode, skip, sub;
  } bad[] = {{2, 0, 1}, {-1, 0, 1}, {0, -1, 1}, {0, 0, 0}, {0, 0, 200}};
  for (const Case &c : bad) {
    next = {c.mode, c.skip, c.sub, {}};
    int changed = -1;
    EXPECT_EQ(pl_meas_settings(&rec(), nullptr, &next, nullptr, &changed), ERR_PARAM_OUT_OF_RANGE);
    // A refused change reports 0 and leaves the measurement mode at 1.
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(st().measModeIndex, 1);
  }
  next = {1, 2, 2, {}};
  int changed = 0, factor = 0;
  CapturePrint sink;
  ASSERT_EQ(pl_meas_settings(&rec(), &cur, &next, &factor, &changed), 0) << sink.text();
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(st().measSubsample, 2);
  EXPECT_EQ(st().frameSkip, 2);
  // Subsample 2 halves the width: 1024 / 2 = 512.
  EXPECT_EQ(next.window.width, 512);
  // The factor is negative because the new window is narrower.
  EXPECT_EQ(factor, -2);  // the new window is half as wide
  // Frame skip 2 goes to the device as DATA SKIP 3, and subsample 2 as X DATA SCALE 2.
  EXPECT_EQ(sim.last_set("DATA SKIP"), "3");
  EXPECT_EQ(sim.last_set("X DATA SCALE"), "2");
}

}  // namespace
}  // namespace quem::test
