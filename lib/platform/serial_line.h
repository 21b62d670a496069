// Serial lines under the sio_ calls.
//
// A SerialLine is one open line as the serial layer sees it: settings, modem
// lines, a non-blocking byte stream each way, queue counts and waits on the
// library clock. Two back ends exist: a termios terminal (a real port or a
// pseudo-terminal) and an in-memory line whose far end a test drives, on the
// virtual clock if it likes.
//
// The registry maps a handle (a file descriptor) to the line behind it. The
// serial layer attaches a line when it opens a port and detaches it when it
// closes it. A test makes a MemoryLine, registers it under a port name, and
// the serial layer opens that name like any port; the handle is then a
// descriptor reserved for the line (a /dev/null descriptor), so handle
// numbers of both kinds never collide.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "quem/common.h"

namespace quem::platform {

enum class LineParity : std::uint8_t { none, odd, even, mark, space };
enum class LineStopBits : std::uint8_t { one, one_and_half, two };
enum class ModemLine : std::uint8_t { dtr, rts };

// What a back end applies to its line.
struct LineSettings {
  std::uint32_t baud = 9600;
  std::uint8_t data_bits = 8;  // 5 to 8
  LineParity parity = LineParity::none;
  LineStopBits stop_bits = LineStopBits::one;
  bool check_parity = false;  // input parity is checked; errors count as line errors
  bool xon_output = false;    // output pauses on XOFF from the far end
  bool xon_input = false;     // XOFF goes out when the input queue fills
  std::uint8_t xon_char = 0x11;
  std::uint8_t xoff_char = 0x13;
  bool cts_flow = false;  // output waits for CTS (termios couples RTS to the input queue)

  bool operator==(const LineSettings &) const = default;
};

struct LineStatus {
  unsigned in_queue = 0;    // bytes received and not yet read
  unsigned out_queue = 0;   // bytes written and not yet sent
  bool line_error = false;  // a line error since the last status call
};

enum class WaitResult : std::uint8_t { ready, timeout, hangup, error };

class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // The descriptor that is the line's handle.
  virtual quem_handle handle() const = 0;
  // Applies the settings; false when the line cannot take them (the line
  // then keeps what it had).
  virtual bool apply(const LineSettings &settings) = 0;
  // Raises or drops a modem line; false when the line has none.
  virtual bool set_modem_line(ModemLine line, bool on) = 0;
  // Reads the status; takes the pending line-error flag.
  virtual bool status(LineStatus &status) = 0;
  // Reads what is waiting without blocking: the count read (0: nothing), or
  // -1 when the line has hung up or failed.
  virtual long read_some(std::span<std::uint8_t> buffer) = 0;
  // Writes what fits without blocking: the count written, or -1 on failure.
  virtual long write_some(std::span<const std::uint8_t> bytes) = 0;
  // Waits on the library clock until input is waiting (negative time-out:
  // no limit). A hang-up answers at once.
  virtual WaitResult wait_input(Nanos timeout) = 0;
  // Waits until the output queue has room.
  virtual WaitResult wait_output(Nanos timeout) = 0;
  // Discards what waits in the input and/or output queue.
  virtual bool purge(bool input, bool output) = 0;
  // Releases the descriptor; true when that succeeded. Later calls fail.
  virtual bool close() = 0;
};

// Opens the line a port name names: a registered memory port by its exact
// name; "COMn" (any letter case, also "\\.\COMn") is /dev/ttyS(n-1); a name
// beginning with '/' is a path. A path must be an existing terminal; it is
// opened read-write, non-blocking, without becoming the controlling
// terminal, locked exclusively (flock, so a second open fails even for
// root), and set raw. Returns nullptr when the port cannot be opened. The
// line is attached to its handle on success.
std::shared_ptr<SerialLine> open_line(const char *name);

// The path a port name stands for ("" when the name is not a port name).
std::string port_path(const char *name);

// Attaches `line` to `handle`, replacing any line attached before.
void attach_line(quem_handle handle, std::shared_ptr<SerialLine> line);
// Detaches the line of `handle` (nothing when none is attached).
void detach_line(quem_handle handle);
// The line attached to `handle`, or nullptr.
std::shared_ptr<SerialLine> find_line(quem_handle handle);

// The input status of any handle: true when it could be read, with `count`
// the number of bytes waiting in the input queue and `line_error` true when a
// line error (framing, parity, overrun, break) happened since the last look.
// The look takes (clears) the error flag, so a pending error is reported
// once. A handle with no line
// attached is asked directly (FIONREAD), so pipes and sockets answer too;
// false for a closed or invalid handle.
bool serial_input_status(quem_handle handle, unsigned &count, bool &line_error);

// An in-memory line. The host side is the SerialLine the serial layer uses;
// the far end is driven by a test or a simulator. Bytes the far end
// delivers become readable at a chosen time of the library clock, so a
// scripted reply with pauses plays out in virtual time.
class MemoryLine final : public SerialLine, public std::enable_shared_from_this<MemoryLine> {
 public:
  using WriteHandler = std::function<void(std::span<const std::uint8_t>)>;

  MemoryLine() = default;
  ~MemoryLine() override;

  // --- host side
  quem_handle handle() const override;
  bool apply(const LineSettings &settings) override;
  bool set_modem_line(ModemLine line, bool on) override;
  bool status(LineStatus &status) override;
  long read_some(std::span<std::uint8_t> buffer) override;
  long write_some(std::span<const std::uint8_t> bytes) override;
  WaitResult wait_input(Nanos timeout) override;
  WaitResult wait_output(Nanos timeout) override;
  bool purge(bool input, bool output) override;
  bool close() override;

  // --- far end
  // Called with every chunk the host writes, on the host's thread, outside
  // the line's lock (so it may deliver a reply). Held output reaches it when
  // released.
  void on_host_write(WriteHandler handler);
  // Makes bytes readable from clock time `at` on (order of `at` is kept).
  void deliver_at(std::span<const std::uint8_t> bytes, Nanos at);
  void deliver(std::span<const std::uint8_t> bytes) { deliver_at(bytes, clock().now()); }
  // The far end goes away: reads end once the delivered bytes are read.
  void hang_up();
  // A line error (as framing or parity) that the next status call reports.
  void raise_line_error();
  // While held, written bytes stay in the output queue (as under XOFF);
  // releasing passes them on.
  void hold_output(bool hold);
  // Every byte the host has written and the far end received, in order.
  std::vector<std::uint8_t> received() const;

  LineSettings settings() const;
  bool modem_line(ModemLine line) const;
  bool is_open() const;
  unsigned purge_count() const;

  // Used by open_line: binds the line to a reserved descriptor.
  bool bind(int fd);

 private:
  struct Timed {
    Nanos at;
    std::uint8_t byte;
  };
  bool readable_locked(Nanos now) const;
  void pass_on(std::vector<std::uint8_t> bytes, std::unique_lock<std::mutex> &lock);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Timed> input_;
  std::vector<std::uint8_t> held_;
  std::vector<std::uint8_t> received_;
  WriteHandler handler_;
  LineSettings settings_;
  bool dtr_ = false;
  bool rts_ = false;
  bool hold_ = false;
  bool hung_up_ = false;
  bool error_ = false;
  int fd_ = -1;
  unsigned purges_ = 0;
  std::uint64_t generation_ = 0;
};

// Registers a memory line under a port name (replacing one of that name),
// so that open_line(name) opens it; one open at a time.
void register_memory_port(const std::string &name, std::shared_ptr<MemoryLine> line);
void unregister_memory_port(const std::string &name);

}  // namespace quem::platform
