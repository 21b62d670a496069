// Ramps on CAN instruments: can_start_ramp over the ramp registry, and the
// CAN entry of the ramp back-end table. TX systems play ramps on the ramp
// node, the PZT systems on the PZT ramp node.
#include "can/ramp_backend.h"

#include "can/state.h"
#include "can/transfer.h"
#include "core/boundary.h"
#include "ramp/backend.h"
#include "ramp/registry.h"
#include "quem/can.h"
#include "quem/errors.h"
#include "quem/ramp.h"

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

int read_status(sysInfo *si, RampNode node, uint8_t &value) {
  return node == RampNode::ramp ? can_read_ramp_status(si, &value)
                                : can_read_pztramp_status(si, &value);
}

int select_slot(sysInfo *si, RampNode node, int slot) {
  return node == RampNode::ramp ? can_write_ramp_select(si, slot)
                                : can_write_pztramp_select(si, slot);
}

// The slot must hold a valid ramp and nothing may run; then it starts.
int check_and_start(sysInfo *si, RampNode node, int slot) {
  bool on_ramp = node == RampNode::ramp;
  uint8_t valid = 0;
  if (int err = on_ramp ? can_read_ramp_valid(si, slot, &valid)
                        : can_read_pztramp_valid(si, slot, &valid))
    return err;
  if (valid == 0) return ERR_INVALID_RAMP_INDEX;
  uint8_t busy = 0;
  if (int err = read_status(si, node, busy)) return err;
  if (busy != 0) {
    u_print("can_start_ramp/pztramp: cannot start ramp, status = %d\n", busy);
    return ERR_RAMP_BUSY;
  }
  return on_ramp ? can_ramp_start(si) : can_pztramp_start(si);
}

// --- the back-end operations ---------------------------------------------------

// A file ramp goes to a slot as its table, its trigger frame (the trigger
// sample counted in camera frames at the ramp's sample rate) and its sample
// rate. An external profile lives in the scanner: nothing is sent.
int load(sysInfo *si, int slot, const ramp::RampLoad &ramp) {
  if (si == nullptr) return ERR_INVALID_PARAM;
  if (ramp.samples == nullptr) return 0;
  const RampNode node = ramp_node(si);
  if (node == RampNode::none) return ERR_INTERNAL_TQ;
  const bool on_ramp = node == RampNode::ramp;
  const auto rate = static_cast<float>(ramp.sampleClkFreq);
  if (int err = on_ramp ? can_write_ramp_data(si, slot, ramp.samples, ramp.nPoints)
                        : can_write_pztramp_data(si, slot, ramp.samples, ramp.nPoints))
    return err;
  if (int err = on_ramp ? can_write_ramp_trigger(si, slot, ramp.trigStartAddr, ramp.cameraRate,
                                                 ramp.sampleClkFreq)
                        : can_write_pztramp_trigger(si, slot, ramp.trigStartAddr, ramp.cameraRate,
                                                    ramp.sampleClkFreq))
    return err;
  return on_ramp ? can_write_ramp_rate(si, slot, rate) : can_write_pztramp_rate(si, slot, rate);
}

int start(sysInfo *si, int slot) {
  if (si == nullptr) return ERR_INVALID_PARAM;
  RampNode node = ramp_node(si);
  if (node == RampNode::none) return ERR_INTERNAL_TQ;
  if (int err = select_slot(si, node, slot)) return err;
  return check_and_start(si, node, slot);
}

int done(sysInfo *si, int *is_done) {
  if (si == nullptr || is_done == nullptr) return ERR_INVALID_PARAM;
  RampNode node = ramp_node(si);
  if (node == RampNode::none) return ERR_INTERNAL_TQ;
  uint8_t value = 0;
  if (int err = read_status(si, node, value)) return err;
  *is_done = value == 0 ? 1 : 0;
  return 0;
}

int remove(sysInfo *, int) { return 0; }
int wait_timed_out(sysInfo *) { return 0; }

// The scanner's profiles: a type 1 scanner holds as many as it has drive
// tables loaded (at most the 15 it can select); a type 2 scanner selects
// profiles 1 to 100 and keeps no count. Without a scanner, the 4 slots.
int slot_count(sysInfo *si, int *count) {
  if (si == nullptr || count == nullptr) return ERR_INVALID_PARAM;
  *count = 0;
  if (!digital_scanner(si)) {
    *count = 4;
    return 0;
  }
  if (si->pifocInfo->type == 2) {
    *count = 100;
    return 0;
  }
  if (!on_can_board(si)) return ERR_WRONG_INSTR_BOARD;
  uint32_t tables = 0;
  if (int err = read_value(CAN_NODE_ID_RAMP, 0x2041, 20, 2, tables, ERR_CAN_SDO_RAMP_ERROR,
                           "can_read_pi_serial_integer"))
    return err;
  *count = tables > 15 ? 15 : static_cast<int>(tables);
  return 0;
}

int keeps_own_ramps(sysInfo *si, int *keeps) {
  if (si == nullptr || keeps == nullptr) return ERR_INVALID_PARAM;
  *keeps = digital_scanner(si) ? 1 : 0;
  return 0;
}

// Amplitude and velocity of a scanner profile: the profile is selected,
// then its motion read.
int profile_motion(sysInfo *si, int profile, double *amplitude, double *velocity) {
  if (si == nullptr || amplitude == nullptr || velocity == nullptr) return ERR_INVALID_PARAM;
  if (!digital_scanner(si)) return ERR_INVALID_PARAM;
  if (int err = can_write_pi_ramp_select(si, profile)) return err;
  float a = 0;
  int32_t v = 0;
  if (int err = can_read_pi_ramp_amplitude(si, &a)) return err;
  if (int err = can_read_pi_ramp_velocity(si, &v)) return err;
  *amplitude = a;
  *velocity = v;
  return 0;
}

// Channel gains of the current ramp, on the PZT ramp node that plays it.
// The ramp node has no gain objects.
int set_gains(sysInfo *si, const int *gains, int n) {
  if (si == nullptr || gains == nullptr || n < 1 || n > 3) return ERR_INVALID_PARAM;
  if (ramp_node(si) != RampNode::pzt) return ERR_WRONG_SYSTEM_TYPE;
  const rr_registry *reg = ramp::registry_of(si);
  const int current = ramp::current_index(si);
  if (reg == nullptr || current < 0 || current >= static_cast<int>(reg->entries.size()))
    return ERR_NO_RAMP_INFO;
  const int slot = reg->entries[static_cast<size_t>(current)].slot;
  if (slot == ramp::kNoSlot) return ERR_NO_RAMP_INFO;
  for (int i = 0; i < n; ++i)
    if (int err = can_write_pztramp_gain(si, slot, i + 1, gains[i])) return err;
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
  ops.keeps_own_ramps = keeps_own_ramps;
  ops.profile_motion = profile_motion;
  ops.set_gains = set_gains;
  ramp::register_backend(ramp::BackendKind::can, ops);
}

}  // namespace quem::can

extern "C" int can_enable_pi_trigger_config(sysInfo *si) try {
  uint16_t config = 0;
  if (int err = can_bridge_read_config(si, &config)) return err;
  return can_bridge_write_config(si, static_cast<uint16_t>(config | (1u << 13)));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_start_ramp(sysInfo *si, int index) try {
  using quem::can::RampNode;
  rr_registry *reg = quem::ramp::registry_of(si);
  if (reg == nullptr || reg->entries.empty()) return ERR_NO_RAMP_INFO;
  if (index < 0 || index >= static_cast<int>(reg->entries.size())) return ERR_INVALID_RAMP_INDEX;
  RampNode node = quem::can::ramp_node(si);
  if (node == RampNode::none) return ERR_INTERNAL_TQ;
  quem::ramp::RegistryEntry &entry = reg->entries[static_cast<size_t>(index)];
  if (int err = quem::can::select_slot(si, node, entry.slot)) return err;
  if (node == RampNode::ramp && entry.lastUse == 0 && quem::can::digital_scanner(si) &&
      can_bridge_has_pi_trigger_setup(si)) {
    if (int err = rr_check_pi_ramp(si, index)) {
      can_enable_pi_trigger_config(si);
      return err;
    }
  }
  int err = quem::can::check_and_start(si, node, entry.slot);
  if (err == 0) entry.lastUse = quem::ramp::now_seconds();
  return err;
} QUEM_CATCH(ERR_NO_MEM)
