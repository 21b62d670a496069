// Playing registry ramps on a simulated board: waiting for the end on the
// virtual clock (and the stop written on a time-out), starting when idle,
// the last use of a start, rescaling the slope on new and old boards, and
// the gain rules by hardware.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "registry_fixture.h"

namespace qp = quem::platform;
namespace qs = quem::sim;
namespace qr = quem::ramp;
using quem::test::CapturePrint;
using quem::test::RampFileBuilder;
using quem::test::RegistryTest;
using quem::test::kPifocSerial;
using quem::test::kPztSerial;

namespace {

// XRHX command codes.
constexpr std::uint8_t kWriteIo = 30, kIdle = 38, kStart = 39, kUpdateRate = 53;
// HLX: the triple-PZT gains.
constexpr std::uint8_t kHlxPzt3Ramp = 44;

// Each test calls build() once per board; the slope test's loop frees the registry and resets the
// board before building again.
class RegistryRun : public RegistryTest {
 protected:
  // Two ramps on a board: SWLI (index 0) and PMI (index 1), SWLI's second
  // channel at half gain.
  void build(int board_type) {
    start_board(board_type);
    RampFileBuilder swli = RampFileBuilder::usable(RR_TYPE_SWLI, kPifocSerial);
    swli.real(72, 0.5f);  // rampTriple[1]
    ramp_file("s.b12345", swli);
    ramp_file("p.p777", RampFileBuilder::usable(RR_TYPE_PMI, kPztSerial));
    // Reading the registry puts the PMI ramp first, so the name check at index 1 pins that order
    // before the indexes are stored below.
    ASSERT_EQ(rr_get_ramp_info(&rec()), 0);
    ASSERT_STREQ(rr_ramp_name(&rec(), 1), "s.b12345");
    swli_ = 1;
    pmi_ = 0;
  }
  // Returns the frames sent after the first n, where n is a board().sent() count taken earlier and
  // must not exceed the frames recorded; the cast gives the iterator offset a signed type.
  std::vector<qs::Bytes> since(std::size_t n) {
    const std::vector<qs::Bytes> f = board().frames();
    return std::vector<qs::Bytes>(f.begin() + static_cast<long>(n), f.end());
  }
  // Ramp indexes in the registry, -1 until build() has run.
  int swli_ = -1, pmi_ = -1;
};

TEST_F(RegistryRun, WaitTimesOutOnTheVirtualClockAndStopsTheRamp) {
  build(SB_BOARD_XRHX);
  // Status 0 means the ramp is still running, so every poll of the wait sees it busy.
  board().dev().set_status("RAMP_IDLE_CMD", 0);
  const std::size_t before = board().sent();
  const qp::Nanos t0 = vc_.elapsed();
  // The time-out is 2 s, and the next check shows the wait spent at least that long on the virtual
  // clock.
  EXPECT_EQ(rr_wait_ramp_done(&rec(), 2), ERR_RAMP_WAIT_TIMEOUT);
  EXPECT_GE(vc_.elapsed() - t0, 2 * qp::kNanosPerSecond);
  // Exactly 40 idle queries with no payload come first, then one I/O write: bytes 0x10 0x90 give
  // address 0x1090 = 4240, and 0xFF is the value the device then holds at io(4240).
  std::vector<qs::Bytes> expected(40, qs::board_frame(kIdle, qs::Bytes{}));
  expected.push_back(qs::board_frame(kWriteIo, qs::Bytes{0x10, 0x90, 0xFF}));
  EXPECT_EQ(since(before), expected);
  EXPECT_EQ(board().dev().io(4240), 0xFF);

  // A ramp that is complete ends the wait at the first poll.
  board().dev().set_status("RAMP_IDLE_CMD", 1);
  // A fresh count, so only the frames of this second wait are compared.
  const std::size_t again = board().sent();
  EXPECT_EQ(rr_wait_ramp_done(&rec(), 2), 0);
  EXPECT_EQ(since(again), std::vector<qs::Bytes>{qs::board_frame(kIdle, qs::Bytes{})});
}

TEST_F(RegistryRun, StartIfIdleStartsOnlyAnIdleBoard) {
  build(SB_BOARD_XRHX);
  board().dev().set_status("RAMP_IDLE_CMD", 0);
  std::size_t before = board().sent();
  // Busy: one idle query and no start frame.
  EXPECT_EQ(rr_start_if_idle(&rec(), 3), ERR_RAMP_BUSY);
  EXPECT_EQ(since(before), std::vector<qs::Bytes>{qs::board_frame(kIdle, qs::Bytes{})});
  board().dev().set_status("RAMP_IDLE_CMD", 1);
  before = board().sent();
  // Idle: the query, then a start whose single payload byte is the slot, 3.
  EXPECT_EQ(rr_start_if_idle(&rec(), 3), 0);
  EXPECT_EQ(since(before),
            (std::vector<qs::Bytes>{qs::board_frame(kIdle, qs::Bytes{}), qs::board_frame(kStart, qs::Bytes{3})}));
}

TEST_F(RegistryRun, StartsAndTheLastUseTheyLeave) {
  build(SB_BOARD_XRHX);
  ASSERT_EQ(rr_load_ramp(&rec(), swli_), 0);
  // The slot the load chose; start frames carry it as their one byte.
  const int slot = rr_ramp_slot(&rec(), swli_);
  // A start by index on a serial board leaves the last use alone.
  std::size_t before = board().sent();
  ASSERT_EQ(rr_ramp_start_index(&rec(), swli_), 0);
  EXPECT_EQ(since(before), std::vector<qs::Bytes>{qs::board_frame(kStart, qs::Bytes{static_cast<std::uint8_t>(slot)})});
  // A plain start leaves the last use at 0, as the load left it.
  EXPECT_EQ(rr_ramp_last_use(&rec(), swli_), 0);
  // The start that marks the use (PIFOC compensation) sets it to now.
  vc_.advance(5 * qp::kNanosPerSecond);
  ASSERT_EQ(qr::start_slot_marking_use(&rec(), slot), 0);
  EXPECT_EQ(rr_ramp_last_use(&rec(), swli_), qr::now_seconds());
  EXPECT_GE(qr::now_seconds(), 1'700'000'005);

  CapturePrint cap;
  // Index 0 is the PMI ramp, which was never loaded, so a start by index fails and the message
  // names that index.
  EXPECT_EQ(rr_ramp_start_index(&rec(), pmi_), ERR_INVALID_PARAM);
  EXPECT_EQ(cap.text(), "rr_ramp_start_index: ramp 0 is not loaded\n");
  cap.clear();
  // This board type has no ramp start, and the message shows its value, 2. The type is put back
  // afterwards so the record ends on the board it started with.
  rec().instrBdType = SB_BOARD_ZQ;
  EXPECT_EQ(rr_ramp_start_slot(&rec(), 0), ERR_WRONG_INSTR_BOARD);
  EXPECT_EQ(cap.text(), "rr_ramp_start_slot: invalid instrBdType 2\n");
  rec().instrBdType = SB_BOARD_XRHX;
}

TEST_F(RegistryRun, AdjustSlopeSendsTheRateOnNewBoardsAndUnloadsOnOldOnes) {
  // XRHX software 12 and 13 take the new update rate in place; XRHX 11 and the HLX row lose the
  // ramp from its slot instead.
  struct Row {
    int board;
    int version;
    bool sent;  // the update rate went to the board; else the ramp is out
  } rows[] = {{SB_BOARD_XRHX, 13, true}, {SB_BOARD_XRHX, 12, true}, {SB_BOARD_XRHX, 11, false},
              {SB_BOARD_HLX, 13, false}};
  for (const Row &row : rows) {
    // One number per row, such as board*100+13, names the failing case.
    SCOPED_TRACE(row.board * 100 + row.version);
    build(row.board);
    rec().instrBdSwVersion = static_cast<std::uint8_t>(row.version);
    ASSERT_EQ(rr_load_ramp(&rec(), swli_), 0);
    // The first load on an empty board goes to slot 0.
    ASSERT_EQ(rr_ramp_slot(&rec(), swli_), 0);
    const std::size_t before = board().sent();
    // A factor of 2 turns slope 81 into 162 and the 10 kHz sample clock into 20 kHz.
    ASSERT_EQ(rr_adjust_ramp_slope(&rec(), swli_, 2.0), 0);
    rr_ramp_hdr_t h{};
    ASSERT_EQ(rr_ramp_header(&rec(), swli_, &h), 0);
    EXPECT_FLOAT_EQ(h.rampSlope, 162.0f);
    EXPECT_FLOAT_EQ(h.sampleClkFreq, 20.0f);
    EXPECT_EQ(h.updateRate, 65336);  // 65536 - 4000 / 20
    if (row.sent) {
      // The rate frame carries 65336 = 0xFF38 in three bytes, high byte first (0x00 0xFF 0x38),
      // and the ramp keeps slot 0.
      EXPECT_EQ(since(before), std::vector<qs::Bytes>{qs::board_frame(kUpdateRate, qs::Bytes{0, 0xFF, 0x38})});
      EXPECT_EQ(rr_ramp_slot(&rec(), swli_), 0);
    } else {
      // Nothing is sent; the ramp leaves slot 0, and the slot no longer names it.
      EXPECT_EQ(board().sent(), before);
      EXPECT_EQ(rr_ramp_slot(&rec(), swli_), RR_NO_SLOT);
      EXPECT_EQ(rr_slot_ramp_id(&rec(), 0), RR_NO_SLOT);
    }
    // Frees the registry and drops the board, so the next row's build() starts from scratch.
    rr_free_ramp_info(&rec());
    board_.reset();
  }
}

TEST_F(RegistryRun, AdjustSlopeRefusesPmiRampsAndBadFactors) {
  build(SB_BOARD_XRHX);
  CapturePrint cap;
  // Only SWLI and BTW ramps have a slope that can be changed.
  EXPECT_EQ(rr_adjust_ramp_slope(&rec(), pmi_, 2.0), ERR_INVALID_PARAM);
  EXPECT_EQ(cap.text(), "rr_adjust_ramp_slope: ramp must be type SWLI or BTW\n");
  for (double f : {0.0, -1.0, 0.001}) {  // 0.001: a clock of 0.01 kHz is too slow for the timer
    EXPECT_EQ(rr_adjust_ramp_slope(&rec(), swli_, f), ERR_INVALID_PARAM) << f;
  }
  rr_ramp_hdr_t h{};
  ASSERT_EQ(rr_ramp_header(&rec(), swli_, &h), 0);
  // This is still the file's slope, so none of the refused calls touched the header.
  EXPECT_FLOAT_EQ(h.rampSlope, 81.0f);
  // Only indexes 0 and 1 exist.
  EXPECT_EQ(rr_adjust_ramp_slope(&rec(), 9, 2.0), ERR_INVALID_RAMP_INDEX);
}

TEST_F(RegistryRun, SerialGainsAreCheckedPerChannelAndSent) {
  build(SB_BOARD_HLX);
  CapturePrint cap;
  // The gain goes to the current ramp, and none is set yet.
  EXPECT_EQ(rr_setRampGain(&rec(), 100, 0), ERR_NO_RAMP_INFO);  // no current ramp
  ASSERT_EQ(rr_set_current_ramp(&rec(), swli_), 0);
  // Both calls come before the load, yet the large-aperture request fails on the aperture, so that
  // check runs before the loaded check.
  struct Row {
    int gain, large;
    int rc;
    std::string message;
  } rows[] = {
      {100, 0, ERR_INVALID_PARAM, "rr_setRampGain: ramp not loaded\n"},
      {100, 1, ERR_INVALID_PARAM, "rr_setRampGain: large aperture not available\n"},
  };
  for (const Row &row : rows) {
    cap.clear();
    EXPECT_EQ(rr_setRampGain(&rec(), row.gain, row.large), row.rc);
    EXPECT_EQ(cap.text(), row.message);
  }
  ASSERT_EQ(rr_load_ramp(&rec(), swli_), 0);
  // Serial boards take 0..4095. The message shows the channel gain, the gain asked for and the
  // first channel factor, and nothing is sent.
  struct Range {
    int gain;
    std::string message;
  } ranges[] = {
      {5000, "rr_setRampGain: g[0]=5000 is out of range [0,4095]  gain=5000  t[0]=1.000\n"},
      {-4, "rr_setRampGain: g[0]=-4 is out of range [0,4095]  gain=-4  t[0]=1.000\n"},
  };
  for (const Range &r : ranges) {
    cap.clear();
    const std::size_t before = board().sent();
    EXPECT_EQ(rr_setRampGain(&rec(), r.gain, 0), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(cap.text(), r.message);
    EXPECT_EQ(board().sent(), before);
  }
  const std::size_t before = board().sent();
  ASSERT_EQ(rr_setRampGain(&rec(), 300, 0), 0);
  // Each channel gets the gain times its factor, high byte first: 300 = 0x012C gives 1,44, and the
  // half-gain second channel gets 150 = 0,150.
  EXPECT_EQ(since(before), std::vector<qs::Bytes>{qs::board_frame(kHlxPzt3Ramp, qs::Bytes{1, 44, 0, 150, 1, 44})});
}

// The Dorn board takes the gain with the ramp: a fake back end records the load.
struct DornLog {
  // slot and gain are what the fake load saw; polls counts the done queries.
  int slot = -1, gain = -1, polls = 0;
};
// The back-end lambdas capture nothing, so they record into this global, which the test resets
// before use.
DornLog g_dorn;

TEST_F(RegistryTest, DornGainWaitsThenReloadsWithTheNewGain) {
  start_board(SB_BOARD_XRHX);
  // Dorn is set on the record after the board starts. The registry is then filled by hand with one
  // PMI entry in slot 2, made current.
  rec().instrBdType = SB_BOARD_DORN;
  rr_registry &reg = qr::ensure_registry(rec());
  qr::RegistryEntry e;
  e.hdr.rampType = RR_TYPE_PMI;
  e.samples = {1, 2, 3};
  e.slot = 2;
  reg.entries.push_back(e);
  reg.current = 0;
  g_dorn = DornLog{};
  qr::Backend dorn;
  // Reports done on the third query.
  dorn.done = [](sysInfo *, int *done) {
    *done = ++g_dorn.polls >= 3 ? 1 : 0;
    return 0;
  };
  dorn.load = [](sysInfo *, int slot, const qr::RampLoad &r) {
    g_dorn.slot = slot;
    g_dorn.gain = r.gain;
    return 0;
  };
  ASSERT_EQ(qr::register_backend(qr::BackendKind::dorn, dorn), 0);
  CapturePrint cap;
  // Dorn gains start at 1, not 0, and the refusal comes before any done query.
  EXPECT_EQ(rr_setRampGain(&rec(), 0, 0), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(cap.text(), "rr_setRampGain: g[0]=0 is out of range [1,4095]  gain=0  t[0]=1.000\n");
  EXPECT_EQ(g_dorn.polls, 0);
  // A valid gain waits through three done queries, then reloads slot 2 with that gain and keeps it
  // in the entry as pmiGain.
  ASSERT_EQ(rr_setRampGain(&rec(), 1234, 0), 0);
  EXPECT_EQ(g_dorn.polls, 3);
  EXPECT_EQ(g_dorn.slot, 2);
  EXPECT_EQ(g_dorn.gain, 1234);
  EXPECT_EQ(reg.entries[0].pmiGain, 1234);
}

}  // namespace
