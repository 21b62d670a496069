// Auxiliary-motor mode (node 66).
#include "can/state.h"
#include "can/transfer.h"
#include "core/boundary.h"
#include "quem/can.h"
#include "quem/errors.h"

extern "C" int can_get_av_mode(sysInfo *si, uint8_t *mode) try {
  if (mode == nullptr) return ERR_INVALID_PARAM;
  *mode = 255;
  if (!quem::can::on_can_board(si)) return 0;
  switch (si->sysType) {
    case 23: case 25: case 30: case 32: case 33:
      *mode = quem::can::state(si)->avModeFlag.load() ? 0 : 1;
      return 0;
    case 26: {
      if (!quem::can::state(si)->auxMotorPresent.load()) return 0;
      uint8_t position = 0;
      int err = can_read_dmd_motor2_position(si, CAN_NODE_ID_AUX_MOTOR, &position);
      if (err == ERR_CAN_SDO_DMD_ERROR) return ERR_CAN_SDO_AUX_MOTOR_ERROR;
      if (err != 0) return err;
      if (position == 1) *mode = 1;
      if (position == 2) *mode = 0;
      return 0;
    }
    default:
      return 0;
  }
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_set_av_mode(sysInfo *si, int mode) try {
  if (!quem::can::on_can_board(si) || si->sysType != 26) return 0;
  // The drive current's sign picks the direction: +500 for mode 1, -500 for any other mode.
  int err = can_write_dmd_motor2_current(si, CAN_NODE_ID_AUX_MOTOR, mode == 1 ? 500 : -500);
  if (err == ERR_CAN_SDO_DMD_ERROR) return ERR_CAN_AUX_MOTOR_ERROR;
  if (err != 0) return err;
  // Polls up to 21 times, 250 ms apart (about 5.25 s), until status bit 0x02 clears. Otherwise it
  // gives up with ERR_AV_TIMEOUT.
  for (int poll = 0; poll < 21; ++poll) {
    quem::can::sleep_idle(250);
    uint8_t status = 0;
    err = can_read_dmd_motor2_status(si, CAN_NODE_ID_AUX_MOTOR, &status);
    if (err == ERR_CAN_SDO_DMD_ERROR) return ERR_CAN_SDO_AUX_MOTOR_ERROR;
    if (err != 0) return err;
    if ((status & 0x02) == 0) return 0;
  }
  return ERR_AV_TIMEOUT;
} QUEM_CATCH(ERR_NO_MEM)
