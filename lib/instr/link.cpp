// The board link: opening and closing a board's port, framing, sending with
// resends, reading answers and reports, and naming commands.
#include "instr/link.h"

#include <cstring>

#include "core/boundary.h"
#include "quem/devevent.h"
#include "quem/errors.h"
#include "quem/serial.h"

namespace quem::instr {
namespace {

// The wait for an answer's length byte: slow board operations answer late.
constexpr int kFirstByteSeconds = 10;
// Frames read by one ur_readUZ call, and sends by one ur_writeUZ call.
constexpr int kFramesPerRead = 3;
constexpr int kSendsPerWrite = 3;

bool is_report(int board, std::uint8_t code, int kind) {
  if (board == SB_BOARD_XRHX) return code == UR_REPORT_9B || code == UR_REPORT_9C;
  if (code == UR_REPORT_KEY || code == UR_REPORT_9B || code == UR_REPORT_9D) return true;
  return kind == UR_RESP_REPORT && (code == UR_REPORT_KEY2 || code == UR_REPORT_8B);
}

// Reads the length byte with a total read time-out of 10 s. The port's
// time-outs are read whole and put back whole; when they cannot be read the
// byte is read under them as they are, and nothing is put back.
bool read_length_byte(quem_handle h, std::uint8_t &byte) {
  sio_timeouts kept{};
  const bool have = sio_get_timeouts(h, &kept) == 0;
  if (have) {
    sio_timeouts wait = kept;
    wait.ReadTotalTimeoutConstant = kFirstByteSeconds * 1000u;
    sio_set_timeouts(h, &wait);
  }
  std::uint32_t got = 0;
  const int rc = sio_read_data(h, &byte, 1, &got);
  if (have) sio_set_timeouts(h, &kept);
  return rc == 0 && got == 1;
}

}  // namespace

sysInfo *record_of(quem_handle handle) {
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  for (sysInfo &rec : sb_sysInfoTable)
    if (rec.instrBdLink.handle == handle) return &rec;
  return nullptr;
}

const syscal::CommandSet *command_set(int board) { return syscal::board_family(board).commands; }

std::uint8_t checksum(const std::uint8_t *bytes, std::size_t count) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
  return static_cast<std::uint8_t>(sum & 0xFFu);
}

}  // namespace quem::instr

namespace qi = quem::instr;

bool uz_serial_board(const sysInfo *rec) try {
  return rec != nullptr && qi::command_set(rec->instrBdType) != nullptr;
} QUEM_CATCH(false)

int ur_initUZ(sysInfo *rec) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  quem_handle &h = rec->instrBdLink.handle;
  int rc = 0;
  if (!uz_serial_board(rec)) {
    rc = ERR_WRONG_INSTR_BOARD;
  } else {
    h = INVALID_HANDLE_VALUE;
    rc = sio_open(rec->instrComm != nullptr ? rec->instrComm : "", &h);
    if (rc == 0) rc = sio_init_xon(h, nullptr);
    if (rc == 0) rc = sio_set_baud(h, 38400);
    if (rc == 0) rc = sio_xon_disable(h);
    if (rc == 0) rc = dev_add_device(DEV_INSTR_PORT, h, rec);
  }
  if (rc != 0) {
    u_print("ur_initUZ: error initializing %s: %s\n", rec->instrComm != nullptr ? rec->instrComm : "",
            err_name(rc));
    if (rc != ERR_CANT_OPEN_SERIAL && rc != ERR_WRONG_INSTR_BOARD && h != INVALID_HANDLE_VALUE) sio_close(&h);
    return ERR_UZ_COMM;
  }
  if (rec->instrBdLink.linkState == nullptr) rec->instrBdLink.linkState = new ur_link_state{};
  else *rec->instrBdLink.linkState = ur_link_state{};
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int ur_closeUZ(quem_handle *port) try {
  if (port == nullptr || *port == INVALID_HANDLE_VALUE) return ERR_INVALID_PARAM;
  sysInfo *rec = qi::record_of(*port);
  const int removed = dev_remove_device(*port);
  if (removed != 0) u_print("ur_closeUZ: dev_remove_device failed: %s\n", err_name(removed));
  // The port is closed all the same: an unregistered port must not stay open.
  const int closed = sio_close(port);
  if (closed != 0) u_print("ur_closeUZ: sio_close failed: %s\n", err_name(closed));
  if (rec != nullptr && closed == 0) {
    delete rec->instrBdLink.linkState;
    rec->instrBdLink.linkState = nullptr;
  }
  return removed != 0 ? removed : closed;
} QUEM_CATCH(ERR_NO_MEM)

int ur_clearUZ(quem_handle *port) try {
  if (port == nullptr) return ERR_INVALID_PARAM;
  if (sio_clear_buffer(*port) != 0) {
    u_print("sio_clear_buffer failed.");
    return ERR_UZ_COMM;
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int ur_readUZ(quem_handle *port, uint8_t *answer, int kind, int *length) try {
  if (length != nullptr) *length = 0;
  if (port == nullptr || answer == nullptr || length == nullptr) return ERR_INVALID_PARAM;
  if (kind < UR_RESP_ACK || kind > UR_RESP_REPORT) return ERR_INVALID_PARAM;
  const quem_handle h = *port;
  sysInfo *rec = qi::record_of(h);
  if (rec == nullptr) return ERR_SYS_INFO_NOT_AVAIL;
  if (!uz_serial_board(rec)) return ERR_WRONG_INSTR_BOARD;
  const int board = rec->instrBdType;

  std::uint32_t body = 0;
  for (int n = 1;; ++n) {
    std::uint8_t lead = 0;
    if (!qi::read_length_byte(h, lead)) {
      u_print("ur_readUZ: timed out on first byte, respType=%d\n", kind);
      return ERR_UZ_RECV_TIMEOUT;
    }
    // A length byte of 0 or 0x80..0xFF (negative as a signed byte) is an
    // empty answer: nothing more is read. Callers decide what it is worth.
    if (static_cast<std::int8_t>(lead) <= 0) return 0;
    body = lead;
    std::uint32_t got = 0;
    if (sio_read_data(h, answer, body, &got) != 0 || got != body) {
      u_print("ur_readUZ: sio_read_data failed\n");
      return ERR_UZ_RECV_TIMEOUT;
    }
    const std::uint8_t calc = qi::checksum(answer, body - 1);
    if (calc != answer[body - 1]) {
      u_print("ur_readUZ: checksum err recv %d calc %d\n", answer[body - 1], calc);
      return UR_CHECKSUM_ERR;
    }
    const std::uint8_t c = answer[0];
    bool dropped = false;
    if (kind == UR_RESP_ACK) {
      if (c == UR_ACK_CODE) break;
      if (c == UR_NAK_CODE) return UR_NAK;
      if (!qi::is_report(board, c, kind)) return ERR_UZ_RECV_FAILED;
      dropped = true;
    } else if (kind == UR_RESP_DATA) {
      if (c == UR_NAK_CODE) return UR_NAK;
      if (!qi::is_report(board, c, kind)) break;
      dropped = true;
    } else {
      if (qi::is_report(board, c, kind)) break;
      dropped = true;
    }
    if (dropped) {
      if (rec->instrBdLink.linkState != nullptr) ++rec->instrBdLink.linkState->dropped;
      if (n >= qi::kFramesPerRead) {
        if (kind != UR_RESP_REPORT) u_print("ur_readUZ: received unsolicited info\n");
        return ERR_UZ_RECV_FAILED;
      }
    }
  }
  *length = static_cast<int>(body);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int ur_writeUZ(quem_handle *port, int count, uint8_t *frame, int reply_wanted, int has_checksum) try {
  if (port == nullptr || frame == nullptr || count < 2) return ERR_INVALID_PARAM;
  if (has_checksum == 0 && count >= UR_FRAME_SIZE) return ERR_INVALID_PARAM;
  const quem_handle h = *port;
  const int code = frame[1];
  std::uint32_t total = static_cast<std::uint32_t>(count);
  if (has_checksum == 0) {
    frame[count] = qi::checksum(frame + 1, total - 1);
    ++total;
  }
  sysInfo *rec = qi::record_of(h);
  ur_link_state *state = rec != nullptr ? rec->instrBdLink.linkState : nullptr;

  std::uint8_t answer[UR_FRAME_SIZE];
  int rc = ERR_UZ_RECV_FAILED;  // stands when every send was refused or corrupted
  for (int i = 0; i < qi::kSendsPerWrite; ++i) {
    std::uint32_t written = 0;
    if (sio_send_data(h, frame, total, &written) != 0 || written != total) {
      u_print("ur_writeUZ: sio_send_data failed  i=%d  len=%d\n", i, static_cast<int>(total));
      rc = ERR_UZ_SEND_FAILED;
      break;
    }
    if (state != nullptr) {
      ++state->sends;
      if (i > 0) ++state->resends;
    }
    int len = 0;
    rc = ur_readUZ(port, answer, reply_wanted != 0 ? UR_RESP_DATA : UR_RESP_ACK, &len);
    if (rc == UR_NAK || rc == UR_CHECKSUM_ERR) {
      rc = ERR_UZ_RECV_FAILED;
      continue;
    }
    if (rc != 0) break;
    // An empty answer (length byte 0 or 0x80..0xFF) is neither an
    // acknowledgement nor a reply.
    if (len == 0) {
      u_print("ur_writeUZ: empty answer  cmd=%d\n", code);
      rc = ERR_UZ_RECV_FAILED;
      break;
    }
    if (reply_wanted == 0) break;
    if (answer[0] != code) {
      u_print("ur_writeUZ: recvd invalid resp  wanted %d  got %d\n", code, answer[0]);
      rc = ERR_UZ_RECV_FAILED;
      break;
    }
    // A reply shorter than the command's reply length is refused here, so
    // that no caller unpacks bytes that did not come.
    const quem::syscal::CommandSet *set = rec != nullptr ? qi::command_set(rec->instrBdType) : nullptr;
    const int wanted = set != nullptr ? set->at(code).reply : 0;
    if (len < 2 || len < wanted) {
      u_print("ur_writeUZ: short reply  wanted %d  got %d\n", wanted, len);
      rc = ERR_UZ_RECV_FAILED;
      break;
    }
    std::memcpy(frame, answer, static_cast<std::size_t>(len));
    break;
  }
  if (rc != 0) u_print("ur_writeUZ failed: cmd=%s\n", ur_cmd_str(h, code));
  return rc;
} QUEM_CATCH(ERR_NO_MEM)

const char *ur_cmd_str(quem_handle handle, int code) try {
  const sysInfo *rec = qi::record_of(handle);
  if (rec == nullptr) return "INVALID_PARAM";
  const quem::syscal::CommandSet *set = qi::command_set(rec->instrBdType);
  if (set == nullptr) {
    u_print("ur_cmd_str: unknown instrBdType\n");
    return "UNKNOWN_BOARD_CMD";
  }
  return set->at(code).name;
} QUEM_CATCH("INVALID_PARAM")
