// Choosing an operation's code for the record's board and exchanging its
// frame.
#include "instr/commands.h"

#include "instr/link.h"
#include "quem/errors.h"

namespace quem::instr {

namespace {

// The indexes follow the column order of Op::code. -1 makes pick use op.other.
int family_index(int board) {
  switch (board) {
    case SB_BOARD_XRHX: return 0;
    case SB_BOARD_HLX: return 1;
    case SB_BOARD_ARV: return 2;
    case SB_BOARD_FTP: return 3;
    default: return -1;
  }
}

}  // namespace

int pick(const sysInfo *rec, const Op &op, int &code) {
  // uz_serial_board is false for a null record, so with record_test set a null rec returns
  // ERR_WRONG_INSTR_BOARD before the null check is reached.
  if (op.record_test && !uz_serial_board(rec)) return ERR_WRONG_INSTR_BOARD;
  if (rec == nullptr) return ERR_INVALID_PARAM;
  const int at = family_index(rec->instrBdType);
  // For example, kAbort on HLX gives kSkip, so the result is kSkipped and nothing is sent.
  const int c = at < 0 ? op.other : op.code[at];
  if (c == kDash) return ERR_WRONG_INSTR_BOARD;
  if (c == kSkip) return kSkipped;
  code = c;
  return kSend;
}

int exchange(sysInfo *rec, int code, std::initializer_list<std::uint8_t> data, std::uint8_t *reply) {
  const syscal::CommandSet *set = command_set(rec->instrBdType);
  if (set == nullptr) return ERR_WRONG_INSTR_BOARD;
  const syscal::BoardCommand &cmd = set->at(code);
  const int length = cmd.request;
  // The length byte comes from the board's command set. It must stay below UR_FRAME_SIZE because
  // ur_writeUZ stores the checksum at frame[length].
  if (length < 2 || length >= UR_FRAME_SIZE) return ERR_INVALID_PARAM;
  std::uint8_t own[UR_FRAME_SIZE] = {};
  std::uint8_t *frame = reply != nullptr ? reply : own;
  frame[0] = static_cast<std::uint8_t>(length);
  frame[1] = static_cast<std::uint8_t>(code);
  std::size_t at = 2;
  for (std::uint8_t b : data) {
    // Data bytes past the length are dropped, and missing ones are padded with zeros. For example,
    // a length of 4 carries data in frame[2] and frame[3] only.
    if (at >= static_cast<std::size_t>(length)) break;
    frame[at++] = b;
  }
  while (at < static_cast<std::size_t>(length)) frame[at++] = 0;
  const bool wants_reply = cmd.reply != 0;
  // A command with a reply needs a buffer, because ur_writeUZ copies the reply over the frame.
  if (wants_reply && reply == nullptr) return ERR_INVALID_PARAM;
  return ur_writeUZ(&rec->instrBdLink.handle, length, frame, wants_reply ? 1 : 0, 0);
}

int run(sysInfo *rec, const Op &op, std::initializer_list<std::uint8_t> data, std::uint8_t *reply) {
  int code = 0;
  const int rc = pick(rec, op, code);
  if (rc == kSkipped) return 0;
  if (rc != kSend) return rc;
  std::uint8_t own[UR_FRAME_SIZE] = {};
  // run always passes a buffer, so a command with a reply works even when the caller gives none.
  return exchange(rec, code, data, reply != nullptr ? reply : own);
}

int run_byte(sysInfo *rec, const Op &op, int *value, std::initializer_list<std::uint8_t> data) {
  if (value == nullptr) return ERR_INVALID_PARAM;
  std::uint8_t reply[UR_FRAME_SIZE] = {};
  int code = 0;
  const int rc = pick(rec, op, code);
  if (rc == kSkipped) return 0;
  if (rc != kSend) return rc;
  const int x = exchange(rec, code, data, reply);
  // reply[0] echoes the code, so the result is reply[1].
  if (x == 0) *value = reply[1];
  return x;
}

}  // namespace quem::instr
