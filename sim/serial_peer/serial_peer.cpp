/*
 * SerialPeer keeps a mutex-guarded transcript, a first-in-first-out queue of scripted faults and a
 * pointer to the Transport it is attached to. A link passes host bytes to deliver_from_host, which
 * records them and calls the simulator's on_receive. The simulator's reply is turned by
 * shape_reply into timed chunks, which the link's schedule queues after its earlier output.
 * PtyLink serves a pseudo-terminal pair from its own thread: it polls the master end and an
 * eventfd, writes due chunks in steady-clock time, and holds the platform clock while output is
 * queued or host bytes are being handled. MemoryLink passes chunks straight to an in-memory line,
 * stamped with the platform clock.
 */
#include "serial_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace quem::sim {

namespace {

// Monotonic real nanoseconds; PtyLink times its output in this, not in the platform clock.
Nanos steady_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Raw mode passes bytes without echo, line editing or translation. VMIN 1 with VTIME 0 makes a
// blocking read return as soon as one byte is there. Returns false when either termios call fails.
bool set_raw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// SerialPeer

std::vector<Chunk> shape_reply(std::span<const std::uint8_t> reply, const Fault *fault) {
  // Copied first, since every kind except silence and garbage sends some or all of the reply.
  Bytes all(reply.begin(), reply.end());
  // With no fault the whole reply goes out at offset 0.
  if (fault == nullptr) return {{0, std::move(all)}};
  switch (fault->kind) {
    case Fault::Kind::silence:
      return {};
    case Fault::Kind::delay_first:
      return {{fault->delay, std::move(all)}};
    case Fault::Kind::gap: {
      // count is clamped to the reply's size, so a larger count gives the whole reply in the head
      // and an empty tail; e.g. gap(2, d) on a 6-byte reply sends 2 bytes at 0 and 4 bytes at d.
      std::size_t cut = std::min(fault->count, all.size());
      Bytes head(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut));
      Bytes tail(all.begin() + static_cast<std::ptrdiff_t>(cut), all.end());
      return {{0, std::move(head)}, {fault->delay, std::move(tail)}};
    }
    case Fault::Kind::garbage:
      // The reply is replaced entirely by a copy of the fault's bytes.
      return {{0, fault->bytes}};
    case Fault::Kind::truncate:
      // At most count bytes are kept; truncate(0) schedules one empty chunk.
      all.resize(std::min(fault->count, all.size()));
      return {{0, std::move(all)}};
  }
  // Reached only for a value outside the enum.
  return {};
}

void SerialPeer::reply(std::span<const std::uint8_t> bytes) {
  std::vector<Chunk> chunks;
  Transport *transport;
  {
    std::lock_guard lock(mutex_);
    // Counted before the silent check, so dropped replies and replies faulted to silence are
    // counted too.
    ++replies_;
    std::optional<Fault> fault;
    // Each reply uses up one fault even when silent_ drops it, so a fault scripted while silent is
    // consumed without effect.
    if (!faults_.empty()) {
      fault = std::move(faults_.front());
      faults_.pop_front();
    }
    if (silent_) return;
    chunks = shape_reply(bytes, fault ? &*fault : nullptr);
    // The transport is copied under the lock and called outside it, so the link's schedule, which
    // takes its own mutex, is not entered with the peer's mutex held.
    transport = transport_;
  }
  // Silence gives no chunks and nothing is sent; with no link attached the reply is dropped after
  // its fault has been consumed.
  if (transport != nullptr && !chunks.empty()) transport->schedule(std::move(chunks));
}

void SerialPeer::send_raw(std::span<const std::uint8_t> bytes) {
  Transport *transport;
  {
    std::lock_guard lock(mutex_);
    transport = transport_;
  }
  // Ignores faults and silent_ and leaves replies_ unchanged; the bytes still queue after earlier
  // output.
  if (transport != nullptr) transport->schedule({{0, Bytes(bytes.begin(), bytes.end())}});
}

void SerialPeer::script(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void SerialPeer::set_silent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
}

std::size_t SerialPeer::faults_left() const {
  std::lock_guard lock(mutex_);
  return faults_.size();
}

std::vector<TranscriptEntry> SerialPeer::transcript() const {
  std::lock_guard lock(mutex_);
  return transcript_;
}

Bytes SerialPeer::received() const {
  std::lock_guard lock(mutex_);
  Bytes all;
  // Concatenates every host-to-peer entry in order, so how the bytes arrived in pieces is lost.
  for (const auto &e : transcript_)
    if (e.direction == TranscriptEntry::Direction::host_to_peer)
      all.insert(all.end(), e.bytes.begin(), e.bytes.end());
  return all;
}

bool SerialPeer::wait_received(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The predicate runs on every notify from record and on spurious wake-ups, and sums host bytes
  // over the whole transcript, so clear_transcript resets the count. Returns false on time-out
  // when the count is still short.
  return arrived_.wait_for(lock, limit, [&] {
    std::size_t n = 0;
    for (const auto &e : transcript_)
      if (e.direction == TranscriptEntry::Direction::host_to_peer) n += e.bytes.size();
    return n >= count;
  });
}

Bytes SerialPeer::sent() const {
  std::lock_guard lock(mutex_);
  Bytes all;
  for (const auto &e : transcript_)
    if (e.direction == TranscriptEntry::Direction::peer_to_host)
      all.insert(all.end(), e.bytes.begin(), e.bytes.end());
  return all;
}

std::size_t SerialPeer::replies() const {
  std::lock_guard lock(mutex_);
  return replies_;
}

void SerialPeer::clear_transcript() {
  std::lock_guard lock(mutex_);
  transcript_.clear();
}

void SerialPeer::attach(Transport *transport) {
  std::lock_guard lock(mutex_);
  transport_ = transport;
}

// Empty spans are skipped, so no transcript entry holds zero bytes.
void SerialPeer::record(TranscriptEntry::Direction direction, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  {
    std::lock_guard lock(mutex_);
    transcript_.push_back({direction, Bytes(bytes.begin(), bytes.end())});
  }
  // Notified after the lock is released; both directions notify and the waiting predicate filters.
  arrived_.notify_all();
}

void SerialPeer::deliver_from_host(std::span<const std::uint8_t> bytes) {
  // Recorded before on_receive, so the transcript and wait_received see the bytes before any reply
  // made from them.
  record(TranscriptEntry::Direction::host_to_peer, bytes);
  on_receive(bytes);
}

void SerialPeer::record_sent(std::span<const std::uint8_t> bytes) {
  record(TranscriptEntry::Direction::peer_to_host, bytes);
}

// ---------------------------------------------------------------------------
// PtyLink

PtyLink::PtyLink(SerialPeer &peer) : peer_(peer) {
  int master = -1, slave = -1;
  char name[256] = {};
  // On failure nothing stays open and master_ stays -1, so ok() reports false and no thread
  // starts.
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // On any failure here both ends are closed and master_ stays -1.
  if (wake_ < 0 || !set_raw(master) || !set_raw(slave)) {
    ::close(master);
    ::close(slave);
    return;
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  // Non-blocking, so a full pty buffer shows up as EAGAIN in run's write loop, which then polls
  // instead of blocking with the mutex held.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  master_ = master;
  slave_ = slave;
  // openpty fills name with the slave's device path.
  path_ = name;
  // Attached just before the thread starts; from here a reply may call schedule from the
  // simulator's thread.
  peer_.attach(this);
  thread_ = std::thread([this] { run(); });
}

PtyLink::~PtyLink() {
  // Detached first, so no new reply is scheduled into a link that is shutting down.
  peer_.attach(nullptr);
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  // The eventfd wakes the thread's poll, so it sees stop_ on its next pass.
  wake();
  if (thread_.joinable()) thread_.join();
  // After hang_up these are already -1, because run closed them.
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  if (wake_ >= 0) ::close(wake_);
}

void PtyLink::wake() {
  std::uint64_t one = 1;
  // Adds 1 to the eventfd counter; the result is ignored, because any nonzero counter already
  // wakes the poll.
  if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
}

void PtyLink::hang_up() {
  {
    std::lock_guard lock(mutex_);
    hung_up_ = true;
  }
  wake();
  // Returns once the pair is closed, so the host sees the hang-up at once.
  if (thread_.joinable()) thread_.join();
}

void PtyLink::schedule(std::vector<Chunk> chunks) {
  {
    std::lock_guard lock(mutex_);
    // Chunks start no earlier than the end of what is already queued; e.g. with busy_until_ 50 ms
    // ahead and offsets 0 and 20 ms, they go at +50 and +70 ms, and busy_until_ becomes +70 ms.
    const Nanos base = std::max(steady_now(), busy_until_);
    for (auto &c : chunks) {
      const Nanos at = base + c.offset;
      busy_until_ = std::max(busy_until_, at);
      out_.emplace_back(at, std::move(c.bytes));
    }
    // A stable sort keeps chunks with equal times in the order they were scheduled.
    std::stable_sort(out_.begin(), out_.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    // A reply on its way holds virtual time; the thread lets go once it is out.
    if (!holding_ && !out_.empty() && !stop_ && !hung_up_) {
      // Taken at most once; run releases it when out_ empties, and LetGo releases it when the
      // thread ends.
      platform::hold_clock();
      holding_ = true;
    }
  }
  wake();
}

void PtyLink::run() {
  // However the thread ends, it no longer sends: no hold may outlive it.
  struct LetGo {
    PtyLink &link;
    // Runs on every return from run. Setting stop_ here makes later schedule calls take no new
    // hold.
    ~LetGo() {
      std::lock_guard lock(link.mutex_);
      link.stop_ = true;
      if (link.holding_) platform::release_clock();
      link.holding_ = false;
    }
  } let_go{*this};
  // One read takes at most 4096 bytes, so a larger burst reaches on_receive in several pieces.
  std::uint8_t buffer[4096];
  for (;;) {
    // -1 makes poll wait without limit, until host bytes or a wake arrive.
    Nanos timeout = -1;
    {
      std::unique_lock lock(mutex_);
      if (stop_) return;
      if (hung_up_) {
        // Closing both ends of the pair is what the host sees as a hang-up.
        ::close(master_);
        ::close(slave_);
        // Set to -1, so the destructor does not close them again and ok() turns false.
        master_ = slave_ = -1;
        out_.clear();
        return;
      }
      const Nanos now = steady_now();
      // Writes every chunk that is due, in time order, before the thread waits again.
      while (!out_.empty() && out_.front().first <= now) {
        Bytes bytes = std::move(out_.front().second);
        out_.pop_front();
        // Recorded first, so the transcript holds whatever the host has read.
        peer_.record_sent(bytes);
        std::size_t done = 0;
        while (done < bytes.size()) {
          // A partial write advances done and the loop writes the rest.
          ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
          if (n > 0) {
            done += static_cast<std::size_t>(n);
          } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            break;
          } else {
            // The mutex is released during a poll of up to 10 ms, so schedule and the destructor
            // are not blocked while the host is slow to read.
            lock.unlock();
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 10);
            lock.lock();
            // Checked again because the destructor may have set stop_ while the lock was free.
            if (stop_) return;
          }
        }
      }
      // Nanoseconds until the next queued chunk is due.
      if (!out_.empty()) timeout = out_.front().first - now;
      // Once everything queued has been written, the hold is released and virtual time may
      // advance.
      if (out_.empty() && holding_) {
        platform::release_clock();
        holding_ = false;
      }
    }
    pollfd fds[2] = {{master_, POLLIN, 0}, {wake_, POLLIN, 0}};
    // Rounded up to whole milliseconds, so the thread does not wake before the next chunk is due;
    // e.g. 1.2 ms left gives a 2 ms poll.
    int ms = timeout < 0 ? -1 : static_cast<int>((timeout + 999'999) / 1'000'000);
    int r = ::poll(fds, 2, ms);
    // Any poll error other than EINTR ends the thread, and LetGo then releases the hold.
    if (r < 0 && errno != EINTR) return;
    // Reading the eventfd resets its counter, so the next poll does not return at once.
    if (fds[1].revents & POLLIN) {
      std::uint64_t v;
      (void)!::read(wake_, &v, sizeof v);
    }
    if (fds[0].revents & POLLIN) {
      platform::ClockHold working;  // the host waits for what this makes of its bytes
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      // A read of 0, or -1 with EAGAIN on the non-blocking master, delivers nothing.
      if (n > 0) peer_.deliver_from_host({buffer, static_cast<std::size_t>(n)});
    }
  }
}

// ---------------------------------------------------------------------------
// MemoryLink

MemoryLink::MemoryLink(SerialPeer &peer, std::string name)
    : peer_(peer), name_(std::move(name)), line_(std::make_shared<platform::MemoryLine>()) {
  // Host writes reach the peer on the writing thread, so on_receive runs there.
  line_->on_host_write([this](std::span<const std::uint8_t> bytes) { peer_.deliver_from_host(bytes); });
  peer_.attach(this);
  // Registered last, so the port can be opened only after the line and the peer are connected.
  platform::register_memory_port(name_, line_);
}

MemoryLink::~MemoryLink() {
  peer_.attach(nullptr);
  // Cleared so that no later host write reaches peer_ through this link.
  line_->on_host_write(nullptr);
  platform::unregister_memory_port(name_);
}

void MemoryLink::schedule(std::vector<Chunk> chunks) {
  std::lock_guard lock(mutex_);
  // Queues the same way as PtyLink::schedule, but in platform clock time (virtual under a
  // VirtualClock), and each chunk goes to the line at once with its delivery time.
  const Nanos base = std::max(platform::clock().now(), busy_until_);
  for (const auto &c : chunks) {
    const Nanos at = base + c.offset;
    busy_until_ = std::max(busy_until_, at);
    // Recorded when scheduled, so sent() may include bytes the host has not read yet.
    peer_.record_sent(c.bytes);
    line_->deliver_at(c.bytes, at);
  }
}

}  // namespace quem::sim
