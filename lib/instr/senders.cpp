// Command senders and report readers built on the board link: a frame of a
// code and a few big-endian bytes, a query with a data reply, and the
// readers of the reports a board sends on its own.
#include <cstring>
#include <initializer_list>

#include "core/boundary.h"
#include "instr/link.h"
#include "quem/errors.h"

namespace {

// Frames code and data under length byte `length` and sends it; the reply,
// when wanted, lands in `frame`.
int send_frame(sysInfo *rec, int code, std::initializer_list<std::uint8_t> data, int length, std::uint8_t *frame,
               bool reply_wanted) {
  // The code must fit the single byte at frame[1].
  if (rec == nullptr || code < 0 || code > 0xFF) return ERR_INVALID_PARAM;
  // The upper bound leaves room for the checksum that ur_writeUZ writes at frame[length].
  if (length < 2 || length >= UR_FRAME_SIZE) return ERR_INVALID_PARAM;
  frame[0] = static_cast<std::uint8_t>(length);
  frame[1] = static_cast<std::uint8_t>(code);
  std::size_t at = 2;
  for (std::uint8_t b : data) frame[at++] = b;
  return ur_writeUZ(&rec->instrBdLink.handle, length, frame, reply_wanted ? 1 : 0, 0);
}

int send(sysInfo *rec, int code, std::initializer_list<std::uint8_t> data, int length) {
  // The frame is zeroed, so any bytes between the data and the length are sent as zeros.
  std::uint8_t frame[UR_FRAME_SIZE] = {};
  return send_frame(rec, code, data, length, frame, false);
}

// For example, byte_of(0x12345678, 16) is 0x34.
std::uint8_t byte_of(std::uint32_t value, int shift) { return static_cast<std::uint8_t>((value >> shift) & 0xFFu); }

// Waits for a report; its code and first data byte. A report without a data
// byte (an empty or short frame) is refused before anything is unpacked.
int read_report(const char *op, sysInfo *rec, std::uint8_t &code, std::uint8_t &value) {
  std::uint8_t buffer[UR_FRAME_SIZE];
  int len = 0;
  // With UR_RESP_REPORT, ur_readUZ keeps only report frames. It drops other frames until its three
  // reads are used up, and then fails.
  const int rc = ur_readUZ(&rec->instrBdLink.handle, buffer, UR_RESP_REPORT, &len);
  if (rc != 0) return rc;
  // len counts the code, the data and the checksum, so fewer than 3 bytes means there is no data
  // byte.
  if (len < 3) {
    u_print("%s: short report  len=%d\n", op, len);
    return ERR_UZ_RECV_FAILED;
  }
  code = buffer[0];
  value = buffer[1];
  return 0;
}

bool one_of(int value, std::initializer_list<int> set) {
  for (int v : set)
    if (v == value) return true;
  return false;
}

}  // namespace

int uz_send_cmd(sysInfo *rec, int code, int length) try { return send(rec, code, {}, length); }
QUEM_CATCH(ERR_NO_MEM)

int uz_send_u8(sysInfo *rec, int code, uint8_t value, int length) try {
  return send(rec, code, {value}, length);
} QUEM_CATCH(ERR_NO_MEM)

int uz_send_u8x2(sysInfo *rec, int code, uint8_t first, uint8_t second, int length) try {
  return send(rec, code, {first, second}, length);
} QUEM_CATCH(ERR_NO_MEM)

int uz_send_u16(sysInfo *rec, int code, uint16_t value, int length) try {
  // Big-endian: 0x1234 goes as 0x12 then 0x34.
  return send(rec, code, {byte_of(value, 8), byte_of(value, 0)}, length);
} QUEM_CATCH(ERR_NO_MEM)

int uz_send_u32(sysInfo *rec, int code, uint32_t value, int length) try {
  return send(rec, code, {byte_of(value, 24), byte_of(value, 16), byte_of(value, 8), byte_of(value, 0)}, length);
} QUEM_CATCH(ERR_NO_MEM)

int uz_query(sysInfo *rec, int code, uint8_t *buffer, int length) try {
  if (buffer == nullptr) return ERR_INVALID_PARAM;
  // buffer is both the outgoing frame and the reply. On success it holds the reply, starting with
  // the echoed code.
  return send_frame(rec, code, {}, length, buffer, true);
} QUEM_CATCH(ERR_NO_MEM)

int uz_read_report(sysInfo *rec, int *value) try {
  // uz_serial_board is false for a null rec, so a null record is refused here too.
  if (!uz_serial_board(rec)) return ERR_WRONG_INSTR_BOARD;
  if (value == nullptr) return ERR_INVALID_PARAM;
  std::uint8_t code = 0, byte = 0;
  const int rc = read_report("uz_read_report", rec, code, byte);
  if (rc == 0) *value = byte;
  return rc;
} QUEM_CATCH(ERR_NO_MEM)

int uz_read_event(sysInfo *rec, int *kind, int *value) try {
  if (rec == nullptr || kind == nullptr || value == nullptr) return ERR_INVALID_PARAM;
  std::uint8_t code = 0, byte = 0;
  const int rc = read_report("uz_read_event", rec, code, byte);
  if (rc != 0) return rc;
  *value = byte;
  if (code == UR_REPORT_KEY) {
    *kind = 0;
    // Key values 2, 8, 9 and 12 are accepted. Any other value is still stored in *value, but the
    // call returns ERR_UZ_RECV_FAILED.
    return one_of(byte, {2, 8, 9, 12}) ? 0 : ERR_UZ_RECV_FAILED;
  }
  if (code == UR_REPORT_9B || code == UR_REPORT_9D) {
    *kind = code == UR_REPORT_9B ? 1 : 2;
    // 9B gives kind 1 and 9D gives kind 2. Either one accepts only a value of 0 or 1.
    return byte <= 1 ? 0 : ERR_UZ_RECV_FAILED;
  }
  // For any other report code, *kind is left untouched and only *value is set.
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int uz_read_event2(sysInfo *rec, int *kind, int *value) try {
  if (rec == nullptr || kind == nullptr || value == nullptr) return ERR_INVALID_PARAM;
  std::uint8_t code = 0, byte = 0;
  const int rc = read_report("uz_read_event2", rec, code, byte);
  if (rc != 0) return rc;
  *value = byte;
  if (code == UR_REPORT_KEY2) {
    *kind = 10;
    // KEY2 accepts only 102, 108, 109 and 112. Any other value is stored but returns an error.
    return one_of(byte, {102, 108, 109, 112}) ? 0 : ERR_UZ_RECV_FAILED;
  }
  if (code == UR_REPORT_8B) {
    *kind = 11;
    // 8B gives kind 11 and accepts only a value of 0 or 1.
    return byte <= 1 ? 0 : ERR_UZ_RECV_FAILED;
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int uz_read_event_xrhx(sysInfo *rec, int *kind, int *value) try {
  if (rec == nullptr || rec->instrBdType != SB_BOARD_XRHX) return ERR_WRONG_INSTR_BOARD;
  if (kind == nullptr || value == nullptr) return ERR_INVALID_PARAM;
  std::uint8_t code = 0, byte = 0;
  const int rc = read_report("uz_read_event_xrhx", rec, code, byte);
  if (rc != 0) return rc;
  *value = byte - 1;
  if (code == UR_REPORT_9B) *kind = 0;
  else if (code == UR_REPORT_9C) *kind = 1;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)
