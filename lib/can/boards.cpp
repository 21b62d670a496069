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

// Presence check, the motor-driver call on the board's node, failure mapping.
template <typename Call>
int on_board(sysInfo *si, Board board, const char *name, Call call) {
  if (int err = check_present(si, board, name)) return err;
  return map_fail(call(node_of(board)), board);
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

#define BOARD_CALL(board, name, expr) \
  on_board(si, board, name, [&](uint8_t node) { return expr; })

extern "C" int can_read_rs_dd_control(sysInfo *si, uint8_t *value) try {
  return BOARD_CALL(Board::ring_spot, "can_read_rs_dd_control",
                    can_read_dmd_motor1_control(si, node, value));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_rs_dd_control(sysInfo *si, uint8_t value) try {
  return BOARD_CALL(Board::ring_spot, "can_write_rs_dd_control",
                    can_write_dmd_motor1_control(si, node, value));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_rs_dd_mode(sysInfo *si, int mode) try {
  return BOARD_CALL(Board::ring_spot, "can_write_rs_dd_mode",
                    can_write_dmd_motor1_mode(si, node, mode));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_rs_status(sysInfo *si, uint8_t *status) try {
  return BOARD_CALL(Board::ring_spot, "can_read_rs_status",
                    can_read_dmd_motor2_status(si, node, status));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_rs_current(sysInfo *si, int16_t current) try {
  return BOARD_CALL(Board::ring_spot, "can_write_rs_current",
                    can_write_dmd_motor2_current(si, node, current));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_rs_maxCurrent(sysInfo *si, uint16_t *maxCurrent) try {
  return BOARD_CALL(Board::ring_spot, "can_read_rs_maxCurrent",
                    can_read_dmd_motor2_maxCurrent(si, node, maxCurrent));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_rs_position(sysInfo *si, uint8_t *position) try {
  return BOARD_CALL(Board::ring_spot, "can_read_rs_position",
                    can_read_dmd_motor2_position(si, node, position));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_rs_keypress_mode(sysInfo *si, uint8_t *mode) try {
  return BOARD_CALL(Board::ring_spot, "can_read_rs_keypress_mode",
                    can_read_dmd_keypress_mode(si, node, mode));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_rs_keypress_mode(sysInfo *si, uint8_t mode) try {
  return BOARD_CALL(Board::ring_spot, "can_write_rs_keypress_mode",
                    can_write_dmd_keypress_mode(si, node, mode));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_zoom_dd_control(sysInfo *si, uint8_t *value) try {
  return BOARD_CALL(Board::zoom, "can_read_zoom_dd_control",
                    can_read_dmd_motor1_control(si, node, value));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_zoom_dd_control(sysInfo *si, uint8_t value) try {
  return BOARD_CALL(Board::zoom, "can_write_zoom_dd_control",
                    can_write_dmd_motor1_control(si, node, value));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_zoom_dd_mode(sysInfo *si, int mode) try {
  return BOARD_CALL(Board::zoom, "can_write_zoom_dd_mode",
                    can_write_dmd_motor1_mode(si, node, mode));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_zoom_dd_targetVel(sysInfo *si, float velocity) try {
  int err = BOARD_CALL(Board::zoom, "can_write_zoom_dd_targetVel",
                       can_write_dmd_motor1_targetVel(si, node, velocity));
  if (err == 0) quem::can::state(si)->zoomDdVelocity.store(velocity);
  return err;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_zoom_keypress_mode(sysInfo *si, uint8_t *mode) try {
  return BOARD_CALL(Board::zoom, "can_read_zoom_keypress_mode",
                    can_read_dmd_keypress_mode(si, node, mode));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_zoom_keypress_mode(sysInfo *si, uint8_t mode) try {
  return BOARD_CALL(Board::zoom, "can_write_zoom_keypress_mode",
                    can_write_dmd_keypress_mode(si, node, mode));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_ndw_llcLevel(sysInfo *si, uint16_t *level, int invert) try {
  return BOARD_CALL(Board::ndw, "can_read_ndw_llcLevel",
                    can_read_dmd_motor2_llcLevel(si, node, level, invert));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_ndw_control(sysInfo *si, uint8_t value) try {
  return BOARD_CALL(Board::ndw, "can_write_ndw_control",
                    can_write_dmd_motor2_control(si, node, value));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_ndw_status(sysInfo *si, uint8_t *status) try {
  return BOARD_CALL(Board::ndw, "can_read_ndw_status",
                    can_read_dmd_motor2_status(si, node, status));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_focus_keypress_mode(sysInfo *si, uint8_t *mode) try {
  return BOARD_CALL(Board::focus, "can_read_focus_keypress_mode",
                    can_read_dmd_keypress_mode(si, node, mode));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_focus_keypress_mode(sysInfo *si, uint8_t mode) try {
  return BOARD_CALL(Board::focus, "can_write_focus_keypress_mode",
                    can_write_dmd_keypress_mode(si, node, mode));
} QUEM_CATCH(ERR_NO_MEM)
