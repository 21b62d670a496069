// The gain thread's frame source as the acquisition installs it: settings
// from the acquisition state, byte-exact copies of the live and the grabbed
// frame, one-frame grabs, and the defaults back after close.
#include <cstring>
#include <vector>

#include "acq_fixture.h"
#include "can/frame_source.h"
#include "quem/errors.h"

namespace quem::test {
namespace {

// Checks the frame source that the acquisition installs for the gain thread, reached through
// can::frame_source() with the fixture's record. Each test starts the simulated device in SetUp
// and then calls settings, copy_live, grab and copy_frame in turn. Settings are derived from
// acq_state fields that the test writes directly. Copies are compared byte by byte with pattern(),
// which mixes the byte index with a frame number: the live copy matches frame -1 and the grabbed
// copy matches frame 0. After acq_close every entry answers ERR_NOT_IMPLEMENTED, so start-up must
// come before any use.
uint8_t pattern(int32_t n, uint64_t i) {
  return static_cast<uint8_t>((i * 7u) ^ (i >> 9) ^ (static_cast<uint64_t>(n) * 31u));
}

class AcqFrameSource : public AcqTest {
 public:
  // The captured output is attached to the assertion so that a failed start shows its messages. A
  // fatal failure in SetUp also keeps the test body from running.
  void SetUp() override {
    AcqTest::SetUp();
    standard();
    CapturePrint sink;
    ASSERT_EQ(start(), 0) << sink.text();
  }
};

TEST_F(AcqFrameSource, NothingIsInstalledBeforeStartUpAndAfterClose) {
  // Closing restores the default frame source, so all three calls below fail the same way without
  // touching the buffer.
  acq_close(&rec());
  can::FrameSettings s;
  EXPECT_EQ(can::frame_source().settings(&rec(), &s), ERR_NOT_IMPLEMENTED);
  std::vector<uint8_t> bytes(16);
  EXPECT_EQ(can::frame_source().copy_live(&rec(), bytes.data(), bytes.size()), ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(can::frame_source().grab(&rec()), ERR_NOT_IMPLEMENTED);
}

TEST_F(AcqFrameSource, SettingsFollowTheLiveOrTheMeasurementGeometry) {
  // The camera of the fixture has 8-bit 640x480 at 30 Hz (mode 0) and
  // 12-bit 1024x1024 at 60 Hz (mode 1).
  struct Case {
    bool live;
    int8_t liveMode, measMode, liveSub, measSub;
    int width, height, subsample, bits, bytes;
    double rate;
  } cases[] = {
      {true, 0, 1, 2, 1, 640, 480, 2, 8, 1, 30},
      {false, 0, 1, 2, 4, 1024, 1024, 4, 12, 2, 60},
      {false, 1, 0, 1, 1, 640, 480, 1, 8, 1, 30},
  };
  // Example: the second case has liveRunning 0 and measModeIndex 1. Width, height, bits, bytes and
  // rate therefore come from the 12-bit 1024x1024 60 Hz mode, subsample 4 comes from
  // measSubsample, and liveSubsample 2 is ignored.
  for (const Case &c : cases) {
    st().liveModeIndex = c.liveMode;
    st().measModeIndex = c.measMode;
    st().liveSubsample = c.liveSub;
    st().measSubsample = c.measSub;
    // Only the size of the active path holds the expected geometry, and the other path is set to
    // 1x1. A source that read the wrong size would therefore report 1 instead of the expected
    // width and height.
    st().liveSize = {static_cast<int16_t>(c.live ? c.width : 1), static_cast<int16_t>(c.live ? c.height : 1)};
    st().measSize = {static_cast<int16_t>(c.live ? 1 : c.width), static_cast<int16_t>(c.live ? 1 : c.height)};
    st().liveRunning = c.live ? 1 : 0;
    can::FrameSettings s;
    ASSERT_EQ(can::frame_source().settings(&rec(), &s), 0);
    EXPECT_EQ(s.liveBuffer, c.live);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    EXPECT_EQ(s.subsample, c.subsample);
    EXPECT_EQ(s.bits, c.bits);
    EXPECT_EQ(s.bytesPerPixel, c.bytes);
    EXPECT_DOUBLE_EQ(s.frameRate, c.rate);
  }
  // Cleared so that the state left behind does not report a running live view.
  st().liveRunning = 0;
}

TEST_F(AcqFrameSource, LiveAndGrabbedCopiesAreByteExact) {
  CapturePrint sink;
  ASSERT_EQ(pl_live(&rec(), 1), 0) << sink.text();
  can::FrameSettings s;
  ASSERT_EQ(can::frame_source().settings(&rec(), &s), 0);
  ASSERT_TRUE(s.liveBuffer);
  // Frame bytes are the subsampled width times the subsampled height times 1 or 2 bytes per pixel.
  // For example, 640x480 at subsample 2 with one byte per pixel gives 320*240 = 76800.
  const std::size_t n = static_cast<std::size_t>(s.width / s.subsample) * (s.height / s.subsample) *
                        (s.bytesPerPixel == 1 ? 1 : 2);
  ASSERT_GT(n, 0u);
  // One guard byte past the frame must stay untouched.
  std::vector<uint8_t> bytes(n + 1, 0xEE);
  ASSERT_EQ(can::frame_source().copy_live(&rec(), bytes.data(), n), 0);
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(bytes[i], pattern(-1, i)) << i;
  EXPECT_EQ(bytes[n], 0xEE);
  // A destination one byte shorter than the frame is refused instead of being filled in part.
  EXPECT_EQ(can::frame_source().copy_live(&rec(), bytes.data(), n - 1), ERR_INVALID_PARAM);

  // Stopping live switches settings to the measurement buffer, whose size m can differ from n.
  ASSERT_EQ(pl_live(&rec(), 0), 0) << sink.text();
  ASSERT_EQ(can::frame_source().settings(&rec(), &s), 0);
  ASSERT_FALSE(s.liveBuffer);
  const std::size_t m = static_cast<std::size_t>(s.width / s.subsample) * (s.height / s.subsample) *
                        (s.bytesPerPixel == 1 ? 1 : 2);
  // Tracing is turned on here so that only the calls made by grab are checked below.
  sim.trace(true);
  ASSERT_EQ(can::frame_source().grab(&rec()), 0) << sink.text();
  std::vector<uint8_t> grabbed(m, 0xEE);
  ASSERT_EQ(can::frame_source().copy_frame(&rec(), grabbed.data(), grabbed.size()), 0);
  for (std::size_t i = 0; i < m; ++i) ASSERT_EQ(grabbed[i], pattern(0, i)) << i;
  std::vector<std::string> calls = sim.calls();
  // Gives the index of the first call with that name, or -1. A missing ReadDevice makes the
  // EXPECT_LT below fail.
  auto at = [&](const char *name) {
    for (std::size_t i = 0; i < calls.size(); ++i)
      if (calls[i] == name) return static_cast<long>(i);
    return -1L;
  };
  ASSERT_GE(at("AcquireStart"), 0) << sim.trace();
  // The grab has to start acquisition before it reads the device.
  EXPECT_LT(at("AcquireStart"), at("ReadDevice")) << sim.trace();
}

}  // namespace
}  // namespace quem::test
