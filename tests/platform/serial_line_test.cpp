// The line layer under the serial calls: the input status of any handle, the
// termios back end over pseudo-terminals, and the in-memory back end on the
// virtual clock.
#include "platform/serial_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <termios.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qp = quem::platform;

namespace {

// Opens a pipe for one test and closes each end still open; an end stays -1 only if pipe failed.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
};

TEST(SerialInputStatus, PipeCountsWaitingBytes) {
  Pipe p;
  unsigned count = 99;
  bool error = true;
  // count and error start at values the call must overwrite. An empty pipe reports 0 waiting
  // bytes.
  ASSERT_TRUE(qp::serial_input_status(p.fd[0], count, error));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(error);
  ASSERT_EQ(write(p.fd[1], "abcde", 5), 5);
  ASSERT_TRUE(qp::serial_input_status(p.fd[0], count, error));
  EXPECT_EQ(count, 5u);
  EXPECT_FALSE(error);
}

TEST(SerialInputStatus, ClosedAndInvalidHandlesFail) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  close(fds[1]);
  // Each handle must be refused: a descriptor just closed, the invalid value, a negative number,
  // and 2^40, which does not fit an int. Even on failure, count and error come back as 0 and
  // false.
  for (quem_handle h : {quem_handle(fds[0]), INVALID_HANDLE_VALUE, quem_handle(-7),
                        quem_handle(INT64_C(1) << 40)}) {
    unsigned count = 99;
    bool error = true;
    EXPECT_FALSE(qp::serial_input_status(h, count, error)) << h;
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(error);
  }
}

TEST(PortPath, NamesAndPaths) {
  const struct {
    const char *name;
    const char *path;
  } cases[] = {
      {"COM1", "/dev/ttyS0"},   {"com3", "/dev/ttyS2"},     {"\\\\.\\COM10", "/dev/ttyS9"},
      {"/dev/pts/4", "/dev/pts/4"}, {"COM0", ""},           {"COM", ""},
      {"COMx", ""},             {"COM1x", ""},              {"COM+1", ""},
      {"COM-1", ""},            {"ttyS0", ""},              {"", ""},
      {"COM99999999999", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(qp::port_path(c.name), c.path) << c.name;
  EXPECT_EQ(qp::port_path(nullptr), "");
}

// The line opens the slave side by its path, and the master stands for the far end of the cable.
struct Pty {
  int master = -1, slave = -1;
  std::string path;
  Pty() {
    char name[256];
    EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    path = name;
  }
  ~Pty() {
    close(master);
    close(slave);
  }
};

TEST(TermiosLine, OpensRawExclusiveAndAppliesSettings) {
  Pty pty;
  termios cooked{};
  ASSERT_EQ(tcgetattr(pty.slave, &cooked), 0);
  // A fresh terminal is in canonical mode, so the checks below prove that open_line switched it to
  // raw.
  ASSERT_NE(cooked.c_lflag & ICANON, 0u);  // a fresh terminal is cooked

  auto line = qp::open_line(pty.path.c_str());
  ASSERT_TRUE(line);
  EXPECT_EQ(qp::find_line(line->handle()), line);
  // A second open of the same path fails while the first is still open.
  EXPECT_FALSE(qp::open_line(pty.path.c_str()));  // exclusive

  termios t{};
  ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP), 0u);

  qp::LineSettings s;
  s.baud = 57600;
  s.stop_bits = qp::LineStopBits::two;
  s.xon_output = true;
  s.xoff_char = 0x14;
  // xon_output sets IXON but not IXOFF, xoff_char goes to VSTOP, and RTS/CTS stays off until
  // cts_flow.
  ASSERT_TRUE(line->apply(s));
  ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B57600));
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  EXPECT_NE(t.c_iflag & IXON, 0u);
  EXPECT_EQ(t.c_iflag & IXOFF, 0u);
  EXPECT_EQ(t.c_cc[VSTOP], 0x14);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  s.cts_flow = true;
  ASSERT_TRUE(line->apply(s));
  ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u);

  // Settings no line can take are refused and change nothing.
  for (auto bad : {qp::LineSettings{.baud = 14400}, qp::LineSettings{.data_bits = 9},
                   qp::LineSettings{.data_bits = 4}}) {
    // 14400 has no termios speed, and 9 and 4 data bits have no character-size setting.
    EXPECT_FALSE(line->apply(bad));
  }
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  // The speed is still 57600, so the refused settings left the terminal as it was.
  EXPECT_EQ(cfgetospeed(&after), speed_t(B57600));

  // Bytes both ways, raw.
  const std::uint8_t out[] = {'\r', '\n', 0x03, 0x7F, 0xFF};
  // CR, LF, ^C, DEL and 0xFF are bytes a cooked terminal would translate or act on, so an exact
  // echo proves raw output.
  EXPECT_EQ(line->write_some(out), 5);
  std::uint8_t in[8] = {};
  // One write goes through the pair as one piece: wait until it is there.
  pollfd ready{pty.master, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 5000), 1);
  EXPECT_EQ(read(pty.master, in, sizeof in), 5);
  EXPECT_EQ(std::memcmp(in, out, 5), 0);
  ASSERT_EQ(write(pty.master, "\r\x03", 2), 2);
  // wait_input takes nanoseconds. It returns ready once the master's two bytes can be read.
  EXPECT_EQ(line->wait_input(qp::kNanosPerSecond), qp::WaitResult::ready);
  unsigned count = 0;
  bool error = true;
  ASSERT_TRUE(qp::serial_input_status(line->handle(), count, error));
  EXPECT_EQ(count, 2u);
  EXPECT_FALSE(error);
  EXPECT_EQ(line->read_some(in), 2);
  EXPECT_EQ(in[0], '\r');
  EXPECT_EQ(in[1], 0x03);
  // With the input drained, read_some returns 0 at once instead of blocking.
  EXPECT_EQ(line->read_some(in), 0);

  const quem_handle h = line->handle();
  // detach_line only removes the handle from the lookup; the line object stays usable until close.
  qp::detach_line(h);
  EXPECT_FALSE(qp::find_line(h));
  EXPECT_TRUE(line->close());
  // A second close returns false, and reading a closed line returns -1.
  EXPECT_FALSE(line->close());
  EXPECT_EQ(line->read_some(in), -1);
  auto again = qp::open_line(pty.path.c_str());  // the lock went with the close
  ASSERT_TRUE(again);
  qp::detach_line(again->handle());
}

TEST(MemoryLine, ScheduledBytesArriveOnTheVirtualClock) {
  qp::VirtualClock vc;
  vc.set_grace(0);
  qp::ScopedClock use(vc);
  auto line = std::make_shared<qp::MemoryLine>();
  // The registered name opens the very object registered, and only once at a time.
  qp::register_memory_port("mem:a", line);
  auto opened = qp::open_line("mem:a");
  ASSERT_EQ(opened, line);
  EXPECT_FALSE(qp::open_line("mem:a"));
  EXPECT_GE(line->handle(), 0);

  const std::uint8_t a[] = {'a'}, b[] = {'b'};
  // 'b' is scheduled first but later in time, so bytes arrive by their due time, not by call
  // order.
  line->deliver_at(b, vc.now() + 300 * qp::kNanosPerMilli);
  line->deliver_at(a, vc.now() + 100 * qp::kNanosPerMilli);
  std::uint8_t in[4];
  EXPECT_EQ(line->read_some(in), 0);
  // The 50 ms timeout moves the virtual clock by exactly 50 ms, and nothing has arrived yet.
  EXPECT_EQ(line->wait_input(50 * qp::kNanosPerMilli), qp::WaitResult::timeout);
  EXPECT_EQ(vc.elapsed(), 50 * qp::kNanosPerMilli);
  // The wait ends when 'a' is due at 100 ms, long before the one-second limit.
  EXPECT_EQ(line->wait_input(qp::kNanosPerSecond), qp::WaitResult::ready);
  EXPECT_EQ(vc.elapsed(), 100 * qp::kNanosPerMilli);  // woke when 'a' arrived
  EXPECT_EQ(line->read_some(in), 1);
  EXPECT_EQ(in[0], 'a');
  // An unlimited wait moves the clock straight to 'b' at 300 ms.
  EXPECT_EQ(line->wait_input(-1), qp::WaitResult::ready);
  EXPECT_EQ(vc.elapsed(), 300 * qp::kNanosPerMilli);
  qp::LineStatus st;
  ASSERT_TRUE(line->status(st));
  EXPECT_EQ(st.in_queue, 1u);
  // Purging both directions drops the 'b' still in the queue.
  EXPECT_TRUE(line->purge(true, true));
  ASSERT_TRUE(line->status(st));
  EXPECT_EQ(st.in_queue, 0u);

  const quem_handle h = line->handle();
  qp::detach_line(h);
  EXPECT_TRUE(line->close());
  // After close, status fails and even a zero wait reports error.
  EXPECT_FALSE(line->status(st));
  EXPECT_EQ(line->wait_input(0), qp::WaitResult::error);
  // Once unregistered, the name no longer opens a line.
  qp::unregister_memory_port("mem:a");
  EXPECT_FALSE(qp::open_line("mem:a"));
}

}  // namespace
