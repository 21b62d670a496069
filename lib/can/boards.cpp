// Board wrappers over the motor-driver services: the ring/spot and diffuser
// disk node (68), the zoom and diffuser disk node (70) and the focus and ND
// wheel node (64). Each checks that power-on found its node and reports a
// refused transfer with its own board's failure code.
#include "can/state.h"
#include "core/boundary.h"
#include "quem/can.h"
#include "quem/errors.h"

namespace {

enum class Board { ring_spot, zoom, ndw, focus };

uint8_t node_of(Board board) {
  switch (board) {
    case Board::ring_spot: return CAN_NODE_ID_DD_RS;
    case Board::zoom: return CAN_NODE_ID_DD_ZOOM;
    default: return CAN_NODE_ID_FOCUS_NDW;
  }
}

// 0 when the board's node is present, else prints and answers
// ERR_CAN_NODE_NOT_AVAIL.
int check_present(sysInfo *si, Board board, const char *name) {
  if (si == nullptr) return ERR_INVALID_PARAM;
  can_state *state = quem::can::state(si);
  switch (board) {
    case Board::ring_spot:
      if (state->ringSpotPresent.load()) return 0;
      u_print_timed("%s: CAN Ring-of-Fire and Diffuser Disk node is not available\n", name);
      break;
    case Board::zoom:
      if (state->zoomDdPresent.load()) return 0;
      u_print_timed("%s: CAN Zoom and Diffuser Disk node is not available\n", name);
      break;
    case Board::ndw:
    case Board::focus:
      if (state->focusNdwPresent.load()) return 0;
      u_print_timed("%s: CAN Focus and ND Wheel node is not available\n", name);
      break;
  }
  return ERR_CAN_NODE_NOT_AVAIL;
}

int map_fail(int err, Board board) {
  if (err != ERR_CAN_SDO_DMD_ERROR) return err;
  switch (board) {
    case Board::ring_spot: return ERR_CAN_SDO_ROF_ERROR;
    case Board::zoom: return ERR_CAN_SDO_ZOOM_ERROR;
    case Board::ndw: return ERR_CAN_SDO_NDW_ERROR;
    case Board::focus: return ERR_CAN_SDO_FZM_ERROR;
  }
  return err;
}

// Presence check, the motor-driver service on the board's node, failure
// mapping.
template <typename Service, typename... Args>
int on_board(sysInfo *si, Board board, const char *name, Service service, Args... args) {
  if (int err = check_present(si, board, name)) return err;
  return map_fail(service(si, node_of(board), args...), board);
}

}  // namespace

namespace quem::can {
int require_node(sysInfo *si, uint8_t node, const char *name) {
  Board board = node == CAN_NODE_ID_DD_RS     ? Board::ring_spot
                : node == CAN_NODE_ID_DD_ZOOM ? Board::zoom
                                              : Board::ndw;
  return check_present(si, board, name);
}
}  // namespace quem::can

// One row a board entry of one argument: can_<entry>(si, arg) is `service`
// on the board's node, named "can_<entry>" in its messages.
#define BOARD_ENTRY(entry, board, service, Arg)                      \
  extern "C" int can_##entry(sysInfo *si, Arg arg) try {             \
    return on_board(si, Board::board, "can_" #entry, service, arg);  \
  } QUEM_CATCH(ERR_NO_MEM)

//          entry                      board      motor-driver service            argument
BOARD_ENTRY(read_rs_dd_control,        ring_spot, can_read_dmd_motor1_control,    uint8_t *)
BOARD_ENTRY(write_rs_dd_control,       ring_spot, can_write_dmd_motor1_control,   uint8_t)
BOARD_ENTRY(write_rs_dd_mode,          ring_spot, can_write_dmd_motor1_mode,      int)
BOARD_ENTRY(read_rs_status,            ring_spot, can_read_dmd_motor2_status,     uint8_t *)
BOARD_ENTRY(write_rs_current,          ring_spot, can_write_dmd_motor2_current,   int16_t)
BOARD_ENTRY(read_rs_maxCurrent,        ring_spot, can_read_dmd_motor2_maxCurrent, uint16_t *)
BOARD_ENTRY(read_rs_position,          ring_spot, can_read_dmd_motor2_position,   uint8_t *)
BOARD_ENTRY(read_rs_keypress_mode,     ring_spot, can_read_dmd_keypress_mode,     uint8_t *)
BOARD_ENTRY(write_rs_keypress_mode,    ring_spot, can_write_dmd_keypress_mode,    uint8_t)
BOARD_ENTRY(read_zoom_dd_control,      zoom,      can_read_dmd_motor1_control,    uint8_t *)
BOARD_ENTRY(write_zoom_dd_control,     zoom,      can_write_dmd_motor1_control,   uint8_t)
BOARD_ENTRY(write_zoom_dd_mode,        zoom,      can_write_dmd_motor1_mode,      int)
BOARD_ENTRY(read_zoom_keypress_mode,   zoom,      can_read_dmd_keypress_mode,     uint8_t *)
BOARD_ENTRY(write_zoom_keypress_mode,  zoom,      can_write_dmd_keypress_mode,    uint8_t)
BOARD_ENTRY(write_ndw_control,         ndw,       can_write_dmd_motor2_control,   uint8_t)
BOARD_ENTRY(read_ndw_status,           ndw,       can_read_dmd_motor2_status,     uint8_t *)
BOARD_ENTRY(read_focus_keypress_mode,  focus,     can_read_dmd_keypress_mode,     uint8_t *)
BOARD_ENTRY(write_focus_keypress_mode, focus,     can_write_dmd_keypress_mode,    uint8_t)
#undef BOARD_ENTRY

// The zoom disk keeps the velocity it was last given.
extern "C" int can_write_zoom_dd_targetVel(sysInfo *si, float velocity) try {
  int err = on_board(si, Board::zoom, "can_write_zoom_dd_targetVel",
                     can_write_dmd_motor1_targetVel, velocity);
  if (err == 0) quem::can::state(si)->zoomDdVelocity.store(velocity);
  return err;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_ndw_llcLevel(sysInfo *si, uint16_t *level, int invert) try {
  return on_board(si, Board::ndw, "can_read_ndw_llcLevel", can_read_dmd_motor2_llcLevel, level,
                  invert);
} QUEM_CATCH(ERR_NO_MEM)
