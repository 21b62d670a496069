// Serial port access over real pseudo-terminal pairs: the far end is a
// simulated peer on the master side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <latch>
#include <mutex>
#include <numeric>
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

constexpr qp::Nanos kMs = qp::kNanosPerMilli;

// Echoes every byte back.
class EchoPeer : public qs::SerialPeer {
 public:
  void on_receive(std::span<const std::uint8_t> bytes) override { reply(bytes); }
};

// Listens and never answers on its own; a test can wait for what it got.
class QuietPeer : public qs::SerialPeer {
 public:
  void on_receive(std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(mutex_);
    count_ += bytes.size();
    cv_.notify_all();
  }
  // Waits (really, up to 2 s) until the peer has received `count` bytes.
  bool wait_received(std::size_t count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(2), [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t count_ = 0;
};

// Waits (really, up to 2 s) until the port has `count` bytes waiting: a wait
// on the descriptor, looked at again whenever input is there.
bool wait_rx(quem_handle h, int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    int n = -1;
    if (sio_get_rx_count(h, &n) == 0 && n >= count) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{static_cast<int>(h), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count()) + 1) < 0) return false;
    if (n > 0) std::this_thread::yield();  // part is in: the rest follows at once
  }
}

// The real clock, telling when a wait on a descriptor with a time-out
// begins: a thread that must act while a read waits waits for this instead
// of sleeping a guessed time.
class WatchedClock final : public qp::Clock {
 public:
  qp::Nanos now() override { return real_.now(); }
  qp::Nanos wall() override { return real_.wall(); }
  void sleep(qp::Nanos duration) override { real_.sleep(duration); }
  bool wait(std::condition_variable &cv, std::unique_lock<std::mutex> &lock, qp::Nanos duration,
            const std::function<bool()> &pred) override {
    return real_.wait(cv, lock, duration, pred);
  }
  int poll(struct pollfd *fds, unsigned long count, qp::Nanos timeout) override {
    if (timeout != 0) {
      std::lock_guard lock(mutex_);
      ++polls_;
      cv_.notify_all();
    }
    return real_.poll(fds, count, timeout);
  }
  // Waits (really, up to 5 s) until a wait with a time-out has begun.
  bool wait_for_poll() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return polls_ > 0; });
  }

 private:
  qp::RealClock real_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int polls_ = 0;
};

using PtyPort = quem::test::PtyPortOf<QuietPeer>;
using EchoPort = quem::test::PtyPortOf<EchoPeer>;

// The terminal's own settings, as another open of the same terminal sees them.
termios terminal_of(const std::string &path) {
  termios t{};
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(tcgetattr(fd, &t), 0);
  close(fd);
  return t;
}

TEST(SerialPty, AllByteValuesPassUnchangedBothWays) {
  EchoPort port;
  ASSERT_NO_FATAL_FAILURE(port.configure(38400));
  quem_handle &h = port.h;

  std::vector<std::uint8_t> all(256);
  std::iota(all.begin(), all.end(), 0);
  uint32_t written = 0;
  ASSERT_EQ(sio_send_data(h, all.data(), 256, &written), 0);
  EXPECT_EQ(written, 256u);
  std::vector<std::uint8_t> back(256);
  uint32_t got = 0;
  ASSERT_EQ(sio_read_data(h, back.data(), 256, &got), 0);
  EXPECT_EQ(got, 256u);
  EXPECT_EQ(back, all);
  EXPECT_EQ(port.peer.received(), all);
  EXPECT_EQ(port.peer.sent(), all);
  EXPECT_EQ(sio_close(&h), 0);
}

TEST(SerialPty, ShortReadAfterTheGapNotTheTotal_VirtualClock) {
  PtyPort port;
  ASSERT_NO_FATAL_FAILURE(port.configure());
  port.peer.send_raw(qs::bytes_of("abc"));
  ASSERT_TRUE(wait_rx(port.h, 3));

  qp::VirtualClock vc;
  qp::ScopedClock use(vc);
  char buffer[5] = {};
  uint32_t got = 99;
  EXPECT_EQ(sio_read_data(port.h, buffer, 5, &got), 1);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(vc.elapsed(), 100 * kMs);  // the gap time, not the 2 s total
}

TEST(SerialPty, ShortReadAfterTheGap_RealClock) {
  PtyPort port;
  ASSERT_NO_FATAL_FAILURE(port.configure());
  port.peer.send_raw(qs::bytes_of("abc"));
  ASSERT_TRUE(wait_rx(port.h, 3));
  char buffer[5] = {};
  uint32_t got = 99;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sio_read_data(port.h, buffer, 5, &got), 1);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(got, 3u);
  EXPECT_GE(took, std::chrono::milliseconds(100));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
}

TEST(SerialPty, NoBytesReturnsAfterTheTotal_VirtualClock) {
  struct Case {
    int seconds;  // -1: the standard time-outs
    qp::Nanos expected;
  };
  for (Case c : {Case{-1, 2000 * kMs}, Case{10, 10'000 * kMs}, Case{1, 1000 * kMs}}) {
    PtyPort port;
    ASSERT_EQ(sio_init_xon(port.h, nullptr), 0);
    if (c.seconds >= 0) {
      ASSERT_EQ(sio_set_timeout(port.h, c.seconds), 0);
    }
    qp::VirtualClock vc;
    qp::ScopedClock use(vc);
    char buffer[5];
    uint32_t got = 99;
    EXPECT_EQ(sio_read_data(port.h, buffer, 5, &got), 1);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(vc.elapsed(), c.expected) << c.seconds;
  }
}

TEST(SerialPty, PeerThatVanishesEndsTheReadAtOnce) {
  PtyPort port;
  ASSERT_EQ(sio_init_xon(port.h, nullptr), 0);
  ASSERT_EQ(sio_set_timeout(port.h, 30), 0);
  port.link.hang_up();

  qp::VirtualClock vc;
  qp::ScopedClock use(vc);
  char buffer[5] = {};
  uint32_t got = 99;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(sio_read_data(port.h, buffer, 5, &got), 1);
    EXPECT_EQ(got, 0u);
  }
  EXPECT_EQ(vc.elapsed(), 0);  // the 30 s total was not waited
  EXPECT_EQ(sio_close(&port.h), 0);
}

TEST(SerialPty, PeerThatVanishesDuringAReadEndsIt) {
  PtyPort port;
  ASSERT_EQ(sio_init_xon(port.h, nullptr), 0);
  ASSERT_EQ(sio_set_timeout(port.h, 30), 0);
  WatchedClock watched;
  qp::ScopedClock use(watched);
  std::thread vanish([&] {
    EXPECT_TRUE(watched.wait_for_poll());  // the read is waiting for input
    port.link.hang_up();
  });
  char buffer[5] = {};
  uint32_t got = 99;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sio_read_data(port.h, buffer, 5, &got), 1);
  auto took = std::chrono::steady_clock::now() - start;
  vanish.join();
  EXPECT_EQ(got, 0u);
  EXPECT_LT(took, std::chrono::seconds(5));  // not the 30 s total
}

TEST(SerialPty, SendOnALineHeldByXoffGivesUpAfterTheBound) {
  PtyPort port;
  ASSERT_EQ(sio_init_xon(port.h, nullptr), 0);
  // XOFF, then a marker byte: once the marker is in, the XOFF has been seen.
  port.peer.send_raw(std::vector<std::uint8_t>{0x13, 'z'});
  ASSERT_TRUE(wait_rx(port.h, 1));
  {
    qp::VirtualClock vc;
    qp::ScopedClock use(vc);
    uint32_t written = 99;
    EXPECT_EQ(sio_send_data(port.h, "abc", 3, &written), 1);
    EXPECT_EQ(written, 0u);
    // The write time-out (1 s) plus three bytes at 9600 baud, not forever.
    EXPECT_EQ(vc.elapsed(), 1000 * kMs + 3 * (10 * qp::kNanosPerSecond / 9600));
  }
  // XON lets the output go again.
  port.peer.send_raw(std::vector<std::uint8_t>{0x11, 'y'});
  ASSERT_TRUE(wait_rx(port.h, 2));
  uint32_t written = 0;
  EXPECT_EQ(sio_send_data(port.h, "ok", 2, &written), 0);
  EXPECT_EQ(written, 2u);
  EXPECT_TRUE(port.peer.wait_received(2));
  EXPECT_EQ(port.peer.received(), qs::bytes_of("ok"));
}

TEST(SerialPty, SecondOpenOfAnOpenPortFails) {
  PtyPort port;
  quem_handle second = 12345;
  EXPECT_EQ(sio_open(port.link.path().c_str(), &second), ERR_CANT_OPEN_SERIAL);
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  ASSERT_EQ(sio_close(&port.h), 0);
  EXPECT_EQ(sio_open(port.link.path().c_str(), &second), 0);
  EXPECT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(sio_close(&second), 0);
}

TEST(SerialPty, ClosingTwiceGivesNotOpen) {
  PtyPort port;
  EXPECT_EQ(sio_close(&port.h), 0);
  EXPECT_EQ(port.h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(sio_close(&port.h), ERR_SERIAL_NOT_OPEN);
  EXPECT_EQ(sio_close(nullptr), ERR_SERIAL_NOT_OPEN);
}

TEST(SerialPty, OpenRefusesWhatIsNotAnExistingTerminal) {
  quem::test::TempDir dir;
  quem::test::write_file(dir.file("plain"), "x");
  for (std::string name : {dir.file("plain"), dir.file("absent"), std::string("/dev/null"),
                           std::string("COM0"), std::string("COMx"), std::string(""),
                           std::string("ttyS0")}) {
    quem_handle h = 7;
    EXPECT_EQ(sio_open(name.c_str(), &h), ERR_CANT_OPEN_SERIAL) << name;
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << name;
  }
  quem_handle h = 7;
  EXPECT_EQ(sio_open(nullptr, &h), ERR_CANT_OPEN_SERIAL);
  EXPECT_EQ(sio_open("COM1", nullptr), ERR_CANT_OPEN_SERIAL);
}

// The settings cases, read back through sio_get_state.
struct SettingsCase {
  const char *text;
  int xon;
  int code;
  const char *message;  // exact text printed
  uint32_t baud;
  int bits, parity, f_parity, stop;
};

TEST(SerialPty, SettingsTextCases) {
  const SettingsCase cases[] = {
      {nullptr, 1, 0, "", 9600, 8, NOPARITY, 0, ONESTOPBIT},
      {nullptr, 0, 0, "", 9600, 8, NOPARITY, 0, ONESTOPBIT},
      {"r+", 1, 0, "Com Settings Parameter: r+ is ignored.\n", 9600, 8, NOPARITY, 0, ONESTOPBIT},
      {"a", 1, 0, "Com Settings Parameter: a is ignored.\n", 9600, 8, NOPARITY, 0, ONESTOPBIT},
      {"19200,8,2,1", 1, 0, "", 19200, 8, EVENPARITY, 1, ONESTOPBIT},
      {"19200,7,0,1.5", 1, 0, "", 19200, 7, NOPARITY, 0, ONE5STOPBITS},
      {"115200,5,1,2", 0, 0, "", 115200, 5, ODDPARITY, 1, TWOSTOPBITS},
      {"4800 ,6x,0 ,2.0y", 1, 0, "", 4800, 6, NOPARITY, 0, TWOSTOPBITS},
  };
  for (const auto &c : cases) {
    PtyPort port;
    CapturePrint out;
    EXPECT_EQ(sio_init(port.h, c.text, c.xon), c.code) << (c.text ? c.text : "null");
    EXPECT_EQ(out.text(), c.message);
    sio_dcb d;
    std::memset(&d, 0xAB, sizeof d);
    ASSERT_EQ(sio_get_state(port.h, &d), 0);
    EXPECT_EQ(d.DCBlength, sizeof(sio_dcb));
    EXPECT_EQ(d.BaudRate, c.baud);
    EXPECT_EQ(d.ByteSize, c.bits);
    EXPECT_EQ(d.Parity, c.parity);
    EXPECT_EQ(d.fParity, unsigned(c.f_parity));
    EXPECT_EQ(d.StopBits, c.stop);
    EXPECT_EQ(d.fBinary, 1u);
    EXPECT_EQ(d.fOutX, unsigned(c.xon));
    EXPECT_EQ(d.fInX, unsigned(c.xon));
    EXPECT_EQ(d.XonChar, 0x11);
    EXPECT_EQ(d.XoffChar, 0x13);
    EXPECT_EQ(d.XonLim, 100);
    EXPECT_EQ(d.XoffLim, 3996);
    EXPECT_EQ(d.fDtrControl, unsigned(DTR_CONTROL_ENABLE));
    EXPECT_EQ(d.fRtsControl, unsigned(RTS_CONTROL_HANDSHAKE));
    EXPECT_EQ(d.fOutxCtsFlow, unsigned(c.xon ? 0 : 1));
    EXPECT_EQ(d.fAbortOnError, unsigned(c.xon ? 0 : 1));
    sio_timeouts to;
    ASSERT_EQ(sio_get_timeouts(port.h, &to), 0);
    EXPECT_EQ(to.ReadIntervalTimeout, 100u);
    EXPECT_EQ(to.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(to.ReadTotalTimeoutConstant, 2000u);
    EXPECT_EQ(to.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(to.WriteTotalTimeoutConstant, 1000u);
    // The terminal itself: the speed, XON/XOFF as chosen, and hardware flow
    // control only when CTS gates the output.
    termios t = terminal_of(port.link.path());
    speed_t expected_speed = c.baud == 9600 ? B9600 : c.baud == 19200 ? B19200 : c.baud == 4800 ? B4800 : B115200;
    EXPECT_EQ(cfgetospeed(&t), expected_speed);
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.xon != 0);
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.xon != 0);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.xon == 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  }
}

TEST(SerialPty, MalformedSettingsLeaveThePortAsItWas) {
  const struct {
    const char *text;
    int code;
    bool message;
  } cases[] = {
      {"19200", ERR_INVALID_PARAM, true},        {"14400,8,0,1", ERR_INVALID_PARAM, true},
      {"9600,8,N,1", ERR_PARAM_OUT_OF_RANGE, false}, {"9600,8,3,1", ERR_INVALID_PARAM, true},
      {"9600,8,0,3", ERR_PARAM_OUT_OF_RANGE, true},  {"9600,9,0,1", ERR_INVALID_PARAM, true},
      {"9600,8,0", ERR_INVALID_PARAM, true},      {"9600,8", ERR_INVALID_PARAM, true},
      {"", ERR_INVALID_PARAM, true},             {"99999999999999999999,8,0,1", ERR_INVALID_PARAM, true},
      {"9600,8, 0,1", ERR_PARAM_OUT_OF_RANGE, false}, {"9600,8,0,1.25", ERR_PARAM_OUT_OF_RANGE, true},
  };
  for (const auto &c : cases) {
    PtyPort port;
    ASSERT_EQ(sio_init(port.h, "38400,7,1,2", 0), 0);
    sio_dcb before, after;
    ASSERT_EQ(sio_get_state(port.h, &before), 0);
    termios t_before = terminal_of(port.link.path());
    ASSERT_EQ(sio_set_timeout(port.h, 7), 0);
    CapturePrint out;
    EXPECT_EQ(sio_init_xon(port.h, c.text), c.code) << c.text;
    EXPECT_EQ(out.text(), c.message ? "Com Settings Parameter: " + std::string(c.text) + " is Invalid.\n"
                                    : std::string())
        << c.text;
    ASSERT_EQ(sio_get_state(port.h, &after), 0);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << c.text;
    termios t_after = terminal_of(port.link.path());
    EXPECT_EQ(t_after.c_iflag, t_before.c_iflag) << c.text;
    EXPECT_EQ(t_after.c_cflag, t_before.c_cflag) << c.text;
    int seconds = -1;
    EXPECT_EQ(sio_get_timeout(port.h, &seconds), 0);
    EXPECT_EQ(seconds, 7) << c.text;
  }
}

TEST(SerialPty, TimeoutInWholeSeconds) {
  PtyPort port;
  ASSERT_EQ(sio_init_xon(port.h, nullptr), 0);
  int seconds = -1;
  EXPECT_EQ(sio_get_timeout(port.h, &seconds), 0);
  EXPECT_EQ(seconds, 2);
  EXPECT_EQ(sio_set_timeout(port.h, 10), 0);
  EXPECT_EQ(sio_get_timeout(port.h, &seconds), 0);
  EXPECT_EQ(seconds, 10);
  // A value whose milliseconds do not fit is refused, not wrapped.
  EXPECT_EQ(sio_set_timeout(port.h, -1), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(sio_set_timeout(port.h, 4294968), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(sio_get_timeout(port.h, &seconds), 0);
  EXPECT_EQ(seconds, 10);
}

TEST(SerialPty, ControlBlockChangers) {
  PtyPort port;
  ASSERT_EQ(sio_init_xon(port.h, nullptr), 0);
  // The temperature sensor's sequence.
  ASSERT_EQ(sio_set_baud(port.h, 9600), 0);
  ASSERT_EQ(sio_set_parity(port.h, EVENPARITY), 0);
  ASSERT_EQ(sio_set_data_bits(port.h, 7), 0);
  ASSERT_EQ(sio_xon_disable(port.h), 0);
  sio_dcb d;
  ASSERT_EQ(sio_get_state(port.h, &d), 0);
  EXPECT_EQ(d.BaudRate, 9600u);
  EXPECT_EQ(d.Parity, EVENPARITY);
  EXPECT_EQ(d.fParity, 1u);
  EXPECT_EQ(d.ByteSize, 7);
  EXPECT_EQ(d.fOutX, 0u);
  EXPECT_EQ(d.fInX, 0u);
  EXPECT_EQ(d.fOutxCtsFlow, 0u);
  termios t = terminal_of(port.link.path());
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
  // RTS handshake without CTS flow: no hardware flow control on the line.
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);

  ASSERT_EQ(sio_set_parity(port.h, NOPARITY), 0);
  ASSERT_EQ(sio_get_state(port.h, &d), 0);
  EXPECT_EQ(d.fParity, 0u);
  ASSERT_EQ(sio_xon_enable(port.h), 0);
  t = terminal_of(port.link.path());
  EXPECT_NE(t.c_iflag & IXON, 0u);

  // What the line cannot take is refused and changes nothing.
  sio_dcb before;
  ASSERT_EQ(sio_get_state(port.h, &before), 0);
  EXPECT_EQ(sio_set_baud(port.h, 12345), ERR_CANT_SET_SERIAL);
  EXPECT_EQ(sio_set_baud(port.h, -9600), ERR_CANT_SET_SERIAL);
  EXPECT_EQ(sio_set_data_bits(port.h, 9), ERR_CANT_SET_SERIAL);
  EXPECT_EQ(sio_set_parity(port.h, 5), ERR_CANT_SET_SERIAL);
  EXPECT_EQ(sio_set_parity(port.h, 258), ERR_CANT_SET_SERIAL);
  ASSERT_EQ(sio_get_state(port.h, &d), 0);
  EXPECT_EQ(std::memcmp(&before, &d, sizeof d), 0);
}

TEST(SerialPty, RxCountAndClearBuffer) {
  PtyPort port;
  ASSERT_NO_FATAL_FAILURE(port.configure());
  port.peer.send_raw(qs::bytes_of("junk!"));
  ASSERT_TRUE(wait_rx(port.h, 5));
  int n = -1;
  EXPECT_EQ(sio_get_rx_count(port.h, &n), 0);
  EXPECT_EQ(n, 5);
  qp::VirtualClock vc;
  qp::ScopedClock use(vc);
  EXPECT_EQ(sio_clear_buffer(port.h), 0);
  EXPECT_EQ(sio_get_rx_count(port.h, &n), 0);
  EXPECT_EQ(n, 0);
  int seconds = -1;
  EXPECT_EQ(sio_get_timeout(port.h, &seconds), 0);
  EXPECT_EQ(seconds, 2);  // the read time-out is put back
}

TEST(SerialPty, InputStatusOfAnOpenPort) {
  PtyPort port;
  port.peer.send_raw(qs::bytes_of("1234"));
  ASSERT_TRUE(wait_rx(port.h, 4));
  unsigned count = 0;
  bool error = true;
  ASSERT_TRUE(qp::serial_input_status(port.h, count, error));
  EXPECT_EQ(count, 4u);
  EXPECT_FALSE(error);
}

// Calls on handles that are not open ports fail cleanly.
TEST(SerialHandles, InvalidClosedAndForeignHandles) {
  // A closed-but-not-invalid handle: the number of a port closed since.
  PtyPort port;
  // First, on the open port: a record missing is refused the same way.
  EXPECT_EQ(sio_get_state(port.h, nullptr), ERR_CANT_GET_SERIAL);
  EXPECT_EQ(sio_set_state(port.h, nullptr), ERR_CANT_SET_SERIAL);
  EXPECT_EQ(sio_get_timeouts(port.h, nullptr), ERR_CANT_GET_SERIAL);
  EXPECT_EQ(sio_set_timeouts(port.h, nullptr), ERR_CANT_SET_SERIAL);
  const quem_handle stale = port.h;
  ASSERT_EQ(sio_close(&port.h), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const quem_handle foreign = fds[0];

  for (quem_handle h : {stale, foreign}) {
    sio_dcb d{};
    EXPECT_EQ(sio_get_state(h, &d), ERR_CANT_GET_SERIAL);
    EXPECT_EQ(sio_set_state(h, &d), ERR_CANT_SET_SERIAL);
    sio_timeouts t{};
    EXPECT_EQ(sio_get_timeouts(h, &t), ERR_CANT_GET_SERIAL);
    EXPECT_EQ(sio_set_timeouts(h, &t), ERR_CANT_SET_SERIAL);
    EXPECT_EQ(sio_set_baud(h, 9600), ERR_CANT_GET_SERIAL);
    EXPECT_EQ(sio_xon_enable(h), ERR_CANT_GET_SERIAL);
    int seconds = 5;
    EXPECT_EQ(sio_get_timeout(h, &seconds), ERR_CANT_GET_SERIAL);
    EXPECT_EQ(seconds, 0);
    EXPECT_EQ(sio_set_timeout(h, 3), ERR_CANT_SET_SERIAL);
    char b[4] = {};
    uint32_t n = 9;
    EXPECT_EQ(sio_send_data(h, b, 4, &n), 1);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(sio_read_data(h, b, 4, &n), 1);
    EXPECT_EQ(n, 0u);
    int rx = 9;
    EXPECT_EQ(sio_get_rx_count(h, &rx), 1);
    EXPECT_EQ(rx, 0);
    EXPECT_EQ(sio_clear_buffer(h), 1);
    CapturePrint out;
    EXPECT_EQ(sio_init_xon(h, nullptr), ERR_CANT_GET_SERIAL);
    EXPECT_EQ(out.text(), "Com Settings Parameter: (null) is Invalid.\n");
    quem_handle var = h;
    EXPECT_EQ(sio_close(&var), ERR_CANT_CLOSE_SERIAL);
    EXPECT_EQ(var, h);
  }
  // The foreign descriptor was not closed by any of this.
  EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
  close(fds[0]);
  close(fds[1]);

  const quem_handle bad = INVALID_HANDLE_VALUE;
  sio_dcb d{};
  int seconds = 5;
  EXPECT_EQ(sio_init(bad, nullptr, 1), ERR_SERIAL_NOT_OPEN);
  EXPECT_EQ(sio_init_xon(bad, nullptr), ERR_SERIAL_NOT_OPEN);
  EXPECT_EQ(sio_set_baud(bad, 9600), ERR_SERIAL_NOT_OPEN);
  EXPECT_EQ(sio_set_parity(bad, 0), ERR_SERIAL_NOT_OPEN);
  EXPECT_EQ(sio_set_data_bits(bad, 8), ERR_SERIAL_NOT_OPEN);
  EXPECT_EQ(sio_xon_enable(bad), ERR_SERIAL_NOT_OPEN);
  EXPECT_EQ(sio_xon_disable(bad), ERR_SERIAL_NOT_OPEN);
  EXPECT_EQ(sio_get_timeout(bad, &seconds), ERR_SERIAL_NOT_OPEN);
  EXPECT_EQ(seconds, 0);
  EXPECT_EQ(sio_set_timeout(bad, 1), ERR_SERIAL_NOT_OPEN);
  EXPECT_EQ(sio_get_state(bad, &d), ERR_SERIAL_NOT_OPEN);
  EXPECT_EQ(sio_set_state(bad, &d), ERR_SERIAL_NOT_OPEN);
  sio_timeouts t{};
  EXPECT_EQ(sio_get_timeouts(bad, &t), ERR_SERIAL_NOT_OPEN);
  EXPECT_EQ(sio_set_timeouts(bad, &t), ERR_SERIAL_NOT_OPEN);
  EXPECT_EQ(sio_clear_buffer(bad), ERR_SERIAL_NOT_OPEN);
  uint32_t n = 9;
  char b[1];
  EXPECT_EQ(sio_send_data(bad, b, 1, &n), 1);
  EXPECT_EQ(sio_read_data(bad, b, 1, &n), 1);
  int rx = 9;
  EXPECT_EQ(sio_get_rx_count(bad, &rx), 1);
  EXPECT_EQ(rx, 0);
}

// A total time-out under one second read in whole seconds, another set, and
// the value read set back: the port keeps a limit, and a read still ends.
TEST(SerialTimeouts, SubSecondLimitSurvivesGetSetRestore) {
  struct Case {
    std::uint32_t ms;          // ReadTotalTimeoutConstant set first
    int seconds;               // what sio_get_timeout answers
    qp::Nanos read_after;      // how long a silent read waits after the restore
  } cases[] = {
      {1, 1, 1000 * kMs}, {250, 1, 1000 * kMs}, {999, 1, 1000 * kMs},
      {1000, 1, 1000 * kMs}, {1999, 1, 1000 * kMs}, {2000, 2, 2000 * kMs},
  };
  for (const auto &c : cases) {
    PtyPort port;
    ASSERT_EQ(sio_init_xon(port.h, nullptr), 0);
    const sio_timeouts first = {0, 0, c.ms, 0, 1000};
    ASSERT_EQ(sio_set_timeouts(port.h, &first), 0);
    int saved = -1;
    ASSERT_EQ(sio_get_timeout(port.h, &saved), 0);
    EXPECT_EQ(saved, c.seconds) << c.ms;
    ASSERT_EQ(sio_set_timeout(port.h, 30), 0);
    ASSERT_EQ(sio_set_timeout(port.h, saved), 0);
    sio_timeouts now{};
    ASSERT_EQ(sio_get_timeouts(port.h, &now), 0);
    EXPECT_EQ(now.ReadTotalTimeoutConstant, static_cast<std::uint32_t>(c.seconds) * 1000) << c.ms;
    ASSERT_NE(now.ReadTotalTimeoutConstant, 0u) << c.ms;  // else the read below would never end

    qp::VirtualClock vc;
    qp::ScopedClock use(vc);
    char buffer[5];
    uint32_t got = 99;
    EXPECT_EQ(sio_read_data(port.h, buffer, 5, &got), 1) << c.ms;
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(vc.elapsed(), c.read_after) << c.ms;
  }
  // No total time-out stays none.
  PtyPort port;
  const sio_timeouts none = {0, 0, 0, 0, 1000};
  ASSERT_EQ(sio_set_timeouts(port.h, &none), 0);
  int seconds = -1;
  EXPECT_EQ(sio_get_timeout(port.h, &seconds), 0);
  EXPECT_EQ(seconds, 0);
}

// The exact record read and put back keeps every field, sub-second values
// included, and reads time out by it.
TEST(SerialTimeouts, ExactRecordRoundTripAndClearBufferKeepTheTimeouts) {
  PtyPort port;
  ASSERT_NO_FATAL_FAILURE(port.configure());
  const sio_timeouts mine = {0, 3, 250, 7, 70};
  ASSERT_EQ(sio_set_timeouts(port.h, &mine), 0);
  sio_timeouts saved{};
  ASSERT_EQ(sio_get_timeouts(port.h, &saved), 0);
  const sio_timeouts other = {MAXDWORD, 0, 0, 0, 0};
  ASSERT_EQ(sio_set_timeouts(port.h, &other), 0);
  ASSERT_EQ(sio_set_timeouts(port.h, &saved), 0);

  // sio_clear_buffer drains with a short read time-out of its own and leaves
  // the port's record as it was.
  port.peer.send_raw(qs::bytes_of("junk"));
  ASSERT_TRUE(wait_rx(port.h, 4));
  qp::VirtualClock vc;
  qp::ScopedClock use(vc);
  EXPECT_EQ(sio_clear_buffer(port.h), 0);
  sio_timeouts after{};
  ASSERT_EQ(sio_get_timeouts(port.h, &after), 0);
  EXPECT_EQ(std::memcmp(&after, &mine, sizeof mine), 0);

  const qp::Nanos before = vc.elapsed();
  char buffer[4];
  uint32_t got = 99;
  EXPECT_EQ(sio_read_data(port.h, buffer, 4, &got), 1);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(vc.elapsed() - before, (3 * 4 + 250) * kMs);
}

// One thread changes the time-outs in a loop while another sends and reads
// over the same port: each call is whole (run under ThreadSanitizer too).
TEST(SerialThreads, TimeoutChangesOnOneThreadTransfersOnAnother) {
  EchoPort port;
  ASSERT_NO_FATAL_FAILURE(port.configure());
  quem_handle &h = port.h;

  std::atomic<bool> done{false};
  std::atomic<int> changes{0};
  std::latch started(2);
  std::thread changer([&] {
    started.arrive_and_wait();
    for (std::uint32_t i = 0; !done.load(); ++i) {
      // Every record keeps reads well above the echo's time.
      const sio_timeouts to = {100, 0, 2000 + i % 50, 0, 1000 + i % 50};
      EXPECT_EQ(sio_set_timeouts(h, &to), 0);
      int seconds = 0;
      EXPECT_EQ(sio_get_timeout(h, &seconds), 0);
      EXPECT_GE(seconds, 2);
      EXPECT_EQ(sio_set_timeout(h, 2 + static_cast<int>(i % 3)), 0);
      changes.fetch_add(1);
    }
  });
  started.arrive_and_wait();
  int round_trips = 0;
  for (int k = 0; k < 200; ++k) {
    std::vector<std::uint8_t> out(16);
    std::iota(out.begin(), out.end(), static_cast<std::uint8_t>(k));
    uint32_t written = 0, got = 0;
    std::vector<std::uint8_t> back(16);
    const bool sent = sio_send_data(h, out.data(), 16, &written) == 0;
    const bool read = sent && sio_read_data(h, back.data(), 16, &got) == 0;
    if (!read || back != out) break;  // counted below; the changer is still joined
    ++round_trips;
    sio_timeouts seen{};
    EXPECT_EQ(sio_get_timeouts(h, &seen), 0);
    EXPECT_EQ(seen.ReadIntervalTimeout, 100u);
    EXPECT_GE(seen.ReadTotalTimeoutConstant, 2000u);
  }
  EXPECT_EQ(round_trips, 200);
  done.store(true);
  changer.join();
  EXPECT_GT(changes.load(), 0);
  EXPECT_EQ(sio_close(&h), 0);
}

// Closing a port while another thread transfers over it: the transfer in
// progress ends, later calls fail as on a closed port.
TEST(SerialThreads, CloseWhileAnotherThreadTransfers) {
  EchoPort port;
  ASSERT_NO_FATAL_FAILURE(port.configure());
  quem_handle &h = port.h;
  const quem_handle used = h;
  std::latch transferred(1);
  int round_trips = 0;
  std::thread user([&] {
    for (;;) {
      uint32_t written = 0, got = 0;
      char back[4];
      if (sio_send_data(used, "ping", 4, &written) != 0) break;
      if (sio_read_data(used, back, 4, &got) != 0) break;
      if (++round_trips == 1) transferred.count_down();
    }
    if (round_trips == 0) transferred.count_down();
  });
  transferred.wait();
  EXPECT_EQ(sio_close(&h), 0);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  user.join();
  EXPECT_GE(round_trips, 1);
  uint32_t n = 9;
  EXPECT_EQ(sio_send_data(used, "x", 1, &n), 1);
  EXPECT_EQ(n, 0u);
}

// Closing a port while another thread's read waits for input ends the read
// (by its time-out, or at once when it has no time limit at all: every
// time-out zero, on a silent line), then the port closes: the read got
// nothing, and the handle is closed for every later call.
TEST(SerialThreads, CloseWhileAReadWaits) {
  const struct {
    const char *what;
    sio_timeouts timeouts;
  } cases[] = {
      {"total time-out", {0, 0, 300, 0, 1000}},
      {"no time limit", {0, 0, 0, 0, 1000}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    PtyPort port;
    ASSERT_EQ(sio_set_timeouts(port.h, &c.timeouts), 0);
    WatchedClock watched;
    qp::ScopedClock use(watched);
    const quem_handle used = port.h;
    int result = -1;
    uint32_t got = 99;
    std::thread reader([&] {
      char buffer[4];
      result = sio_read_data(used, buffer, 4, &got);
    });
    EXPECT_TRUE(watched.wait_for_poll());
    EXPECT_EQ(sio_close(&port.h), 0);
    reader.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(port.h, INVALID_HANDLE_VALUE);
    int rx = 9;
    EXPECT_EQ(sio_get_rx_count(used, &rx), 1);
  }
}

}  // namespace
