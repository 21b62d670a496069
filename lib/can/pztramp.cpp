// PZT ramp services: the triple PZT driver (node 62, rampMux 0) or the
// large-aperture PZT power node (node 52, rampMux 1).
#include <bit>
#include <vector>

#include "can/state.h"
#include "can/transfer.h"
#include "core/boundary.h"
#include "quem/can.h"
#include "quem/errors.h"

using quem::can::read_value;
using quem::can::write_value;

namespace {

// The node id a ramp service addresses and the error code its transfers report on failure.
struct PztNode {
  uint8_t node;
  int fail;
};

// The node that rampMux selects, when power-on found it.
int pzt_node(const sysInfo *si, PztNode &out) {
  // The board is checked before rampMux, so a non-CAN record answers ERR_WRONG_INSTR_BOARD
  // whatever rampMux holds.
  if (!quem::can::on_can_board(si)) return ERR_WRONG_INSTR_BOARD;
  switch (si->rampMux) {
    case 0:
      if (!si->triplePztNode) {
        u_print("The triple PZT node is not available\n");
        return ERR_CAN_NODE_NOT_AVAIL;
      }
      out = {CAN_NODE_ID_TRIPLEPZT, ERR_CAN_SDO_PZT_ERROR};
      return 0;
    case 1:
      if (!si->largeApPztNode) {
        u_print("The large aperture PZT power node is not available\n");
        return ERR_CAN_NODE_NOT_AVAIL;
      }
      out = {CAN_NODE_ID_LARGEAP, ERR_CAN_SDO_LAP_ERROR};
      return 0;
    default:
      u_print("Invalid parameter si->rampMux=%d\n", si->rampMux);
      return ERR_INVALID_PARAM;
  }
}

}  // namespace

// Declares p in the caller and returns the lookup error from it, so board and node checks run
// before any argument check; a null status on an unavailable node reports ERR_CAN_NODE_NOT_AVAIL,
// not ERR_INVALID_PARAM.
#define PZT_NODE(si, p) \
  PztNode p{};          \
  if (int pzt_err = pzt_node(si, p)) return pzt_err

extern "C" int can_pztramp_start(sysInfo *si) try {
  PZT_NODE(si, p);
  // Writes the one-byte value 1 to object 0x2000, the same object can_read_pztramp_status reads
  // back.
  return write_value(p.node, 0x2000, 0, 1, 1, p.fail, "can_pztramp_start");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_pztramp_status(sysInfo *si, uint8_t *status) try {
  PZT_NODE(si, p);
  if (status == nullptr) return ERR_INVALID_PARAM;
  uint32_t v = 0;
  int err = read_value(p.node, 0x2000, 0, 1, v, p.fail, "can_read_pztramp_status");
  if (err == 0) *status = static_cast<uint8_t>(v);
  return err;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_pztramp_select(sysInfo *si, int slot) try {
  PZT_NODE(si, p);
  // Slots 0 to 3 are accepted; the choice goes to object 0x2001.
  if (slot < 0 || slot > 3) return ERR_PARAM_OUT_OF_RANGE;
  return write_value(p.node, 0x2001, 0, 1, static_cast<uint32_t>(slot), p.fail,
                     "can_write_pztramp_select");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_pztramp_valid(sysInfo *si, int slot, uint8_t *valid) try {
  PZT_NODE(si, p);
  uint16_t index = 0;
  // ramp_slot_object gives the slot's object index; its failure is checked before the null output
  // pointer.
  if (!quem::can::ramp_slot_object(slot, index)) return ERR_PARAM_OUT_OF_RANGE;
  if (valid == nullptr) return ERR_INVALID_PARAM;
  uint32_t v = 0;
  int err = read_value(p.node, index, 1, 1, v, p.fail, "can_read_pztramp_valid");
  if (err == 0) *valid = static_cast<uint8_t>(v);
  return err;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_pztramp_trigger(sysInfo *si, int slot, int triggerSample,
                                         double cameraRate, double rampRate) try {
  PZT_NODE(si, p);
  uint16_t index = 0;
  if (!quem::can::ramp_slot_object(slot, index)) return ERR_PARAM_OUT_OF_RANGE;
  uint16_t frame = 0;
  // frame_number turns the trigger sample and the two rates into a frame number, with the bound
  // 16383 and a flag set only for system type 25; the result goes to subindex 2.
  if (int err = quem::can::frame_number("can_write_pztramp_trigger", triggerSample, cameraRate,
                                        rampRate, 16383, true, si->sysType == 25, frame))
    return err;
  return write_value(p.node, index, 2, 2, frame, p.fail, "can_write_pztramp_trigger");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_pztramp_rate(sysInfo *si, int slot, float rate) try {
  PZT_NODE(si, p);
  uint16_t index = 0;
  if (!quem::can::ramp_slot_object(slot, index)) return ERR_PARAM_OUT_OF_RANGE;
  // The rate is scaled by 1000 in float and sent as the raw bits of that float, e.g. 2.5 becomes
  // 2500.0f, to subindex 4.
  return write_value(p.node, index, 4, 4, std::bit_cast<uint32_t>(rate * 1000.0f), p.fail,
                     "can_write_pztramp_rate");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_pztramp_data(sysInfo *si, int slot, const uint16_t *samples,
                                      int nPoints) try {
  PZT_NODE(si, p);
  uint16_t index = 0;
  if (!quem::can::ramp_slot_object(slot, index)) return ERR_PARAM_OUT_OF_RANGE;
  // At least one and at most CAN_RAMP_TABLE_SAMPLES samples.
  if (nPoints < 1 || nPoints > CAN_RAMP_TABLE_SAMPLES) return ERR_PARAM_OUT_OF_RANGE;
  if (samples == nullptr) return ERR_INVALID_PARAM;
  std::vector<uint8_t> bytes(2 * static_cast<size_t>(nPoints));
  // Each sample fills two bytes at offset 2 * i, packed by put_le, and the whole table goes to
  // subindex 5 in one can_sdo_write2 call.
  for (int i = 0; i < nPoints; ++i) quem::can::put_le(&bytes[2 * i], samples[i], 2);
  return can_sdo_write2(p.node, index, 5, bytes.data(), static_cast<uint32_t>(bytes.size()), 1,
                        p.fail, "can_write_pztramp_data");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_pztramp_gain(sysInfo *si, int slot, int channel, int gain) try {
  PZT_NODE(si, p);
  uint16_t index = 0;
  if (!quem::can::ramp_slot_object(slot, index)) return ERR_PARAM_OUT_OF_RANGE;
  // Channels 1 to 3 map to subindexes 6 to 8; gains run from 0 to 16383 and go out as two bytes.
  if (channel < 1 || channel > 3 || gain < 0 || gain > 16383) return ERR_PARAM_OUT_OF_RANGE;
  return write_value(p.node, index, static_cast<uint8_t>(5 + channel), 2,
                     static_cast<uint32_t>(gain), p.fail, "can_write_pztramp_gain");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_pztramp_errchk(sysInfo *si, uint8_t *faults) try {
  PZT_NODE(si, p);
  if (faults == nullptr) return ERR_INVALID_PARAM;
  uint32_t v = 0;
  int err = read_value(p.node, 0x1002, 0, 4, v, p.fail, "can_read_pztramp_errchk");
  // Only the top byte of the 32-bit object 0x1002 is returned, e.g. 0x05000000 gives 5.
  if (err == 0) *faults = static_cast<uint8_t>(v >> 24);
  return err;
} QUEM_CATCH(ERR_NO_MEM)
