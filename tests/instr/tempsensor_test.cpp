// The temperature-sensor link against the simulated sensor: port settings,
// frames byte-exact, the set-up sequence in virtual time and its failures,
// every answer of a read with its message, the text checks of a write, the
// capped error dump, and the first-byte time-out with the port's time-outs
// put back exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "quem/errors.h"
#include "quem/serial.h"
#include "quem/tempsensor.h"
#include "serial_peer.h"
#include "support/capture.h"
#include "tempsensor_sim.h"

namespace qp = quem::platform;
namespace qs = quem::sim;
using quem::test::CapturePrint;
using Sim = qs::TempSensorSim;

namespace {

// The search resumes one character past each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
std::size_t count_of(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Members are built in declaration order: the virtual clock, its installation, the simulated
// sensor, then the in-memory link to it that SetUp opens by name. Waits inside the link therefore
// pass in virtual time.
class TempSensor : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(temp_comm_open(&h_, link_.name().c_str()), 0); }
  void TearDown() override {
    if (h_ != INVALID_HANDLE_VALUE) {
      EXPECT_EQ(temp_comm_close(&h_), 0);
    }
  }
  // Virtual nanoseconds to seconds: 5000000000 ns gives 5.0.
  double elapsed_s() { return static_cast<double>(vc_.elapsed()) / static_cast<double>(qp::kNanosPerSecond); }
  // The text is padded with NULs to TEMP_STR_MAX_LEN, so a read request has room for its answer,
  // which comes back in the same buffer. Only the original length is passed on.
  int write(const std::string &text, int kind = TEMP_RESP_WRITE) {
    std::string buf = text;
    buf.resize(TEMP_STR_MAX_LEN);
    return temp_comm_write(h_, buf.data(), static_cast<int>(text.size()), kind);
  }

  qp::VirtualClock vc_;
  // Declared after vc_, so the clock is uninstalled before vc_ is destroyed.
  qp::ScopedClock use_{vc_};
  Sim sim_;
  qs::MemoryLink link_{sim_, "/sim/tempsensor"};
  quem_handle h_ = INVALID_HANDLE_VALUE;
};

TEST_F(TempSensor, OpenSets9600Even7BitsWithoutFlowControl) {
  // The settings are read from the simulated line after SetUp opened it.
  const qp::LineSettings s = link_.line().settings();
  EXPECT_EQ(s.baud, 9600u);
  EXPECT_EQ(s.data_bits, 7);
  EXPECT_EQ(s.parity, qp::LineParity::even);
  EXPECT_FALSE(s.xon_output);
  EXPECT_FALSE(s.xon_input);
  // Closing a second time fails with ERR_TEMP_SENSOR_COMM, and the printed cause is the serial
  // layer's ERR_SERIAL_NOT_OPEN.
  EXPECT_EQ(temp_comm_close(&h_), 0);
  EXPECT_FALSE(link_.line().is_open());
  CapturePrint cap;
  EXPECT_EQ(temp_comm_close(&h_), ERR_TEMP_SENSOR_COMM);
  EXPECT_EQ(cap.text(), std::string("temp_comm_close: sio_close failed: ") + err_name(ERR_SERIAL_NOT_OPEN) + "\n");
  cap.clear();
  quem_handle other = INVALID_HANDLE_VALUE;
  // A name with no link behind it fails to open and leaves the handle invalid.
  EXPECT_EQ(temp_comm_open(&other, "/sim/no-sensor"), ERR_TEMP_SENSOR_COMM);
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(cap.text(),
            std::string("temp_comm_open: error initializing device /sim/no-sensor: ") + err_name(ERR_CANT_OPEN_SERIAL) + "\n");
}

TEST_F(TempSensor, FramesOnTheWireByteExact) {
  struct Row {
    const char *text;
    int kind;
    qs::Bytes wire;
  };
  // The two write rows differ only in their text and last byte. The read request has no text part
  // and ends with a different byte.
  const Row rows[] = {
      {"IM0002.", TEMP_RESP_WRITE, {0x04, 0x30, 0x30, 0x31, 0x31, 0x02, 0x49, 0x4D, 0x30, 0x30, 0x30, 0x32, 0x2E, 0x03, 0x2B}},
      {"Q10000.", TEMP_RESP_WRITE, {0x04, 0x30, 0x30, 0x31, 0x31, 0x02, 0x51, 0x31, 0x30, 0x30, 0x30, 0x30, 0x2E, 0x03, 0x4D}},
      {"IM", TEMP_RESP_READ, {0x04, 0x30, 0x30, 0x31, 0x31, 0x49, 0x4D, 0x05}},
  };
  // Gives the IM read request in the third row a value to answer with.
  sim_.set_value("IM", "0001.");
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    // Keeps received() to the one frame of this row.
    sim_.clear_transcript();
    EXPECT_EQ(write(r.text, r.kind), 0);
    EXPECT_EQ(sim_.received(), r.wire);
  }
  EXPECT_EQ(sim_.bad_frames(), 0);
}

TEST_F(TempSensor, InitSendsTheFourSettingsThenWaitsFiveSeconds) {
  ASSERT_EQ(temp_sensor_init(h_), 0);
  EXPECT_EQ(sim_.writes(), (std::vector<std::string>{"IM0002.", "QD0002.", "Q10000.", "IM0000."}));
  EXPECT_EQ(sim_.bad_frames(), 0);
  // The five seconds are the wait after the fourth write; no other time passes.
  EXPECT_DOUBLE_EQ(elapsed_s(), 5.0);
  EXPECT_EQ(sim_.value("IM"), "0000.");
  EXPECT_EQ(sim_.value("QD"), "0002.");
  EXPECT_EQ(sim_.value("Q1"), "0000.");
}

TEST_F(TempSensor, InitStopsAtTheFirstFailureWithoutTheWait) {
  struct Row {
    const char *name;
    int answered;  // writes answered before the fault
    qs::Fault fault;
    int code;
    double seconds;
  };
  // A silent sensor costs the 10 s first-byte time-out. A garbage answer fails at once; in every
  // row the five-second wait is skipped.
  const Row rows[] = {
      {"first write silent", 0, qs::Fault::silence(), ERR_TEMP_SENSOR_TIMEOUT, 10.0},
      {"third write silent", 2, qs::Fault::silence(), ERR_TEMP_SENSOR_TIMEOUT, 10.0},
      {"fourth write refused", 3, qs::Fault::garbage({0x15}), ERR_TEMP_SENSOR_COMM, 0.0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Sim dev;
    qs::MemoryLink link(dev, "/sim/tempsensor-init");
    quem_handle h = INVALID_HANDLE_VALUE;
    ASSERT_EQ(temp_comm_open(&h, link.name().c_str()), 0);
    // Each answered write is scripted to reply at once; the fault then applies to the next write.
    for (int i = 0; i < r.answered; ++i) dev.script(qs::Fault::delay_first(0));
    dev.script(r.fault);
    CapturePrint cap;
    const double before = elapsed_s();
    EXPECT_EQ(temp_sensor_init(h), r.code);
    // The failing write is the last one sent, so no later setting is attempted.
    EXPECT_EQ(dev.writes().size(), static_cast<std::size_t>(r.answered + 1));
    EXPECT_NEAR(elapsed_s() - before, r.seconds, 0.01);
    EXPECT_EQ(temp_comm_close(&h), 0);
  }
}

TEST_F(TempSensor, RefusedWriteDumpsTheErrorQueryAnswer) {
  // One refused write makes the link send the error query. Its answer, "E7", is dumped byte by
  // byte from the leading 0x2 through the closing 0x3.
  sim_.nak_writes(1);
  sim_.set_error_text("E7");
  CapturePrint cap;
  EXPECT_EQ(write("IM0002."), ERR_TEMP_SENSOR_COMM);
  EXPECT_EQ(cap.text(),
            "temp_comm_read: received NAK\nchar: 0x2\nchar: 0x45\nchar: 0x37\nchar: 0x3\n");
  ASSERT_EQ(sim_.frames().size(), 2u);
  // The second frame is the error query, an address followed by EE with no text part.
  EXPECT_EQ(sim_.frames()[1], (qs::Bytes{0x04, '0', '0', '1', '1', 'E', 'E'}));
  EXPECT_EQ(sim_.error_queries(), 1);
}

TEST_F(TempSensor, ErrorDumpIsCappedAndAQuietSensorEndsIt) {
  // An error answer of 300 bytes before its ETX: 256 are printed.
  sim_.nak_writes(2);
  // 300 characters overrun the dump cap, so no 0x3 is ever reached and printed.
  sim_.set_error_text(std::string(300, 'A'));
  CapturePrint cap;
  EXPECT_EQ(write("IM0002."), ERR_TEMP_SENSOR_COMM);
  EXPECT_EQ(count_of(cap.text(), "char: "), static_cast<std::size_t>(TEMP_STR_MAX_LEN));
  EXPECT_EQ(count_of(cap.text(), "char: 0x3\n"), 0u);
  // A silent error query: the dump ends at the first missing byte.
  ASSERT_EQ(sio_clear_buffer(h_), 0);
  cap.clear();
  // Scripts are used one per answer in order: the refusal goes through, and then the error query
  // meets silence.
  sim_.script(qs::Fault::delay_first(0));  // the NAK
  sim_.script(qs::Fault::silence());       // the error answer
  EXPECT_EQ(write("IM0002."), ERR_TEMP_SENSOR_COMM);
  EXPECT_EQ(cap.text(), "temp_comm_read: received NAK\ntemp_comm_read: EE err3 error\n");
  EXPECT_EQ(sim_.error_queries(), 2);
}

struct ReadRow {
  const char *name;
  qs::Fault fault;
  int code;
  const char *text;     // the value on success
  const char *message;  // what is printed ("" none)
};

TEST_F(TempSensor, ReadRequestAnswers) {
  sim_.set_value("PV", "0123.4");
  // bad_bcc makes the sensor send the correct BCC plus one, so the message shows sent one above
  // calc: a correct BCC of 40 would print sent=41 calc=40.
  const std::string bad_bcc_msg =
      "temp_comm_read: checksums mismatched: sent=" + std::to_string(Sim::text_frame("PV0123.4").back() + 1) +
      " calc=" + std::to_string(Sim::text_frame("PV0123.4").back()) + "\n";
  // A leading 0x2 and then 300 bytes with no ETX, more than a read buffer of TEMP_STR_MAX_LEN
  // holds.
  qs::Bytes long_text{0x02};
  long_text.insert(long_text.end(), 300, 'A');
  const ReadRow rows[] = {
      {"value", qs::Fault::delay_first(0), 0, "0123.4", ""},
      {"nothing to read", qs::Fault::garbage({0x04}), ERR_TEMP_SENSOR_COMM, "",
       "temp_comm_read: received EOT, respType=2\n"},
      {"unknown first byte", qs::Fault::garbage({0x41}), ERR_TEMP_SENSOR_COMM, "",
       "temp_comm_read: received unknown response character 0x41\n"},
      {"another mnemonic", qs::Fault::garbage(Sim::text_frame("SP0001.0")), ERR_TEMP_SENSOR_READ, "",
       "temp_comm_write: answer does not begin with PV\n"},
      {"text without ETX", qs::Fault::garbage(long_text), ERR_TEMP_SENSOR_READ, "",
       "temp_comm_read: i=TEMP_STR_MAX_LEN\n"},
      {"cut before ETX", qs::Fault::truncate(4), ERR_TEMP_SENSOR_READ, "",
       "temp_comm_read: sio_read_data failed: ERR_TEMP_SENSOR_TIMEOUT\n"},
      {"cut before BCC", qs::Fault::truncate(9), ERR_TEMP_SENSOR_READ, "",
       "temp_comm_read: sio_read_data failed: ERR_TEMP_SENSOR_TIMEOUT\n"},
      {"silent", qs::Fault::silence(), ERR_TEMP_SENSOR_TIMEOUT, "", "temp_comm_read: timeout on first byte, respType=2\n"},
  };
  for (const ReadRow &r : rows) {
    SCOPED_TRACE(r.name);
    // Drops bytes a row left unread, for example the rest of the 300-byte text, so they are not
    // read as this row's answer.
    sio_clear_buffer(h_);
    sim_.script(r.fault);
    // The buffer holds the mnemonic going out and receives the value on success; 2 is the
    // mnemonic's length.
    char buf[TEMP_STR_MAX_LEN] = "PV";
    CapturePrint cap;
    EXPECT_EQ(temp_comm_write(h_, buf, 2, TEMP_RESP_READ), r.code);
    if (r.code == 0) {
      // On success, only the value after the mnemonic is left in the buffer.
      EXPECT_STREQ(buf, r.text);
    }
    EXPECT_EQ(cap.text(), r.message);
  }
  // A wrong BCC names both values.
  sio_clear_buffer(h_);
  sim_.bad_bcc(1);
  char buf[TEMP_STR_MAX_LEN] = "PV";
  CapturePrint cap;
  EXPECT_EQ(temp_comm_write(h_, buf, 2, TEMP_RESP_READ), ERR_TEMP_SENSOR_CHECKSUM);
  EXPECT_EQ(cap.text(), bad_bcc_msg);
}

TEST_F(TempSensor, WriteTextMustFitTheFrameWithoutControlCharacters) {
  struct Row {
    const char *name;
    std::string text;
    int kind;
    int code;
  };
  // Text holding a frame delimiter, or longer than TEMP_WRITE_MAX_LEN, is refused before sending
  // with the framing message. An unknown kind and a read request shorter than a two-letter
  // mnemonic get their own codes.
  const Row rows[] = {
      {"ETX inside", std::string("IM\x03" "2."), TEMP_RESP_WRITE, ERR_TEMP_SENSOR_CHECKSUM},
      {"STX inside", std::string("IM\x02" "2."), TEMP_RESP_WRITE, ERR_TEMP_SENSOR_CHECKSUM},
      {"longer than the frame", std::string(TEMP_WRITE_MAX_LEN + 1, '1'), TEMP_RESP_WRITE, ERR_TEMP_SENSOR_CHECKSUM},
      {"unknown kind", "IM0002.", 3, ERR_TEMP_SENSOR_COMM},
      {"read request without a mnemonic", "I", TEMP_RESP_READ, ERR_INVALID_PARAM},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    CapturePrint cap;
    EXPECT_EQ(write(r.text, r.kind), r.code);
    if (r.code == ERR_TEMP_SENSOR_CHECKSUM) {
      EXPECT_EQ(cap.text(), "temp_comm_write: text cannot be framed: nbytes=" + std::to_string(r.text.size()) + "\n");
    }
  }
  // None of the refused rows put a byte on the wire.
  EXPECT_EQ(sim_.received(), qs::Bytes{});  // nothing went out
  // The longest text that fits goes out whole.
  const std::string longest = "XX" + std::string(TEMP_WRITE_MAX_LEN - 2, '7');
  EXPECT_EQ(write(longest), 0);
  EXPECT_EQ(sim_.writes().back(), longest);
  // Eight bytes frame any text, as in the first wire row above: 7 text bytes, 15 on the wire.
  EXPECT_EQ(sim_.received().size(), static_cast<std::size_t>(TEMP_WRITE_MAX_LEN + 8));
  // A null text is refused even though its length and kind are valid.
  EXPECT_EQ(temp_comm_write(h_, nullptr, 2, TEMP_RESP_WRITE), ERR_INVALID_PARAM);
}

TEST_F(TempSensor, FirstByteTimeOutKeepsThePortTimeOuts) {
  // Port time-outs that differ from the reader's own; after the first-byte time-out they must read
  // back identical, compared byte for byte.
  const sio_timeouts mine = {9, 0, 700, 1, 300};
  ASSERT_EQ(sio_set_timeouts(h_, &mine), 0);
  sim_.set_silent(true);
  CapturePrint cap;
  EXPECT_EQ(write("IM0002."), ERR_TEMP_SENSOR_TIMEOUT);
  // The wait is the reader's 10 s first-byte time-out, not one taken from the port's settings.
  EXPECT_NEAR(elapsed_s(), 10.0, 0.01);
  EXPECT_EQ(cap.text(), "temp_comm_read: timeout on first byte, respType=1\n");
  sio_timeouts now{};
  ASSERT_EQ(sio_get_timeouts(h_, &now), 0);
  EXPECT_EQ(std::memcmp(&now, &mine, sizeof now), 0);
  // A byte in, but a kind the reader does not know.
  sim_.set_silent(false);
  sim_.send_raw(qs::Bytes{0x06});
  cap.clear();
  char dest[TEMP_STR_MAX_LEN];
  // Kinds 1 (write) and 2 (read) appear in the time-out messages; 7 is refused after the pending
  // byte is there, with its own message.
  EXPECT_EQ(temp_comm_read(h_, dest, 7), ERR_TEMP_SENSOR_COMM);
  EXPECT_EQ(cap.text(), "temp_comm_read: unknown response type 7\n");
}

}  // namespace

namespace {

// On a pseudo-terminal in real time: a write and a read request.
TEST(TempSensorPty, WriteAndReadOverATerminal) {
  // The same write-then-read path runs on a pseudo-terminal in real time; the value written under
  // SP is the one the read request returns.
  Sim sim;
  qs::PtyLink link(sim);
  ASSERT_TRUE(link.ok());
  quem_handle h = INVALID_HANDLE_VALUE;
  ASSERT_EQ(temp_comm_open(&h, link.path().c_str()), 0);
  std::string text = "SP0042.5";
  ASSERT_EQ(temp_comm_write(h, text.data(), static_cast<int>(text.size()), TEMP_RESP_WRITE), 0);
  char buf[TEMP_STR_MAX_LEN] = "SP";
  ASSERT_EQ(temp_comm_write(h, buf, 2, TEMP_RESP_READ), 0);
  EXPECT_STREQ(buf, "0042.5");
  EXPECT_EQ(sim.bad_frames(), 0);
  EXPECT_EQ(temp_comm_close(&h), 0);
}

}  // namespace
