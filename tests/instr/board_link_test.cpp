// The instrument-board serial link against the board simulator: framing on
// the wire, resends, reports, time-outs on the virtual clock, the empty and
// short answers, closing, and command names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board_sim.h"
#include "instr/link.h"
#include "platform/clock.h"
#include "quem/devevent.h"
#include "quem/errors.h"
#include "quem/instrbd.h"
#include "quem/serial.h"
#include "support/capture.h"
#include "syscal/board_table.h"

namespace qp = quem::platform;
namespace qs = quem::sim;
using quem::test::CapturePrint;

namespace {

// Nanosecond units of the virtual clock; the time-out tests compare elapsed Nanos against
// multiples of kSecond.
constexpr qp::Nanos kMs = qp::kNanosPerMilli;
constexpr qp::Nanos kSecond = qp::kNanosPerSecond;

// Each search starts one character past the previous match, so overlapping matches count: "aa" in
// "aaa" gives 2.
std::size_t count_of(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A record of sb_sysInfoTable whose board hangs on a simulated line; the
// record is put back as it was at the end.
class BoardRecord {
 public:
  // rec_ binds to the table entry itself, so every change lands in sb_sysInfoTable. The port name
  // lives in comm_ so the char pointer stored in instrComm stays valid while this object lives.
  // The handle starts invalid so the destructor closes only a port that ur_initUZ opened.
  BoardRecord(int type, const std::string &port, int slot = 0) : rec_(sb_sysInfoTable[slot]), comm_(port) {
    saved_type_ = rec_.instrBdType;
    saved_comm_ = rec_.instrComm;
    rec_.instrBdType = type;
    rec_.instrComm = comm_.data();
    rec_.instrBdLink.handle = INVALID_HANDLE_VALUE;
  }
  // The port is closed before the saved type and comm pointer go back, while the record still
  // names this board.
  ~BoardRecord() {
    if (rec_.instrBdLink.handle != INVALID_HANDLE_VALUE) ur_closeUZ(&rec_.instrBdLink.handle);
    rec_.instrBdType = saved_type_;
    rec_.instrComm = saved_comm_;
  }
  // Copies are deleted because two copies would each close the port and restore the same table
  // entry.
  BoardRecord(const BoardRecord &) = delete;
  BoardRecord &operator=(const BoardRecord &) = delete;
  sysInfo &rec() { return rec_; }
  // Returns the address of the handle inside the record, so ur_closeUZ through this pointer resets
  // the record's own handle.
  quem_handle *port() { return &rec_.instrBdLink.handle; }

 private:
  sysInfo &rec_;
  std::string comm_;
  int saved_type_;
  char *saved_comm_;
};

// A board on a memory line under a virtual clock, its port open.
class Link : public ::testing::Test {
 protected:
  // Order matters: device control first, then the simulator, then a memory line named "/sim/board"
  // wired to it, then the record naming that line, and ur_initUZ last. A failed ASSERT here leaves
  // only this helper, so the calling test goes on with whatever was built.
  void open(int type) {
    ASSERT_EQ(dev_init_cntrl(1), 0);
    sim_ = std::make_unique<qs::BoardSim>(type);
    link_ = std::make_unique<qs::MemoryLink>(*sim_, "/sim/board");
    board_ = std::make_unique<BoardRecord>(type, link_->name());
    ASSERT_EQ(ur_initUZ(&board_->rec()), 0);
  }
  // Teardown runs in reverse order of open(): the record goes first, closing its port while the
  // line still exists, and device control goes last. Tests also call this between rows so the next
  // open() starts fresh; resetting an already empty pointer does nothing.
  void TearDown() override {
    board_.reset();
    link_.reset();
    sim_.reset();
    dev_close_cntrl();
  }
  sysInfo &rec() { return board_->rec(); }
  quem_handle *port() { return board_->port(); }
  qs::BoardSim &sim() { return *sim_; }
  std::vector<qs::Bytes> frames() { return sim_->frames(); }

  // vc_ is declared before use_, so the clock exists when ScopedClock installs it. Members are
  // destroyed in reverse order, so use_ is gone before vc_.
  qp::VirtualClock vc_;
  qp::ScopedClock use_{vc_};
  std::unique_ptr<qs::BoardSim> sim_;
  std::unique_ptr<qs::MemoryLink> link_;
  std::unique_ptr<BoardRecord> board_;
};

// ---- opening and closing -------------------------------------------------

TEST_F(Link, InitOpensAt38400WithoutXonAndRegistersThePort) {
  open(SB_BOARD_HLX);
  const qp::LineSettings s = link_->line().settings();
  EXPECT_EQ(s.baud, 38400u);
  EXPECT_EQ(s.data_bits, 8);
  EXPECT_EQ(s.parity, qp::LineParity::none);
  EXPECT_EQ(s.stop_bits, qp::LineStopBits::one);
  EXPECT_FALSE(s.xon_output);
  EXPECT_FALSE(s.xon_input);
  EXPECT_TRUE(dev_is_registered(*port()));
  // linkState is created by ur_initUZ; the checks after the close show that ur_closeUZ frees it,
  // sets it to null, and sets the handle to invalid.
  EXPECT_NE(rec().instrBdLink.linkState, nullptr);
  ASSERT_EQ(ur_closeUZ(port()), 0);
  EXPECT_EQ(*port(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(link_->line().is_open());
  EXPECT_EQ(rec().instrBdLink.linkState, nullptr);
}

// This test builds its records by hand. It covers two ways init can fail: a name no line answers
// to, and an open line whose simulated board type differs from the record's. Both return
// ERR_UZ_COMM, and the printed message names the underlying code.
TEST(LinkInit, FailuresGiveUzCommWithTheFailingCodeNamed) {
  ASSERT_EQ(dev_init_cntrl(1), 0);
  // CapturePrint collects the library's printed text for comparison; cap.clear() below empties it
  // between the two cases.
  CapturePrint cap;
  {
    BoardRecord nowhere(SB_BOARD_ARV, "/sim/nowhere");
    EXPECT_EQ(ur_initUZ(&nowhere.rec()), ERR_UZ_COMM);
    EXPECT_EQ(*nowhere.port(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(cap.text(), std::string("ur_initUZ: error initializing /sim/nowhere: ") +
                              err_name(ERR_CANT_OPEN_SERIAL) + "\n");
  }
  cap.clear();
  {
    qs::BoardSim sim(SB_BOARD_HLX);
    qs::MemoryLink link(sim, "/sim/board");
    BoardRecord zq(SB_BOARD_ZQ, link.name());
    EXPECT_EQ(ur_initUZ(&zq.rec()), ERR_UZ_COMM);
    // On a board-type mismatch the line that was opened is closed again.
    EXPECT_FALSE(link.line().is_open());
    EXPECT_EQ(cap.text(), std::string("ur_initUZ: error initializing /sim/board: ") +
                              err_name(ERR_WRONG_INSTR_BOARD) + "\n");
  }
  EXPECT_EQ(ur_initUZ(nullptr), ERR_INVALID_PARAM);
  dev_close_cntrl();
}

// Removing the device first makes the close report ERR_PARAM_OUT_OF_RANGE. The handle, the line
// and linkState are still all torn down, so the close goes on past its first failure.
TEST_F(Link, CloseOfAnUnregisteredPortStillClosesItAndReturnsTheFirstFailure) {
  open(SB_BOARD_FTP);
  ASSERT_EQ(dev_remove_device(*port()), 0);
  CapturePrint cap;
  EXPECT_EQ(ur_closeUZ(port()), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(*port(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(link_->line().is_open());
  EXPECT_EQ(rec().instrBdLink.linkState, nullptr);
  EXPECT_NE(cap.text().find("ur_closeUZ: "), std::string::npos);
  // A closed handle or no port at all.
  EXPECT_EQ(ur_closeUZ(port()), ERR_INVALID_PARAM);
  EXPECT_EQ(ur_closeUZ(nullptr), ERR_INVALID_PARAM);
}

TEST_F(Link, ClearPurgesAndReportsAClosedPort) {
  open(SB_BOARD_HLX);
  // A report is queued before the clear. With silence scripted, the send below times out, which
  // shows the clear discarded the report.
  sim().send_report(0x9B, 1);
  EXPECT_EQ(ur_clearUZ(port()), 0);
  // len starts at a nonzero value so the later check shows that ur_readUZ sets it to 0 on failure.
  int len = 7;
  std::uint8_t buf[UR_FRAME_SIZE];
  sim().script(qs::Fault::silence());
  EXPECT_EQ(uz_send_cmd(&rec(), 46, 2), ERR_UZ_RECV_TIMEOUT);  // the report is gone
  quem_handle closed = INVALID_HANDLE_VALUE;
  CapturePrint cap;
  EXPECT_EQ(ur_clearUZ(&closed), ERR_UZ_COMM);
  EXPECT_EQ(cap.text(), "sio_clear_buffer failed.");
  // An invalid handle matches no record, so the read reports ERR_SYS_INFO_NOT_AVAIL before
  // touching any line.
  EXPECT_EQ(ur_readUZ(&closed, buf, UR_RESP_ACK, &len), ERR_SYS_INFO_NOT_AVAIL);
  EXPECT_EQ(len, 0);
}

// ---- exact bytes on the wire --------------------------------------------

enum class Sender { cmd, u8, u8x2, u16, u32 };

// One expected exchange: the board, which sender to call, the command code, the length byte passed
// in, and the exact bytes that must reach the simulator.
struct WireRow {
  int board;
  Sender sender;
  int code;
  int length;
  std::vector<std::uint8_t> wire;
};

// Each sender gets the fixed values listed in the test below, so each row's wire bytes are fully
// determined.
int send(sysInfo &rec, const WireRow &row) {
  switch (row.sender) {
    case Sender::cmd: return uz_send_cmd(&rec, row.code, row.length);
    case Sender::u8: return uz_send_u8(&rec, row.code, 0xA5, row.length);
    case Sender::u8x2: return uz_send_u8x2(&rec, row.code, 0x12, 0x34, row.length);
    case Sender::u16: return uz_send_u16(&rec, row.code, 0xBEEF, row.length);
    case Sender::u32: return uz_send_u32(&rec, row.code, 0xDEADBEEFu, row.length);
  }
  return -1;
}

// Each frame is the length byte, the code, the data and a checksum. The length byte counts code,
// data and checksum, and the checksum is the sum of code and data modulo 256. For example, for the
// XRHX u32 row: 0x0A+0xDE+0xAD+0xBE+0xEF = 0x342, which keeps 0x42.
TEST_F(Link, EverySenderPutsItsExactFrameOnTheWireForEveryBoard) {
  // Values: u8 0xA5; u8x2 0x12, 0x34; u16 0xBEEF; u32 0xDEADBEEF.
  const WireRow rows[] = {
      {SB_BOARD_XRHX, Sender::cmd, 35, 2, {0x02, 0x23, 0x23}},
      {SB_BOARD_XRHX, Sender::u8, 4, 3, {0x03, 0x04, 0xA5, 0xA9}},
      {SB_BOARD_XRHX, Sender::u8x2, 33, 4, {0x04, 0x21, 0x12, 0x34, 0x67}},
      {SB_BOARD_XRHX, Sender::u16, 5, 4, {0x04, 0x05, 0xBE, 0xEF, 0xB2}},
      {SB_BOARD_XRHX, Sender::u32, 10, 6, {0x06, 0x0A, 0xDE, 0xAD, 0xBE, 0xEF, 0x42}},
      {SB_BOARD_HLX, Sender::cmd, 46, 2, {0x02, 0x2E, 0x2E}},
      {SB_BOARD_HLX, Sender::u8, 2, 3, {0x03, 0x02, 0xA5, 0xA7}},
      {SB_BOARD_HLX, Sender::u8x2, 5, 4, {0x04, 0x05, 0x12, 0x34, 0x4B}},
      {SB_BOARD_HLX, Sender::u16, 30, 4, {0x04, 0x1E, 0xBE, 0xEF, 0xCB}},
      {SB_BOARD_HLX, Sender::u32, 7, 6, {0x06, 0x07, 0xDE, 0xAD, 0xBE, 0xEF, 0x3F}},
      {SB_BOARD_ARV, Sender::cmd, 35, 2, {0x02, 0x23, 0x23}},
      {SB_BOARD_ARV, Sender::u8, 3, 3, {0x03, 0x03, 0xA5, 0xA8}},
      {SB_BOARD_ARV, Sender::u8x2, 1, 4, {0x04, 0x01, 0x12, 0x34, 0x47}},
      {SB_BOARD_ARV, Sender::u16, 26, 4, {0x04, 0x1A, 0xBE, 0xEF, 0xC7}},
      {SB_BOARD_ARV, Sender::u32, 5, 6, {0x06, 0x05, 0xDE, 0xAD, 0xBE, 0xEF, 0x3D}},
      {SB_BOARD_FTP, Sender::cmd, 31, 2, {0x02, 0x1F, 0x1F}},
      {SB_BOARD_FTP, Sender::u8, 1, 3, {0x03, 0x01, 0xA5, 0xA6}},
      {SB_BOARD_FTP, Sender::u8x2, 3, 4, {0x04, 0x03, 0x12, 0x34, 0x49}},
      {SB_BOARD_FTP, Sender::u16, 29, 4, {0x04, 0x1D, 0xBE, 0xEF, 0xCA}},
      {SB_BOARD_FTP, Sender::u32, 8, 6, {0x06, 0x08, 0xDE, 0xAD, 0xBE, 0xEF, 0x40}},
  };
  // -1 matches no board, so the first row opens one. Rows are grouped by board, so each board
  // opens once.
  int board = -1;
  for (const WireRow &row : rows) {
    SCOPED_TRACE("board " + std::to_string(row.board) + " code " + std::to_string(row.code));
    if (row.board != board) {
      TearDown();
      open(row.board);
      board = row.board;
    }
    // The transcript is cleared so received() and sent() hold only this row's exchange.
    sim().clear_transcript();
    EXPECT_EQ(send(rec(), row), 0);
    EXPECT_EQ(sim().received(), row.wire);
    // Every send is answered by the acknowledgement frame: length 2, code 0xFF, checksum 0xFF.
    EXPECT_EQ(sim().sent(), (qs::Bytes{0x02, 0xFF, 0xFF}));
  }
  // No frame the simulator received was malformed.
  EXPECT_EQ(sim().bad_frames(), 0);
}

TEST_F(Link, QueryGivesTheReplyBodyCodeFirst) {
  // The UZ2 software version: 02 1C 1C out, 03 1C v sum back.
  open(SB_BOARD_HLX);
  sim().set_reply_data(0x1C, {0x2A});
  std::uint8_t buf[UR_FRAME_SIZE] = {};
  // The last argument is the request's length byte, 2 for a bare code. The reply is copied from
  // its code onward, checksum included: 0x1C+0x2A = 0x46 lands in buf[2].
  ASSERT_EQ(uz_query(&rec(), 0x1C, buf, 2), 0);
  EXPECT_EQ(sim().received(), (qs::Bytes{0x02, 0x1C, 0x1C}));
  EXPECT_EQ(sim().sent(), (qs::Bytes{0x03, 0x1C, 0x2A, 0x46}));
  EXPECT_EQ(buf[0], 0x1C);
  EXPECT_EQ(buf[1], 0x2A);
  EXPECT_EQ(buf[2], 0x46);
}

TEST_F(Link, TheVersionQueryOfEveryBoardIsExactOnTheWire) {
  struct Row {
    int board;
    std::uint8_t code;
  };
  // Each board's version query has its own code. TearDown at the end of each pass lets the next
  // open() start fresh.
  for (const Row &row : {Row{SB_BOARD_XRHX, 31}, Row{SB_BOARD_HLX, 28}, Row{SB_BOARD_ARV, 24}, Row{SB_BOARD_FTP, 27}}) {
    SCOPED_TRACE(row.board);
    open(row.board);
    sim().set_reply_data(row.code, {0x05});
    std::uint8_t buf[UR_FRAME_SIZE] = {};
    ASSERT_EQ(uz_query(&rec(), row.code, buf, 2), 0);
    EXPECT_EQ(sim().received(), (qs::Bytes{0x02, row.code, row.code}));
    // The uint8_t cast keeps the checksum modulo 256, as the board computes it.
    const auto sum = static_cast<std::uint8_t>(row.code + 5);
    EXPECT_EQ(sim().sent(), (qs::Bytes{0x03, row.code, 0x05, sum}));
    EXPECT_EQ((qs::Bytes(buf, buf + 3)), (qs::Bytes{row.code, 0x05, sum}));
    TearDown();
  }
}

TEST_F(Link, AFrameWithItsChecksumGoesOutAsItStands) {
  open(SB_BOARD_HLX);
  std::uint8_t frame[UR_FRAME_SIZE] = {0x03, 0x02, 0x01, 0x03, 0x77};
  // With the final argument 1, the count is a byte count and the frame's own checksum byte goes
  // out unchanged: 0x03 = 0x02+0x01. The fifth byte, 0x77, lies past the count and is not sent.
  EXPECT_EQ(ur_writeUZ(port(), 4, frame, 0, 1), 0);
  EXPECT_EQ(sim().received(), (qs::Bytes{0x03, 0x02, 0x01, 0x03}));
  // Without the flag the count is the length byte, 2..127.
  EXPECT_EQ(ur_writeUZ(port(), 1, frame, 0, 0), ERR_INVALID_PARAM);
  EXPECT_EQ(ur_writeUZ(port(), UR_FRAME_SIZE, frame, 0, 0), ERR_INVALID_PARAM);
  // A length byte of 1 or 128 is outside 2..127, and a null record is refused; none of these calls
  // writes anything.
  EXPECT_EQ(uz_send_cmd(&rec(), 46, 1), ERR_INVALID_PARAM);
  EXPECT_EQ(uz_send_u8(&rec(), 2, 0, 128), ERR_INVALID_PARAM);
  EXPECT_EQ(uz_send_cmd(nullptr, 46, 2), ERR_INVALID_PARAM);
  // Only the first write reached the simulator; every refused call put nothing on the wire.
  EXPECT_EQ(frames().size(), 1u);
}

// This test uses slot 3 without opening anything. A handle held by no record fails first. Giving
// slot 3 that handle and a non-serial board type then yields ERR_WRONG_INSTR_BOARD from both
// ur_readUZ and uz_read_report.
TEST(LinkRecord, ReadsNeedARecordOfASerialBoard) {
  sysInfo &rec = sb_sysInfoTable[3];
  const int saved = rec.instrBdType;
  quem_handle port = 5151;
  std::uint8_t buf[UR_FRAME_SIZE];
  int len = 3;
  EXPECT_EQ(ur_readUZ(&port, buf, UR_RESP_ACK, &len), ERR_SYS_INFO_NOT_AVAIL);
  EXPECT_EQ(len, 0);
  rec.instrBdLink.handle = port;
  rec.instrBdType = SB_BOARD_GLINT;
  EXPECT_EQ(ur_readUZ(&port, buf, UR_RESP_DATA, &len), ERR_WRONG_INSTR_BOARD);
  int value = 0;
  EXPECT_EQ(uz_read_report(&rec, &value), ERR_WRONG_INSTR_BOARD);
  rec.instrBdType = saved;
  rec.instrBdLink.handle = INVALID_HANDLE_VALUE;
}

// ---- resends, reports, time-outs -----------------------------------------

TEST_F(Link, TwoRefusalsThenAckSendTheSameFrameThreeTimes) {
  open(SB_BOARD_HLX);
  // The simulator refuses the next two frames and then acknowledges. The writer resends the
  // identical frame each time, prints nothing, and counts two resends in linkState.
  sim().nak(2);
  CapturePrint cap;
  EXPECT_EQ(uz_send_u8(&rec(), 2, 1, 3), 0);
  const auto got = frames();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (qs::Bytes{0x03, 0x02, 0x01, 0x03}));
  EXPECT_EQ(got[1], got[0]);
  EXPECT_EQ(got[2], got[0]);
  EXPECT_EQ(cap.text(), "");
  EXPECT_EQ(rec().instrBdLink.linkState->resends, 2u);
}

TEST_F(Link, ThreeRefusalsFailAfterThreeSends) {
  open(SB_BOARD_HLX);
  // Three refusals use up all three sends. The failure message names the command through its
  // board's name table.
  sim().nak(3);
  CapturePrint cap;
  EXPECT_EQ(uz_send_u8(&rec(), 2, 1, 3), ERR_UZ_RECV_FAILED);
  EXPECT_EQ(frames().size(), 3u);
  EXPECT_EQ(cap.text(), "ur_writeUZ failed: cmd=UZ2_PZT_POWER_CMD\n");
}

TEST_F(Link, CorruptAnswersAreSentAgainAndThreeFail) {
  open(SB_BOARD_ARV);
  {
    // A reply with a bad checksum is reported and the frame is sent again. With two corrupt
    // replies, the third send succeeds.
    sim().bad_checksum(2);
    CapturePrint cap;
    EXPECT_EQ(uz_send_cmd(&rec(), 35, 2), 0);
    EXPECT_EQ(frames().size(), 3u);
    EXPECT_EQ(count_of(cap.text(), "ur_readUZ: checksum err recv 0 calc 255\n"), 2u);
  }
  sim().clear_transcript();
  sim().bad_checksum(3);
  CapturePrint cap;
  EXPECT_EQ(uz_send_cmd(&rec(), 35, 2), ERR_UZ_RECV_FAILED);
  // frames() keeps counting across clear_transcript(), so 6 means three sends for each call.
  EXPECT_EQ(frames().size(), 6u);  // three more
  const std::string corrupt = "ur_readUZ: checksum err recv 0 calc 255\n";
  EXPECT_EQ(cap.text(), corrupt + corrupt + corrupt + "ur_writeUZ failed: cmd=ARV_RAMP_COMPLETE_CMD\n");
}

TEST_F(Link, ReportsBeforeTheAnswerAreDroppedUpToTwo) {
  open(SB_BOARD_HLX);
  // Up to two reports ahead of the answer are dropped without a message and without a resend.
  sim().reports_before(2, 0x87, 8);
  CapturePrint cap;
  EXPECT_EQ(uz_send_cmd(&rec(), 46, 2), 0);
  EXPECT_EQ(cap.text(), "");
  sim().set_reply_data(0x1C, {7});
  sim().reports_before(2, 0x9D, 1);
  std::uint8_t buf[UR_FRAME_SIZE] = {};
  EXPECT_EQ(uz_query(&rec(), 0x1C, buf, 2), 0);
  EXPECT_EQ(buf[1], 7);
  EXPECT_EQ(frames().size(), 2u);
  // A third report in place of the answer fails, once, with one message.
  sim().reports_before(3, 0x9B, 0);
  EXPECT_EQ(uz_send_cmd(&rec(), 46, 2), ERR_UZ_RECV_FAILED);
  EXPECT_EQ(frames().size(), 3u);
  EXPECT_EQ(count_of(cap.text(), "ur_readUZ: received unsolicited info\n"), 1u);
}

TEST_F(Link, WhileWaitingForAReportTwoOtherFramesAreDroppedAndThreeFailQuietly) {
  open(SB_BOARD_FTP);
  // A one-element array viewed as a zero-length span gives a frame with no data bytes, here the
  // acknowledgement frame.
  const std::uint8_t none[1] = {};
  const qs::Bytes ack = qs::board_frame(0xFF, std::span(none, 0));
  const std::uint8_t one[] = {1};
  CapturePrint cap;
  // An acknowledgement and a data frame arrive ahead of the report. The report reader drops both
  // and returns the report's byte.
  sim().send_raw(ack);
  sim().send_raw(qs::board_frame(0x05, one));
  sim().send_report(0x8B, 1);
  int value = -1;
  EXPECT_EQ(uz_read_report(&rec(), &value), 0);
  EXPECT_EQ(value, 1);
  // Three frames that are not reports end the wait with a failure, and nothing is printed.
  for (int i = 0; i < 3; ++i) sim().send_raw(ack);
  EXPECT_EQ(uz_read_report(&rec(), &value), ERR_UZ_RECV_FAILED);
  EXPECT_EQ(cap.text(), "");
}

TEST_F(Link, SilenceTimesOutAfterTenSecondsWithoutResending) {
  open(SB_BOARD_XRHX);
  // The port's time-outs are read before and after so the test can show that the long wait leaves
  // them as they were.
  sio_timeouts before{};
  ASSERT_EQ(sio_get_timeouts(*port(), &before), 0);
  sim().script(qs::Fault::silence());
  CapturePrint cap;
  const qp::Nanos start = vc_.elapsed();
  EXPECT_EQ(uz_send_cmd(&rec(), 35, 2), ERR_UZ_RECV_TIMEOUT);
  // The wait is measured on the virtual clock: at least 10 s and under 11 s, with a single frame
  // sent and no resend.
  EXPECT_GE(vc_.elapsed() - start, 10 * kSecond);
  EXPECT_LT(vc_.elapsed() - start, 11 * kSecond);
  EXPECT_EQ(frames().size(), 1u);
  EXPECT_EQ(cap.text(), "ur_readUZ: timed out on first byte, respType=1\n"
                        "ur_writeUZ failed: cmd=UZ1_RAMP_COMPLETE_CMD\n");
  sio_timeouts after{};
  ASSERT_EQ(sio_get_timeouts(*port(), &after), 0);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST_F(Link, ALateFirstByteWithinTenSecondsIsWaitedFor) {
  open(SB_BOARD_XRHX);
  // The first byte comes after 8 s, within the 10 s limit, so the call succeeds after waiting for
  // it.
  sim().script(qs::Fault::delay_first(8 * kSecond));
  const qp::Nanos start = vc_.elapsed();
  EXPECT_EQ(uz_send_cmd(&rec(), 35, 2), 0);
  EXPECT_GE(vc_.elapsed() - start, 8 * kSecond);
}

TEST_F(Link, ATruncatedBodyIsATimeOut) {
  open(SB_BOARD_HLX);
  // Only the first two bytes of the reply arrive. The body read fails, and the failure is reported
  // as a time-out with no resend.
  sim().script(qs::Fault::truncate(2));  // 03 1C of 03 1C v sum
  CapturePrint cap;
  std::uint8_t buf[UR_FRAME_SIZE] = {};
  EXPECT_EQ(uz_query(&rec(), 0x1C, buf, 2), ERR_UZ_RECV_TIMEOUT);
  EXPECT_EQ(frames().size(), 1u);
  EXPECT_EQ(cap.text(), "ur_readUZ: sio_read_data failed\nur_writeUZ failed: cmd=UZ2_SW_VERSION_CMD\n");
}

// A pause inside the answer's body: within the port's read time-out the
// answer is read whole; a pause past it is a time-out, never a short answer.
TEST_F(Link, AShortGapInsideTheBodyIsWaitedFor) {
  open(SB_BOARD_HLX);
  sim().script(qs::Fault::gap(2, 50 * qp::kNanosPerMilli));  // 03 1C, pause, v sum
  CapturePrint cap;
  std::uint8_t buf[UR_FRAME_SIZE] = {};
  EXPECT_EQ(uz_query(&rec(), 0x1C, buf, 2), 0);
  EXPECT_EQ(frames().size(), 1u);
  EXPECT_EQ(cap.text(), "");
}

TEST_F(Link, ALongGapInsideTheBodyIsATimeOut) {
  open(SB_BOARD_HLX);
  // A 60 s pause after two bytes outlasts the body read, giving the same time-out as a truncated
  // reply.
  sim().script(qs::Fault::gap(2, 60 * kSecond));
  CapturePrint cap;
  std::uint8_t buf[UR_FRAME_SIZE] = {};
  EXPECT_EQ(uz_query(&rec(), 0x1C, buf, 2), ERR_UZ_RECV_TIMEOUT);
  EXPECT_EQ(frames().size(), 1u);
  EXPECT_EQ(cap.text(), "ur_readUZ: sio_read_data failed\nur_writeUZ failed: cmd=UZ2_SW_VERSION_CMD\n");
}

TEST_F(Link, AReplyForAnotherCommandFails) {
  open(SB_BOARD_HLX);
  // The reply carries the next code: wanted 28 (0x1C), got 29. The query fails and names the
  // expected command.
  sim().wrong_code(1);
  CapturePrint cap;
  std::uint8_t buf[UR_FRAME_SIZE] = {};
  EXPECT_EQ(uz_query(&rec(), 0x1C, buf, 2), ERR_UZ_RECV_FAILED);
  EXPECT_EQ(cap.text(), "ur_writeUZ: recvd invalid resp  wanted 28  got 29\n"
                        "ur_writeUZ failed: cmd=UZ2_SW_VERSION_CMD\n");
}

TEST_F(Link, ASendThatCannotBeWrittenFailsAtOnce) {
  open(SB_BOARD_HLX);
  // With the line hung up, the first write fails at once. The message gives index 0 and the 3-byte
  // frame length, and nothing reaches the simulator.
  link_->hang_up();
  CapturePrint cap;
  EXPECT_EQ(uz_send_cmd(&rec(), 46, 2), ERR_UZ_SEND_FAILED);
  EXPECT_NE(cap.text().find("ur_writeUZ: sio_send_data failed  i=0  len=3\n"), std::string::npos);
  EXPECT_EQ(sim().received(), qs::Bytes{});
}

// ---- empty and short answers -----------------------------------------------

TEST_F(Link, AnEmptyAnswerIsNeitherAnAcknowledgementNorData) {
  // Each lead byte is sent alone as a length byte with nothing after it. ur_readUZ accepts this as
  // success with len 0, while the writer and the readers treat it as a failure.
  for (std::uint8_t lead : {std::uint8_t{0x00}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
    SCOPED_TRACE(static_cast<int>(lead));
    open(SB_BOARD_HLX);
    // ur_readUZ itself: success with nothing read.
    sim().send_raw(qs::Bytes{lead});
    std::uint8_t buf[UR_FRAME_SIZE] = {};
    int len = 9;
    EXPECT_EQ(ur_readUZ(port(), buf, UR_RESP_ACK, &len), 0);
    EXPECT_EQ(len, 0);
    // The writer and the readers refuse it.
    sim().empty_length(lead, 2);
    EXPECT_EQ(uz_send_cmd(&rec(), 46, 2), ERR_UZ_RECV_FAILED);
    EXPECT_EQ(uz_query(&rec(), 0x1C, buf, 2), ERR_UZ_RECV_FAILED);
    EXPECT_EQ(frames().size(), 2u);  // not sent again
    sim().send_raw(qs::Bytes{lead});
    int value = -5;
    EXPECT_EQ(uz_read_report(&rec(), &value), ERR_UZ_RECV_FAILED);
    // A failing report read leaves the caller's value untouched.
    EXPECT_EQ(value, -5);
    TearDown();
  }
}

TEST_F(Link, AReplyShorterThanTheCommandsReplyLengthIsRefused) {
  open(SB_BOARD_XRHX);
  // UZ1_RAMP_REQUEST_CMD (9) answers 14 bytes; a well-formed 4-byte reply
  // must not reach the caller.
  const std::uint8_t data[] = {1, 2};
  sim().script(qs::Fault::garbage(qs::board_frame(9, data)));
  std::uint8_t buf[UR_FRAME_SIZE];
  // Filling buf with 0xEE shows which bytes the call wrote. uz_query builds its request frame in
  // buf, so buf[0] and buf[1] hold the request's length and code, and buf[3] is untouched.
  std::memset(buf, 0xEE, sizeof buf);
  CapturePrint cap;
  EXPECT_EQ(uz_query(&rec(), 9, buf, 2), ERR_UZ_RECV_FAILED);
  EXPECT_EQ(cap.text(), "ur_writeUZ: short reply  wanted 14  got 4\nur_writeUZ failed: cmd=UZ1_RAMP_REQUEST_CMD\n");
  // Nothing of the reply was copied: the request frame stands.
  EXPECT_EQ(buf[0], 0x02);
  EXPECT_EQ(buf[1], 0x09);
  EXPECT_EQ(buf[3], 0xEE);
  // A report without a data byte is refused as well.
  const std::uint8_t none[1] = {};
  sim().send_raw(qs::board_frame(0x9B, std::span(none, 0)));
  int kind = -1, value = -1;
  EXPECT_EQ(uz_read_event_xrhx(&rec(), &kind, &value), ERR_UZ_RECV_FAILED);
  // The refused empty report leaves kind as the caller set it.
  EXPECT_EQ(kind, -1);
}

TEST_F(Link, AChatteringBoardCannotHoldTheCaller) {
  open(SB_BOARD_HLX);
  // The simulator keeps sending reports. Each call reads at most three frames before giving up,
  // which gives six drops over two calls with one message and one send each.
  sim().chatter(200, 0x9B, 0);
  CapturePrint cap;
  EXPECT_EQ(uz_send_cmd(&rec(), 46, 2), ERR_UZ_RECV_FAILED);
  std::uint8_t buf[UR_FRAME_SIZE] = {};
  EXPECT_EQ(uz_query(&rec(), 0x1C, buf, 2), ERR_UZ_RECV_FAILED);
  EXPECT_EQ(frames().size(), 2u);                           // one send each
  EXPECT_EQ(rec().instrBdLink.linkState->dropped, 6u);      // three frames read per call
  EXPECT_EQ(count_of(cap.text(), "ur_readUZ: received unsolicited info\n"), 2u);
  // The chatter goes on; a wait for a report takes one and ends.
  int value = -1;
  EXPECT_EQ(uz_read_report(&rec(), &value), 0);
  EXPECT_EQ(value, 0);
}

// ---- report readers ---------------------------------------------------------

struct EventRow {
  int board;
  // reader chooses the function under test; rc, kind and value are the expected results.
  int reader;  // 1 uz_read_event, 2 uz_read_event2, 3 uz_read_event_xrhx
  std::uint8_t code;
  std::uint8_t byte;
  int rc, kind, value;
};

// Some rows fail yet still fill kind and value, such as HLX 0x87 with byte 3. A code the reader
// does not classify leaves kind at -1, and XRHX 0x9B with byte 5 shows the value need not be the
// raw byte.
TEST_F(Link, ReportReadersClassifyCodesAndValues) {
  const EventRow rows[] = {
      {SB_BOARD_HLX, 1, 0x87, 12, 0, 0, 12},
      {SB_BOARD_HLX, 1, 0x87, 3, ERR_UZ_RECV_FAILED, 0, 3},
      {SB_BOARD_ARV, 1, 0x9B, 1, 0, 1, 1},
      {SB_BOARD_ARV, 1, 0x9D, 0, 0, 2, 0},
      {SB_BOARD_FTP, 1, 0x9D, 2, ERR_UZ_RECV_FAILED, 2, 2},
      {SB_BOARD_FTP, 1, 0x81, 102, 0, -1, 102},  // another report: kind as it was
      {SB_BOARD_HLX, 2, 0x81, 109, 0, 10, 109},
      {SB_BOARD_HLX, 2, 0x81, 110, ERR_UZ_RECV_FAILED, 10, 110},
      {SB_BOARD_ARV, 2, 0x8B, 1, 0, 11, 1},
      {SB_BOARD_XRHX, 3, 0x9B, 5, 0, 0, 4},
      {SB_BOARD_XRHX, 3, 0x9C, 1, 0, 1, 0},
  };
  for (const EventRow &row : rows) {
    SCOPED_TRACE("board " + std::to_string(row.board) + " code " + std::to_string(row.code));
    open(row.board);
    sim().send_report(row.code, row.byte);
    int kind = -1, value = -1;
    const int rc = row.reader == 1   ? uz_read_event(&rec(), &kind, &value)
                   : row.reader == 2 ? uz_read_event2(&rec(), &kind, &value)
                                     : uz_read_event_xrhx(&rec(), &kind, &value);
    EXPECT_EQ(rc, row.rc);
    EXPECT_EQ(kind, row.kind);
    EXPECT_EQ(value, row.value);
    TearDown();
  }
}

TEST_F(Link, XrhxReaderRefusesOtherBoardsAndPassesTimeOutsOn) {
  open(SB_BOARD_HLX);
  int kind = 0, value = 0;
  // The XRHX reader refuses other boards before reading anything. On an XRHX board with nothing
  // queued, it passes the time-out on.
  EXPECT_EQ(uz_read_event_xrhx(&rec(), &kind, &value), ERR_WRONG_INSTR_BOARD);
  TearDown();
  open(SB_BOARD_XRHX);
  EXPECT_EQ(uz_read_event_xrhx(&rec(), &kind, &value), ERR_UZ_RECV_TIMEOUT);
  // A corrupt report is passed on as it is.
  const std::uint8_t data[] = {1};
  qs::Bytes bad = qs::board_frame(0x9B, data);
  // Flipping the last bit spoils the checksum. The reader returns UR_CHECKSUM_ERR itself rather
  // than a general receive failure.
  bad.back() ^= 1;
  sim().send_raw(bad);
  CapturePrint cap;
  EXPECT_EQ(uz_read_event_xrhx(&rec(), &kind, &value), UR_CHECKSUM_ERR);
  // A null record is refused as the wrong board.
  EXPECT_EQ(uz_read_report(nullptr, &value), ERR_WRONG_INSTR_BOARD);
}

// ---- names -------------------------------------------------------------------

TEST(CommandNames, NameByBoardAndCodeNeverNull) {
  struct Row {
    int board;
    int code;
    const char *name;
  };
  const Row rows[] = {
      {SB_BOARD_XRHX, 1, "UZ1_MOTOR_MOVE_CMD"},      {SB_BOARD_XRHX, 58, "UZ1_TURRETPOS_REPORT_CMD"},
      {SB_BOARD_XRHX, 59, "UZ1_INVALID_CMD"},        {SB_BOARD_XRHX, -1, "UZ1_INVALID_CMD"},
      {SB_BOARD_HLX, 62, "UZ2_RS_MOVING_CMD"},       {SB_BOARD_HLX, 63, "UZ2_INVALID_CMD"},
      {SB_BOARD_ARV, 1, "ARV_PZT_SET_CMD"},          {SB_BOARD_ARV, 42, "ARV_SHUTTER_OUTPUT_CMD"},
      {SB_BOARD_ARV, 0, "ARV_INVALID_CMD"},          {SB_BOARD_ARV, 43, "ARV_INVALID_CMD"},
      {SB_BOARD_FTP, 41, "FTP_CUSTOM_CAMERA_CMD"},   {SB_BOARD_FTP, 42, "FTP_INVALID_CMD"},
      {SB_BOARD_FTP, 255, "FTP_INVALID_CMD"},
  };
  // ur_cmd_str finds the record by handle, so slot 2 is given a handle no real port uses. The
  // board type is then switched for each row.
  sysInfo &rec = sb_sysInfoTable[2];
  const int saved = rec.instrBdType;
  const quem_handle fake = 4242;
  rec.instrBdLink.handle = fake;
  for (const Row &row : rows) {
    rec.instrBdType = row.board;
    // A code past a board's table, including -1, 0 and 255 where listed, gives that board's
    // INVALID name and never null.
    EXPECT_STREQ(ur_cmd_str(fake, row.code), row.name) << row.board << " " << row.code;
  }
  CapturePrint cap;
  rec.instrBdType = SB_BOARD_DORN;
  // A board type without a command set gives UNKNOWN_BOARD_CMD and prints a message. A handle no
  // record holds gives INVALID_PARAM.
  EXPECT_STREQ(ur_cmd_str(fake, 1), "UNKNOWN_BOARD_CMD");
  EXPECT_EQ(cap.text(), "ur_cmd_str: unknown instrBdType\n");
  EXPECT_STREQ(ur_cmd_str(fake + 1, 1), "INVALID_PARAM");
  EXPECT_STREQ(ur_cmd_str(INVALID_HANDLE_VALUE, 1), "INVALID_PARAM");
  rec.instrBdType = saved;
  rec.instrBdLink.handle = INVALID_HANDLE_VALUE;
}

TEST(CommandNames, SerialBoardsAreTheFourWithACommandSet) {
  sysInfo rec{};
  // The loop runs from one below the first type to SB_INSTR_BOARD_COUNT, so both out-of-range ends
  // are checked along with every type in between.
  for (int type = -1; type <= SB_INSTR_BOARD_COUNT; ++type) {
    rec.instrBdType = type;
    const bool serial = type == 1 || type == 3 || type == 6 || type == 7;
    EXPECT_EQ(uz_serial_board(&rec), serial) << type;
  }
  EXPECT_FALSE(uz_serial_board(nullptr));
}

// The library's tables agree with the board's own description, code by code,
// and are zero past the last code.
TEST(CommandNames, LibraryTablesMatchTheBoardsDescription) {
  for (int board : {SB_BOARD_XRHX, SB_BOARD_HLX, SB_BOARD_ARV, SB_BOARD_FTP}) {
    const quem::syscal::CommandSet *set = quem::syscal::board_family(board).commands;
    ASSERT_NE(set, nullptr);
    const auto own = qs::board_commands(board);
    // The ARV and FTP tables hold 48 entries and the other two hold 64, so every code the board
    // describes must fit inside its table.
    EXPECT_EQ(set->commands.size(), board == SB_BOARD_ARV || board == SB_BOARD_FTP ? 48u : 64u);
    int last = 0;
    for (const qs::BoardCommandSpec &c : own) {
      const quem::syscal::BoardCommand &e = set->commands[static_cast<std::size_t>(c.code)];
      EXPECT_STREQ(e.name, c.name);
      EXPECT_EQ(e.request, c.request) << c.name;
      EXPECT_EQ(e.reply, c.reply) << c.name;
      last = std::max(last, c.code);
    }
    // count is the highest described code plus one. Gaps below it may exist, but every entry past
    // it must have zero request and reply lengths.
    EXPECT_EQ(set->count, last + 1);
    for (std::size_t i = static_cast<std::size_t>(last) + 1; i < set->commands.size(); ++i) {
      EXPECT_EQ(set->commands[i].request, 0);
      EXPECT_EQ(set->commands[i].reply, 0);
    }
  }
}

}  // namespace
