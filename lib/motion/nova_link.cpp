// The serial motion controller link: retries, the reader's modes, the
// controller's own lines and events.
#include "motion/nova_link.h"

#include <atomic>

#include "platform/clock.h"
#include "platform/serial_line.h"
#include "quem/errors.h"

namespace quem::motion {
namespace {

// Position reports are ignored this long after the hold-off stamp.
constexpr double kHoldoffSeconds = 3.0;

// The stamp starts far in the past, so clock_seconds() minus it is far above three seconds and no
// position report is ignored until a stamp is set. It is atomic because it is process-wide and
// read and written without any link's lock.
std::atomic<double> g_holdoff{-1.0e300};

// An empty code matches every text, so a reply-mode read with an empty code takes the first line
// that passes its checksum.
bool starts_with(std::string_view text, std::string_view code) {
  return text.size() >= code.size() && text.compare(0, code.size(), code) == 0;
}

}  // namespace

void set_position_report_holdoff(double seconds) { g_holdoff.store(seconds); }
double position_report_holdoff() { return g_holdoff.load(); }
// Nanoseconds of the platform clock over nanoseconds per second; for example 2,500,000,000 ns
// gives 2.5.
double clock_seconds() {
  return static_cast<double>(platform::clock().now()) / static_cast<double>(platform::kNanosPerSecond);
}

// When the time-outs cannot be read, applied_ stays false and the destructor leaves the port
// alone. The multiplier is zeroed so the total read time-out is read_ms however many bytes are
// asked for; read_line_locked asks for one byte per call, so the limit applies to each byte.
PortTimeouts::PortTimeouts(quem_handle handle, std::uint32_t read_ms) : handle_(handle) {
  if (sio_get_timeouts(handle, &kept_) != 0) return;
  sio_timeouts wait = kept_;
  wait.ReadTotalTimeoutConstant = read_ms;
  wait.ReadTotalTimeoutMultiplier = 0;
  applied_ = sio_set_timeouts(handle, &wait) == 0;
}

// Only a record that was changed is put back; a destructor cannot return a code, so a failed
// restore is only printed.
PortTimeouts::~PortTimeouts() {
  if (applied_ && sio_set_timeouts(handle_, &kept_) != 0)
    u_print("mc_read_reply_nova: the port's time-outs could not be put back\n");
}

// The collector is reset so that a partial line or pending CR from the old port cannot join bytes
// from the new one.
void NovaLink::set_handle(quem_handle handle) {
  auto hold = lock();
  handle_ = handle;
  collector_.reset();
}

void NovaLink::set_hooks(NovaHooks hooks) {
  auto hold = lock();
  hooks_ = std::move(hooks);
}

// Called from read_locked with the lock held, so a hook that calls back into this link re-enters
// the recursive mutex.
void NovaLink::set_state(int state) {
  if (hooks_.controller_state) hooks_.controller_state(state);
}

// The collector is reset along with the port's input, pending CR included, because the discarded
// bytes may have held that CR's LF. The caller holds the lock.
void NovaLink::discard_locked() {
  sio_clear_buffer(handle_);
  collector_.reset();
}

int NovaLink::flush() {
  auto hold = lock();
  discard_locked();
  return 0;
}

// Bytes are read one at a time, so the bytes after a line end stay in the port for the next read.
// A failed or empty read counts as silence; drop_partial keeps a pending CR, so a late LF is still
// taken as part of that line end rather than as an empty line.
int NovaLink::read_line_locked(std::string &line) {
  for (;;) {
    std::uint8_t byte = 0;
    std::uint32_t got = 0;
    if (sio_read_data(handle_, &byte, 1, &got) != 0 || got != 1) {
      collector_.drop_partial();
      return ERR_MC_RECV_TIMEOUT;
    }
    switch (collector_.push(byte)) {
      case LineCollector::Step::more:
        break;
      case LineCollector::Step::line:
        line = collector_.line();
        return 0;
      case LineCollector::Step::too_long:
        u_print("mc_read_reply_nova: line longer than %d bytes\n", static_cast<int>(kMaxLine));
        discard_locked();
        return ERR_MC_RECV_FAILED;
    }
  }
}

// The limit is checked before each read, so up to 101 lines are read: 100 may be skipped, and the
// read fails when the 101st is also skipped. The tests run in a fixed order: ACK or NAK in
// acknowledge mode, then the reply code, then EP or EL, then RP or RF. With code "RP" a position
// line is therefore taken as the reply, not skipped.
int NovaLink::read_locked(ReadMode mode, std::string_view code, std::string &text) {
  std::string line;
  for (int skipped = 0;; ++skipped) {
    if (skipped > kMaxSkipped) {
      u_print("mc_read_reply_nova: no answer among %d unsolicited lines\n", kMaxSkipped);
      return ERR_MC_RECV_TIMEOUT;
    }
    if (const int rc = read_line_locked(line); rc != 0) return rc;
    std::string_view body;
    switch (check_line(line, body)) {
      case LineCheck::ok:
        break;
      case LineCheck::empty:
        u_print("mc_read_reply_nova: empty line\n");
        discard_locked();
        return ERR_MC_RECV_FAILED;
      case LineCheck::bad_checksum:
        u_print("mc_read_reply_nova: checksum error\n");
        discard_locked();
        return ERR_MC_RECV_FAILED;
    }
    if (mode == ReadMode::acknowledge && !body.empty()) {
      if (static_cast<std::uint8_t>(body[0]) == kAck) return 0;
      if (static_cast<std::uint8_t>(body[0]) == kNak) return ERR_MC_NAK;
    }
    if (mode == ReadMode::reply && starts_with(body, code)) {
      text.assign(body);
      return 0;
    }
    // EP and EL set the controller state in every mode before the line is skipped or returned, so
    // a kill switch is recorded even while an acknowledgement is awaited.
    const bool estop = starts_with(body, "EP");
    if (estop || starts_with(body, "EL")) {
      set_state(estop ? kStateKillSwitch : kStateNeedsReset);
      if (mode == ReadMode::event) {
        text.assign(body);
        return 0;
      }
      continue;
    }
    if (starts_with(body, "RP") || starts_with(body, "RF")) {
      if (mode == ReadMode::event) {
        text.assign(body);
        return 0;
      }
      continue;
    }
    u_print("mc_read_reply_nova: unexpected line\n");
    discard_locked();
    return ERR_MC_RECV_FAILED;
  }
}

// A negative read_ms keeps the port's current time-outs. Larger values are capped at 0xFFFFFFFE to
// fit the 32-bit field. The PortTimeouts object lives until the read returns, so the port's own
// time-outs are put back after it.
int NovaLink::read_reply(ReadMode mode, std::string_view code, std::string &text, long read_ms) {
  auto hold = lock();
  if (read_ms < 0) return read_locked(mode, code, text);
  const PortTimeouts wait(handle_, static_cast<std::uint32_t>(read_ms > 0xFFFFFFFEL ? 0xFFFFFFFEL : read_ms));
  return read_locked(mode, code, text);
}

// The frame is built once and sent again only after a NAK; any other outcome ends the loop. For
// example NAK, NAK, ACK makes three sends and gives 0, while five NAKs give ERR_MC_RECV_FAILED. A
// failed or short write stops at once, without further sends.
int NovaLink::send_command(std::string_view text) {
  auto hold = lock();
  std::string frame;
  if (!frame_line(text, frame)) {
    u_print("mc_send_cmd_nova: not a command line\n");
    return ERR_INVALID_PARAM;
  }
  int rc = ERR_MC_RECV_FAILED;
  for (int i = 0; i < kTries; ++i) {
    std::uint32_t written = 0;
    const auto size = static_cast<std::uint32_t>(frame.size());
    if (sio_send_data(handle_, frame.data(), size, &written) != 0 || written != size) {
      rc = ERR_MC_SEND_FAILED;
      break;
    }
    std::string ignored;
    rc = read_locked(ReadMode::acknowledge, {}, ignored);
    if (rc != ERR_MC_NAK) break;
    rc = ERR_MC_RECV_FAILED;
  }
  return rc;
}

// Holding the lock across both calls keeps other threads' transactions from coming between the
// command and its reply.
int NovaLink::query(std::string_view command, std::string_view code, std::string &reply, long read_ms) {
  auto hold = lock();
  if (const int rc = send_command(command); rc != 0) return rc;
  return read_reply(ReadMode::reply, code, reply, read_ms);
}

// The event is cleared first, so a position report inside the hold-off returns 0 with kind
// kEventNone and no hook is called. For example, with a stamp of 100.0, a report read at 102.5 is
// ignored and one read at 103.0 is applied. read_locked in event mode returns only EP, EL, RF or
// RP lines, so the remaining case is RP.
int NovaLink::read_event(NovaEvent &event) {
  auto hold = lock();
  event = NovaEvent{};
  std::string text;
  if (const int rc = read_locked(ReadMode::event, {}, text); rc != 0) return rc;
  if (starts_with(text, "EP")) {
    event.kind = kEventEstop;
    u_print("mc_get_event_nova *mcState = MC_STATE_ESTOP\n");
    return 0;
  }
  if (starts_with(text, "EL")) {
    event.kind = kEventReset;
    u_print("mc_get_event_nova *mcState = MC_STATE_RESET\n");
    return 0;
  }
  if (starts_with(text, "RF")) {
    int key = 0;
    if (const int rc = parse_function_key(text, key); rc != 0) return rc;
    event.kind = kEventFunctionKey;
    event.value = key;
    if (hooks_.function_key) hooks_.function_key(key);
    return 0;
  }
  // A position report.
  if (clock_seconds() - position_report_holdoff() < kHoldoffSeconds) return 0;
  if (const int rc = parse_positions(text, event.steps); rc != 0) return rc;
  event.kind = kEventPositions;
  if (hooks_.positions) hooks_.positions(event.steps);
  return 0;
}

// The loop stops when the input status cannot be read, nothing waits or a line error is pending.
// It also stops on the first failing read_event, whose code is returned and which is not counted.
// Reports ignored during the hold-off are counted.
int NovaLink::drain_events(int *count) {
  auto hold = lock();
  int n = 0;
  int rc = 0;
  for (;;) {
    unsigned waiting = 0;
    bool line_error = false;
    if (!platform::serial_input_status(handle_, waiting, line_error) || waiting == 0 || line_error) break;
    NovaEvent event;
    rc = read_event(event);
    if (rc != 0) break;
    ++n;
  }
  if (count != nullptr) *count = n;
  return rc;
}

}  // namespace quem::motion
