// The ramp back-end table: kinds nobody registered answer
// ERR_NOT_IMPLEMENTED, registering and replacing an entry, the board type
// to kind mapping, and the serial-board back end against a simulated board
// on a memory line: the exact frames of load, start, done and the rest.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board_device.h"
#include "platform/clock.h"
#include "quem/devevent.h"
#include "quem/errors.h"
#include "quem/instrbd.h"
#include "quem/instrcmd.h"
#include "ramp/backend.h"
#include "support/board_fixture.h"
#include "support/capture.h"

namespace qp = quem::platform;
namespace qs = quem::sim;
namespace qr = quem::ramp;
using quem::test::CapturePrint;

namespace {

class RampBackend : public ::testing::Test {
 protected:
  // Puts the table back after each test, so a registration made by one test never reaches another.
  void TearDown() override { qr::reset_backends(); }
  // Board exchanges wait on this virtual clock, so the tests run without real delays.
  qp::VirtualClock vc_;
  qp::ScopedClock use_{vc_};
};

// Every operation of an entry, called once; the codes in order.
std::vector<int> call_all(const qr::Backend &b, sysInfo *rec) {
  // A default RampLoad is passed; the test only checks the codes, not what a load would send.
  qr::RampLoad load;
  int out = -1;
  // Elements of a braced list are evaluated left to right, so the vector always holds load, start,
  // done, remove, wait_timed_out, slot_count in that order.
  return {b.load(rec, 0, load), b.start(rec, 0), b.done(rec, &out), b.remove(rec, 0), b.wait_timed_out(rec),
          b.slot_count(rec, &out)};
}

// One ERR_NOT_IMPLEMENTED for each of the six operations that call_all invokes.
const std::vector<int> kNotImplemented(6, ERR_NOT_IMPLEMENTED);

// An out-of-range kind such as 7 still yields an entry whose operations all answer
// ERR_NOT_IMPLEMENTED, rather than failing the lookup.
TEST_F(RampBackend, KindsNobodyRegisteredAnswerNotImplemented) {
  sysInfo rec{};
  EXPECT_EQ(call_all(qr::backend(qr::BackendKind::dorn), &rec), kNotImplemented);
  EXPECT_EQ(call_all(qr::backend(qr::BackendKind::can), &rec), kNotImplemented);
  EXPECT_EQ(call_all(qr::backend(static_cast<qr::BackendKind>(7)), &rec), kNotImplemented);
}

// Set by fake_start so the test can see which slot the registered operation received.
int g_started_slot = -1;
int fake_start(sysInfo *, int slot) {
  g_started_slot = slot;
  return 0;
}
int fake_count_4(sysInfo *, int *count) {
  *count = 4;
  return 0;
}
int fake_count_9(sysInfo *, int *count) {
  *count = 9;
  return 0;
}

// Members left unset in a Backend answer ERR_NOT_IMPLEMENTED, so registering only start and
// slot_count leaves the other four as stubs.
TEST_F(RampBackend, RegisteringFillsOnlyTheGivenOperationsAndReplaces) {
  sysInfo rec{};
  qr::Backend can;
  can.start = fake_start;
  can.slot_count = fake_count_4;
  ASSERT_EQ(qr::register_backend(qr::BackendKind::can, can), 0);
  const qr::Backend got = qr::backend(qr::BackendKind::can);
  g_started_slot = -1;
  EXPECT_EQ(got.start(&rec, 3), 0);
  EXPECT_EQ(g_started_slot, 3);
  int n = 0;
  EXPECT_EQ(got.slot_count(&rec, &n), 0);
  EXPECT_EQ(n, 4);
  qr::RampLoad load;
  EXPECT_EQ(got.load(&rec, 0, load), ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(got.done(&rec, &n), ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(got.remove(&rec, 0), ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(got.wait_timed_out(&rec), ERR_NOT_IMPLEMENTED);
  // The Dorn entry is untouched.
  EXPECT_EQ(call_all(qr::backend(qr::BackendKind::dorn), &rec), kNotImplemented);

  // A second registration replaces the whole entry.
  qr::Backend again;
  again.slot_count = fake_count_9;
  // The earlier start is not kept: registration stores the whole new entry, whose start was never
  // set.
  ASSERT_EQ(qr::register_backend(qr::BackendKind::can, again), 0);
  EXPECT_EQ(qr::backend(qr::BackendKind::can).slot_count(&rec, &n), 0);
  EXPECT_EQ(n, 9);
  EXPECT_EQ(qr::backend(qr::BackendKind::can).start(&rec, 1), ERR_NOT_IMPLEMENTED);

  // Kinds outside the known range are rejected on registration with ERR_INVALID_PARAM, both above
  // (3) and below (-1).
  EXPECT_EQ(qr::register_backend(static_cast<qr::BackendKind>(3), again), ERR_INVALID_PARAM);
  EXPECT_EQ(qr::register_backend(static_cast<qr::BackendKind>(-1), again), ERR_INVALID_PARAM);

  // After reset the can entry is back to all stubs.
  qr::reset_backends();
  EXPECT_EQ(call_all(qr::backend(qr::BackendKind::can), &rec), kNotImplemented);
}

// Overwriting the serial-board entry with an empty Backend disables it, and reset restores the
// built-in one: XRHX then reports 12 slots again.
TEST_F(RampBackend, ResetKeepsTheSerialBoardEntry) {
  ASSERT_EQ(qr::register_backend(qr::BackendKind::serial_board, qr::Backend{}), 0);
  sysInfo rec{};
  rec.instrBdType = SB_BOARD_XRHX;
  int n = 0;
  EXPECT_EQ(qr::backend(qr::BackendKind::serial_board).slot_count(&rec, &n), ERR_NOT_IMPLEMENTED);
  qr::reset_backends();
  EXPECT_EQ(qr::backend(qr::BackendKind::serial_board).slot_count(&rec, &n), 0);
  EXPECT_EQ(n, 12);
}

// Negative slots store the negated error code, so one column covers both outcomes: 12 slots on
// XRHX and FTP, 4 on HLX and ARV, ERR_WRONG_INSTR_BOARD elsewhere.
TEST_F(RampBackend, BoardTypeSelectsKindAndSerialSlotCount) {
  struct Row {
    int board;
    int rc;
    qr::BackendKind kind;
    int slots;  // serial-board slot count, or its code when negative
  } rows[] = {
      {SB_BOARD_XRHX, 0, qr::BackendKind::serial_board, 12},
      {SB_BOARD_FTP, 0, qr::BackendKind::serial_board, 12},
      {SB_BOARD_HLX, 0, qr::BackendKind::serial_board, 4},
      {SB_BOARD_ARV, 0, qr::BackendKind::serial_board, 4},
      {SB_BOARD_DORN, 0, qr::BackendKind::dorn, -ERR_WRONG_INSTR_BOARD},
      {SB_BOARD_CAN, 0, qr::BackendKind::can, -ERR_WRONG_INSTR_BOARD},
      {SB_BOARD_NONE, ERR_WRONG_INSTR_BOARD, qr::BackendKind::serial_board, -ERR_WRONG_INSTR_BOARD},
      {SB_BOARD_ZQ, ERR_WRONG_INSTR_BOARD, qr::BackendKind::serial_board, -ERR_WRONG_INSTR_BOARD},
      {SB_BOARD_GLINT, ERR_WRONG_INSTR_BOARD, qr::BackendKind::serial_board, -ERR_WRONG_INSTR_BOARD},
      {SB_BOARD_NOTNEEDED, ERR_WRONG_INSTR_BOARD, qr::BackendKind::serial_board, -ERR_WRONG_INSTR_BOARD},
  };
  const qr::Backend serial = qr::backend(qr::BackendKind::serial_board);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.board);
    sysInfo rec{};
    rec.instrBdType = row.board;
    // Preset to serial_board so that the failing rows show backend_kind leaves the output
    // unchanged when it returns ERR_WRONG_INSTR_BOARD.
    qr::BackendKind kind = qr::BackendKind::serial_board;
    EXPECT_EQ(qr::backend_kind(&rec, &kind), row.rc);
    EXPECT_EQ(kind, row.kind);
    int n = -1;
    // The serial entry is asked even for Dorn and CAN boards, and refuses them with
    // ERR_WRONG_INSTR_BOARD.
    const int rc = serial.slot_count(&rec, &n);
    if (row.slots >= 0) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(n, row.slots);
    } else {
      EXPECT_EQ(rc, -row.slots);
    }
  }
  qr::BackendKind kind;
  EXPECT_EQ(qr::backend_kind(nullptr, &kind), ERR_INVALID_PARAM);
}

// ---- the serial-board back end on a simulated XRHX board --------------------

// A board of the given type on its own memory line, its port open.
class Board : public quem::test::SimBoard {
 public:
  // Each test gets its own simulated board with the port open; frames() holds everything sent to
  // it so far.
  explicit Board(int type) : SimBoard(type, "/sim/ramp-backend") {}
};

// XRHX command codes (board request byte 4 for ramp data).
constexpr std::uint8_t kLoad = 32, kData = 34, kComplete = 35, kDelete = 37, kIdle = 38, kStart = 39,
                       kWriteIo = 30;

// A ramp-data frame: [4][code][count hi lo][sum] samples [sum].
qs::Bytes data_frame(const std::uint16_t *s, int n) {
  // The header checksum is the low byte of code plus both count bytes; the leading 4 is not
  // included.
  qs::Bytes f{4, kData, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n & 0xFF)};
  f.push_back(static_cast<std::uint8_t>((f[1] + f[2] + f[3]) & 0xFF));
  unsigned sum = 0;
  for (int i = 0; i < n; ++i) {
    // Samples go high byte first, and the trailing checksum is the low byte of the sum of all
    // sample bytes.
    const std::uint8_t hi = static_cast<std::uint8_t>(s[i] >> 8), lo = static_cast<std::uint8_t>(s[i] & 0xFF);
    f.push_back(hi);
    f.push_back(lo);
    sum += hi + lo;
  }
  f.push_back(static_cast<std::uint8_t>(sum & 0xFF));
  return f;
}

TEST_F(RampBackend, SerialLoadSendsHeaderPiecesOf512AndCompletion) {
  Board b(SB_BOARD_XRHX);
  // 600 samples force two data frames: a full 512-sample piece, then the remaining 88.
  std::vector<std::uint16_t> s(600);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint16_t>(i * 97 + 5);
  qr::RampLoad r;
  r.rampId = 0x1207;
  r.polar = 1;
  r.nPoints = 600;
  r.offset = 0x8000;
  r.trigStartAddr = 0x0010;
  r.trigEndAddr = 0x0200;
  r.updateRate = 0xFF06;
  r.samples = s.data();
  const std::size_t before = b.frames().size();
  ASSERT_EQ(qr::backend(qr::BackendKind::serial_board).load(&b.rec(), 3, r), 0);
  const std::vector<qs::Bytes> f = b.frames();
  ASSERT_EQ(f.size(), before + 4);
  // Header payload: slot 3, only the low byte of rampId (0x1207 gives 0x07), polar, then nPoints
  // 600 as 0x02 0x58, offset, trigger start and end, and update rate, each as two bytes high
  // first.
  EXPECT_EQ(f[before], qs::board_frame(kLoad, qs::Bytes{3, 0x07, 1, 0x02, 0x58, 0x80, 0x00, 0x00, 0x10, 0x02, 0x00, 0xFF, 0x06}));
  EXPECT_EQ(f[before + 1], data_frame(s.data(), 512));
  EXPECT_EQ(f[before + 2], data_frame(s.data() + 512, 88));
  EXPECT_EQ(f[before + 3], qs::board_frame(kComplete, qs::Bytes{}));
  // The simulated board must have assembled the slot from both pieces and seen the completion,
  // with no frame rejected.
  const qs::BoardDevice::RampSlot slot = b.dev().ramp_slot(3);
  EXPECT_TRUE(slot.complete);
  EXPECT_EQ(slot.samples, s);
  EXPECT_EQ(b.dev().bad_frames(), 0);
}

TEST_F(RampBackend, SerialLoadThatFailsStillCompletesAndDeletesTheSlot) {
  Board b(SB_BOARD_XRHX);
  const std::uint16_t s[2] = {0x0102, 0x0304};
  qr::RampLoad r;
  r.rampId = 9;
  r.nPoints = 2;
  r.samples = s;
  // With the header refused three times, the load stops before any data frame, yet still sends
  // completion and then deletes slot 6, giving five frames and ERR_UZ_RECV_FAILED.
  b.dev().nak(3);  // every send of the header is refused
  const std::size_t before = b.frames().size();
  CapturePrint cap;
  EXPECT_EQ(qr::backend(qr::BackendKind::serial_board).load(&b.rec(), 6, r), ERR_UZ_RECV_FAILED);
  const std::vector<qs::Bytes> f = b.frames();
  ASSERT_EQ(f.size(), before + 5);
  const qs::Bytes header = qs::board_frame(kLoad, qs::Bytes{6, 9, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(f[before], header);
  EXPECT_EQ(f[before + 1], header);
  EXPECT_EQ(f[before + 2], header);
  EXPECT_EQ(f[before + 3], qs::board_frame(kComplete, qs::Bytes{}));
  EXPECT_EQ(f[before + 4], qs::board_frame(kDelete, qs::Bytes{6}));
  EXPECT_EQ(cap.text(), "ur_writeUZ failed: cmd=UZ1_RAMP_LOAD_CMD\n");
}

// A null sample pointer with a nonzero point count is rejected before any frame reaches the board.
TEST_F(RampBackend, SerialLoadWithoutSamplesSendsNothing) {
  Board b(SB_BOARD_XRHX);
  qr::RampLoad r;
  r.nPoints = 5;
  const std::size_t before = b.frames().size();
  EXPECT_EQ(qr::backend(qr::BackendKind::serial_board).load(&b.rec(), 0, r), ERR_INVALID_PARAM);
  EXPECT_EQ(b.frames().size(), before);
}

TEST_F(RampBackend, SerialStartDoneRemoveAndTimeOutFrames) {
  Board b(SB_BOARD_XRHX);
  const qr::Backend be = qr::backend(qr::BackendKind::serial_board);
  std::size_t at = b.frames().size();
  ASSERT_EQ(be.start(&b.rec(), 2), 0);
  EXPECT_EQ(b.frames().at(at++), qs::board_frame(kStart, qs::Bytes{2}));

  struct Row {
    std::uint8_t idle;
    int done;
  } rows[] = {{0, 0}, {1, 1}, {0xFF, 1}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.idle);
    b.dev().set_status("RAMP_IDLE_CMD", row.idle);
    int done = -1;
    ASSERT_EQ(be.done(&b.rec(), &done), 0);
    EXPECT_EQ(done, row.done);
    EXPECT_EQ(b.frames().at(at++), qs::board_frame(kIdle, qs::Bytes{}));
  }
  EXPECT_EQ(be.done(&b.rec(), nullptr), ERR_INVALID_PARAM);

  ASSERT_EQ(be.remove(&b.rec(), 11), 0);
  EXPECT_EQ(b.frames().at(at++), qs::board_frame(kDelete, qs::Bytes{11}));
  ASSERT_EQ(be.wait_timed_out(&b.rec()), 0);
  // The I/O write carries address 0x1090 (4240) high byte first and the value 0xFF, which the
  // simulated board stores at that address.
  EXPECT_EQ(b.frames().at(at++), qs::board_frame(kWriteIo, qs::Bytes{0x10, 0x90, 0xFF}));
  EXPECT_EQ(b.dev().io(4240), 0xFF);
  // Equality with the running index proves no frame beyond the expected ones was sent.
  EXPECT_EQ(b.frames().size(), at);
  EXPECT_EQ(b.dev().bad_frames(), 0);
}

}  // namespace
