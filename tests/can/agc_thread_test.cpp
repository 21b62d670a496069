// The automatic-gain thread against a fake frame source and the simulated
// ND wheel: start, steps, stop in time, a thread that does not stop, pause
// and resume, repeated failures.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "can/agc_state.h"
#include "llc_fixture.h"
#include "platform/events.h"
#include "quem/errors.h"

namespace qt = quem::test;
namespace qc = quem::can;
namespace qp = quem::platform;

namespace {

// A live frame buffer of 20 x 10 byte pixels, all of one value.
struct FakeFrames {
  // These are statics shared by the test thread and the AGC thread, which calls copy(). That is
  // why they are atomics, and why install() must reset them before each test.
  static inline std::atomic<int> value{255};
  static inline std::atomic<int> copies{0};
  static inline std::atomic<int> fail_with{0};
  static inline std::atomic<int> bits{8};
  static inline std::atomic<int> subsample{1};
  static inline std::atomic<bool> block{false};
  // Points at the fixture's events. SetUp stores them after install(), so they are valid only
  // while a fixture is alive.
  static inline qp::Event *copied = nullptr;   // set after `wanted` copies
  static inline std::atomic<int> wanted{0};
  static inline qp::Event *release = nullptr;  // a blocked copy waits for it
  static inline qp::Event *blocked = nullptr;  // set as a copy starts to wait

  // Reports a live 20 x 10 buffer of one byte per pixel, with bits and subsample taken from the
  // statics. The bad-settings test pushes these out of range.
  static int settings(sysInfo *, qc::FrameSettings *s) {
    s->liveBuffer = true;
    s->width = 20;
    s->height = 10;
    s->subsample = subsample;
    s->bits = bits;
    s->bytesPerPixel = 1;
    s->frameRate = 25.0;
    return 0;
  }
  // When block is set, the copy parks inside the AGC thread: it first signals blocked, then waits
  // without limit for release. This lets a test hold the thread where it cannot stop. The count is
  // raised before any failure is returned, so failed copies are counted too.
  static int copy(sysInfo *, void *buffer, std::size_t bytes) {
    if (block) {
      blocked->set();
      release->wait(-1);
    }
    const int n = ++copies;
    if (n >= wanted) copied->set();
    if (fail_with != 0) return fail_with;
    std::memset(buffer, value, bytes);
    return 0;
  }
  static void install() {
    value = 255;
    copies = 0;
    fail_with = 0;
    bits = 8;
    subsample = 1;
    block = false;
    // A target no test reaches, so copied stays unset until frames() lowers wanted.
    wanted = 1 << 30;
    qc::FrameSource source;
    source.settings = settings;
    source.copy_live = copy;
    qc::set_frame_source(&source);
  }
};

// Builds a system with the ND wheel and installs the fake frame source before can_agc_init.
class Agc : public qt::LlcTest {
 protected:
  void SetUp() override {
    LlcTest::SetUp();
    ndw_system();
    qc::state(&si)->avModeFlag = 1;  // auxiliary-motor mode 0: gain allowed
    // The wheel register holds the level bit-inverted, so the starting level is 30000. The tests
    // read levels back through the same inversion.
    set_raw(CAN_NODE_ID_FOCUS_NDW, 0x2028, static_cast<uint16_t>(~30000));
    FakeFrames::install();
    FakeFrames::copied = &copied_;
    FakeFrames::release = &release_;
    FakeFrames::blocked = &blocked_;
    ASSERT_EQ(can_agc_init(), 0);
  }
  // Sets release first, so that a copy still blocked in the AGC thread can return and the thread
  // can end before the base teardown runs.
  void TearDown() override {
    release_.set();
    LlcTest::TearDown();
  }
  // Waits (virtual time) until the source delivered `n` frames in all.
  bool frames(int n) {
    // The event is cleared before wanted is lowered, and the count is checked directly as well,
    // because copies may already have passed n. The wait is 600 s of virtual time.
    copied_.reset();
    FakeFrames::wanted = n;
    if (FakeFrames::copies >= n) return true;
    return copied_.wait(600 * qp::kNanosPerSecond);
  }
  int ndw_writes() { return sim.writes(CAN_NODE_ID_FOCUS_NDW, 0x2028, 0); }

  qp::Event copied_{qp::Event::Reset::manual, false};
  qp::Event release_{qp::Event::Reset::manual, false};
  qp::Event blocked_{qp::Event::Reset::manual, false};
};

// With every pixel at 255 against target 127, the first step moves 30000 to 33000. The register
// then receives ~33000, low byte first.
TEST_F(Agc, StepsTheWheelTowardsTheTargetAndStops) {
  ASSERT_EQ(can_agc_start(&si, 1), 0);
  EXPECT_EQ(can_agc_running(), 1);
  EXPECT_EQ(can_agc_active_mode(), 1);
  ASSERT_TRUE(frames(1));
  ASSERT_TRUE(frames(4));  // the written step and the two skipped frames
  ASSERT_GE(ndw_writes(), 1);
  // All white against target 127: e = 0.5, P = D = 1500 on the first step.
  EXPECT_EQ(can_agc_stop(&si), 0);
  EXPECT_EQ(can_agc_running(), 0);
  EXPECT_EQ(can_agc_active_mode(), 0);
  const int writes = ndw_writes();
  const auto levels = sim.sdo_lines();
  bool first_step_seen = false;
  char expected[64];
  std::snprintf(expected, sizeof expected, "CAN_SDOWrite node=64 2028.00 %02X %02X",
                static_cast<uint16_t>(~33000) & 0xFF, static_cast<uint16_t>(~33000) >> 8);
  for (const auto &line : levels) first_step_seen |= line == expected;
  EXPECT_TRUE(first_step_seen) << expected;
  // The stop read the level back into the record.
  EXPECT_EQ(si.llc[0].level, static_cast<uint16_t>(~raw(CAN_NODE_ID_FOCUS_NDW, 0x2028)));
  EXPECT_GT(si.llc[0].level, 30000);
  EXPECT_EQ(qc::agc_last_exit_code(), 0);
  EXPECT_EQ(ndw_writes(), writes);  // nothing after the stop
}

TEST_F(Agc, OnTargetNeverWrites) {
  FakeFrames::value = 127;  // (127 + 1) / 256 is the target exactly
  ASSERT_EQ(can_agc_start(&si, 2), 0);
  ASSERT_TRUE(frames(30));
  EXPECT_EQ(can_agc_stop_thread(), 0);
  EXPECT_EQ(ndw_writes(), 0);
}

// Blocking the copy keeps the thread from seeing the stop request. The stop gives up after 5 s,
// the thread is still reported running, and a second start is refused instead of creating a second
// thread. Once the copy is released, the stop succeeds.
TEST_F(Agc, ThreadThatDoesNotStopIsReportedAndNotDoubled) {
  ASSERT_EQ(can_agc_start(&si, 1), 0);
  ASSERT_TRUE(frames(1));
  FakeFrames::block = true;
  ASSERT_TRUE(blocked_.wait(600 * qp::kNanosPerSecond));
  {
    qt::CapturePrint capture;
    EXPECT_EQ(can_agc_stop_thread(), ERR_INTERNAL_TQ);
    EXPECT_NE(capture.text().find("can_agc_stop_thread: failed to stop thread within 5 sec"),
              std::string::npos)
        << capture.text();
    EXPECT_EQ(can_agc_running(), 1);
    EXPECT_EQ(can_agc_start_thread(&si), ERR_INTERNAL_TQ);
    EXPECT_NE(capture.text().find("can_agc_start_thread: AGC thread is still running"),
              std::string::npos);
  }
  FakeFrames::block = false;
  release_.set();
  EXPECT_EQ(can_agc_stop_thread(), 0);
  EXPECT_EQ(can_agc_running(), 0);
}

// Pauses nest like a counter: two pauses need two resumes before the thread runs again in mode 2.
// A further resume leaves it running.
TEST_F(Agc, PausesNest) {
  ASSERT_EQ(can_agc_start(&si, 2), 0);
  ASSERT_EQ(can_agc_running(), 1);
  struct Row {
    int pause;
    int running, mode;
  } rows[] = {{1, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 2}, {0, 1, 2}};
  int step = 0;
  for (const Row &r : rows) {
    EXPECT_EQ(can_agc_pause(&si, r.pause), 0) << step;
    EXPECT_EQ(can_agc_running(), r.running) << step;
    EXPECT_EQ(can_agc_active_mode(), r.mode) << step;
    ++step;
  }
}

// Each row runs against the same state without stopping in between. Only the last row starts a
// thread, so the earlier rows cannot be affected by a running one. A start is refused by returning
// 0 with nothing running, except for mode 0, which is an invalid parameter.
TEST_F(Agc, StartConditions) {
  struct Row {
    const char *name;
    int sys;
    uint8_t focusNdw, avFlag;
    int mode, rc, running;
  } rows[] = {
      {"LED system: not applicable", 22, 1, 1, 1, 0, 0},
      {"wheel not expected", 23, 0, 1, 1, 0, 0},
      {"mode 0", 23, 1, 1, 0, ERR_INVALID_PARAM, 0},
      {"auxiliary-motor mode 1", 23, 1, 0, 1, 0, 0},
      {"runs", 23, 1, 1, 1, 0, 1},
  };
  for (const Row &r : rows) {
    si.sysType = r.sys;
    si.useFocusNdw = r.focusNdw;
    qc::state(&si)->avModeFlag = r.avFlag;
    qt::CapturePrint capture;
    EXPECT_EQ(can_agc_start(&si, r.mode), r.rc) << r.name;
    EXPECT_EQ(can_agc_running(), r.running) << r.name;
  }
  EXPECT_EQ(can_agc_stop_thread(), 0);
  // When disabled, a start still returns 0 but starts no thread.
  can_agc_set_disabled(1);
  EXPECT_EQ(can_agc_start(&si, 1), 0);
  EXPECT_EQ(can_agc_running(), 0);
}

// Every copy fails, so the thread gives up after exactly ten and records the copy's own error as
// its exit code.
TEST_F(Agc, TenFailuresInARowEndTheThread) {
  FakeFrames::fail_with = ERR_LOST_FRAME;
  qt::CapturePrint capture;
  ASSERT_EQ(can_agc_start(&si, 1), 0);
  ASSERT_TRUE(frames(10));
  EXPECT_EQ(can_agc_stop_thread(), 0);
  EXPECT_EQ(FakeFrames::copies, 10);
  EXPECT_EQ(qc::agc_last_exit_code(), ERR_LOST_FRAME);
  EXPECT_EQ(can_agc_active_mode(), 0);
  EXPECT_NE(capture.text().find("can_agc_thread_func: Error copying frame:"), std::string::npos);
}

TEST_F(Agc, BadSettingsEndTheThread) {
  struct Row {
    int bits, subsample;
    const char *message;
  } rows[] = {{0, 1, "pixel depth 0 outside 1..16 bits"},
              {17, 1, "pixel depth 17 outside 1..16 bits"},
              {8, 0, "subsampling factor 0 below 1"}};
  // The settings are checked before any copy, so each bad row ends the thread with
  // ERR_INVALID_PARAM and the copy count stays 0. The thread is started afresh on each pass, after
  // the previous one has been stopped.
  for (const Row &r : rows) {
    FakeFrames::bits = r.bits;
    FakeFrames::subsample = r.subsample;
    qt::CapturePrint capture;
    ASSERT_EQ(can_agc_start(&si, 1), 0);
    EXPECT_EQ(can_agc_stop_thread(), 0);
    EXPECT_EQ(qc::agc_last_exit_code(), ERR_INVALID_PARAM) << r.message;
    EXPECT_NE(capture.text().find(r.message), std::string::npos) << capture.text();
    EXPECT_EQ(FakeFrames::copies, 0);
  }
}

}  // namespace
