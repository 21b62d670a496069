// Dual brush motor services (node 63): objective turret and zoom changer.
#include "can/decoder_state.h"
#include "can/state.h"
#include "can/transfer.h"
#include "core/boundary.h"
#include "quem/can.h"
#include "quem/errors.h"

using quem::can::read_value;

namespace {

// Every read in this file goes to this node and reports a refused transfer as `kFail`.
constexpr uint8_t kNode = CAN_NODE_ID_BRUSHMOTOR;
constexpr int kFail = ERR_CAN_SDO_BRMOTOR_ERROR;

// The brush-motor product ID read at power-on; unknown (0xFFFFFFFF) before
// it and after power-off.
uint32_t product(const sysInfo *si) {
  return si->canInfo != nullptr ? si->canInfo->brushMotorProductId : 0xFFFFFFFFu;
}

// Reads one byte at subindex 0 of `index`, and writes `out` only when the read succeeds.
int read_byte(uint16_t index, uint8_t *out, const char *name) {
  uint32_t v = 0;
  int err = read_value(kNode, index, 0, 1, v, kFail, name);
  if (err == 0) *out = static_cast<uint8_t>(v);
  return err;
}

}  // namespace

extern "C" int can_read_turret_status(sysInfo *si, uint8_t *status) try {
  if (!quem::can::on_can_board(si)) return ERR_WRONG_INSTR_BOARD;
  // Only turret types 1 and 2 are served here.
  if (si->turret != 1 && si->turret != 2) return ERR_MOTORIZED_OR_ENCODED_TURRET_NOT_AVAILABLE;
  if (status == nullptr) return ERR_INVALID_PARAM;
  return read_byte(0x2001, status, "can_read_turret_status");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_turret(sysInfo *si, uint8_t *position) try {
  if (!quem::can::on_can_board(si)) return ERR_WRONG_INSTR_BOARD;
  if (si->turret != 1 && si->turret != 2) return ERR_MOTORIZED_OR_ENCODED_TURRET_NOT_AVAILABLE;
  if (position == nullptr) return ERR_INVALID_PARAM;
  return read_byte(0x2002, position, "can_read_turret");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_zoom(sysInfo *si, int *position) try {
  if (!quem::can::on_can_board(si)) return ERR_WRONG_INSTR_BOARD;
  if (si->zoomChanger == 0) return ERR_ZOOM_NOT_AVAILABLE;
  if (position == nullptr) return ERR_INVALID_PARAM;
  uint8_t code = 0;
  if (int err = read_byte(0x2012, &code, "can_read_zoom")) return err;
  uint32_t id = product(si);
  // A coded brush motor reports a code that the table turns into a position, e.g. code 1 gives
  // position 6 and code 6 gives position 1.
  if (si->zoomChanger == 1 && id == CAN_PRODUCT_BRUSHMOTOR_CODED) {
    static const int kCodeToPosition[8] = {0, 6, 5, 4, 3, 2, 1, 7};
    // A code the table does not hold means no change of position.
    if (code > 7) return ERR_PARAM_OUT_OF_RANGE;
    *position = kCodeToPosition[code];
    // Stores the position only while `lastZoomPosition` is still 255, so the first read seeds it
    // and later reads leave it alone.
    int unknown_here = 255;
    quem::can::state(si)->lastZoomPosition.compare_exchange_strong(unknown_here, *position);
    // The same read seeds the PDO decoder's zoom tracking, which the
    // power-on sets to "none yet": its first report of this same position
    // is then no change.
    std::uint8_t unknown = quem::can::kNoPosition;
    quem::can::decoder_state().last_zoom.compare_exchange_strong(unknown,
                                                                 static_cast<std::uint8_t>(*position));
    return 0;
  }
  // A plain brush motor reports the position itself, with 15 given as -2. Any other changer and
  // product pairing leaves `*position` untouched and still returns 0.
  if ((si->zoomChanger == 1 || si->zoomChanger == 2) && id == CAN_PRODUCT_BRUSHMOTOR) {
    *position = code == 15 ? -2 : code;
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_all_zoom(sysInfo *si) try {
  if (!quem::can::on_can_board(si)) return ERR_WRONG_INSTR_BOARD;
  if (si->zoomChanger == 0) return ERR_ZOOM_NOT_AVAILABLE;
  // The coded motor is refused here; it reports a code per read rather than a list of positions.
  if (si->zoomChanger == 1 && product(si) == CAN_PRODUCT_BRUSHMOTOR_CODED) return ERR_INVALID_PARAM;
  if (si->canInfo == nullptr) return ERR_SYS_INFO_NOT_AVAIL;
  // Every slot is reset to -2 first, so a failed read, or slots beyond the configured count, stay
  // at -2.
  for (int32_t &zoom : si->canInfo->zoomPositions) zoom = -2;
  uint8_t bytes[6] = {};
  int err = can_sdo_read2(kNode, 0x2015, 0, bytes, 6, 0, kFail, "can_read_all_zoom");
  if (err != 0) return err;
  int count = quem::can::state(si)->zoomPositionCount.load();
  // Copies only the number of positions stored by `can_get_brmtr_config`, capped at the six bytes
  // read. Before that call the count may be 0, leaving every slot at -2.
  for (int i = 0; i < count && i < 6; ++i)
    si->canInfo->zoomPositions[i] = bytes[i] == 15 ? -2 : bytes[i];
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_get_brmtr_config(sysInfo *si) try {
  if (!quem::can::on_can_board(si)) return ERR_WRONG_INSTR_BOARD;
  uint8_t bytes[2] = {};
  int err = can_sdo_read2(kNode, 0x2020, 1, bytes, 2, 0, kFail, "can_get_brmtr_config");
  if (err != 0) return err;
  // The low three bits of each byte are kept, so both counts range over 0..7: byte 0 gives the
  // zoom position count and byte 1 the turret positions.
  quem::can::state(si)->zoomPositionCount.store(bytes[0] & 7);
  si->turretPositions = bytes[1] & 7;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)
