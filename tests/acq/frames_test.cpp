// Grabbing and reading frames, the request records, the copy lock and the
// on-board start against the device library simulator.
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "acq_fixture.h"
#include "quem/errors.h"

namespace quem::test {
namespace {

// Byte i of frame n as the simulator's README gives it.
uint8_t pattern(int32_t n, uint64_t i) {
  // Tests the frame calls of the acquisition against the device library simulator. These cover
  // grabs, copies of live and grabbed frames, translation of device errors, the copy lock,
  // on-board processing, display commands, stop and abort. The fixture starts the standard device
  // in SetUp. request() fetches from the simulator the last record of the kind numbered which (0
  // read, 1 start, 2 display in these tests), and word_at reads 32-bit fields from it at fixed
  // offsets, so each record is checked field by field. Frame contents are compared with pattern(),
  // so a copy of the wrong frame or a shifted copy shows up as a mismatch at its first bad byte.
  return static_cast<uint8_t>((i * 7u) ^ (i >> 9) ^ (static_cast<uint64_t>(n) * 31u));
}

int32_t word_at(const std::vector<uint8_t> &bytes, size_t offset) {
  int32_t v;
  // memcpy reads the field without an unaligned or type-punned access. The value is in host byte
  // order.
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

class AcqFrames : public AcqTest {
 public:
  void SetUp() override {
    AcqTest::SetUp();
    standard();
    CapturePrint sink;
    ASSERT_EQ(start(), 0) << sink.text();
  }
  std::vector<uint8_t> request(int which, size_t size) const {
    std::vector<uint8_t> out(size);
    // A return other than size fails the expectation, but the buffer is still returned for the
    // checks that follow.
    EXPECT_EQ(sim.fn<size_t (*)(int, void *, size_t)>("sim_acq_last_request")(which, out.data(), size), size);
    return out;
  }
  // The stored and visible windows are the same rectangle and one bucket is used, the only count
  // that pl_copy_fb accepts.
  static frame_buffer buffer(std::vector<uint8_t> &bytes, int16_t x, int16_t y, int16_t w, int16_t h) {
    frame_buffer fb{};
    fb.stored = {x, y, w, h};
    fb.window = fb.stored;
    fb.matrix = bytes.data();
    fb.n_buckets = 1;
    return fb;
  }
};

// NaN, zero and negative times all give code 0. Very short times give negative codes, and the last
// check shows that -12 is 244 in its low byte (256 - 12).
TEST(AcqExposure, CodesOfIntegrationTimes) {
  struct Case {
    double seconds;
    int code;
  } cases[] = {{0.001, 48}, {0.0005, 16}, {0.010, 156}, {0.041, 221}, {0.0002, -12},
               {std::nan(""), 0}, {0, 0}, {-1, 0}};
  for (const Case &c : cases) EXPECT_EQ(acq::exposure_code(c.seconds), c.code) << c.seconds;
  EXPECT_EQ(acq::exposure_code(0.0002) & 0xFF, 244);
}

TEST_F(AcqFrames, GrabbedAndLiveFramesArriveByteExactWithTheRequestLaidOut) {
  // 12-bit mode: two bytes a pixel.
  std::vector<uint8_t> bytes(64 * 16 * 2 + 8, 0xEE);
  frame_buffer fb = buffer(bytes, 4, 8, 64, 16);
  ASSERT_EQ(pl_grab_frames(&rec(), 5, 7), 0);
  // The start record holds the kind at offset 0, zero at 4, and the two grab arguments, 5 and 7,
  // at offsets 8 and 12.
  std::vector<uint8_t> start = request(1, 32);
  EXPECT_EQ(word_at(start, 0), ACQ_START_GRAB);
  EXPECT_EQ(word_at(start, 4), 0);
  EXPECT_EQ(word_at(start, 8), 5);
  EXPECT_EQ(word_at(start, 12), 7);
  EXPECT_EQ(sim.last_set("DATA SKIP"), "1");

  struct Case {
    int frame;
    int32_t kind, pattern_frame, timeout;
  } cases[] = {{3, ACQ_READ_GRABBED, 3, 2500}, {-1, ACQ_READ_LIVE, -1, 2500}, {0, ACQ_READ_GRABBED, 0, 2500}};
  // Frame -1 reads the live frame, and its read record carries 0 at offset 8, while a grabbed read
  // carries the requested number. The 2.5 s timeout arrives as 2500.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.frame);
    std::fill(bytes.begin(), bytes.end(), 0xEE);
    ASSERT_EQ(pl_copy_frame(&rec(), &fb, c.frame, 2.5), 0);
    size_t n = 64 * 16 * 2;
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(bytes[i], pattern(c.pattern_frame, i)) << i;
    for (size_t i = n; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0xEE) << "past the frame " << i;
    std::vector<uint8_t> read = request(0, sizeof(acq_read_request));
    EXPECT_EQ(word_at(read, 0), c.kind);
    EXPECT_EQ(word_at(read, 4), 0);
    EXPECT_EQ(word_at(read, 8), c.kind == ACQ_READ_GRABBED ? c.frame : 0);
    EXPECT_EQ(word_at(read, 12), c.timeout);
    // Offsets 16 to 28 hold the window x, y, width and height (4, 8, 64, 16). Offset 56 holds the
    // bucket count, and offset 64 holds the destination pointer, which must be the caller's own
    // buffer.
    EXPECT_EQ(word_at(read, 16), 4);
    EXPECT_EQ(word_at(read, 20), 8);
    EXPECT_EQ(word_at(read, 24), 64);
    EXPECT_EQ(word_at(read, 28), 16);
    EXPECT_EQ(word_at(read, 56), 1);
    void *dest = nullptr;
    std::memcpy(&dest, read.data() + 64, sizeof dest);
    EXPECT_EQ(dest, bytes.data());
  }
}

TEST_F(AcqFrames, BadFrameNumbersAndBucketCountsAreRefused) {
  std::vector<uint8_t> bytes(16 * 16 * 2);
  frame_buffer fb = buffer(bytes, 0, 0, 16, 16);
  CapturePrint sink;
  // -2 lies below -1, the live frame number, so it is refused with a message.
  EXPECT_EQ(pl_copy_frame(&rec(), &fb, -2, 1), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_NE(sink.text().find("pl_copy_frame: invalid frame number = -2\n"), std::string::npos);
  fb.n_buckets = 2;
  EXPECT_EQ(pl_copy_fb(&rec(), &fb), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_NE(sink.text().find("pl_copy_fb: only one frame copy allowed\n"), std::string::npos);
  // The copy lock is signalled again: the next copy goes through.
  fb.n_buckets = 1;
  EXPECT_EQ(pl_copy_fb(&rec(), &fb), 0);
  // Byte 5 shows that the copy after the refusal really read the live frame.
  EXPECT_EQ(bytes[5], pattern(-1, 5));
}

TEST_F(AcqFrames, FailedReadsTranslateTheDeviceError) {
  std::vector<uint8_t> bytes(16 * 16 * 2);
  frame_buffer fb = buffer(bytes, 0, 0, 16, 16);
  struct Case {
    int32_t number;
    int code;
  } cases[] = {{0, ERR_ACQ_READ}, {21, ERR_LOST_FRAME}, {16, ERR_ACQ_TIMEOUT}};
  // The simulator's numbers 0, 21 and 16 map to a read error, a lost frame and a time-out. Each of
  // them prints the same read message.
  for (const Case &c : cases) {
    sim.fail("ReadDevice", c.number);
    CapturePrint sink;
    EXPECT_EQ(pl_copy_fb(&rec(), &fb), c.code) << c.number;
    EXPECT_NE(sink.text().find("pl_copy_fb: error reading device\n"), std::string::npos);
  }
  // -1 removes the injected failure, so the next copy succeeds.
  sim.fail("ReadDevice", -1);
  EXPECT_EQ(pl_copy_frame(&rec(), &fb, 1, 0.5), 0);
}

// One thread copies the live frame 50 times while the other copies grabbed frames 0 to 49. All
// copies must return 0, and each buffer must end up holding its last frame intact.
TEST_F(AcqFrames, CopiesFromTwoThreadsNeverOverlapAndAllArrive) {
  constexpr int kCopies = 50;
  std::vector<uint8_t> a(32 * 32 * 2), b(32 * 32 * 2);
  frame_buffer fa = buffer(a, 0, 0, 32, 32), fbb = buffer(b, 0, 0, 32, 32);
  // Results are ORed together, so any nonzero code from any copy remains visible.
  int ra = 0, rb = 0;
  std::thread other([&] {
    for (int i = 0; i < kCopies; ++i) rb |= pl_copy_frame(&rec(), &fbb, i, 1);
  });
  for (int i = 0; i < kCopies; ++i) ra |= pl_copy_fb(&rec(), &fa);
  other.join();
  EXPECT_EQ(ra, 0);
  EXPECT_EQ(rb, 0);
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], pattern(-1, i));
  for (size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b[i], pattern(kCopies - 1, i));
}

TEST_F(AcqFrames, OnBoardStartNeedsTheDeviceAndRunsOnItsThread) {
  wn_window window{1, 2, 30, 40};
  // The standard device has no ONBOARD PROC setting yet, so the start is refused.
  EXPECT_EQ(pl_onboard_start(&rec(), 0, 3, &window, nullptr), ERR_INVALID_PARAM);
  acq_close(&rec());
  // Closing and starting again lets start-up see the new ONBOARD PROC setting.
  sim.setting(0, 0, 0, 0, "ONBOARD PROC", 1);
  CapturePrint sink;
  ASSERT_EQ(start(), 0) << sink.text();
  acq_thread *thread = nullptr;
  ASSERT_EQ(pl_onboard_start(&rec(), 0, 3, &window, &thread), 0);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(pl_onboard_join(thread), 0);
  std::vector<uint8_t> start_bytes = request(1, 32);
  // The start record holds the kind, 0, the argument 3, 0, and then the window 1, 2, 30, 40.
  const int32_t want[8] = {ACQ_START_ONBOARD, 0, 3, 0, 1, 2, 30, 40};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(word_at(start_bytes, 4 * i), want[i]) << i;
  // A refused start comes back as the thread's result.
  sim.fail("AcquireStart", 5);
  ASSERT_EQ(pl_onboard_start(&rec(), 0, 3, &window, &thread), 0);
  EXPECT_EQ(pl_onboard_join(thread), ERR_ACQ_DEVICE_BUSY);
  // With no thread handle the busy code comes straight back, because the injected failure is still
  // active.
  EXPECT_EQ(pl_onboard_start(&rec(), 0, 3, &window, nullptr), ERR_ACQ_DEVICE_BUSY);
  std::vector<uint8_t> dest(30 * 40);
  // Reads result kind 6 into a 30x40 byte buffer with timeout 250 and x 0. The data matches frame
  // pattern -6.
  EXPECT_EQ(pl_onboard_result6(&rec(), &window, dest.data(), 250), 0);
  for (size_t i = 0; i < dest.size(); ++i) ASSERT_EQ(dest[i], pattern(-6, i)) << i;
  std::vector<uint8_t> read = request(0, sizeof(acq_read_request));
  EXPECT_EQ(word_at(read, 0), 6);
  EXPECT_EQ(word_at(read, 12), 250);
  EXPECT_EQ(word_at(read, 16), 0);
  EXPECT_EQ(word_at(read, 24), 30);
  acq_read_request bad{};
  bad.kind = 3;
  EXPECT_EQ(pl_read_onboard_result(&rec(), &bad), ERR_INVALID_PARAM);
}

TEST_F(AcqFrames, DisplayCommandsAreLaidOutAsTheDeviceReadsThem) {
  wn_window window{10, 20, 300, 200};
  st().overlayFlag = 7;
  // pl_display_rect returns the record it was given and clears overlayFlag before sending the
  // block.
  EXPECT_EQ(pl_display_rect(&rec(), &window), &rec());
  EXPECT_EQ(st().overlayFlag, 0);
  std::vector<uint8_t> block = request(2, 80);
  // The 20-word display block starts with command 9 and the window. pl_graphics_mode then sends
  // command 10 with the mode in word 12 and all other words zero.
  const int32_t want[20] = {9, 10, 20, 300, 200, 0, 0, 0, 1, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 20; ++i) EXPECT_EQ(word_at(block, 4 * i), want[i]) << i;
  pl_graphics_mode(4);
  block = request(2, 80);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(word_at(block, 4 * i), i == 0 ? 10 : i == 12 ? 4 : 0) << i;
}

TEST_F(AcqFrames, StopAndAbortStopTheDevice) {
  sim.trace(true);
  pl_stop(&rec());
  // pl_stop returns nothing, so the trace is what shows that AcquireStop ran. pl_abort returns a
  // translated code, and failure number 6 becomes ERR_ACQ_DEVICE_CLOSE.
  EXPECT_NE(sim.trace().find("AcquireStop() -> 1"), std::string::npos);
  EXPECT_EQ(pl_abort(&rec()), 0);
  sim.fail("AcquireStop", 6);
  EXPECT_EQ(pl_abort(&rec()), ERR_ACQ_DEVICE_CLOSE);
}

}  // namespace
}  // namespace quem::test
