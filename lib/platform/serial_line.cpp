/*
 * Maps port names to serial lines and keeps a process-wide table from handle to line, with two
 * back ends behind SerialLine: TermiosLine over a terminal descriptor, and MemoryLine, an
 * in-process line registered under a port name. open_line looks among registered memory ports
 * first and binds a found line to a fresh /dev/null descriptor that serves as its handle.
 * Otherwise it maps the name to a device path and opens it raw. Either way the line ends in the
 * handle table. MemoryLine keeps timed input ordered by arrival, so reads and waits on clock() see
 * a byte only once its time has come. Host writes go to a handler, or are kept while output is
 * held.
 */
#include "platform/serial_line.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

namespace quem::platform {

namespace {

// This is the most bytes a held memory line keeps. Past it, write_some takes only part of a write
// and wait_output finds no room.
constexpr std::size_t kQueueSize = 4096;

// ---------------------------------------------------------------------------
// Registry

struct Registry {
  // One lock covers both maps. Lines taken out of them are released after it is dropped (see
  // detach_line).
  std::mutex mutex;
  std::unordered_map<quem_handle, std::shared_ptr<SerialLine>> lines;
  // These are memory lines registered by port name, which open_line checks before any device.
  std::map<std::string, std::shared_ptr<MemoryLine>> memory_ports;
};

Registry &registry() {
  static Registry *r = new Registry;  // never destroyed: used from threads at exit
  return *r;
}

// Only handles in the range of an int descriptor are passed to ioctl by serial_input_status.
bool valid_fd(quem_handle handle) { return handle >= 0 && handle <= INT_MAX; }

// ---------------------------------------------------------------------------
// termios back end

struct BaudEntry {
  std::uint32_t baud;
  speed_t code;
};

// Both back ends accept only these rates; any other baud makes apply fail.
constexpr BaudEntry kBauds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool baud_code(std::uint32_t baud, speed_t &code) {
  for (const auto &e : kBauds) {
    if (e.baud == baud) {
      code = e.code;
      return true;
    }
  }
  return false;
}

// This table is indexed by data_bits - 5, so 5 to 8 bits pick CS5 to CS8; make_termios checks the
// range before indexing.
constexpr tcflag_t kSizeFlags[] = {CS5, CS6, CS7, CS8};

// Raw mode with the settings on top of what the terminal had.
bool make_termios(const LineSettings &s, termios &t) {
  speed_t speed;
  // The settings are rejected before t is touched, so a failed build leaves the caller's termios
  // as it was.
  if (!baud_code(s.baud, speed) || s.data_bits < 5 || s.data_bits > 8) return false;
  cfmakeraw(&t);
  // Clears every input flag a setting below may turn on, so none is left over from the terminal's
  // earlier state.
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | IGNBRK | BRKINT);
  if (s.xon_output) t.c_iflag |= IXON;
  if (s.xon_input) t.c_iflag |= IXOFF;
  if (s.check_parity) t.c_iflag |= INPCK;
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
  // CLOCAL makes the line ignore modem status, and CREAD turns on the receiver.
  t.c_cflag |= kSizeFlags[s.data_bits - 5] | CLOCAL | CREAD;
  switch (s.parity) {
    case LineParity::none: break;
    case LineParity::odd: t.c_cflag |= PARENB | PARODD; break;
    case LineParity::even: t.c_cflag |= PARENB; break;
    case LineParity::mark: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case LineParity::space: t.c_cflag |= PARENB | CMSPAR; break;
  }
  // Two stop bits; a UART sends one and a half of them with five data bits.
  if (s.stop_bits != LineStopBits::one) t.c_cflag |= CSTOPB;
  if (s.cts_flow) t.c_cflag |= CRTSCTS;
  t.c_cc[VSTART] = s.xon_char;
  t.c_cc[VSTOP] = s.xoff_char;
  // VMIN 0 and VTIME 0 make read return at once with what is there and 0 when nothing is;
  // read_some relies on that.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  return true;
}

// Turns a one-descriptor poll on clock() into a WaitResult; a negative timeout waits without
// limit.
WaitResult poll_one(int fd, short events, Nanos timeout) {
  if (fd < 0) return WaitResult::error;
  pollfd p{fd, events, 0};
  int r = clock().poll(&p, 1, timeout);
  if (r < 0) return WaitResult::error;
  if (r == 0) return WaitResult::timeout;
  // POLLNVAL means the descriptor is not open, so it counts as an error rather than a hang-up.
  if (p.revents & POLLNVAL) return WaitResult::error;
  // A hung-up terminal also reports POLLIN; what it still holds is read by
  // the caller after the hang-up.
  if (p.revents & (POLLHUP | POLLERR)) return WaitResult::hangup;
  return WaitResult::ready;
}

class TermiosLine final : public SerialLine {
 public:
  explicit TermiosLine(int fd) : fd_(fd) {}
  ~TermiosLine() override {
    if (fd_ >= 0) ::close(fd_);
  }

  quem_handle handle() const override { return fd_; }

  bool apply(const LineSettings &settings) override {
    // Starts from the terminal's present attributes so that make_termios changes only what the
    // settings cover.
    termios t{};
    if (fd_ < 0 || tcgetattr(fd_, &t) != 0) return false;
    if (!make_termios(settings, t)) return false;
    if (tcsetattr(fd_, TCSANOW, &t) == 0) return true;
    // A pseudo-terminal keeps 8 data bits and no parity whatever it is
    // told, and the C library reports that as a failure; the rest applied.
    termios now{};
    constexpr tcflag_t kFrame = CSIZE | PARENB | PARODD | CMSPAR;
    // The change counts as applied only when the kernel's attributes match the request outside the
    // frame bits. For example, 7 data bits with even parity on a pseudo-terminal come back as CS8
    // without PARENB and still count as applied.
    return errno == EINVAL && is_pty_slave() && tcgetattr(fd_, &now) == 0 &&
           now.c_iflag == t.c_iflag && (now.c_cflag & ~kFrame) == (t.c_cflag & ~kFrame) &&
           cfgetospeed(&now) == cfgetospeed(&t);
  }

  bool set_modem_line(ModemLine line, bool on) override {
    // Any line other than dtr sets or clears RTS.
    int bits = line == ModemLine::dtr ? TIOCM_DTR : TIOCM_RTS;
    return fd_ >= 0 && ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
  }

  bool status(LineStatus &st) override {
    int in = 0, out = 0;
    if (fd_ < 0 || ioctl(fd_, FIONREAD, &in) != 0) return false;
    // A failing TIOCOUTQ does not fail the status; the output queue then reads 0.
    if (ioctl(fd_, TIOCOUTQ, &out) != 0) out = 0;
    // Negative counts are clamped to 0 before the unsigned cast.
    st.in_queue = static_cast<unsigned>(std::max(in, 0));
    st.out_queue = static_cast<unsigned>(std::max(out, 0));
    st.line_error = take_error();
    return true;
  }

  long read_some(std::span<std::uint8_t> buffer) override {
    if (buffer.empty()) return 0;
    for (;;) {
      ssize_t r = ::read(fd_, buffer.data(), buffer.size());
      if (r > 0) return static_cast<long>(r);
      if (r == 0) return 0;  // VMIN 0: nothing waiting
      if (errno == EINTR) continue;
      // The descriptor is non-blocking, so having no data is reported as 0 here too.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      return -1;  // EIO after a hang-up, EBADF ...
    }
  }

  long write_some(std::span<const std::uint8_t> bytes) override {
    if (bytes.empty()) return 0;
    for (;;) {
      ssize_t r = ::write(fd_, bytes.data(), bytes.size());
      if (r >= 0) return static_cast<long>(r);
      if (errno == EINTR) continue;
      // A full output queue on the non-blocking descriptor gives 0, so the caller waits with
      // wait_output and tries again.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      return -1;
    }
  }

  WaitResult wait_input(Nanos timeout) override { return poll_one(fd_, POLLIN, timeout); }
  WaitResult wait_output(Nanos timeout) override { return poll_one(fd_, POLLOUT, timeout); }

  bool purge(bool input, bool output) override {
    if (fd_ < 0) return false;
    // Asking for neither side succeeds without a call; asking for both maps to one TCIOFLUSH.
    if (!input && !output) return true;
    return tcflush(fd_, input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH) == 0;
  }

  // Reads the counters once to set the baseline, so errors from before this call are not reported.
  void reset_errors() { take_error(); }

  bool close() override {
    if (fd_ < 0) return false;
    // fd_ becomes -1 first, so a second close returns false and the destructor does not close
    // again.
    int fd = std::exchange(fd_, -1);
    // Linux releases the descriptor even when close reports EINTR.
    return ::close(fd) == 0 || errno == EINTR;
  }

 private:
  // Error counters of a real UART (a pseudo-terminal has none): a rise since
  // the last look is a line error.
  // A line without counters (a pseudo-terminal answers ENOTTY) is not
  // asked again: the look costs a system call at every status.
  bool take_error() {
    if (no_counters_.load(std::memory_order_relaxed)) return false;
    serial_icounter_struct c{};
    if (ioctl(fd_, TIOCGICOUNT, &c) != 0) {
      if (errno == ENOTTY || errno == EINVAL) no_counters_.store(true, std::memory_order_relaxed);
      return false;
    }
    // Any change of the summed counters since the last look reports an error. The first look only
    // records the baseline.
    long total = static_cast<long>(c.frame) + c.parity + c.overrun + c.buf_overrun + c.brk;
    // The lock keeps the compare and the update of the last total together when two threads ask
    // for status at once.
    std::lock_guard lock(error_mutex_);
    bool risen = have_counts_ && total != last_errors_;
    last_errors_ = total;
    have_counts_ = true;
    return risen;
  }

  bool is_pty_slave() const {
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;  // the Unix 98 pseudo-terminal slaves
  }

  int fd_;
  std::mutex error_mutex_;
  long last_errors_ = 0;
  bool have_counts_ = false;
  // This is atomic so take_error can skip the ioctl without taking error_mutex_.
  std::atomic<bool> no_counters_{false};
};

std::shared_ptr<SerialLine> open_terminal(const std::string &path) {
  // O_NOCTTY keeps the device from becoming the controlling terminal, and O_NONBLOCK keeps open
  // and later reads and writes from blocking.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto line = std::make_shared<TermiosLine>(fd);  // closes fd on failure below
  termios t{};
  // The non-blocking exclusive flock turns away a second open of the same device by any flock
  // user. On any failure the line object is dropped and closes fd.
  if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || tcgetattr(fd, &t) != 0) return nullptr;
  // Raw from the first byte on, at the settings' defaults.
  if (!make_termios(LineSettings{}, t) || tcsetattr(fd, TCSANOW, &t) != 0) return nullptr;
  // Drops whatever was queued before the line was made raw.
  tcflush(fd, TCIOFLUSH);
  line->reset_errors();  // errors count from the open on
  return line;
}

// Upper-cases only text, so prefix must be in capitals. A shorter text fails at its terminating
// zero, and 'com3' matches 'COM', leaving the rest to the caller.
bool iequals_prefix(const char *text, const char *prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    char c = *text;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != *prefix) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

std::string port_path(const char *name) {
  // An absolute path is taken as is. Names like \\.\COM3 or com3 map to /dev/ttyS2, counting COM1
  // as ttyS0.
  if (name == nullptr || *name == '\0') return {};
  if (name[0] == '/') return name;
  const char *p = name;
  if (std::strncmp(p, "\\\\.\\", 4) == 0) p += 4;
  if (!iequals_prefix(p, "COM")) return {};
  p += 3;
  const char *end = p + std::strlen(p);
  unsigned n = 0;
  auto [rest, ec] = std::from_chars(p, end, n);
  // The whole rest must be a number of at least 1, so 'COM0', 'COM3x' and 'COM' give an empty
  // path.
  if (ec != std::errc() || rest != end || n < 1 || *p == '+') return {};
  return "/dev/ttyS" + std::to_string(n - 1);
}

std::shared_ptr<SerialLine> open_line(const char *name) {
  if (name == nullptr) return nullptr;
  std::shared_ptr<MemoryLine> memory;
  {
    auto &r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.memory_ports.find(name);
    if (it != r.memory_ports.end()) memory = it->second;
  }
  std::shared_ptr<SerialLine> line;
  if (memory) {
    // The memory line takes a /dev/null descriptor as its handle. bind fails when the line is
    // already open, and the descriptor is then closed again.
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (!memory->bind(fd)) {
      ::close(fd);
      return nullptr;
    }
    line = memory;
  } else {
    std::string path = port_path(name);
    if (path.empty()) return nullptr;
    line = open_terminal(path);
    if (!line) return nullptr;
  }
  // Both back ends go into the handle table, so find_line and serial_input_status can reach the
  // line by its handle.
  attach_line(line->handle(), line);
  return line;
}

void attach_line(quem_handle handle, std::shared_ptr<SerialLine> line) {
  auto &r = registry();
  std::lock_guard lock(r.mutex);
  // A line already stored under this handle is replaced.
  r.lines[handle] = std::move(line);
}

void detach_line(quem_handle handle) {
  std::shared_ptr<SerialLine> old;  // released outside the lock
  auto &r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.lines.find(handle);
  if (it != r.lines.end()) {
    old = std::move(it->second);
    r.lines.erase(it);
  }
}

std::shared_ptr<SerialLine> find_line(quem_handle handle) {
  auto &r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.lines.find(handle);
  return it == r.lines.end() ? nullptr : it->second;
}

// Lines in the table answer through their back end. Any other handle in int range is asked with
// FIONREAD directly and never reports a line error.
bool serial_input_status(quem_handle handle, unsigned &count, bool &line_error) {
  count = 0;
  line_error = false;
  if (auto line = find_line(handle)) {
    LineStatus st;
    if (!line->status(st)) return false;
    count = st.in_queue;
    line_error = st.line_error;
    return true;
  }
  // Handles outside the int range report failure with count 0.
  if (!valid_fd(handle)) return false;
  int n = 0;
  if (ioctl(static_cast<int>(handle), FIONREAD, &n) != 0) return false;
  count = static_cast<unsigned>(std::max(n, 0));
  return true;
}

void register_memory_port(const std::string &name, std::shared_ptr<MemoryLine> line) {
  auto &r = registry();
  std::lock_guard lock(r.mutex);
  // A later registration under the same name replaces the earlier one; lines already bound keep
  // working.
  r.memory_ports[name] = std::move(line);
}

void unregister_memory_port(const std::string &name) {
  // Like detach_line, this keeps the removed line until after the lock is released.
  std::shared_ptr<MemoryLine> old;
  auto &r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.memory_ports.find(name);
  if (it != r.memory_ports.end()) {
    old = std::move(it->second);
    r.memory_ports.erase(it);
  }
}

// ---------------------------------------------------------------------------
// In-memory back end

MemoryLine::~MemoryLine() {
  if (fd_ >= 0) ::close(fd_);
}

// A fresh open clears hung_up_ and error_ left from an earlier session.
bool MemoryLine::bind(int fd) {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) return false;  // already open: one open at a time
  fd_ = fd;
  hung_up_ = false;
  error_ = false;
  return true;
}

// Returns -1 while the line is closed.
quem_handle MemoryLine::handle() const {
  std::lock_guard lock(mutex_);
  return fd_;
}

// Checks the settings as make_termios does, so a memory line rejects the same settings a terminal
// would, but it only stores them.
bool MemoryLine::apply(const LineSettings &settings) {
  speed_t unused;
  if (!baud_code(settings.baud, unused) || settings.data_bits < 5 || settings.data_bits > 8)
    return false;
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return false;
  settings_ = settings;
  return true;
}

bool MemoryLine::set_modem_line(ModemLine line, bool on) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return false;
  (line == ModemLine::dtr ? dtr_ : rts_) = on;
  return true;
}

// A byte is readable only once its arrival time has come; the queue is ordered by time, so the
// front decides.
bool MemoryLine::readable_locked(Nanos now) const { return !input_.empty() && input_.front().at <= now; }

// Counts bytes only up to the first one still in the future: bytes due at 5, 5 and 9 with now at 7
// give in_queue 2. Reading the status clears the line error.
bool MemoryLine::status(LineStatus &st) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return false;
  Nanos now = clock().now();
  unsigned n = 0;
  for (const auto &t : input_) {
    if (t.at > now) break;
    ++n;
  }
  st.in_queue = n;
  st.out_queue = static_cast<unsigned>(held_.size());
  st.line_error = std::exchange(error_, false);
  return true;
}

long MemoryLine::read_some(std::span<std::uint8_t> buffer) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return -1;
  Nanos now = clock().now();
  std::size_t n = 0;
  while (n < buffer.size() && readable_locked(now)) {
    buffer[n++] = input_.front().byte;
    input_.pop_front();
  }
  // After a hang-up, a read that finds nothing due returns -1, even while bytes are still
  // scheduled for later.
  if (n == 0 && hung_up_ && !readable_locked(now)) return -1;
  return static_cast<long>(n);
}

// Records the bytes, then calls a copy of the handler with the lock dropped, so the handler may
// call back into the line (deliver_at, hang_up) without blocking on mutex_.
void MemoryLine::pass_on(std::vector<std::uint8_t> bytes, std::unique_lock<std::mutex> &lock) {
  if (bytes.empty()) return;
  received_.insert(received_.end(), bytes.begin(), bytes.end());
  WriteHandler handler = handler_;
  lock.unlock();
  if (handler) handler(bytes);
  lock.lock();
}

long MemoryLine::write_some(std::span<const std::uint8_t> bytes) {
  std::unique_lock lock(mutex_);
  // Writes fail on a closed or hung-up line.
  if (fd_ < 0 || hung_up_) return -1;
  if (hold_) {
    // A held line takes only what fits: with 4090 bytes held, a 10-byte write takes 6 and returns
    // 6.
    std::size_t n = std::min(bytes.size(), kQueueSize - held_.size());
    held_.insert(held_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<long>(n);
  }
  // Writes while output is not held are taken whole at once.
  pass_on(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), lock);
  return static_cast<long>(bytes.size());
}

WaitResult MemoryLine::wait_input(Nanos timeout) {
  std::unique_lock lock(mutex_);
  Clock &c = clock();
  // A negative timeout becomes the INT64_MAX deadline, which the wait below turns back into an
  // unlimited wait.
  const Nanos deadline = timeout < 0 ? INT64_MAX : c.now() + timeout;
  for (;;) {
    if (fd_ < 0) return WaitResult::error;
    Nanos now = c.now();
    if (readable_locked(now)) return WaitResult::ready;
    if (hung_up_) return WaitResult::hangup;
    if (now >= deadline) return WaitResult::timeout;
    // Wake at the deadline or when the next scheduled byte arrives.
    Nanos until = deadline;
    if (!input_.empty()) until = std::min(until, input_.front().at);
    // Any change that bumps the generation (deliver_at, purge, hang_up, hold_output, close) ends
    // the wait, and the loop checks everything again.
    const std::uint64_t gen = generation_;
    // With timeout 100 at now 0 and a byte due at 40, the wait lasts 40 and the next pass finds
    // the byte readable.
    c.wait(cv_, lock, until == INT64_MAX ? -1 : until - now, [&] {
      return generation_ != gen || fd_ < 0 || readable_locked(c.now());
    });
  }
}

WaitResult MemoryLine::wait_output(Nanos timeout) {
  std::unique_lock lock(mutex_);
  // There is room when output is not held or fewer than kQueueSize bytes are held. A closed or
  // hung-up line also ends the wait so that it can report that.
  auto room = [&] { return fd_ < 0 || hung_up_ || !hold_ || held_.size() < kQueueSize; };
  bool ok = clock().wait(cv_, lock, timeout, room);
  if (fd_ < 0) return WaitResult::error;
  if (hung_up_) return WaitResult::hangup;
  return ok ? WaitResult::ready : WaitResult::timeout;
}

bool MemoryLine::purge(bool input, bool output) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return false;
  // The purge count is kept so purge_count can report how many purges were made.
  ++purges_;
  // An input purge drops only bytes already due; bytes scheduled for later still arrive.
  if (input) {
    Nanos now = clock().now();
    while (readable_locked(now)) input_.pop_front();
  }
  // An output purge drops held host bytes without passing them to the handler or to received_.
  if (output) held_.clear();
  ++generation_;
  cv_.notify_all();
  return true;
}

bool MemoryLine::close() {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return false;
  // Queued input, held output and both modem lines are reset, and waiters wake to see the line
  // closed.
  int fd = std::exchange(fd_, -1);
  input_.clear();
  held_.clear();
  dtr_ = rts_ = false;
  ++generation_;
  cv_.notify_all();
  return ::close(fd) == 0 || errno == EINTR;
}

void MemoryLine::on_host_write(WriteHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void MemoryLine::deliver_at(std::span<const std::uint8_t> bytes, Nanos at) {
  std::lock_guard lock(mutex_);
  // Keep the queue ordered by arrival time; equal times keep their order.
  auto pos = std::upper_bound(input_.begin(), input_.end(), at,
                              [](Nanos t, const Timed &e) { return t < e.at; });
  // Bytes of one call share their time and keep their order: 'ab' at 10 into a queue due at 5, 10
  // and 20 goes after the 10 and before the 20.
  std::vector<Timed> add;
  add.reserve(bytes.size());
  for (std::uint8_t b : bytes) add.push_back({at, b});
  input_.insert(pos, add.begin(), add.end());
  ++generation_;
  cv_.notify_all();
}

void MemoryLine::hang_up() {
  std::lock_guard lock(mutex_);
  // Waiters wake, and wait_input reports hangup only once no byte is due.
  hung_up_ = true;
  ++generation_;
  cv_.notify_all();
}

void MemoryLine::raise_line_error() {
  std::lock_guard lock(mutex_);
  // The flag is reported and cleared by the next status().
  error_ = true;
}

void MemoryLine::hold_output(bool hold) {
  std::unique_lock lock(mutex_);
  hold_ = hold;
  // Releasing the hold passes every held byte to the handler in one call, in write order.
  if (!hold) pass_on(std::exchange(held_, {}), lock);
  ++generation_;
  cv_.notify_all();
}

std::vector<std::uint8_t> MemoryLine::received() const {
  std::lock_guard lock(mutex_);
  // Returns a copy of every byte passed on since construction; close and purge do not clear it.
  return received_;
}

LineSettings MemoryLine::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

bool MemoryLine::modem_line(ModemLine line) const {
  std::lock_guard lock(mutex_);
  return line == ModemLine::dtr ? dtr_ : rts_;
}

bool MemoryLine::is_open() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

unsigned MemoryLine::purge_count() const {
  std::lock_guard lock(mutex_);
  return purges_;
}

}  // namespace quem::platform
