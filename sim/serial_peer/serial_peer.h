// Serial peers: the far end of a serial line, for the simulators of the
// instrument boards, the wave monitor, the temperature sensor and the serial
// motion controller.
//
// A simulator derives from SerialPeer and answers in on_receive() with
// reply(). The peer keeps a transcript of the bytes in both directions and
// plays scripted faults on its replies: silence, a delayed first byte, a gap
// inside a reply, garbage instead of the reply, a truncated reply.
//
// A peer runs on one of two links:
// - PtyLink: a pseudo-terminal pair, both ends raw; the library opens
//   path() with sio_open like a real port. A thread of the link reads what
//   the host sends and writes the replies; delays run in real time, so keep
//   them to tens of milliseconds.
// - MemoryLink: an in-memory line registered under a port name; the library
//   opens name() with sio_open. Replies are delivered on the library clock,
//   so delays and time-outs run in virtual time under a VirtualClock.
// on_receive() runs on one thread at a time (the link's thread, or for a
// memory link the thread that writes to the port).
//
// Clocks: a memory link under a VirtualClock needs no real waiting at all,
// since only scheduled bytes can arrive. A pty link answers in real time:
// while it works on what the host sent and while a reply of it is on its way
// it holds the clock (ClockHold), so a host's wait on the terminal does not
// time out in virtual time meanwhile. Otherwise a wait on the terminal that
// sees nothing for the clock's real grace period (VirtualClock::set_grace)
// is silence and ends at its deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/serial_line.h"

namespace quem::sim {

using Bytes = std::vector<std::uint8_t>;
using platform::Nanos;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

struct TranscriptEntry {
  enum class Direction : std::uint8_t { host_to_peer, peer_to_host };
  Direction direction;
  Bytes bytes;
};

// A fault that shapes one reply.
struct Fault {
  enum class Kind : std::uint8_t { silence, delay_first, gap, garbage, truncate };
  Kind kind = Kind::silence;
  Nanos delay = 0;        // delay_first, gap: the pause
  std::size_t count = 0;  // gap: bytes before the pause; truncate: bytes kept
  Bytes bytes;            // garbage: what goes out instead of the reply

  static Fault silence() { return {Kind::silence, 0, 0, {}}; }
  static Fault delay_first(Nanos delay) { return {Kind::delay_first, delay, 0, {}}; }
  static Fault gap(std::size_t after, Nanos delay) { return {Kind::gap, delay, after, {}}; }
  static Fault garbage(Bytes instead) { return {Kind::garbage, 0, 0, std::move(instead)}; }
  static Fault truncate(std::size_t keep) { return {Kind::truncate, 0, keep, {}}; }
};

// Bytes to send at a time offset from the start of their reply.
struct Chunk {
  Nanos offset;
  Bytes bytes;
};

// Where a peer's bytes go; implemented by the links.
class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the chunks after whatever is still queued.
  virtual void schedule(std::vector<Chunk> chunks) = 0;
};

class SerialPeer {
 public:
  SerialPeer() = default;
  virtual ~SerialPeer() = default;
  SerialPeer(const SerialPeer &) = delete;
  SerialPeer &operator=(const SerialPeer &) = delete;

  // Bytes from the host as they arrive (a frame may come in pieces).
  virtual void on_receive(std::span<const std::uint8_t> bytes) = 0;

  // Sends a reply, shaped by the next scripted fault, if any.
  void reply(std::span<const std::uint8_t> bytes);
  void reply(std::string_view text) { reply(bytes_of(text)); }
  // Sends bytes as they are: no fault applies, silence does not hold them.
  void send_raw(std::span<const std::uint8_t> bytes);

  // Scripts a fault for one of the following replies (in the order given).
  void script(Fault fault);
  // While silent, every reply is dropped.
  void set_silent(bool silent);
  // Faults scripted and not yet used.
  std::size_t faults_left() const;

  std::vector<TranscriptEntry> transcript() const;
  Bytes received() const;  // everything the host sent, in order
  // Waits (in real time, at most `limit`) until the peer has taken at least
  // `count` bytes from the host (as received() counts them); false when they did not come. The peer reads
  // on its own thread, so a test that checks what arrived after the host's
  // wait has ended waits for it here.
  bool wait_received(std::size_t count, std::chrono::milliseconds limit) const;
  Bytes sent() const;      // everything sent to the host, in order
  // Number of replies asked for (dropped ones included).
  std::size_t replies() const;
  void clear_transcript();

  // Used by the links.
  void attach(Transport *transport);
  void deliver_from_host(std::span<const std::uint8_t> bytes);
  void record_sent(std::span<const std::uint8_t> bytes);

 private:
  void record(TranscriptEntry::Direction direction, std::span<const std::uint8_t> bytes);

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;  // notified as the host's bytes are recorded
  std::vector<TranscriptEntry> transcript_;
  std::deque<Fault> faults_;
  bool silent_ = false;
  std::size_t replies_ = 0;
  Transport *transport_ = nullptr;
};

// Applies a fault to a reply: the chunks to send (none for silence).
std::vector<Chunk> shape_reply(std::span<const std::uint8_t> reply, const Fault *fault);

// A peer on the master end of a pseudo-terminal pair.
class PtyLink final : public Transport {
 public:
  explicit PtyLink(SerialPeer &peer);
  ~PtyLink() override;
  PtyLink(const PtyLink &) = delete;
  PtyLink &operator=(const PtyLink &) = delete;

  // True when the pair was made and the thread runs.
  bool ok() const { return master_ >= 0; }
  // The terminal the library opens.
  const std::string &path() const { return path_; }
  // The far end goes away: the pair's ends close and the host sees a
  // hang-up; returns when that has happened.
  void hang_up();

  void schedule(std::vector<Chunk> chunks) override;

 private:
  void run();
  void wake();

  SerialPeer &peer_;
  int master_ = -1;
  int slave_ = -1;  // kept open so that the line stays up between opens
  int wake_ = -1;   // eventfd that wakes the thread
  std::string path_;
  std::mutex mutex_;
  std::deque<std::pair<Nanos, Bytes>> out_;  // real steady time, bytes
  Nanos busy_until_ = 0;
  bool stop_ = false;
  bool hung_up_ = false;
  bool holding_ = false;  // holds the clock while out_ has bytes
  std::thread thread_;
};

// A peer on an in-memory line, registered under a port name.
class MemoryLink final : public Transport {
 public:
  explicit MemoryLink(SerialPeer &peer, std::string name = "/sim/memory-port");
  ~MemoryLink() override;
  MemoryLink(const MemoryLink &) = delete;
  MemoryLink &operator=(const MemoryLink &) = delete;

  const std::string &name() const { return name_; }
  platform::MemoryLine &line() { return *line_; }
  void hang_up() { line_->hang_up(); }

  void schedule(std::vector<Chunk> chunks) override;

 private:
  SerialPeer &peer_;
  std::string name_;
  std::shared_ptr<platform::MemoryLine> line_;
  std::mutex mutex_;
  Nanos busy_until_ = 0;
};

}  // namespace quem::sim
