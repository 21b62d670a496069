// Serial port access on the line layer of lib/platform/serial_line.
//
// Each open port has a record with its device control block and time-outs,
// with the Windows field names host programs know; the line under it applies
// what a terminal can do. Reads and writes follow the time-out rules stated
// at sio_timeouts in serial.h, timed on the library clock.
//
// Threads: every call on a port holds the port's lock for its whole length,
// so settings, time-outs and transfers of one port never overlap; a read-
// modify-write of the block or the time-outs is one step. sio_close takes the
// record out of the table first (later calls fail as on a closed port), then
// waits for the lock, so a transfer in progress ends before the descriptor
// goes.
#include "quem/serial.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/serial_line.h"
#include "quem/errors.h"
#include "serial/settings_text.h"
#include "core/boundary.h"

namespace qp = quem::platform;

namespace {

using qp::Nanos;

constexpr std::uint8_t kXon = 0x11;
constexpr std::uint8_t kXoff = 0x13;
constexpr std::uint16_t kXonLim = 100;
constexpr std::uint16_t kXoffLim = 3996;
// The time-outs sio_init applies, and a port starts with.
constexpr sio_timeouts kStandardTimeouts = {100, 0, 2000, 0, 1000};
// A write whose time-outs are both zero is still bounded by this.
constexpr std::uint32_t kFallbackWriteMillis = 1000;
// sio_clear_buffer gives up on a line that keeps sending this long.
constexpr Nanos kClearBound = 10 * qp::kNanosPerSecond;
constexpr std::uint32_t kClearReadMillis = 100;
// A read without a time limit looks this often whether the port is closing.
constexpr Nanos kCloseLook = 250 * qp::kNanosPerMilli;

struct Port {
  std::mutex mutex;  // held for the whole of every call on the port
  // Below: guarded by `mutex`.
  std::shared_ptr<qp::SerialLine> line;
  sio_dcb dcb{};
  sio_timeouts timeouts = kStandardTimeouts;
  bool closed = false;
  // Set by sio_close before it waits for the lock: a read without any time
  // limit stops waiting, so the close is never held up by a silent line.
  std::atomic<bool> closing{false};
};

// A port found in the table and locked; empty when the handle is not an open
// port.
struct LockedPort {
  std::shared_ptr<Port> port;
  std::unique_lock<std::mutex> lock;
  explicit operator bool() const { return port != nullptr; }
  Port *operator->() const { return port.get(); }
  Port &operator*() const { return *port; }
};

struct Ports {
  std::mutex mutex;
  std::unordered_map<quem_handle, std::shared_ptr<Port>> map;
};

Ports &ports() {
  static Ports *p = new Ports;  // never destroyed: ports may be closed late at exit
  return *p;
}

std::shared_ptr<Port> find_port(quem_handle handle) {
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  auto &p = ports();
  std::lock_guard lock(p.mutex);
  auto it = p.map.find(handle);
  return it == p.map.end() ? nullptr : it->second;
}

LockedPort lock_port(quem_handle handle) {
  auto port = find_port(handle);
  if (!port) return {};
  std::unique_lock lock(port->mutex);
  if (port->closed) return {};  // closed while this call waited for the lock
  return {std::move(port), std::move(lock)};
}

Nanos millis(std::uint64_t ms) {
  constexpr std::uint64_t kMax = INT64_MAX / qp::kNanosPerMilli;
  return static_cast<Nanos>(std::min(ms, kMax)) * qp::kNanosPerMilli;
}

// a + b for non-negative b, stopping at the largest time.
Nanos add_saturated(Nanos a, Nanos b) { return b > INT64_MAX - a ? INT64_MAX : a + b; }

// The block a freshly opened port shows: 9600 baud, 8 data bits, no parity,
// one stop bit, DTR and RTS on, no flow control.
sio_dcb initial_dcb() {
  sio_dcb d{};
  d.DCBlength = sizeof(sio_dcb);
  d.BaudRate = 9600;
  d.fBinary = 1;
  d.fDtrControl = DTR_CONTROL_ENABLE;
  d.fRtsControl = RTS_CONTROL_ENABLE;
  d.XonLim = 2048;
  d.XoffLim = 512;
  d.ByteSize = 8;
  d.Parity = NOPARITY;
  d.StopBits = ONESTOPBIT;
  d.XonChar = static_cast<char>(kXon);
  d.XoffChar = static_cast<char>(kXoff);
  return d;
}

// What the line is to do for a block; false for a block no line can take.
bool line_settings(const sio_dcb &d, qp::LineSettings &s) {
  static constexpr qp::LineParity kParities[] = {qp::LineParity::none, qp::LineParity::odd,
                                                 qp::LineParity::even, qp::LineParity::mark,
                                                 qp::LineParity::space};
  static constexpr qp::LineStopBits kStops[] = {qp::LineStopBits::one, qp::LineStopBits::one_and_half,
                                                qp::LineStopBits::two};
  if (d.Parity > SPACEPARITY || d.StopBits > TWOSTOPBITS || d.ByteSize < 5 || d.ByteSize > 8)
    return false;
  if (d.fDtrControl > DTR_CONTROL_HANDSHAKE) return false;
  if ((d.fOutX || d.fInX) && d.XonChar == d.XoffChar) return false;
  s.baud = d.BaudRate;
  s.data_bits = d.ByteSize;
  s.parity = kParities[d.Parity];
  s.stop_bits = kStops[d.StopBits];
  s.check_parity = d.fParity != 0;
  s.xon_output = d.fOutX != 0;
  s.xon_input = d.fInX != 0;
  s.xon_char = static_cast<std::uint8_t>(d.XonChar);
  s.xoff_char = static_cast<std::uint8_t>(d.XoffChar);
  // Hardware flow control only when CTS gates the output; RTS handshake
  // alone keeps RTS raised, so an unwired CTS never stops the output.
  s.cts_flow = d.fOutxCtsFlow != 0;
  return true;
}

// Applies a block to the line and keeps it; false leaves both as they were.
bool apply_dcb(Port &port, const sio_dcb &dcb) {
  qp::LineSettings s;
  if (!line_settings(dcb, s) || !port.line->apply(s)) return false;
  // Modem lines: a pseudo-terminal has none, so their results do not count.
  port.line->set_modem_line(qp::ModemLine::dtr, dcb.fDtrControl != DTR_CONTROL_DISABLE);
  port.line->set_modem_line(qp::ModemLine::rts, dcb.fRtsControl != RTS_CONTROL_DISABLE);
  port.dcb = dcb;
  port.dcb.DCBlength = sizeof(sio_dcb);
  return true;
}

void set_xon_fields(sio_dcb &d, bool on) {
  d.fInX = on ? 1 : 0;
  d.fOutX = on ? 1 : 0;
  d.XonChar = static_cast<char>(kXon);
  d.XoffChar = static_cast<char>(kXoff);
  d.XonLim = kXonLim;
  d.XoffLim = kXoffLim;
}

// Read-modify-write of a port's block, under the port's lock.
template <class Change>
int change_dcb(quem_handle handle, Change change) {
  if (handle == INVALID_HANDLE_VALUE) return ERR_SERIAL_NOT_OPEN;
  LockedPort port = lock_port(handle);
  if (!port) return ERR_CANT_GET_SERIAL;
  sio_dcb dcb = port->dcb;
  change(dcb);
  return apply_dcb(*port, dcb) ? 0 : ERR_CANT_SET_SERIAL;
}

// A call that reads or writes a record (`record`) of an open port: `use`
// runs under the port's lock. ERR_SERIAL_NOT_OPEN for the invalid handle;
// `fail` for a missing record, a handle that is no open port, or when `use`
// answers false.
template <class Use>
int with_record(quem_handle handle, const void *record, int fail, Use use) {
  if (handle == INVALID_HANDLE_VALUE) return ERR_SERIAL_NOT_OPEN;
  if (record == nullptr) return fail;
  LockedPort port = lock_port(handle);
  if (!port || !use(*port)) return fail;
  return 0;
}

// Time one byte takes on the line at the block's settings, in nanoseconds.
Nanos byte_time(const sio_dcb &d) {
  unsigned bits = 1u + d.ByteSize + (d.Parity != NOPARITY ? 1u : 0u) + (d.StopBits == ONESTOPBIT ? 1u : 2u);
  std::uint32_t baud = std::max<std::uint32_t>(d.BaudRate, 1);
  return static_cast<Nanos>(bits) * qp::kNanosPerSecond / baud;
}

// Reads under the time-out rules of sio_timeouts (serial.h): a total limit
// from the multiplier and constant, an interval limit between bytes from the
// first byte on, MAXDWORD forms for "what is waiting" and "any byte";
// returns the count read.
// A wait with no deadline is cut into pieces, between which `closing` is
// looked at.
std::uint32_t timed_read(qp::SerialLine &line, const sio_timeouts &to, std::uint8_t *buffer,
                         std::uint32_t count, const std::atomic<bool> &closing) {
  qp::Clock &clk = qp::clock();
  const std::uint32_t interval_ms = to.ReadIntervalTimeout;
  const std::uint32_t mult = to.ReadTotalTimeoutMultiplier;
  const std::uint32_t constant = to.ReadTotalTimeoutConstant;
  const bool immediate = interval_ms == MAXDWORD && mult == 0 && constant == 0;
  const bool any_byte = interval_ms == MAXDWORD && mult == MAXDWORD && constant > 0 && constant < MAXDWORD;

  Nanos total = -1;  // none
  Nanos interval = -1;
  if (any_byte) {
    total = millis(constant);
  } else if (!immediate) {
    if (mult != 0 || constant != 0) total = millis(std::uint64_t{mult} * count + constant);
    if (interval_ms != 0 && interval_ms != MAXDWORD) interval = millis(interval_ms);
  }
  const Nanos start = clk.now();
  const Nanos total_deadline = total < 0 ? INT64_MAX : add_saturated(start, total);
  Nanos last_byte = start;
  std::uint32_t got = 0;
  bool was_ready = false;
  while (got < count) {
    long n = line.read_some({buffer + got, count - got});
    if (n < 0) break;  // hung up
    if (n > 0) {
      got += static_cast<std::uint32_t>(n);
      last_byte = clk.now();
      was_ready = false;
      continue;
    }
    // Ready with nothing to read: the end of the line (a hung-up terminal).
    if (was_ready) break;
    if (immediate || (any_byte && got > 0)) break;
    Nanos deadline = total_deadline;
    if (interval >= 0 && got > 0) deadline = std::min(deadline, add_saturated(last_byte, interval));
    const Nanos now = clk.now();
    if (deadline != INT64_MAX && now >= deadline) break;
    qp::WaitResult w = line.wait_input(deadline == INT64_MAX ? kCloseLook : deadline - now);
    if (w == qp::WaitResult::ready) {
      was_ready = true;
      continue;
    }
    if (w == qp::WaitResult::timeout && deadline == INT64_MAX) {
      if (closing.load()) break;
      continue;
    }
    if (w == qp::WaitResult::hangup) {
      // What arrived before the hang-up is still read.
      n = line.read_some({buffer + got, count - got});
      if (n > 0) got += static_cast<std::uint32_t>(n);
    }
    break;
  }
  return got;
}

// One read under the given time-outs, with the port locked: clears a pending
// line error first; 0 when all came, else 1.
int read_locked(Port &port, const sio_timeouts &timeouts, std::uint8_t *buffer, std::uint32_t count,
                std::uint32_t &read_count) {
  qp::LineStatus st;
  port.line->status(st);  // clears a pending line error
  read_count = timed_read(*port.line, timeouts, buffer, count, port.closing);
  if (!port.line->status(st)) return 1;
  return read_count == count ? 0 : 1;
}

}  // namespace

extern "C" {

int sio_open(const char *port, quem_handle *handle) try {
  if (handle == nullptr) return ERR_CANT_OPEN_SERIAL;
  *handle = INVALID_HANDLE_VALUE;
  auto line = qp::open_line(port);
  if (!line) return ERR_CANT_OPEN_SERIAL;
  auto record = std::make_shared<Port>();
  record->line = line;
  if (!apply_dcb(*record, initial_dcb())) {
    qp::detach_line(line->handle());
    line->close();
    return ERR_CANT_OPEN_SERIAL;
  }
  {
    auto &p = ports();
    std::lock_guard lock(p.mutex);
    p.map[line->handle()] = record;
  }
  *handle = line->handle();
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int sio_init(quem_handle handle, const char *settings, int xon) try {
  if (handle == INVALID_HANDLE_VALUE) return ERR_SERIAL_NOT_OPEN;
  int result = 0;
  LockedPort port = lock_port(handle);
  if (!port) {
    result = ERR_CANT_GET_SERIAL;
  } else {
    sio_dcb dcb = port->dcb;
    const char *text = settings;
    if (quem::serial::is_stream_mode_word(text)) {
      u_print("Com Settings Parameter: %s is ignored.\n", text);
      text = nullptr;
    }
    quem::serial::PortSettings parsed;
    if (text != nullptr) {
      bool report = true;
      result = quem::serial::parse_port_settings(text, parsed, report);
      if (!report) return result;
    }
    if (result == 0) {
      dcb.BaudRate = parsed.baud;
      dcb.ByteSize = parsed.data_bits;
      dcb.Parity = parsed.parity;
      dcb.fParity = parsed.parity != NOPARITY ? 1 : 0;
      dcb.StopBits = parsed.stop_bits;
      dcb.fBinary = 1;
      set_xon_fields(dcb, xon != 0);
      dcb.fDtrControl = DTR_CONTROL_ENABLE;
      dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
      dcb.fOutxCtsFlow = xon != 0 ? 0 : 1;
      dcb.fAbortOnError = xon != 0 ? 0 : 1;
      port->timeouts = kStandardTimeouts;
      result = apply_dcb(*port, dcb) ? 0 : ERR_CANT_SET_SERIAL;
      port->line->set_modem_line(qp::ModemLine::dtr, true);
    }
  }
  if (result != 0) u_print("Com Settings Parameter: %s is Invalid.\n", settings != nullptr ? settings : "(null)");
  return result;
} QUEM_CATCH(ERR_NO_MEM)

int sio_init_xon(quem_handle handle, const char *settings) try { return sio_init(handle, settings, 1); } QUEM_CATCH(ERR_NO_MEM)

int sio_set_baud(quem_handle handle, int baud) try {
  return change_dcb(handle, [&](sio_dcb &d) { d.BaudRate = static_cast<std::uint32_t>(baud); });
} QUEM_CATCH(ERR_NO_MEM)

int sio_set_parity(quem_handle handle, int parity) try {
  return change_dcb(handle, [&](sio_dcb &d) {
    // A value outside one byte cannot be a parity: make it one the line refuses.
    d.Parity = parity >= 0 && parity <= 0xFF ? static_cast<std::uint8_t>(parity) : 0xFF;
    d.fParity = parity != 0 ? 1 : 0;
  });
} QUEM_CATCH(ERR_NO_MEM)

int sio_set_data_bits(quem_handle handle, unsigned char bits) try {
  return change_dcb(handle, [&](sio_dcb &d) { d.ByteSize = bits; });
} QUEM_CATCH(ERR_NO_MEM)

int sio_xon_enable(quem_handle handle) try {
  return change_dcb(handle, [](sio_dcb &d) { set_xon_fields(d, true); });
} QUEM_CATCH(ERR_NO_MEM)

int sio_xon_disable(quem_handle handle) try {
  return change_dcb(handle, [](sio_dcb &d) { set_xon_fields(d, false); });
} QUEM_CATCH(ERR_NO_MEM)

int sio_get_timeouts(quem_handle handle, sio_timeouts *timeouts) try {
  return with_record(handle, timeouts, ERR_CANT_GET_SERIAL, [&](Port &port) {
    *timeouts = port.timeouts;
    return true;
  });
} QUEM_CATCH(ERR_NO_MEM)

int sio_set_timeouts(quem_handle handle, const sio_timeouts *timeouts) try {
  return with_record(handle, timeouts, ERR_CANT_SET_SERIAL, [&](Port &port) {
    port.timeouts = *timeouts;
    return true;
  });
} QUEM_CATCH(ERR_NO_MEM)

int sio_get_timeout(quem_handle handle, int *seconds) try {
  if (seconds != nullptr) *seconds = 0;
  if (handle == INVALID_HANDLE_VALUE) return ERR_SERIAL_NOT_OPEN;
  sio_timeouts to;
  if (seconds == nullptr || sio_get_timeouts(handle, &to) != 0) return ERR_CANT_GET_SERIAL;
  // Whole seconds, but a limit below one second shows as 1: 0 would mean
  // "no total time-out", and setting back what was read would then make a
  // later read wait for ever.
  const std::uint32_t ms = to.ReadTotalTimeoutConstant;
  *seconds = ms > 0 && ms < 1000 ? 1 : static_cast<int>(ms / 1000);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int sio_set_timeout(quem_handle handle, int seconds) try {
  if (handle == INVALID_HANDLE_VALUE) return ERR_SERIAL_NOT_OPEN;
  if (seconds < 0 || static_cast<std::uint64_t>(seconds) * 1000 > MAXDWORD - 1)
    return ERR_PARAM_OUT_OF_RANGE;
  LockedPort port = lock_port(handle);
  if (!port) return ERR_CANT_SET_SERIAL;
  port->timeouts.ReadTotalTimeoutConstant = static_cast<std::uint32_t>(seconds) * 1000;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int sio_get_state(quem_handle handle, sio_dcb *dcb) try {
  return with_record(handle, dcb, ERR_CANT_GET_SERIAL, [&](Port &port) {
    *dcb = port.dcb;
    dcb->DCBlength = sizeof(sio_dcb);
    return true;
  });
} QUEM_CATCH(ERR_NO_MEM)

int sio_set_state(quem_handle handle, const sio_dcb *dcb) try {
  return with_record(handle, dcb, ERR_CANT_SET_SERIAL, [&](Port &port) { return apply_dcb(port, *dcb); });
} QUEM_CATCH(ERR_NO_MEM)

int sio_send_data(quem_handle handle, const void *data, uint32_t count, uint32_t *written) try {
  uint32_t local = 0;
  if (written == nullptr) written = &local;
  *written = 0;
  if (data == nullptr && count > 0) return 1;
  LockedPort port = lock_port(handle);
  if (!port) return 1;
  qp::SerialLine &line = *port->line;
  qp::Clock &clk = qp::clock();

  // One bound for the whole call: the write time-out plus the time the
  // bytes take on the line.
  const sio_timeouts &to = port->timeouts;
  std::uint64_t write_ms = std::uint64_t{to.WriteTotalTimeoutMultiplier} * count + to.WriteTotalTimeoutConstant;
  if (write_ms == 0) write_ms = kFallbackWriteMillis;
  const Nanos deadline = add_saturated(clk.now(), add_saturated(millis(write_ms), byte_time(port->dcb) * count));

  const auto *bytes = static_cast<const std::uint8_t *>(data);
  while (*written < count) {
    long n = line.write_some({bytes + *written, count - *written});
    if (n < 0) return 1;
    *written += static_cast<std::uint32_t>(n);
    if (*written == count) break;
    const Nanos now = clk.now();
    if (now >= deadline || line.wait_output(deadline - now) != qp::WaitResult::ready) {
      // Out of time or no room coming: one last try, then give up.
      n = line.write_some({bytes + *written, count - *written});
      if (n <= 0) return 1;
      *written += static_cast<std::uint32_t>(n);
    }
  }

  // Wait for the output queue to drain, within the same bound; a line error
  // ends the wait.
  const Nanos step = std::clamp<Nanos>(byte_time(port->dcb), qp::kNanosPerMilli, 10 * qp::kNanosPerMilli);
  for (;;) {
    qp::LineStatus st;
    if (!line.status(st)) return 1;
    if (st.out_queue == 0 || st.line_error) return 0;
    const Nanos now = clk.now();
    if (now >= deadline) return 1;
    clk.sleep(std::min(step, deadline - now));
  }
} QUEM_CATCH(1)

int sio_read_data(quem_handle handle, void *buffer, uint32_t count, uint32_t *read_count) try {
  uint32_t local = 0;
  if (read_count == nullptr) read_count = &local;
  *read_count = 0;
  if (buffer == nullptr && count > 0) return 1;
  LockedPort port = lock_port(handle);
  if (!port) return 1;
  return read_locked(*port, port->timeouts, static_cast<std::uint8_t *>(buffer), count, *read_count);
} QUEM_CATCH(1)

int sio_get_rx_count(quem_handle handle, int *count) try {
  if (count == nullptr) return 1;
  *count = 0;
  LockedPort port = lock_port(handle);
  qp::LineStatus st;
  if (!port || !port->line->status(st)) return 1;
  *count = static_cast<int>(std::min<unsigned>(st.in_queue, INT32_MAX));
  return 0;
} QUEM_CATCH(1)

int sio_clear_buffer(quem_handle handle) try {
  if (handle == INVALID_HANDLE_VALUE) return ERR_SERIAL_NOT_OPEN;
  LockedPort port = lock_port(handle);
  if (!port) return 1;
  // The drain reads with a short total time-out of its own; the port's
  // time-outs are not touched, so there is nothing to put back.
  sio_timeouts quick = port->timeouts;
  quick.ReadTotalTimeoutConstant = kClearReadMillis;
  qp::Clock &clk = qp::clock();
  const Nanos start = clk.now();
  bool purged = false;
  uint32_t got = 0;
  bool gave_up = false;
  for (;;) {
    purged = port->line->purge(true, true);
    if (!purged) break;
    std::uint8_t byte;
    got = 0;
    read_locked(*port, quick, &byte, 1, got);
    if (got == 0) break;
    if (clk.now() - start >= kClearBound) {
      gave_up = true;
      break;
    }
  }
  if (gave_up) {
    u_print("sio_clear_buffer: the line did not go quiet within %d seconds\n",
            static_cast<int>(kClearBound / qp::kNanosPerSecond));
  }
  return purged && got == 0 ? 0 : 1;
} QUEM_CATCH(1)

int sio_close(quem_handle *handle) try {
  if (handle == nullptr || *handle == INVALID_HANDLE_VALUE) return ERR_SERIAL_NOT_OPEN;
  // Only a port this layer opened is closed: another descriptor is left alone.
  std::shared_ptr<Port> port;
  {
    auto &p = ports();
    std::lock_guard lock(p.mutex);
    auto it = p.map.find(*handle);
    if (it == p.map.end()) return ERR_CANT_CLOSE_SERIAL;
    port = std::move(it->second);
    p.map.erase(it);
  }
  // Calls that found the record before it left the table end first (a read
  // without a time limit gives up); those still waiting for the lock then see
  // it closed.
  port->closing = true;
  std::lock_guard lock(port->mutex);
  port->closed = true;
  port->line->set_modem_line(qp::ModemLine::dtr, false);
  port->line->purge(true, true);
  qp::detach_line(*handle);
  if (!port->line->close()) return ERR_CANT_CLOSE_SERIAL;
  *handle = INVALID_HANDLE_VALUE;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

}  // extern "C"
