// Serial port access against in-memory peers on the virtual clock, and the
// scripted faults of the serial peer framework (on both kinds of link).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/serial_line.h"
#include "quem/errors.h"
#include "quem/serial.h"
#include "serial_peer.h"
#include "pty_port.h"
#include "support/capture.h"

namespace qp = quem::platform;
namespace qs = quem::sim;
using quem::test::CapturePrint;

namespace {

// Virtual times below are written as multiples of this, so 2000 * kMs is two seconds on the clock.
constexpr qp::Nanos kMs = qp::kNanosPerMilli;

// Answers "?" with "hello", anything else with nothing.
class HelloPeer : public qs::SerialPeer {
 public:
  void on_receive(std::span<const std::uint8_t> bytes) override {
    for (std::uint8_t b : bytes)
      if (b == '?') reply("hello");
  }
};

// Test fixture around one port. The peer is declared before the link because the link is built
// with a reference to it, and members are built in declaration order.
struct MemoryPort {
  HelloPeer peer;
  qs::MemoryLink link{peer, "/sim/test-port"};
  quem_handle h = INVALID_HANDLE_VALUE;
  MemoryPort() {
    // Opening, then initialising with a null argument, then turning XON off, leaves the line at
    // 9600 baud with xon_output off and DTR raised, as OpenIsExclusiveAndCloseReleases checks.
    EXPECT_EQ(sio_open(link.name().c_str(), &h), 0);
    EXPECT_EQ(sio_init_xon(h, nullptr), 0);
    EXPECT_EQ(sio_xon_disable(h), 0);
  }
  ~MemoryPort() {
    // Only a handle other than INVALID_HANDLE_VALUE is closed, so a failed open leaves nothing to
    // close.
    if (h != INVALID_HANDLE_VALUE) sio_close(&h);
  }
  // Sends "?" and reads `count` bytes; returns what came.
  std::string ask(uint32_t count, int &result) {
    uint32_t n = 0;
    EXPECT_EQ(sio_send_data(h, "?", 1, &n), 0);
    // The buffer is sized to count and then cut to n, so a short read returns only the bytes that
    // came. The status code goes back through result so callers can tell a short read (1) from a
    // full one (0).
    std::string got(count, '\0');
    result = sio_read_data(h, got.data(), count, &n);
    got.resize(n);
    return got;
  }
};

TEST(MemoryPort, TwoSecondTotalPassesInVirtualTime) {
  qp::VirtualClock vc;
  qp::ScopedClock use(vc);
  MemoryPort port;
  auto start = std::chrono::steady_clock::now();
  char buffer[5];
  // The value 9 is a marker: the read must overwrite it with 0.
  uint32_t got = 9;
  EXPECT_EQ(sio_read_data(port.h, buffer, 5, &got), 1);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(vc.elapsed(), 2000 * kMs);
  // Checking the steady clock shows the two-second wait passed on the virtual clock, not in real
  // time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST(MemoryPort, OpenIsExclusiveAndCloseReleases) {
  MemoryPort port;
  EXPECT_TRUE(port.link.line().is_open());
  // The value 5 is a marker: a failed open must overwrite it with INVALID_HANDLE_VALUE.
  quem_handle second = 5;
  EXPECT_EQ(sio_open(port.link.name().c_str(), &second), ERR_CANT_OPEN_SERIAL);
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  // The device modules' settings reach the line; DTR is raised.
  EXPECT_EQ(port.link.line().settings().baud, 9600u);
  EXPECT_FALSE(port.link.line().settings().xon_output);
  EXPECT_TRUE(port.link.line().modem_line(qp::ModemLine::dtr));
  ASSERT_EQ(sio_close(&port.h), 0);
  EXPECT_FALSE(port.link.line().is_open());
  // Closing drops DTR and frees the name, so the reopen below succeeds.
  EXPECT_FALSE(port.link.line().modem_line(qp::ModemLine::dtr));
  EXPECT_EQ(sio_open(port.link.name().c_str(), &second), 0);
  EXPECT_EQ(sio_close(&second), 0);
}

// The scripted faults, each against the read rules (100 ms gap, 2 s total).
TEST(MemoryPort, ScriptedFaultsOnTheVirtualClock) {
  struct Case {
    const char *name;
    std::vector<qs::Fault> faults;
    int result;
    std::string got;
    qp::Nanos elapsed;  // virtual time of the read
  };
  // Worked case: gap(3, 150 ms) sends "hel" at once and "lo" 150 ms later. The 100 ms interval
  // runs out first, so the read ends at 100 ms with 3 bytes and status 1. With a 60 ms gap, all
  // five bytes arrive within the interval. The garbage bytes include a NUL, so their length is
  // given explicitly.
  const std::vector<Case> cases = {
      {"plain", {}, 0, "hello", 0},
      {"silence", {qs::Fault::silence()}, 1, "", 2000 * kMs},
      {"first byte late, within the total", {qs::Fault::delay_first(1500 * kMs)}, 0, "hello", 1500 * kMs},
      {"first byte after the total", {qs::Fault::delay_first(2500 * kMs)}, 1, "", 2000 * kMs},
      {"gap shorter than the interval", {qs::Fault::gap(3, 60 * kMs)}, 0, "hello", 60 * kMs},
      {"gap longer than the interval", {qs::Fault::gap(3, 150 * kMs)}, 1, "hel", 100 * kMs},
      {"garbage", {qs::Fault::garbage(qs::bytes_of(std::string_view("\xFF\x00zz!", 5)))}, 0, std::string("\xFF\x00zz!", 5), 0},
      {"truncated", {qs::Fault::truncate(2)}, 1, "he", 100 * kMs},
  };
  for (const auto &c : cases) {
    qp::VirtualClock vc;
    qp::ScopedClock use(vc);
    MemoryPort port;
    // Faults are scripted before the "?" goes out, so they shape the reply to this one request.
    for (const auto &f : c.faults) port.peer.script(f);
    const qp::Nanos start = vc.now();
    int result = -1;
    EXPECT_EQ(port.ask(5, result), c.got) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(vc.now() - start, c.elapsed) << c.name;
    EXPECT_EQ(port.peer.received(), qs::bytes_of("?")) << c.name;
    EXPECT_EQ(port.peer.faults_left(), 0u) << c.name;
    // A fault shapes one reply only: the next one is plain.
    result = -1;
    // The second request runs only where the first read was full, or got nothing at all. The cases
    // that ended in a short read with some bytes are skipped.
    if (c.result == 0 || c.got.empty()) {
      EXPECT_EQ(port.ask(5, result), "hello") << c.name;
      EXPECT_EQ(result, 0) << c.name;
    }
  }
}

TEST(MemoryPort, TranscriptKeepsBothDirectionsInOrder) {
  qp::VirtualClock vc;
  qp::ScopedClock use(vc);
  MemoryPort port;
  int result;
  port.ask(5, result);
  // The silent peer still records the second "?", so the transcript has three entries but only one
  // reply.
  port.peer.set_silent(true);
  port.ask(5, result);
  port.peer.set_silent(false);
  auto t = port.peer.transcript();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].direction, qs::TranscriptEntry::Direction::host_to_peer);
  EXPECT_EQ(t[0].bytes, qs::bytes_of("?"));
  EXPECT_EQ(t[1].direction, qs::TranscriptEntry::Direction::peer_to_host);
  EXPECT_EQ(t[1].bytes, qs::bytes_of("hello"));
  EXPECT_EQ(t[2].direction, qs::TranscriptEntry::Direction::host_to_peer);
  // replies() counts both calls to reply(), while sent() and the transcript hold only the reply
  // that actually went out.
  EXPECT_EQ(port.peer.replies(), 2u);
  EXPECT_EQ(port.peer.sent(), qs::bytes_of("hello"));
}

TEST(MemoryPort, SendWaitsForTheOutputToDrainWithinABound) {
  qp::VirtualClock vc;
  qp::ScopedClock use(vc);
  MemoryPort port;
  // A line whose output never leaves (as under XOFF): the send gives up
  // after the write time-out plus the time the bytes take at 9600 baud.
  port.link.line().hold_output(true);
  uint32_t written = 0;
  const qp::Nanos start = vc.now();
  // The send fails (1) but still reports all 10 bytes as written.
  EXPECT_EQ(sio_send_data(port.h, "0123456789", 10, &written), 1);
  EXPECT_EQ(written, 10u);
  // This is ten bit times per byte at 9600 baud, about 1.04 ms per byte, or about 10.4 ms for ten
  // bytes. The wait bound is therefore about 1010.4 ms, with 2 ms of slack allowed.
  const qp::Nanos bytes_time = 10 * (10 * qp::kNanosPerSecond / 9600);
  EXPECT_GE(vc.now() - start, 1000 * kMs + bytes_time);
  EXPECT_LE(vc.now() - start, 1000 * kMs + bytes_time + 2 * kMs);
  // Released, the bytes reach the far end.
  port.link.line().hold_output(false);
  EXPECT_EQ(port.peer.received(), qs::bytes_of("0123456789"));
  // A line that takes the bytes at once: no wait.
  const qp::Nanos again = vc.now();
  EXPECT_EQ(sio_send_data(port.h, "ab", 2, &written), 0);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(vc.now(), again);
  // The largest write time-outs are a bound too, not an overflow.
  const sio_timeouts huge = {100, 0, 2000, MAXDWORD, MAXDWORD};
  ASSERT_EQ(sio_set_timeouts(port.h, &huge), 0);
  EXPECT_EQ(sio_send_data(port.h, "cd", 2, &written), 0);
  EXPECT_EQ(port.peer.received(), qs::bytes_of("0123456789abcd"));
}

TEST(MemoryPort, ClearBufferDrainsUntilTheLineIsQuiet) {
  qp::VirtualClock vc;
  vc.set_grace(0);
  qp::ScopedClock use(vc);
  MemoryPort port;
  // A byte every 50 ms for one second, then quiet.
  const qp::Nanos start = vc.now();
  // The last byte arrives at 950 ms. The clear must wait at least 100 ms of quiet after it, and
  // may not take 250 ms or more.
  for (int i = 0; i < 20; ++i) port.link.line().deliver_at(qs::bytes_of("x"), start + i * 50 * kMs);
  CapturePrint out;
  EXPECT_EQ(sio_clear_buffer(port.h), 0);
  EXPECT_GE(vc.now() - start, 19 * 50 * kMs + 100 * kMs);
  EXPECT_LT(vc.now() - start, 19 * 50 * kMs + 250 * kMs);
  // A clear that succeeds prints nothing and leaves no bytes counted. The 2 s read time-out is
  // still in place afterwards.
  EXPECT_EQ(out.text(), "");
  int rx = -1;
  EXPECT_EQ(sio_get_rx_count(port.h, &rx), 0);
  EXPECT_EQ(rx, 0);
  int seconds = -1;
  EXPECT_EQ(sio_get_timeout(port.h, &seconds), 0);
  EXPECT_EQ(seconds, 2);
}

TEST(MemoryPort, ClearBufferGivesUpOnALineThatNeverGoesQuiet) {
  qp::VirtualClock vc;
  vc.set_grace(0);  // only scripted bytes arrive: no need to wait for a real peer
  qp::ScopedClock use(vc);
  MemoryPort port;
  const qp::Nanos start = vc.now();
  // 1200 bytes, one every 50 ms, keep the line busy for 60 s, far beyond the 10 s limit of the
  // clear.
  for (int i = 0; i < 60 * 20; ++i) port.link.line().deliver_at(qs::bytes_of("x"), start + i * 50 * kMs);
  CapturePrint out;
  EXPECT_EQ(sio_clear_buffer(port.h), 1);
  EXPECT_GE(vc.now() - start, 10'000 * kMs);
  EXPECT_LT(vc.now() - start, 10'200 * kMs);
  EXPECT_EQ(out.text(), "sio_clear_buffer: the line did not go quiet within 10 seconds\n");
  int seconds = -1;
  EXPECT_EQ(sio_get_timeout(port.h, &seconds), 0);
  EXPECT_EQ(seconds, 2);  // the read time-out is put back
}

TEST(MemoryPort, ReadTimeoutRules) {
  // Each case: time-outs, reply timing (bytes at offsets), count, expected.
  struct Case {
    const char *name;
    sio_timeouts to;
    uint32_t count;
    uint32_t got;
    qp::Nanos elapsed;
  };
  // The far end sends "ab" at 10 ms and "cd" at 300 ms.
  const Case cases[] = {
      {"interval ends after ab", {100, 0, 2000, 0, 1000}, 4, 2, 110 * kMs},
      {"long interval gets all", {500, 0, 2000, 0, 1000}, 4, 4, 300 * kMs},
      {"total bounds the call", {0, 0, 200, 0, 1000}, 4, 2, 200 * kMs},
      {"multiplier adds per byte", {0, 100, 0, 0, 1000}, 4, 4, 300 * kMs},
      {"immediate: what is there", {MAXDWORD, 0, 0, 0, 1000}, 4, 0, 0},
      {"any byte ends the read", {MAXDWORD, MAXDWORD, 1000, 0, 1000}, 4, 2, 10 * kMs},
      {"any byte: none within the constant", {MAXDWORD, MAXDWORD, 5, 0, 1000}, 4, 0, 5 * kMs},
      {"count reached ends at once", {100, 0, 2000, 0, 1000}, 2, 2, 10 * kMs},
      {"largest time-outs do not overflow", {MAXDWORD - 1, MAXDWORD - 1, MAXDWORD - 1, 0, 0}, 4, 4, 300 * kMs},
  };
  for (const auto &c : cases) {
    qp::VirtualClock vc;
    qp::ScopedClock use(vc);
    MemoryPort port;
    ASSERT_EQ(sio_set_timeouts(port.h, &c.to), 0);
    const qp::Nanos start = vc.now();
    port.link.line().deliver_at(qs::bytes_of("ab"), start + 10 * kMs);
    port.link.line().deliver_at(qs::bytes_of("cd"), start + 300 * kMs);
    // Every case's count is at most 4, the buffer's size.
    char buffer[4];
    uint32_t got = 99;
    // A read succeeds (0) only when it fills count. Any shorter read gives 1.
    EXPECT_EQ(sio_read_data(port.h, buffer, c.count, &got), c.got == c.count ? 0 : 1) << c.name;
    EXPECT_EQ(got, c.got) << c.name;
    EXPECT_EQ(vc.now() - start, c.elapsed) << c.name;
  }
}

TEST(MemoryPort, HangUpEndsAReadAtOnce) {
  qp::VirtualClock vc;
  qp::ScopedClock use(vc);
  MemoryPort port;
  // A 60 s time-out shows that the hang-up, not a timer, ends the read.
  ASSERT_EQ(sio_set_timeout(port.h, 60), 0);
  port.link.line().deliver(qs::bytes_of("ab"));
  port.link.hang_up();
  char buffer[5];
  uint32_t got = 0;
  EXPECT_EQ(sio_read_data(port.h, buffer, 5, &got), 1);
  // Bytes buffered before the hang-up are still delivered, with status 1 and no virtual time
  // spent. The send that follows fails.
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(vc.elapsed(), 0);
  EXPECT_EQ(sio_send_data(port.h, "x", 1, &got), 1);
}

TEST(MemoryPort, LineErrorIsReportedOnceByTheInputStatus) {
  MemoryPort port;
  port.link.line().deliver(qs::bytes_of("abc"));
  port.link.line().raise_line_error();
  unsigned count = 0;
  bool error = false;
  ASSERT_TRUE(qp::serial_input_status(port.h, count, error));
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(error);
  // The error flag clears once it has been read, while the count of 3 stays, since the status call
  // consumes no bytes.
  ASSERT_TRUE(qp::serial_input_status(port.h, count, error));
  EXPECT_FALSE(error);
  int rx = 0;
  EXPECT_EQ(sio_get_rx_count(port.h, &rx), 0);
  EXPECT_EQ(rx, 3);
  const quem_handle h = port.h;
  ASSERT_EQ(sio_close(&port.h), 0);
  // A handle that has been closed makes the status query fail. The old value was copied first
  // because port.h is passed to sio_close.
  EXPECT_FALSE(qp::serial_input_status(h, count, error));
}

// The same faults over a pseudo-terminal, in real time (short delays).
TEST(PtyPeer, GapInsideAReplyGivesAShortRead) {
  quem::test::PtyPortOf<HelloPeer> port;
  ASSERT_NO_FATAL_FAILURE(port.configure());
  quem_handle &h = port.h;
  HelloPeer &peer = port.peer;
  // A 40 ms interval against a 150 ms gap makes the first read stop after "he".
  sio_timeouts to = {40, 0, 2000, 0, 1000};
  ASSERT_EQ(sio_set_timeouts(h, &to), 0);
  peer.script(qs::Fault::gap(2, 150 * kMs));
  uint32_t n = 0;
  ASSERT_EQ(sio_send_data(h, "?", 1, &n), 0);
  char buffer[5] = {};
  EXPECT_EQ(sio_read_data(h, buffer, 5, &n), 1);
  EXPECT_EQ(std::string(buffer, n), "he");
  // The rest arrives later; a delayed whole reply within the total is read.
  EXPECT_EQ(sio_read_data(h, buffer, 3, &n), 0);
  EXPECT_EQ(std::string(buffer, n), "llo");
  // A 60 ms delay is well inside the 2000 ms total, so the whole reply is read.
  peer.script(qs::Fault::delay_first(60 * kMs));
  ASSERT_EQ(sio_send_data(h, "?", 1, &n), 0);
  EXPECT_EQ(sio_read_data(h, buffer, 5, &n), 0);
  EXPECT_EQ(std::string(buffer, n), "hello");
  EXPECT_EQ(peer.received(), qs::bytes_of("??"));
  EXPECT_EQ(peer.sent(), qs::bytes_of("hellohello"));
  EXPECT_EQ(sio_close(&h), 0);
}

TEST(FaultShapes, ChunksOfEachFault) {
  const qs::Bytes reply = qs::bytes_of("abcdef");
  struct Case {
    qs::Fault fault;
    std::vector<qs::Chunk> chunks;
  };
  // Each chunk pairs an offset with bytes. silence yields no chunks. gap(99, 9) splits past the
  // end of the reply, leaving the whole reply followed by an empty chunk at 9. truncate(4) keeps
  // "abcd".
  const std::vector<Case> cases = {
      {qs::Fault::silence(), {}},
      {qs::Fault::delay_first(7), {{7, reply}}},
      {qs::Fault::gap(2, 9), {{0, qs::bytes_of("ab")}, {9, qs::bytes_of("cdef")}}},
      {qs::Fault::gap(99, 9), {{0, reply}, {9, {}}}},
      {qs::Fault::garbage(qs::bytes_of("??")), {{0, qs::bytes_of("??")}}},
      {qs::Fault::truncate(4), {{0, qs::bytes_of("abcd")}}},
  };
  for (const auto &c : cases) {
    auto chunks = qs::shape_reply(reply, &c.fault);
    ASSERT_EQ(chunks.size(), c.chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].offset, c.chunks[i].offset);
      EXPECT_EQ(chunks[i].bytes, c.chunks[i].bytes);
    }
  }
  // With no fault, the reply goes out as one chunk of the unchanged bytes.
  auto plain = qs::shape_reply(reply, nullptr);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].bytes, reply);
}

}  // namespace
