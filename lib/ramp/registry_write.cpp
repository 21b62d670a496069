// Writing the registry back as a ramp configuration file, and the small
// accessors a host program reads the opaque registry through.
#include <cstring>
#include <vector>

#include "core/boundary.h"
#include "quem/errors.h"
#include "ramp/registry_internal.h"

namespace qr = quem::ramp;

// Builds one rr_ramp_cfg per registry entry, in registry order, and hands the whole array to
// rr_write_ramp_cfg only after every entry has passed its checks, so a bad name leaves the file
// untouched.
extern "C" int rr_write_cfg_from_registry(sysInfo *rec, const char *path) try {
  const rr_registry *reg = qr::registry_of(rec);
  if (path == nullptr) return ERR_INVALID_PARAM;
  if (reg == nullptr || reg->entries.empty()) return ERR_NO_RAMP_INFO;
  if (reg->entries.size() > static_cast<std::size_t>(qr::kMaxRamps)) return ERR_INVALID_RAMP_INDEX;
  std::vector<rr_ramp_cfg> lines;
  for (const qr::RegistryEntry &e : reg->entries) {
    const rr_ramp_hdr_t &h = e.hdr;
    rr_ramp_cfg c{};
    // Every PMI ramp type is written under the single type RR_TYPE_PMI.
    const bool pmi = qr::is_pmi(h.rampType);
    c.rampType = pmi ? RR_TYPE_PMI : h.rampType;
    c.wavelenSelect = h.wavelenSelect;
    // A derived entry is written with the name "+" in place of its own.
    const char *name = e.derived ? "+" : e.name.c_str();
    if (std::strlen(name) > RR_CFG_NAME_MAX) {
      u_print("rr_write_cfg_from_registry: ramp name %s is longer than %d characters\n", name, RR_CFG_NAME_MAX);
      return ERR_INVALID_PARAM;
    }
    std::strcpy(c.fileName, name);
    // A PMI line has no scan length or scan calibration.
    c.scanLen = pmi ? 0.0f : h.scanLen;
    c.cameraRate = h.cameraRate;
    c.cameraInterlace = h.cameraInterlace;
    c.grabSkip = h.grabSkip;
    c.fringesPerFrame = h.fringesPerFrame;
    c.rampSlope = h.rampSlope;
    c.objMag = h.objMag;
    // A ramp file without a calibration in range is written as uncalibrated
    // (1.0), which the reader accepts.
    c.scanCal = pmi ? 0.0f : (h.scanCal > 0.5f && h.scanCal < 1.5f ? h.scanCal : 1.0f);
    c.hide = e.hide;
    lines.push_back(c);
  }
  return rr_write_ramp_cfg(path, lines.data(), static_cast<int>(lines.size()));
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int rr_ramp_count(const sysInfo *rec) try {
  const rr_registry *reg = qr::registry_of(rec);
  // A record without a registry counts as having no ramps.
  return reg == nullptr ? 0 : static_cast<int>(reg->entries.size());
} QUEM_CATCH(0)

extern "C" int rr_pmi_ramp_count(const sysInfo *rec) try {
  const rr_registry *reg = qr::registry_of(rec);
  return reg == nullptr ? 0 : reg->pmiCount;
} QUEM_CATCH(0)

extern "C" int rr_registry_from_config(const sysInfo *rec) try {
  const rr_registry *reg = qr::registry_of(rec);
  return reg != nullptr && reg->fromConfig ? 1 : 0;
} QUEM_CATCH(0)

extern "C" int rr_current_ramp(const sysInfo *rec) try { return qr::current_index(rec); }
// -1 is also what an exception inside the lookup returns.
QUEM_CATCH(-1)

extern "C" int rr_set_current_ramp(sysInfo *rec, int index) try {
  rr_registry *reg = qr::registry_of(rec);
  // -1 is accepted and means no current ramp; the upper bound is the current entry count.
  if (reg == nullptr || index < -1 || index >= static_cast<int>(reg->entries.size())) return ERR_INVALID_RAMP_INDEX;
  reg->current = index;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" const char *rr_ramp_name(const sysInfo *rec, int index) try {
  const qr::RegistryEntry *e = qr::entry_at(rec, index);
  // The pointer refers to the entry's own string, so it stays valid only while that entry and its
  // name are unchanged.
  return e == nullptr ? nullptr : e->name.c_str();
} QUEM_CATCH(nullptr)

extern "C" int rr_ramp_header(const sysInfo *rec, int index, rr_ramp_hdr_t *hdr) try {
  const qr::RegistryEntry *e = qr::entry_at(rec, index);
  // A null hdr is reported with the same code as an unknown index.
  if (e == nullptr || hdr == nullptr) return ERR_INVALID_RAMP_INDEX;
  *hdr = e->hdr;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int rr_ramp_slot(const sysInfo *rec, int index) try {
  const qr::RegistryEntry *e = qr::entry_at(rec, index);
  // -1 means an unknown index; an entry held in no slot returns its slot value as stored, kNoSlot.
  return e == nullptr ? -1 : e->slot;
} QUEM_CATCH(-1)

extern "C" int rr_slot_ramp_id(const sysInfo *rec, int slot) try {
  const rr_registry *reg = qr::registry_of(rec);
  if (reg == nullptr || slot < 0 || slot >= static_cast<int>(reg->slotTable.size())) return -1;
  // The table holds only the low byte of the ramp ID that load stored, so IDs 3 and 259 read back
  // alike.
  return reg->slotTable[static_cast<std::size_t>(slot)];
} QUEM_CATCH(-1)

extern "C" int64_t rr_ramp_last_use(const sysInfo *rec, int index) try {
  const qr::RegistryEntry *e = qr::entry_at(rec, index);
  return e == nullptr ? -1 : e->lastUse;
} QUEM_CATCH(-1)

extern "C" int rr_set_ramp_last_use(sysInfo *rec, int index, int64_t seconds) try {
  qr::RegistryEntry *e = qr::entry_at(rec, index);
  if (e == nullptr) return ERR_INVALID_RAMP_INDEX;
  // No range check here: pick_slot never evicts an entry whose last use lies after now, so a
  // future time keeps the ramp in its slot.
  e->lastUse = seconds;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int rr_ramp_duration(const sysInfo *rec, int index) try {
  const qr::RegistryEntry *e = qr::entry_at(rec, index);
  return e == nullptr ? -1 : e->duration;
} QUEM_CATCH(-1)

extern "C" double rr_ramp_sort_key(const sysInfo *rec, int index) try {
  const qr::RegistryEntry *e = qr::entry_at(rec, index);
  // 0.0 is returned both for an unknown index and for an entry whose key is 0.
  return e == nullptr ? 0.0 : e->sortKey;
} QUEM_CATCH(0.0)
