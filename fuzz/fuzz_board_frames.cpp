// Fuzz target: the instrument-board frame reader on arbitrary board bytes.
//
// The input is
//   [selector] [code] [board bytes...]
// selector % 4 picks the board (XRHX, HLX, ARV, FTP), selector / 4 the
// operation (ur_readUZ of each kind, ur_writeUZ with and without a reply and
// with a checksum already in the frame, the senders and the report readers);
// code is the command code or the frame's length byte. The board bytes are
// what the board sends: the whole of them is readable on an in-memory line
// (MemoryLine, registered as a port name) before the operation starts, and
// once they run out the reader waits for nothing on a virtual clock, so its
// time-outs cost no real time.
//
// The bytes reach the reader through a serial port, not a file, so this
// target does not use fuzz_input.h (a memfd behind a FILE* or a path).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "instr/link.h"
#include "platform/clock.h"
#include "platform/serial_line.h"
#include "quem/errors.h"
#include "quem/instrbd.h"
#include "quem/serial.h"
#include "quem/sysinfo.h"

namespace qp = quem::platform;

namespace {

constexpr const char *kPort = "/fuzz/board";
constexpr int kBoards[] = {SB_BOARD_XRHX, SB_BOARD_HLX, SB_BOARD_ARV, SB_BOARD_FTP};
constexpr int kOperations = 12;

// Codes the link may return; anything else is a defect.
bool known_code(int rc) {
  switch (rc) {
    case 0:
    case UR_NAK:
    case UR_CHECKSUM_ERR:
    case ERR_UZ_RECV_FAILED:
    case ERR_UZ_RECV_TIMEOUT:
    case ERR_UZ_SEND_FAILED:
      return true;
    default:
      return false;
  }
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Opens the record's port as ur_initUZ does, without registering it with the
// device event manager (whose polling thread would make runs differ).
bool open_port(sysInfo &rec) {
  quem_handle &h = rec.instrBdLink.handle;
  h = INVALID_HANDLE_VALUE;
  if (sio_open(kPort, &h) != 0) return false;
  if (sio_init_xon(h, nullptr) != 0 || sio_set_baud(h, 38400) != 0 || sio_xon_disable(h) != 0) {
    sio_close(&h);
    return false;
  }
  rec.instrBdLink.linkState = new ur_link_state{};
  return true;
}

void run(sysInfo &rec, int operation, std::uint8_t code) {
  quem_handle *port = &rec.instrBdLink.handle;
  std::uint8_t frame[UR_FRAME_SIZE];
  std::memset(frame, 0xA5, sizeof frame);
  int kind = -7, value = -7, len = -7;
  int rc = 0;
  switch (operation) {
    case 0:
    case 1:
    case 2:
      rc = ur_readUZ(port, frame, UR_RESP_ACK + operation, &len);
      check(known_code(rc) && len >= 0 && len < UR_FRAME_SIZE);
      if (rc != 0) check(len == 0);
      if (rc == 0 && len > 0) check(quem::instr::checksum(frame, static_cast<std::size_t>(len - 1)) == frame[len - 1]);
      break;
    case 3:  // the code alone, answered by an acknowledgement
      rc = uz_send_cmd(&rec, code, 2);
      check(known_code(rc) && rc != UR_NAK && rc != UR_CHECKSUM_ERR);
      break;
    case 4:  // a query: on success the reply echoes the code
      rc = uz_query(&rec, code, frame, 2);
      check(known_code(rc) && rc != UR_NAK && rc != UR_CHECKSUM_ERR);
      if (rc == 0) check(frame[0] == code);
      break;
    case 5:
    case 6: {  // a frame of any length byte, checksum added, with or without a reply
      const int count = 2 + code % (UR_FRAME_SIZE - 2);
      frame[0] = static_cast<std::uint8_t>(count);
      frame[1] = code;
      rc = ur_writeUZ(port, count, frame, operation == 6, 0);
      check(known_code(rc) && rc != UR_NAK && rc != UR_CHECKSUM_ERR);
      break;
    }
    case 7: {  // a frame sent as it stands, checksum included
      frame[0] = 2;
      frame[1] = code;
      frame[2] = code;
      rc = ur_writeUZ(port, 3, frame, 1, 1);
      check(known_code(rc) && rc != UR_NAK && rc != UR_CHECKSUM_ERR);
      if (rc == 0) check(frame[0] == code);
      break;
    }
    case 8:
      rc = uz_read_report(&rec, &value);
      check(known_code(rc));
      if (rc == 0) check(value >= 0 && value <= 0xFF);
      break;
    case 9:
      rc = uz_read_event(&rec, &kind, &value);
      check(known_code(rc));
      if (rc == 0) check((kind == -7 || (kind == 0 && value >= 2) || (kind >= 1 && kind <= 2 && value <= 1)));
      break;
    case 10:
      rc = uz_read_event2(&rec, &kind, &value);
      check(known_code(rc));
      if (rc == 0) check((kind == -7 || (kind == 10 && value >= 102) || (kind == 11 && value <= 1)));
      break;
    default:
      rc = uz_read_event_xrhx(&rec, &kind, &value);
      check(known_code(rc) || (rc == ERR_WRONG_INSTR_BOARD && rec.instrBdType != SB_BOARD_XRHX));
      if (rc == ERR_WRONG_INSTR_BOARD) check(kind == -7 && value == -7);
      if (rc == 0) check(kind >= -7 && kind <= 1 && value >= -1 && value <= 0xFE);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2) return 0;
  // One virtual clock for the whole run: nothing but the reader waits on it.
  static qp::VirtualClock vc;
  static const bool ready = [] {
    qp::set_clock(&vc);
    u_print = u_print_none;
    return true;
  }();
  (void)ready;

  const int board = kBoards[data[0] % 4];
  const int operation = (data[0] / 4) % kOperations;
  const std::uint8_t code = data[1];

  auto line = std::make_shared<qp::MemoryLine>();
  qp::register_memory_port(kPort, line);
  line->deliver(std::span<const std::uint8_t>(data + 2, size - 2));

  sysInfo &rec = sb_sysInfoTable[0];
  const int saved_type = rec.instrBdType;
  rec.instrBdType = board;
  if (open_port(rec)) {
    run(rec, operation, code);
    // The port was never registered with the device event manager, so the
    // close may report that; the port is closed and the state freed all the
    // same.
    ur_closeUZ(&rec.instrBdLink.handle);
    check(rec.instrBdLink.handle == INVALID_HANDLE_VALUE && rec.instrBdLink.linkState == nullptr);
  }
  rec.instrBdType = saved_type;
  qp::unregister_memory_port(kPort);
  return 0;
}
