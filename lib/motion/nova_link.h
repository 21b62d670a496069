// The serial motion controller link: sending commands with retries, reading
// lines in the three modes, the controller's own lines, events.
//
// One NovaLink belongs to one controller. It talks through a serial handle
// (sio_ calls), so it runs over a real port, a pseudo-terminal or an
// in-memory line registered as a port. Every transaction (a command with
// its acknowledgement and reply) and every event read holds the link's
// lock; the lock is recursive so that an operation made of several
// transactions can hold it across all of them (lock()).
//
// Lines the controller sends on its own: "RP" (a position report), "RF n"
// (function key n), "EP" (emergency stop: controller state 2) and "EL"
// (reset: controller state 1). Their effects go to NovaHooks, which the
// motion core connects to its record.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "motion/nova_line.h"
#include "motion/nova_reply.h"
#include "quem/common.h"
#include "quem/serial.h"

namespace quem::motion {

enum class ReadMode : std::uint8_t {
  acknowledge,  // ACK (0x06) is success, NAK (0x15) ERR_MC_NAK
  reply,        // a line starting with the expected code is the reply
  event,        // one of the controller's own lines
};

// Controller states the controller's own lines set.
inline constexpr int kStateNeedsReset = 1;  // "EL"
inline constexpr int kStateKillSwitch = 2;  // "EP"

// Event kinds of read_event.
inline constexpr int kEventNone = 0;  // a position report inside the hold-off
inline constexpr int kEventPositions = 1;
inline constexpr int kEventFunctionKey = 2;
inline constexpr int kEventReset = 3;
inline constexpr int kEventEstop = 5;

struct NovaEvent {
  int kind = kEventNone;
  int value = 0;       // the function key of kEventFunctionKey
  AxisSteps steps{};   // the positions of kEventPositions
};

// Where the effects of the controller's own lines go. Unset hooks do nothing.
struct NovaHooks {
  std::function<void(int state)> controller_state;  // EP, EL (any mode)
  std::function<void(const AxisSteps &steps)> positions;  // RP read as an event
  std::function<void(int key)> function_key;              // RF read as an event
};

// Position reports read within 3 seconds after this stamp (seconds of the
// library clock, process-wide) are ignored. The core sets it after moves.
void set_position_report_holdoff(double seconds);
double position_report_holdoff();
// The library clock in seconds, the scale of the hold-off stamp.
double clock_seconds();

// Saves a port's time-outs as the exact record and puts that record back at
// the end of the scope; meanwhile the total read time-out is `read_ms`.
// When the time-outs cannot be read, nothing is changed or put back.
class PortTimeouts {
 public:
  PortTimeouts(quem_handle handle, std::uint32_t read_ms);
  ~PortTimeouts();
  PortTimeouts(const PortTimeouts &) = delete;
  PortTimeouts &operator=(const PortTimeouts &) = delete;
  bool applied() const { return applied_; }

 private:
  quem_handle handle_;
  sio_timeouts kept_{};
  bool applied_ = false;
};

class NovaLink {
 public:
  static constexpr int kTries = 5;
  // Lines of the controller's own skipped while one answer is awaited.
  static constexpr int kMaxSkipped = 100;

  explicit NovaLink(quem_handle handle = INVALID_HANDLE_VALUE) : handle_(handle) {}

  quem_handle handle() const { return handle_; }
  void set_handle(quem_handle handle);
  void set_hooks(NovaHooks hooks);

  // The per-controller lock, for an operation of several transactions.
  std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(mutex_); }

  // Sends a command text (checksum and LF added) and reads its
  // acknowledgement; a refusal sends again, up to kTries sends.
  // ERR_MC_SEND_FAILED for a short write, ERR_MC_RECV_FAILED after kTries
  // refusals or for a bad line, ERR_MC_RECV_TIMEOUT for silence,
  // ERR_INVALID_PARAM for a text that is no line.
  int send_command(std::string_view text);
  // Reads one line in a mode. reply mode: `code` is the awaited reply's
  // code and `text` gets the reply; event mode: `text` gets the RP or RF
  // line, or the EP or EL line after its state was set. `read_ms` >= 0
  // sets the total read time-out per byte for this read (the port's
  // time-outs are put back exactly after).
  int read_reply(ReadMode mode, std::string_view code, std::string &text, long read_ms = -1);
  // send_command, then the reply with `code`, under one hold of the lock.
  int query(std::string_view command, std::string_view code, std::string &reply, long read_ms = -1);
  // Reads one of the controller's own lines and applies it (hooks).
  int read_event(NovaEvent &event);
  // Reads events while input waits and no line error is pending; the count
  // of events read goes to `count` (may be nullptr).
  int drain_events(int *count);
  // Discards the port's pending input and any partial line.
  int flush();

 private:
  int read_line_locked(std::string &line);
  int read_locked(ReadMode mode, std::string_view code, std::string &text);
  void discard_locked();
  void set_state(int state);

  std::recursive_mutex mutex_;
  quem_handle handle_;
  NovaHooks hooks_;
  LineCollector collector_;
};

}  // namespace quem::motion
