// Benchmark of the instrument-board link against a bare pseudo-terminal.
//
//   build/bench/bench_board_link [--runs N] [--exchanges N]
//
// Two ways of doing the same exchange over a pseudo-terminal, each answered
// by a serial peer on a PtyLink (the same thread, pty pair and raw settings
// on the far end):
//   library  uz_query of the HLX software version (0x1C): request 02 1C 1C,
//            answer 03 1C 11 2D, against the board simulator (BoardSim);
//   library, echo peer
//            uz_query again, answered by the bare side's echo peer (for
//            information: the host side's cost alone);
//   bare     the same request written with write() on the terminal and the
//            same four answer bytes read back with poll() and read(), against
//            a peer that answers every three bytes with those four bytes.
// Each run times N exchanges (default 10000) of each kind in turn, after a
// short warm-up; the report gives the median exchanges per second of the
// runs and the ratio of the median times per exchange (library against the
// board simulator / bare).
// Target: the library within 1.5x of the bare round trip. Exit status 0 when
// it is met, 1 when it is missed, 2 on an error.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "board_sim.h"
#include "quem/devevent.h"
#include "quem/errors.h"
#include "quem/instrbd.h"
#include "serial_peer.h"

namespace qs = quem::sim;

namespace {

constexpr std::uint8_t kCode = 0x1C;
constexpr std::array<std::uint8_t, 3> kRequest = {0x02, kCode, kCode};
constexpr std::array<std::uint8_t, 4> kAnswer = {0x03, kCode, 0x11, 0x2D};
constexpr int kWarmUp = 200;
constexpr double kTarget = 1.5;

// Answers every three bytes received with the board's four answer bytes.
class EchoPeer : public qs::SerialPeer {
 public:
  void on_receive(std::span<const std::uint8_t> bytes) override {
    pending_ += bytes.size();
    while (pending_ >= kRequest.size()) {
      pending_ -= kRequest.size();
      reply(kAnswer);
    }
  }

 private:
  std::size_t pending_ = 0;  // only the link's thread touches it
};

template <class Peer>
Peer make_peer() {
  if constexpr (std::is_same_v<Peer, qs::BoardSim>) return Peer(SB_BOARD_HLX);
  else return Peer();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The library side: a record of sb_sysInfoTable whose HLX board is the
// simulator (or the echo peer) on a pty.
template <class Peer>
class LibrarySide {
 public:
  explicit LibrarySide(int slot)
      : rec_(sb_sysInfoTable[slot]), saved_type_(rec_.instrBdType), saved_comm_(rec_.instrComm) {}
  ~LibrarySide() {
    if (open_ && ur_closeUZ(&rec_.instrBdLink.handle) != 0) std::fprintf(stderr, "ur_closeUZ failed\n");
    rec_.instrBdType = saved_type_;
    rec_.instrComm = saved_comm_;
  }
  bool open() {
    if (!link_.ok()) return false;
    if constexpr (std::is_same_v<Peer, qs::BoardSim>) sim_.set_reply_data(kCode, {0x11});
    comm_ = link_.path();
    rec_.instrBdType = SB_BOARD_HLX;
    rec_.instrComm = comm_.data();
    rec_.instrBdLink.handle = INVALID_HANDLE_VALUE;
    if (ur_initUZ(&rec_) != 0) return false;
    open_ = true;
    return true;
  }
  // One exchange; false when it failed or the answer differs.
  bool exchange() {
    std::uint8_t buffer[UR_FRAME_SIZE] = {};
    if (uz_query(&rec_, kCode, buffer, 2) != 0) return false;
    return std::memcmp(buffer, kAnswer.data() + 1, kAnswer.size() - 1) == 0;
  }

 private:
  Peer sim_ = make_peer<Peer>();
  qs::PtyLink link_{sim_};
  sysInfo &rec_;
  int saved_type_;
  char *saved_comm_;
  std::string comm_;
  bool open_ = false;
};

// The bare side: the terminal opened and set raw by hand.
class BareSide {
 public:
  ~BareSide() {
    if (fd_ >= 0 && ::close(fd_) != 0) std::perror("close");
  }
  bool open() {
    if (!link_.ok()) return false;
    fd_ = ::open(link_.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return false;
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return false;
    cfmakeraw(&t);
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    return tcsetattr(fd_, TCSANOW, &t) == 0;
  }
  bool exchange() {
    std::size_t sent = 0;
    while (sent < kRequest.size()) {
      const ssize_t n = ::write(fd_, kRequest.data() + sent, kRequest.size() - sent);
      if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) return false;
        if (!wait(POLLOUT)) return false;
        continue;
      }
      sent += static_cast<std::size_t>(n);
    }
    std::array<std::uint8_t, kAnswer.size()> got{};
    std::size_t have = 0;
    while (have < got.size()) {
      const ssize_t n = ::read(fd_, got.data() + have, got.size() - have);
      if (n > 0) {
        have += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (!wait(POLLIN)) return false;
    }
    return got == kAnswer;
  }

 private:
  bool wait(short events) {
    pollfd p{fd_, events, 0};
    return ::poll(&p, 1, 10000) == 1 && (p.revents & events) != 0;
  }
  EchoPeer peer_;
  qs::PtyLink link_{peer_};
  int fd_ = -1;
};

// Times `count` exchanges; a negative result when one failed.
template <class Side>
double time_exchanges(Side &side, int count) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i)
    if (!side.exchange()) return -1;
  return seconds_since(start);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool parse_count(const char *text, int &out) {
  char *end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 1 || v > 10000000) return false;
  out = static_cast<int>(v);
  return true;
}

// Runs the measurement; the exit status.
int measure(int runs, int exchanges) {
  LibrarySide<qs::BoardSim> library(1);
  LibrarySide<EchoPeer> library_echo(2);
  BareSide bare;
  if (!library.open() || !library_echo.open() || !bare.open()) {
    std::fprintf(stderr, "bench_board_link: cannot set up the pseudo-terminals\n");
    return 2;
  }
  if (time_exchanges(library, kWarmUp) < 0 || time_exchanges(library_echo, kWarmUp) < 0 ||
      time_exchanges(bare, kWarmUp) < 0) {
    std::fprintf(stderr, "bench_board_link: an exchange failed during the warm-up\n");
    return 2;
  }

  std::vector<double> lib_times, echo_times, bare_times;
  for (int r = 0; r < runs; ++r) {
    const double t_lib = time_exchanges(library, exchanges);
    const double t_echo = time_exchanges(library_echo, exchanges);
    const double t_bare = time_exchanges(bare, exchanges);
    if (t_lib < 0 || t_echo < 0 || t_bare < 0) {
      std::fprintf(stderr, "bench_board_link: an exchange failed in run %d\n", r + 1);
      return 2;
    }
    std::printf("run %d: library %.0f, library with the echo peer %.0f, bare %.0f exchanges/s\n", r + 1,
                exchanges / t_lib, exchanges / t_echo, exchanges / t_bare);
    lib_times.push_back(t_lib);
    echo_times.push_back(t_echo);
    bare_times.push_back(t_bare);
  }

  const double lib = median(lib_times) / exchanges;
  const double echo = median(echo_times) / exchanges;
  const double raw = median(bare_times) / exchanges;
  const double ratio = lib / raw;
  std::printf("\n%d exchanges a run, medians of %d runs\n", exchanges, runs);
  std::printf("library (uz_query), board simulator  %8.0f exchanges/s  %7.1f us each\n", 1 / lib, lib * 1e6);
  std::printf("library (uz_query), echo peer        %8.0f exchanges/s  %7.1f us each\n", 1 / echo, echo * 1e6);
  std::printf("bare pty round trip, echo peer       %8.0f exchanges/s  %7.1f us each\n", 1 / raw, raw * 1e6);
  std::printf("library with the echo peer / bare    %8.2f  (for information)\n", echo / raw);
  std::printf("library / bare                       %8.2f  (target <= %.1f): %s\n", ratio, kTarget,
              ratio <= kTarget ? "met" : "MISSED");
  return ratio <= kTarget ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  int runs = 5;
  int exchanges = 10000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc && parse_count(argv[i + 1], runs)) {
      ++i;
    } else if (arg == "--exchanges" && i + 1 < argc && parse_count(argv[i + 1], exchanges)) {
      ++i;
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--exchanges N]\n", argv[0]);
      return 2;
    }
  }

  // The device event manager is where ur_initUZ registers the ports.
  if (dev_init_cntrl(1) != 0) {
    std::fprintf(stderr, "bench_board_link: dev_init_cntrl failed\n");
    return 2;
  }
  const int rc = measure(runs, exchanges);
  dev_close_cntrl();
  return rc;
}
