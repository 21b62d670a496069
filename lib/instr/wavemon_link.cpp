// The wave-monitor link: opening the port, sending a command with its
// carriage return and reading the four kinds of reply.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/boundary.h"
#include "core/format.h"
#include "instr/wavemon_internal.h"
#include "quem/alloc.h"
#include "quem/errors.h"
#include "quem/serial.h"
#include "quem/sysutil.h"
#include "quem/wavemon.h"

namespace {

namespace wm = quem::instr::wm;

// The set-up below gives 115200 baud and parity 0, and it sets no data-bit count.
constexpr int kBaud = 115200;
constexpr int kDefaultFirstByteSeconds = 10;

// Reads the first byte of a reply under a total read time-out of `seconds`.
// The port's time-outs are read whole and put back whole; when they cannot
// be read the byte is read under them as they are, and nothing is put back.
bool read_first_byte(quem_handle h, int seconds, std::uint8_t &byte) {
  sio_timeouts kept{};
  const bool have = sio_get_timeouts(h, &kept) == 0;
  // With the default, 10 seconds becomes 10000 ms.
  const std::uint32_t wanted = static_cast<std::uint32_t>(seconds) * 1000u;
  // The time-outs are left alone when they already give the wanted total, which saves two port
  // calls.
  const bool change = have && kept.ReadTotalTimeoutConstant != wanted;
  if (change) {
    sio_timeouts wait = kept;
    wait.ReadTotalTimeoutConstant = wanted;
    sio_set_timeouts(h, &wait);
  }
  std::uint32_t got = 0;
  const int rc = sio_read_data(h, &byte, 1, &got);
  if (change) sio_set_timeouts(h, &kept);
  return rc == 0 && got == 1;
}

// Reads until `bytes` holds `total` bytes, under the port's own time-outs;
// each call waits for what is still missing, so a pause between bytes costs
// at most one time-out. False when a call brings nothing.
bool read_up_to(quem_handle h, std::vector<std::uint8_t> &bytes, std::size_t total) {
  while (bytes.size() < total) {
    const std::size_t have = bytes.size();
    // Grows the buffer to its full size so the read can write straight into the missing tail.
    bytes.resize(total);
    std::uint32_t got = 0;
    // The call's return code is not used; only the count of bytes that arrived decides.
    sio_read_data(h, bytes.data() + have, static_cast<std::uint32_t>(total - have), &got);
    // Shrinks back to what was really received, so bytes.size() always counts received bytes, also
    // after a failure.
    bytes.resize(have + got);
    // A call that brings nothing ends the loop; after a partial read the loop goes round again for
    // the rest.
    if (got == 0) return false;
  }
  return true;
}

// A result code, 0 for success, and an optional text that wm_comm_read adds to its log line.
struct ReadResult {
  int code = 0;
  std::string detail;
};

// Checks the closing byte of kinds 3 and 4.
ReadResult closing_byte(std::uint8_t byte, const char *prefix) {
  // ACK gives an empty, successful result; NAK gives ERR_WM_NAK and any other byte ERR_WM_READ.
  if (byte == wm::kAck) return {};
  if (byte == wm::kNak) return {ERR_WM_NAK, quem::format("%s: received NAK", prefix)};
  return {ERR_WM_READ, quem::format("%s: invalid response 0x%2.2X, expected ACK or NAK", prefix, byte)};
}

// bytes always begins with the first byte read, and every length below counts it: n is the whole
// reply for WM_RESP_READ, n data bytes plus the closing ACK for WM_RESP_READ_ACK, and a 4-byte
// count, a body of n + k × count bytes and the ACK for WM_RESP_SIZE_READ_ACK.
ReadResult read_reply(quem_handle h, std::vector<std::uint8_t> &bytes, int n, int k, int kind, int timeout) {
  std::uint8_t first = 0;
  // A timeout below 1 second falls back to 10 s.
  if (!read_first_byte(h, timeout < 1 ? kDefaultFirstByteSeconds : timeout, first)) return {ERR_WM_TIMEOUT, ""};
  bytes.assign(1, first);
  switch (kind) {
    case WM_RESP_ACK:
      if (first == wm::kAck) return {};
      if (first == wm::kNak) return {ERR_WM_NAK, "WM_RESP_ACK: received NAK"};
      return {ERR_WM_READ, quem::format("WM_RESP_ACK: invalid response 0x%2.2X, expected ACK or NAK", first)};
    case WM_RESP_READ:
      // n counts the first byte, so n = 1 needs no more reads.
      if (n <= 0) return {ERR_WM_READ, quem::format("WM_RESP_READ: invalid respLen = %d", n)};
      if (!read_up_to(h, bytes, static_cast<std::size_t>(n)))
        return {ERR_WM_READ, quem::format("WM_RESP_READ: sio_read_data failed reading response byte %d of %d",
                                          static_cast<int>(bytes.size()) + 1, n)};
      return {};
    case WM_RESP_READ_ACK: {
      if (n <= 0) return {ERR_WM_READ, quem::format("WM_RESP_READ_ACK: invalid respLen = %d", n)};
      // For n = 4, 5 bytes are read in all, and the last one is checked as the ACK.
      const std::size_t total = static_cast<std::size_t>(n) + 1;
      if (!read_up_to(h, bytes, total))
        return {ERR_WM_READ,
                quem::format("WM_RESP_READ_ACK: sio_read_data failed reading response char %d of %d",
                             static_cast<int>(bytes.size()) + 1, static_cast<int>(total))};
      return closing_byte(bytes.back(), "WM_RESP_READ_ACK");
    }
    case WM_RESP_SIZE_READ_ACK: {
      if (n < 0 || k < 0)
        return {ERR_WM_READ, quem::format("WM_RESP_SIZE_READ_ACK: invalid respLen = %d, %d", n, k)};
      // The first byte read is also the low byte of the count.
      if (!read_up_to(h, bytes, 4))
        return {ERR_WM_READ, quem::format("WM_RESP_SIZE_READ_ACK: sio_read_data failed reading byte %d of %d",
                                          static_cast<int>(bytes.size()) + 1, 4)};
      // bytes holds exactly the four count bytes here.
      const std::uint32_t count = wm::u32_at(bytes, 0);
      // The count comes from the wire: bound the body before allocating it.
      const std::uint64_t body = static_cast<std::uint64_t>(n) + static_cast<std::uint64_t>(k) * count;
      if (body > WM_MAX_REPLY_BYTES)
        return {ERR_WM_READ, quem::format("WM_RESP_SIZE_READ_ACK: size %u too large", count)};
      // With n = 2, k = 3 and a count of 5 the body is 2 + 15 = 17 bytes, and the reply totals 4 +
      // 17 + 1 = 22 bytes.
      const std::size_t total = 4 + static_cast<std::size_t>(body) + 1;
      if (!read_up_to(h, bytes, total))
        return {ERR_WM_READ, quem::format("WM_RESP_SIZE_READ_ACK: sio_read_data failed reading byte %d of %d",
                                          static_cast<int>(bytes.size()) + 1, static_cast<int>(total))};
      return closing_byte(bytes.back(), "WM_RESP_SIZE_READ_ACK");
    }
    default:
      // An unknown kind succeeds with just the first byte, whatever that byte is.
      return {};
  }
}

}  // namespace

int wm_comm_open_fd(quem_handle *handle, const char *port) try {
  if (handle == nullptr || port == nullptr) return ERR_INVALID_PARAM;
  *handle = INVALID_HANDLE_VALUE;
  // Each set-up step runs only after the one before it succeeded; every failure is reported as
  // ERR_WM_COMM.
  int rc = sio_open(port, handle);
  if (rc == 0) rc = sio_init_xon(*handle, nullptr);
  if (rc == 0) rc = sio_set_baud(*handle, kBaud);
  if (rc == 0) rc = sio_set_parity(*handle, 0);
  if (rc == 0) rc = sio_xon_disable(*handle);
  if (rc == 0) return 0;
  u_print("%s: error initializing device %s: %s\n", "wm_comm_open_fd", port, err_name(rc));
  // Only a port that did open is closed again.
  if (rc != ERR_CANT_OPEN_SERIAL && *handle != INVALID_HANDLE_VALUE) sio_close(handle);
  return ERR_WM_COMM;
} QUEM_CATCH(ERR_NO_MEM)

int wm_comm_close(quem_handle *handle) try {
  // A null handle is not an error here: there is nothing to close, and 0 comes back.
  if (handle == nullptr) return 0;
  return sio_close(handle);
} QUEM_CATCH(ERR_NO_MEM)

int wm_flush_inp(quem_handle *handle) try {
  if (handle == nullptr) return ERR_INVALID_PARAM;
  if (sio_clear_buffer(*handle) != 0) {
    u_print("%s: sio_clear_buffer failed\n", "wm_flush_inp");
    return ERR_WM_COMM;
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int wm_comm_write(quem_handle *handle, const char *command) try {
  if (handle == nullptr || command == nullptr) return ERR_INVALID_PARAM;
  // The command is sent without its NUL.
  const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(command));
  std::uint32_t written = 0;
  if (sio_send_data(*handle, command, length, &written) != 0 || written != length) {
    u_print("%s: sio_send_data failed, sendPacket = \"%s\", nbytes = %d\n", "wm_comm_write", command,
            static_cast<int>(length));
    return ERR_WM_COMM;
  }
  // Every command ends in a carriage return (0x0D), sent on its own after the command's bytes.
  const std::uint8_t cr = 0x0D;
  if (sio_send_data(*handle, &cr, 1, &written) != 0 || written != 1) {
    u_print("%s: sio_send_data failed, nbytes = 1\n", "wm_comm_write");
    return ERR_WM_COMM;
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int wm_comm_read(quem_handle *handle, uint8_t **reply, int n, int k, int kind, int timeout) try {
  // After this check *reply stays null on every failure, because it is set only on success.
  if (handle == nullptr || reply == nullptr) return ERR_INVALID_PARAM;
  *reply = nullptr;
  std::vector<std::uint8_t> bytes;
  ReadResult r = read_reply(*handle, bytes, n, k, kind, timeout);
  if (r.code == 0) {
    // Kinds 3 and 4 end in the ACK, which the caller does not get.
    if (kind == WM_RESP_READ_ACK || kind == WM_RESP_SIZE_READ_ACK) bytes.pop_back();
    // At least one byte is asked for, so an empty reply would still get a block; the caller frees
    // it with u_free.
    auto *block = static_cast<std::uint8_t *>(u_malloc(bytes.empty() ? 1 : bytes.size()));
    if (block == nullptr) {
      // An allocation failure is logged like a read error and returned as ERR_NO_MEM.
      r = {ERR_NO_MEM, ""};
    } else {
      if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
      *reply = block;
      return 0;
    }
  }
  // Each failure from read_reply or from the allocation is logged with the current time, and with
  // the detail text when there is one.
  char now[U_TIME_TEXT_SIZE];
  u_time_text(now);
  if (r.detail.empty()) u_print("%s %s: %s\n", now, "wm_comm_read", err_name(r.code));
  else u_print("%s %s: %s: %s\n", now, "wm_comm_read", err_name(r.code), r.detail.c_str());
  return r.code;
} QUEM_CATCH(ERR_NO_MEM)

int wm_comm_write_rd(quem_handle *handle, const char *command, uint8_t **reply, int n, int k, int kind,
                     int timeout) try {
  if (handle == nullptr || command == nullptr || reply == nullptr) return ERR_INVALID_PARAM;
  *reply = nullptr;
  const int written = wm_comm_write(handle, command);
  // A failed send is returned without reading; wm_comm_write has already logged it.
  if (written != 0) return written;
  const int rc = wm_comm_read(handle, reply, n, k, kind, timeout);
  // A failed read is logged a second time here, this time with the command that drew it.
  if (rc != 0) {
    char now[U_TIME_TEXT_SIZE];
    u_time_text(now);
    u_print("%s %s: error reading response to command \"%s\": %s\n", now, "wm_comm_write_rd", command,
            err_name(rc));
  }
  return rc;
} QUEM_CATCH(ERR_NO_MEM)
