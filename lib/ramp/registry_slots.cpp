// The instrument's ramp slots: how many there are, loading a ramp into one
// (evicting the ramp used longest ago), downloading to a serial board,
// deleting a slot, and the ramp IDs the slots are known by.
#include <algorithm>

#include "core/boundary.h"
#include "quem/errors.h"
#include "ramp/registry_internal.h"

namespace qr = quem::ramp;

extern "C" int rr_get_max_num_instr_ramps(sysInfo *rec) try {
  if (rec == nullptr) return 0;
  qr::BackendKind kind;
  if (qr::backend_kind(rec, &kind) != 0) {
    u_print("%s: unknown instrBdType %d\n", "rr_get_max_num_instr_ramps", rec->instrBdType);
    return 0;
  }
  int count = 0;
  switch (kind) {
    case qr::BackendKind::serial_board:
      return qr::backend(kind).slot_count(rec, &count) == 0 ? count : 0;
    case qr::BackendKind::dorn:
      return 4;
    case qr::BackendKind::can:
      // A PIFOC scanner of type 1 or 2 holds as many profiles as it reports.
      if (rec->pifocInfo != nullptr && (rec->pifocInfo->type == 1 || rec->pifocInfo->type == 2))
        return qr::backend(kind).slot_count(rec, &count) == 0 ? count : 0;
      return 4;
  }
  return 0;
} QUEM_CATCH(0)

namespace quem::ramp {

namespace {

// The slot a ramp goes to: the lowest one no entry holds, else the slot of
// the loaded ramp with the oldest last use that is not after now (the first
// one on ties), which is marked out of the instrument. -1 when none.
int pick_slot(rr_registry &reg, int slots) {
  for (int s = 0; s < slots; ++s) {
    const bool taken = std::any_of(reg.entries.begin(), reg.entries.end(),
                                   [s](const RegistryEntry &e) { return e.slot == s; });
    if (!taken) return s;
  }
  const std::int64_t now = now_seconds();
  RegistryEntry *victim = nullptr;
  for (RegistryEntry &e : reg.entries) {
    if (e.external || e.slot < 0 || e.slot >= slots || e.lastUse > now) continue;
    if (victim == nullptr || e.lastUse < victim->lastUse) victim = &e;
  }
  if (victim == nullptr) return -1;
  const int slot = victim->slot;
  free_slot(reg, slot);
  return slot;
}

int load(sysInfo *rec, int index) {
  RegistryEntry *e = entry_at(rec, index);
  if (e == nullptr) return ERR_INVALID_RAMP_INDEX;
  const int slots = rr_get_max_num_instr_ramps(rec);
  if (slots <= 0) return ERR_INVALID_PARAM;
  if (e->slot != kNoSlot) return e->external ? rr_check_pi_ramp(rec, index) : 0;
  BackendKind kind;
  int rc = backend_kind(rec, &kind);
  if (rc != 0) return rc;
  rr_registry &reg = *registry_of(rec);
  const int slot = pick_slot(reg, slots);
  if (slot < 0) return ERR_RAMP_LOAD;
  rc = kind == BackendKind::serial_board ? rr_download_ramp(rec, slot, index)
                                         : backend(kind).load(rec, slot, load_values(*e, e->pmiGain));
  if (rc != 0) return rc;
  e->slot = slot;
  reg.slotTable[static_cast<std::size_t>(slot)] = static_cast<std::uint8_t>(e->hdr.rampID & 0xFF);
  return 0;
}

}  // namespace

int load_ramp(sysInfo *rec, int index) {
  const int rc = load(rec, index);
  if (rc != 0) u_print("rr_load_ramp failed: %s\n", err_name(rc));
  return rc;
}

}  // namespace quem::ramp

extern "C" int rr_load_ramp(sysInfo *rec, int index) try { return qr::load_ramp(rec, index); }
QUEM_CATCH(ERR_NO_MEM)

extern "C" int rr_download_ramp(sysInfo *rec, int slot, int index) try {
  const qr::RegistryEntry *e = qr::entry_at(rec, index);
  if (e == nullptr) return ERR_INVALID_RAMP_INDEX;
  if (slot < 0 || slot >= qr::kNoSlot) return ERR_INVALID_PARAM;
  return qr::backend(qr::BackendKind::serial_board).load(rec, slot, qr::load_values(*e, e->pmiGain));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int rr_ramp_delete(sysInfo *rec, int slot) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  qr::BackendKind kind;
  if (qr::backend_kind(rec, &kind) != 0 || kind != qr::BackendKind::serial_board) return 0;
  if (slot < 0 || slot >= qr::kNoSlot) return ERR_INVALID_PARAM;
  const int rc = qr::backend(kind).remove(rec, slot);
  if (rc == 0)
    if (rr_registry *reg = qr::registry_of(rec)) qr::free_slot(*reg, slot);
  return rc;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int rr_assign_ramp_id(sysInfo *rec, int index) try {
  qr::RegistryEntry *e = qr::entry_at(rec, index);
  if (e == nullptr) return ERR_INVALID_RAMP_INDEX;
  const rr_registry &reg = *qr::registry_of(rec);
  bool used[256] = {};
  for (std::size_t i = 0; i < reg.entries.size(); ++i)
    if (static_cast<int>(i) != index) used[reg.entries[i].hdr.rampID & 0xFF] = true;
  for (int id = 0; id < qr::kNoSlot; ++id)
    if (!used[id]) {
      e->hdr.rampID = id;
      return 0;
    }
  u_print("rr_assign_ramp_id: no available ramp ID values\n");
  return ERR_PARAM_OUT_OF_RANGE;
} QUEM_CATCH(ERR_NO_MEM)
