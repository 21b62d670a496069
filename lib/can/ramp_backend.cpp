// The CAN entry of the ramp back-end table: ramps on the ramp node (TX
// systems) or on the PZT ramp node, through the ramp services.
#include "can/ramp_backend.h"

#include "can/state.h"
#include "ramp/backend.h"
#include "quem/can.h"
#include "quem/errors.h"

namespace quem::can {

namespace {

enum class RampNode { ramp, pzt, none };

RampNode ramp_node(const sysInfo *si) {
  switch (si->sysType) {
    case 11: case 13: case 22: case 28: case 31: case 34: return RampNode::ramp;
    case 23: case 25: case 26: case 29: case 35: return RampNode::pzt;
    default: return RampNode::none;
  }
}

bool digital_scanner(const sysInfo *si) {
  return si->pifocInfo != nullptr && (si->pifocInfo->type == 1 || si->pifocInfo->type == 2);
}

int load(sysInfo *si, int slot, const ramp::RampLoad &ramp) {
  if (si == nullptr) return ERR_INVALID_PARAM;
  if (ramp.samples == nullptr) return 0;  // an external profile has no samples
  switch (ramp_node(si)) {
    case RampNode::ramp: return can_write_ramp_data(si, slot, ramp.samples, ramp.nPoints);
    case RampNode::pzt: return can_write_pztramp_data(si, slot, ramp.samples, ramp.nPoints);
    default: return ERR_INTERNAL_TQ;
  }
}

int status(sysInfo *si, RampNode node, uint8_t &value) {
  return node == RampNode::ramp ? can_read_ramp_status(si, &value)
                                : can_read_pztramp_status(si, &value);
}

// Select the slot, check that it holds a valid ramp and that nothing runs,
// then start it.
int start(sysInfo *si, int slot) {
  if (si == nullptr) return ERR_INVALID_PARAM;
  RampNode node = ramp_node(si);
  if (node == RampNode::none) return ERR_INTERNAL_TQ;
  bool on_ramp = node == RampNode::ramp;
  if (int err = on_ramp ? can_write_ramp_select(si, slot) : can_write_pztramp_select(si, slot))
    return err;
  uint8_t valid = 0;
  if (int err = on_ramp ? can_read_ramp_valid(si, slot, &valid)
                        : can_read_pztramp_valid(si, slot, &valid))
    return err;
  if (valid == 0) return ERR_INVALID_RAMP_INDEX;
  uint8_t busy = 0;
  if (int err = status(si, node, busy)) return err;
  if (busy != 0) {
    u_print("can_start_ramp/pztramp: cannot start ramp, status = %d\n", busy);
    return ERR_RAMP_BUSY;
  }
  return on_ramp ? can_ramp_start(si) : can_pztramp_start(si);
}

int done(sysInfo *si, int *is_done) {
  if (si == nullptr || is_done == nullptr) return ERR_INVALID_PARAM;
  RampNode node = ramp_node(si);
  if (node == RampNode::none) return ERR_INTERNAL_TQ;
  uint8_t value = 0;
  if (int err = status(si, node, value)) return err;
  *is_done = value == 0 ? 1 : 0;
  return 0;
}

int remove(sysInfo *, int) { return 0; }
int wait_timed_out(sysInfo *) { return 0; }

int slot_count(sysInfo *si, int *count) {
  if (si == nullptr || count == nullptr) return ERR_INVALID_PARAM;
  if (digital_scanner(si)) return ERR_NOT_IMPLEMENTED;  // the scanner's count: not read yet
  *count = 4;
  return 0;
}

}  // namespace

void register_ramp_backend() {
  ramp::Backend ops;
  ops.load = load;
  ops.start = start;
  ops.done = done;
  ops.remove = remove;
  ops.wait_timed_out = wait_timed_out;
  ops.slot_count = slot_count;
  ramp::register_backend(ramp::BackendKind::can, ops);
}

}  // namespace quem::can
