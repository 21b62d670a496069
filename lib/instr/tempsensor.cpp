// The temperature sensor's link: its port, its frames (EOT "0011" ...,
// STX text ETX with the exclusive-or BCC), the answers and the set-up
// sequence.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/boundary.h"
#include "platform/clock.h"
#include "quem/errors.h"
#include "quem/serial.h"
#include "quem/tempsensor.h"

namespace {

// The header frames are built from EOT, STX and ETX; ENQ ends a read request, and a NAK as the
// first byte of a write answer counts as a refusal.
constexpr std::uint8_t kEot = 0x04, kStx = 0x02, kEtx = 0x03, kEnq = 0x05, kNak = 0x15;
constexpr int kFirstByteSeconds = 10;
// The error query's answer is printed byte by byte up to ETX, at most this
// many bytes, so a device that keeps talking cannot keep the caller.
constexpr int kErrorDumpLimit = TEMP_STR_MAX_LEN;
constexpr quem::platform::Nanos kSettle = 5000 * quem::platform::kNanosPerMilli;

// Exclusive-or of every byte in the range, 0 for an empty range; for 'A' followed by ETX it gives
// 0x41 ^ 0x03 = 0x42.
std::uint8_t bcc_of(const std::uint8_t *bytes, std::size_t count) {
  std::uint8_t x = 0;
  for (std::size_t i = 0; i < count; ++i) x ^= bytes[i];
  return x;
}

// True only when the port call succeeds and exactly one byte arrived; a time-out shows up as got
// == 0.
bool read_byte(quem_handle h, std::uint8_t &byte) {
  std::uint32_t got = 0;
  return sio_read_data(h, &byte, 1, &got) == 0 && got == 1;
}

// Reads the first byte of an answer under a total read time-out of 10 s;
// the port's time-outs are read whole and put back whole, and only when
// they could be read.
bool read_first_byte(quem_handle h, std::uint8_t &byte) {
  sio_timeouts kept{};
  const bool have = sio_get_timeouts(h, &kept) == 0;
  if (have) {
    sio_timeouts wait = kept;
    // Only the total constant is raised, to 10 × 1000 = 10000 ms; every other field keeps the
    // port's own value.
    wait.ReadTotalTimeoutConstant = kFirstByteSeconds * 1000u;
    sio_set_timeouts(h, &wait);
  }
  const bool ok = read_byte(h, byte);
  // Put back whether or not the byte came, so the later bytes of an answer are read under the
  // port's own time-outs.
  if (have) sio_set_timeouts(h, &kept);
  return ok;
}

// Every frame starts with EOT and the four characters 0011; callers append the rest.
std::vector<std::uint8_t> frame_head() { return {kEot, '0', '0', '1', '1'}; }

// A short write counts as a failure, just as an error return does.
bool send(quem_handle h, const std::vector<std::uint8_t> &frame) {
  std::uint32_t written = 0;
  return sio_send_data(h, frame.data(), static_cast<std::uint32_t>(frame.size()), &written) == 0 &&
         written == frame.size();
}

// After a NAK: the error query, and its answer printed up to ETX.
void dump_error(quem_handle h) {
  std::vector<std::uint8_t> query = frame_head();
  query.push_back('E');
  query.push_back('E');
  if (!send(h, query)) {
    u_print("temp_comm_read: EE err2 error\n");
    return;
  }
  // Each byte here waits under the port's own time-outs, not the 10 s of the first byte.
  for (int i = 0; i < kErrorDumpLimit; ++i) {
    std::uint8_t c = 0;
    if (!read_byte(h, c)) {
      u_print("temp_comm_read: EE err3 error\n");
      return;
    }
    u_print("char: 0x%x\n", static_cast<unsigned>(c));
    if (c == kEtx) return;
  }
}

// Reads the text after STX up to and including ETX, then the BCC byte, and checks the BCC over the
// text and its ETX; on success dest gets the text without ETX, ended by a NUL, so dest needs room
// for up to TEMP_STR_MAX_LEN - 1 bytes.
int read_text(quem_handle h, char *dest) {
  std::uint8_t text[TEMP_STR_MAX_LEN];
  int i = 0;
  for (;;) {
    // Checked before each read, so at most TEMP_STR_MAX_LEN - 1 bytes are stored, and an answer
    // that has not sent ETX by then fails.
    if (i == TEMP_STR_MAX_LEN - 1) {
      u_print("temp_comm_read: i=TEMP_STR_MAX_LEN\n");
      return ERR_TEMP_SENSOR_READ;
    }
    if (!read_byte(h, text[i])) {
      u_print("temp_comm_read: sio_read_data failed: %s\n", err_name(ERR_TEMP_SENSOR_TIMEOUT));
      return ERR_TEMP_SENSOR_READ;
    }
    // i counts the ETX too, so after the loop text[i - 1] is ETX.
    if (text[i++] == kEtx) break;
  }
  std::uint8_t sent = 0;
  if (!read_byte(h, sent)) {
    u_print("temp_comm_read: sio_read_data failed: %s\n", err_name(ERR_TEMP_SENSOR_TIMEOUT));
    return ERR_TEMP_SENSOR_READ;
  }
  // STX is not part of the sum: for the text 'A' and ETX the expected byte is 0x42.
  const std::uint8_t calc = bcc_of(text, static_cast<std::size_t>(i));
  if (sent != calc) {
    u_print("temp_comm_read: checksums mismatched: sent=%d calc=%d\n", sent, calc);
    return ERR_TEMP_SENSOR_CHECKSUM;
  }
  // Copies i - 1 bytes, dropping ETX; an empty text gives just the NUL.
  std::memcpy(dest, text, static_cast<std::size_t>(i - 1));
  dest[i - 1] = '\0';
  return 0;
}

}  // namespace

// *handle is INVALID_HANDLE_VALUE until sio_open sets it, so the clean-up below can tell whether
// there is a port to close.
int temp_comm_open(quem_handle *handle, const char *port) try {
  if (handle == nullptr || port == nullptr) return ERR_INVALID_PARAM;
  *handle = INVALID_HANDLE_VALUE;
  int rc = sio_open(port, handle);
  // Each set-up step runs only when every step before it succeeded, so rc holds the first failing
  // code, and that is the one logged.
  if (rc == 0) rc = sio_init_xon(*handle, nullptr);
  if (rc == 0) rc = sio_set_baud(*handle, 9600);
  if (rc == 0) rc = sio_set_parity(*handle, 2);
  if (rc == 0) rc = sio_set_data_bits(*handle, 7);
  if (rc == 0) rc = sio_xon_disable(*handle);
  if (rc == 0) return 0;
  u_print("temp_comm_open: error initializing device %s: %s\n", port, err_name(rc));
  // A port that failed to open is not closed; any later failure closes the opened port, and every
  // failure is reported as ERR_TEMP_SENSOR_COMM.
  if (rc != ERR_CANT_OPEN_SERIAL && *handle != INVALID_HANDLE_VALUE) sio_close(handle);
  return ERR_TEMP_SENSOR_COMM;
} QUEM_CATCH(ERR_NO_MEM)

int temp_comm_close(quem_handle *handle) try {
  if (handle == nullptr) return ERR_INVALID_PARAM;
  const int rc = sio_close(handle);
  if (rc != 0) {
    u_print("temp_comm_close: sio_close failed: %s\n", err_name(rc));
    return ERR_TEMP_SENSOR_COMM;
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int temp_comm_read(quem_handle handle, char *dest, int kind) try {
  // A write answer carries no text, so dest may be null only for TEMP_RESP_WRITE.
  if (dest == nullptr && kind != TEMP_RESP_WRITE) return ERR_INVALID_PARAM;
  std::uint8_t first = 0;
  if (!read_first_byte(handle, first)) {
    u_print("temp_comm_read: timeout on first byte, respType=%d\n", kind);
    return ERR_TEMP_SENSOR_TIMEOUT;
  }
  // For a write, any first byte other than NAK is success; after a NAK the error query is sent and
  // its answer logged before failing.
  if (kind == TEMP_RESP_WRITE) {
    if (first == kNak) {
      u_print("temp_comm_read: received NAK\n");
      dump_error(handle);
      return ERR_TEMP_SENSOR_COMM;
    }
    if (dest != nullptr) dest[0] = '\0';
    return 0;
  }
  // An unknown kind is refused only after its first byte has already been taken from the port.
  if (kind != TEMP_RESP_READ) {
    u_print("temp_comm_read: unknown response type %d\n", kind);
    return ERR_TEMP_SENSOR_COMM;
  }
  if (first == kEot) {
    u_print("temp_comm_read: received EOT, respType=%d\n", kind);
    return ERR_TEMP_SENSOR_COMM;
  }
  if (first != kStx) {
    u_print("temp_comm_read: received unknown response character 0x%x\n", static_cast<unsigned>(first));
    return ERR_TEMP_SENSOR_COMM;
  }
  // The first byte was STX; read_text takes the rest of the frame.
  return read_text(handle, dest);
} QUEM_CATCH(ERR_NO_MEM)

int temp_comm_write(quem_handle handle, char *text, int length, int kind) try {
  // A write goes out as EOT 0011 STX text ETX BCC, a read request as EOT 0011 text ENQ.
  if (kind != TEMP_RESP_WRITE && kind != TEMP_RESP_READ) return ERR_TEMP_SENSOR_COMM;
  if (text == nullptr || length < 0) return ERR_INVALID_PARAM;
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(text);
  std::vector<std::uint8_t> frame = frame_head();
  if (kind == TEMP_RESP_WRITE) {
    // The BCC runs from after STX to ETX: an STX or ETX inside the text, or a
    // text the frame cannot hold, would put a wrong BCC on the wire.
    const bool fits = length <= TEMP_WRITE_MAX_LEN;
    if (!fits || std::memchr(text, kStx, static_cast<std::size_t>(length)) != nullptr ||
        std::memchr(text, kEtx, static_cast<std::size_t>(length)) != nullptr) {
      u_print("temp_comm_write: text cannot be framed: nbytes=%d\n", length);
      return ERR_TEMP_SENSOR_CHECKSUM;
    }
    frame.push_back(kStx);
    frame.insert(frame.end(), bytes, bytes + length);
    frame.push_back(kEtx);
    // Index 6 is the first text byte, after EOT, the four header characters and STX; length + 1
    // covers the text and ETX, so for the text 'A' the BCC is 0x42.
    frame.push_back(bcc_of(frame.data() + 6, static_cast<std::size_t>(length) + 1));
  } else {
    // The text must hold at least the two characters that the answer has to echo back.
    if (length < 2 || length > TEMP_STR_MAX_LEN - 6) return ERR_INVALID_PARAM;
    frame.insert(frame.end(), bytes, bytes + length);
    frame.push_back(kEnq);
  }
  if (!send(handle, frame)) {
    u_print("temp_comm_write: sio_send_data failed: nbytes=%d\n", static_cast<int>(frame.size()));
    return ERR_TEMP_SENSOR_COMM;
  }
  // Receives the answer's text as read_text returns it: at most TEMP_STR_MAX_LEN - 2 characters
  // and the NUL.
  char answer[TEMP_STR_MAX_LEN];
  const int rc = temp_comm_read(handle, answer, kind);
  // A write ends with the read's result; only a successful read goes on to the echo check.
  if (rc != 0 || kind == TEMP_RESP_WRITE) return rc;
  // The answer must begin with the same two characters as the command, and an empty answer is
  // refused even when text[0] is NUL.
  if (answer[0] != text[0] || answer[0] == '\0' || answer[1] != text[1]) {
    u_print("temp_comm_write: answer does not begin with %c%c\n", text[0], text[1]);
    return ERR_TEMP_SENSOR_READ;
  }
  // The caller's text is overwritten with the answer after its two echoed characters, so text must
  // have room for that.
  std::strcpy(text, answer + 2);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int temp_sensor_init(quem_handle handle) try {
  // Each step is sent as a write; the sequence stops at the first step whose sending fails or
  // whose answer is a NAK.
  static const char *const kSequence[] = {"IM0002.", "QD0002.", "Q10000.", "IM0000."};
  for (const char *step : kSequence) {
    std::string text = step;
    // Copied into a std::string because temp_comm_write takes a writable pointer.
    const int rc = temp_comm_write(handle, text.data(), static_cast<int>(text.size()), TEMP_RESP_WRITE);
    if (rc != 0) return rc;
  }
  // The 5000 ms settle wait runs only after all four steps succeeded.
  quem::platform::clock().sleep(kSettle);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)
