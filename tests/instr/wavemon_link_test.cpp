// The wave-monitor link against the simulated monitor: port settings, the
// command frames on the wire, the four reply kinds with every failure and
// its message, first-byte time-outs on the virtual clock with the port's
// time-outs put back exactly, and the reply block the read owns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quem/alloc.h"
#include "support/capture.h"
#include "wavemon_fixture.h"

namespace qs = quem::sim;
using quem::test::CapturePrint;
using quem::test::WaveMonTest;

namespace {

// The ASCII ACK and NAK control bytes: ACK alone or after the data counts as success, NAK gives
// ERR_WM_NAK, and any other byte in that place gives ERR_WM_READ.
constexpr std::uint8_t kAck = 0x06, kNak = 0x15;

// Copies the first n bytes of a reply block so it can be compared with a row's expected bytes. n
// is taken from the expected size, so it must not exceed what the read put in the block.
qs::Bytes reply_bytes(const std::uint8_t *reply, std::size_t n) { return qs::Bytes(reply, reply + n); }

// The port must be 115200 baud, 8 data bits, no parity and no XON/XOFF in either direction.
// Closing sets the caller's handle back to INVALID_HANDLE_VALUE, so the fixture's TearDown skips a
// second close.
TEST_F(WaveMonTest, OpenSetsTheLineAndCloseReleasesIt) {
  const quem::platform::LineSettings s = link_.line().settings();
  EXPECT_EQ(s.baud, 115200u);
  EXPECT_EQ(s.data_bits, 8);
  EXPECT_EQ(s.parity, quem::platform::LineParity::none);
  EXPECT_FALSE(s.xon_output);
  EXPECT_FALSE(s.xon_input);
  EXPECT_TRUE(link_.line().is_open());
  EXPECT_EQ(wm_comm_close(&h_), 0);
  EXPECT_EQ(h_, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(link_.line().is_open());
  EXPECT_EQ(wm_comm_close(nullptr), 0);  // no variable: nothing to close
}

// The failing open still resets a handle that held 5 beforehand. It returns ERR_WM_COMM, while the
// printed line names the port and the lower cause ERR_CANT_OPEN_SERIAL. A null handle pointer or a
// null port name fails first with ERR_INVALID_PARAM.
TEST(WaveMonOpen, FailureNamesPortAndCauseAndGivesWmComm) {
  CapturePrint cap;
  quem_handle h = 5;
  EXPECT_EQ(wm_comm_open_fd(&h, "/sim/no-monitor"), ERR_WM_COMM);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(cap.text(), std::string("wm_comm_open_fd: error initializing device /sim/no-monitor: ") +
                            err_name(ERR_CANT_OPEN_SERIAL) + "\n");
  EXPECT_EQ(wm_comm_open_fd(nullptr, "/sim/no-monitor"), ERR_INVALID_PARAM);
  EXPECT_EQ(wm_comm_open_fd(&h, nullptr), ERR_INVALID_PARAM);
}

// Every command goes out as its text and one CR, nothing else.
TEST_F(WaveMonTest, CommandsGoOutAsTextAndCarriageReturn) {
  // Each call is a lambda without captures, so it converts to a plain function pointer. wire is
  // the exact byte string the monitor must receive.
  struct Row {
    const char *name;
    int (*call)(quem_handle *);
    const char *wire;
  };
  // The opd rows show scaling by 1e7 with rounding, not truncation: 2.00000006 times 1e7 is
  // 20000000.6, which goes out as 20000001. The gain goes out with six decimals.
  const Row rows[] = {
      {"laser on", [](quem_handle *h) { return wm_set_laser(h, 1); }, "LO=1\r"},
      {"laser off", [](quem_handle *h) { return wm_set_laser(h, 0); }, "LO=0\r"},
      {"any flag but 1 is off", [](quem_handle *h) { return wm_set_laser(h, 2); }, "LO=0\r"},
      {"opd in 1e-7 units", [](quem_handle *h) { return wm_set_monitor_opd(h, 0.1234567); }, "CL=1234567\r"},
      {"opd rounds to whole", [](quem_handle *h) { return wm_set_monitor_opd(h, 2.00000006); }, "CL=20000001\r"},
      {"gain with six decimals", [](quem_handle *h) { return wm_set_sys_gain(h, 1.5f); }, "SS=1.500000\r"},
      {"laser query", [](quem_handle *h) { std::uint32_t v; return wm_read_laser(h, &v); }, "LO?\r"},
      {"status query", [](quem_handle *h) { wm_status s; return wm_read_status(h, &s); }, "MS?\r"},
      {"gain query", [](quem_handle *h) { float g; return wm_read_sys_gain(h, &g); }, "CC?\r"},
      {"ramp pair", [](quem_handle *h) { std::int32_t a, b; return wm_read_ramp_pair(h, 3, -4, &a, &b); },
       "RR=3,-4\r"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // Emptying the transcript makes received() hold only the bytes of this row's command.
    sim_.clear_transcript();
    EXPECT_EQ(r.call(&h_), 0);
    EXPECT_EQ(sim_.received(), qs::bytes_of(r.wire));
  }
  // After the loop the simulator keeps the last opd and gain it parsed. A zero count of unknown
  // commands shows that every frame was understood, not just received.
  EXPECT_EQ(sim_.monitor_opd(), 20000001);
  EXPECT_EQ(sim_.sys_gain_text(), "1.500000");
  EXPECT_EQ(sim_.unknown_commands(), 0);
}

// n is the respLen argument and k the size multiplier used only by WM_RESP_SIZE_READ_ACK. For that
// kind the block is the 4-byte little-endian count, then n header bytes, then count times k body
// bytes, and the closing ACK is left out. Example: count 3, n 1, k 2 gives 4 + 1 + 6 = 11 bytes.
// The byte positions in the messages are 1-based and include the closing byte.
struct KindRow {
  const char *name;
  qs::Bytes wire;  // what the monitor answers to "X?"
  int n, k, kind;
  int code;
  qs::Bytes reply;     // the block on success
  const char *detail;  // the detail after the error name ("" for none)
};

TEST_F(WaveMonTest, EveryReplyKindWithItsFailures) {
  // The ACK kind returns the ACK byte itself as the block. An unknown kind (9) succeeds with just
  // the first byte. The oversized count case reports the count 1048577, not its product with k.
  const KindRow rows[] = {
      {"ack", {kAck}, 0, 0, WM_RESP_ACK, 0, {kAck}, ""},
      {"ack: nak", {kNak}, 0, 0, WM_RESP_ACK, ERR_WM_NAK, {}, "WM_RESP_ACK: received NAK"},
      {"ack: other byte", {0x41}, 0, 0, WM_RESP_ACK, ERR_WM_READ, {},
       "WM_RESP_ACK: invalid response 0x41, expected ACK or NAK"},
      {"read", {'a', 'b', 'c'}, 3, 0, WM_RESP_READ, 0, {'a', 'b', 'c'}, ""},
      {"read: no length", {'a'}, 0, 0, WM_RESP_READ, ERR_WM_READ, {}, "WM_RESP_READ: invalid respLen = 0"},
      {"read: short", {'a', 'b', 'c'}, 4, 0, WM_RESP_READ, ERR_WM_READ, {},
       "WM_RESP_READ: sio_read_data failed reading response byte 4 of 4"},
      {"read-ack", {1, 2, kAck}, 2, 0, WM_RESP_READ_ACK, 0, {1, 2}, ""},
      {"read-ack: nak", {1, 2, kNak}, 2, 0, WM_RESP_READ_ACK, ERR_WM_NAK, {}, "WM_RESP_READ_ACK: received NAK"},
      {"read-ack: bad closing byte", {1, 2, 0x00}, 2, 0, WM_RESP_READ_ACK, ERR_WM_READ, {},
       "WM_RESP_READ_ACK: invalid response 0x00, expected ACK or NAK"},
      {"read-ack: negative length", {1}, -1, 0, WM_RESP_READ_ACK, ERR_WM_READ, {},
       "WM_RESP_READ_ACK: invalid respLen = -1"},
      {"read-ack: short", {1, 2, kAck}, 4, 0, WM_RESP_READ_ACK, ERR_WM_READ, {},
       "WM_RESP_READ_ACK: sio_read_data failed reading response char 4 of 5"},
      {"size: count 3 of 2 bytes after 1", {3, 0, 0, 0, 9, 1, 2, 3, 4, 5, 6, kAck}, 1, 2, WM_RESP_SIZE_READ_ACK, 0,
       {3, 0, 0, 0, 9, 1, 2, 3, 4, 5, 6}, ""},
      {"size: count 0", {0, 0, 0, 0, kAck}, 0, 7, WM_RESP_SIZE_READ_ACK, 0, {0, 0, 0, 0}, ""},
      {"size: count from the wire too large", {0xFF, 0xFF, 0xFF, 0x7F, kAck}, 0, 1, WM_RESP_SIZE_READ_ACK,
       ERR_WM_READ, {}, "WM_RESP_SIZE_READ_ACK: size 2147483647 too large"},
      {"size: count times k too large", {0x01, 0x00, 0x10, 0x00, kAck}, 0, 4096, WM_RESP_SIZE_READ_ACK,
       ERR_WM_READ, {}, "WM_RESP_SIZE_READ_ACK: size 1048577 too large"},
      {"size: nak", {1, 0, 0, 0, 7, kNak}, 0, 1, WM_RESP_SIZE_READ_ACK, ERR_WM_NAK, {},
       "WM_RESP_SIZE_READ_ACK: received NAK"},
      {"size: bad closing byte", {1, 0, 0, 0, 7, 0x99}, 0, 1, WM_RESP_SIZE_READ_ACK, ERR_WM_READ, {},
       "WM_RESP_SIZE_READ_ACK: invalid response 0x99, expected ACK or NAK"},
      {"size: short count", {1, 0}, 0, 1, WM_RESP_SIZE_READ_ACK, ERR_WM_READ, {},
       "WM_RESP_SIZE_READ_ACK: sio_read_data failed reading byte 3 of 4"},
      {"size: short body", {2, 0, 0, 0, 7}, 0, 1, WM_RESP_SIZE_READ_ACK, ERR_WM_READ, {},
       "WM_RESP_SIZE_READ_ACK: sio_read_data failed reading byte 6 of 7"},
      {"another kind keeps the first byte", {0x33, 0x34}, 0, 0, 9, 0, {0x33}, ""},
  };
  for (const KindRow &r : rows) {
    SCOPED_TRACE(r.name);
    // Earlier rows leave bytes unread (the 0x34 after kind 9, the data after a bad closing byte),
    // so input is flushed to keep them out of this row's reply.
    ASSERT_EQ(wm_flush_inp(&h_), 0);
    sim_.set_answer("X?", r.wire);
    CapturePrint cap;
    std::uint8_t *reply = nullptr;
    // The one-second time-out applies only to the first byte. The short rows still fail with
    // ERR_WM_READ rather than ERR_WM_TIMEOUT, because their missing bytes come after the first.
    ASSERT_EQ(wm_comm_write_rd(&h_, "X?", &reply, r.n, r.k, r.kind, 1), r.code);
    if (r.code == 0) {
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(reply_bytes(reply, r.reply.size()), r.reply);
      EXPECT_EQ(cap.text(), "");
      // The block is allocated by the read and belongs to the caller, who frees it with u_free.
      u_free(reply);
      continue;
    }
    EXPECT_EQ(reply, nullptr);
    // The leading space allows a prefix before each function name, so the lines are searched for
    // rather than compared whole.
    const std::string read_line =
        std::string(" wm_comm_read: ") + err_name(r.code) + ": " + r.detail + "\n";
    const std::string rd_line = std::string(" wm_comm_write_rd: error reading response to command \"X?\": ") +
                                err_name(r.code) + "\n";
    const std::string text = cap.text();
    const auto at = text.find(read_line);
    ASSERT_NE(at, std::string::npos) << text;
    // Searching from the first match proves that the wm_comm_read line comes before the
    // wm_comm_write_rd line.
    EXPECT_NE(text.find(rd_line, at), std::string::npos) << text;
  }
}

TEST_F(WaveMonTest, FirstByteTimeOutOnTheVirtualClockKeepsThePortTimeOuts) {
  // Port time-outs set by the test. The read replaces them with its own first-byte wait and must
  // restore this exact struct afterwards, which the byte-wise memcmp below checks.
  const sio_timeouts mine = {7, 3, 1500, 2, 900};
  ASSERT_EQ(sio_set_timeouts(h_, &mine), 0);
  // The monitor answers nothing, so every read waits out its full first-byte time-out.
  sim_.set_silent(true);
  struct Row {
    int timeout;
    double seconds;
  };
  // A time-out of 3 waits 3 s. A time-out of zero or below falls back to 10 s.
  for (const Row r : {Row{3, 3.0}, Row{0, 10.0}, Row{-2, 10.0}}) {
    SCOPED_TRACE(r.timeout);
    CapturePrint cap;
    const double before = elapsed_s();
    std::uint8_t *reply = nullptr;
    EXPECT_EQ(wm_comm_write_rd(&h_, "LO?", &reply, 4, 0, WM_RESP_READ_ACK, r.timeout), ERR_WM_TIMEOUT);
    EXPECT_EQ(reply, nullptr);
    // The multiplier of the port stays in force: 3 ms for the one byte.
    EXPECT_NEAR(elapsed_s() - before, r.seconds + 0.003, 0.0015);
    EXPECT_NE(cap.text().find(std::string(" wm_comm_read: ") + err_name(ERR_WM_TIMEOUT) + "\n"),
              std::string::npos);
    sio_timeouts now{};
    ASSERT_EQ(sio_get_timeouts(h_, &now), 0);
    EXPECT_EQ(std::memcmp(&now, &mine, sizeof now), 0);
  }
}

// A delayed first byte is allowed as long as it arrives within the time-out given to
// wm_comm_write_rd.
TEST_F(WaveMonTest, SlowAndTruncatedAnswers) {
  // A first byte 5 s late is in time for an 8 s time-out.
  sim_.set_laser(true, 0x12);
  sim_.script(qs::Fault::delay_first(5 * quem::platform::kNanosPerSecond));
  std::uint8_t *reply = nullptr;
  ASSERT_EQ(wm_comm_write_rd(&h_, "LO?", &reply, 4, 0, WM_RESP_READ_ACK, 8), 0);
  // These are the four data bytes of the LO? reply; the closing ACK is not part of the block.
  EXPECT_EQ(reply_bytes(reply, 4), (qs::Bytes{0x12, 0x80, 0, 0}));
  u_free(reply);
  // An answer cut after two bytes.
  sim_.script(qs::Fault::truncate(2));
  std::uint32_t value = 0;
  CapturePrint cap;
  // wm_read_laser reads 4 data bytes plus the ACK, so a reply cut after two bytes fails at byte 3
  // of 5 with a read error, not a time-out.
  EXPECT_EQ(wm_read_laser(&h_, &value), ERR_WM_READ);
  EXPECT_NE(cap.text().find("WM_RESP_READ_ACK: sio_read_data failed reading response char 3 of 5\n"),
            std::string::npos);
  // ... and too late for a 3 s one.
  cap.clear();
  sim_.script(qs::Fault::delay_first(5 * quem::platform::kNanosPerSecond));
  const double before = elapsed_s();
  EXPECT_EQ(wm_comm_write_rd(&h_, "LO?", &reply, 4, 0, WM_RESP_READ_ACK, 3), ERR_WM_TIMEOUT);
  // The 5 s answer is not awaited past the 3 s time-out, so about 3 s of virtual time pass.
  EXPECT_NEAR(elapsed_s() - before, 3.0, 0.01);
}

// The read owns its block: a failing read neither frees nor keeps what the
// caller's variable held, and leaves it NULL.
TEST_F(WaveMonTest, FailingReadLeavesTheCallersBufferAlone) {
  sim_.nak(1);
  std::uint8_t mine[8] = {};
  std::uint8_t *reply = mine;  // not a u_malloc block: freeing it would crash
  CapturePrint cap;
  // After the NAK the variable is set to NULL without freeing the stack array it pointed to.
  EXPECT_EQ(wm_comm_write_rd(&h_, "MS?", &reply, 36, 0, WM_RESP_READ_ACK, 0), ERR_WM_NAK);
  EXPECT_EQ(reply, nullptr);
  reply = mine;
  // Nothing was sent before this read, so the monitor stays silent and the 1 s first-byte time-out
  // ends it.
  EXPECT_EQ(wm_comm_read(&h_, &reply, 4, 0, WM_RESP_READ_ACK, 1), ERR_WM_TIMEOUT);
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(wm_comm_read(&h_, nullptr, 4, 0, WM_RESP_READ_ACK, 1), ERR_INVALID_PARAM);
  EXPECT_EQ(wm_comm_read(nullptr, &reply, 4, 0, WM_RESP_READ_ACK, 1), ERR_INVALID_PARAM);
}

// A closed handle fails each call with ERR_WM_COMM. The message of wm_read_laser is that of
// wm_comm_write, so the query stops at the failed send and no byte reaches the monitor.
TEST_F(WaveMonTest, ClosedPortFailuresAreWmComm) {
  quem_handle closed = INVALID_HANDLE_VALUE;
  CapturePrint cap;
  EXPECT_EQ(wm_flush_inp(&closed), ERR_WM_COMM);
  EXPECT_EQ(wm_comm_write(&closed, "LO?"), ERR_WM_COMM);
  std::uint32_t value = 0;
  EXPECT_EQ(wm_read_laser(&closed, &value), ERR_WM_COMM);
  EXPECT_EQ(cap.text(),
            "wm_flush_inp: sio_clear_buffer failed\n"
            "wm_comm_write: sio_send_data failed, sendPacket = \"LO?\", nbytes = 3\n"
            "wm_comm_write: sio_send_data failed, sendPacket = \"LO?\", nbytes = 3\n");
  EXPECT_EQ(sim_.received(), qs::Bytes{});
}

}  // namespace
