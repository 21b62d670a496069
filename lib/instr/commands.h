// Internals shared by the board command operations: each operation holds one
// command code per board family (or a dash: refused, or skip: nothing to do),
// and one exchange helper frames the request with the length byte of the
// board's command set and unpacks nothing but the reply body.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "instr/link.h"
#include "quem/instrbd.h"

namespace quem::instr {

inline constexpr int kDash = -1;  // ERR_WRONG_INSTR_BOARD without sending
inline constexpr int kSkip = -2;  // 0 without sending

// Codes of one operation on XRHX, HLX, ARV and FTP, in that order.
struct Op {
  std::int16_t code[4];
  bool record_test = true;  // false: no uz_serial_board test; other boards take `other`
  std::int16_t other = kDash;
};

// Outcome of choosing a code for the record's board.
inline constexpr int kSend = 0;
inline constexpr int kSkipped = 1;

// kSend with `code` set, kSkipped, or an error code (ERR_WRONG_INSTR_BOARD,
// ERR_INVALID_PARAM for a null record).
int pick(const sysInfo *rec, const Op &op, int &code);

// Sends `code` with `data` (big-endian already) under the request length
// of the board's command set; when the command has a data reply it lands in
// `reply` (UR_FRAME_SIZE bytes: code, data, checksum). Returns the code of
// ur_writeUZ.
int exchange(sysInfo *rec, int code, std::initializer_list<std::uint8_t> data, std::uint8_t *reply = nullptr);

// pick + exchange: 0 for a skip.
int run(sysInfo *rec, const Op &op, std::initializer_list<std::uint8_t> data, std::uint8_t *reply = nullptr);

// An operation whose result is the first reply data byte.
int run_byte(sysInfo *rec, const Op &op, int *value, std::initializer_list<std::uint8_t> data = {});

inline std::uint8_t hi(unsigned v) { return static_cast<std::uint8_t>((v >> 8) & 0xFFu); }
inline std::uint8_t lo(unsigned v) { return static_cast<std::uint8_t>(v & 0xFFu); }
inline std::uint8_t u8(int v) { return static_cast<std::uint8_t>(v & 0xFF); }
inline unsigned be16(const std::uint8_t *p) { return (unsigned{p[0]} << 8) | p[1]; }

}  // namespace quem::instr
