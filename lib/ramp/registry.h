// The ramp registry: the ramps a system can play, built at power-on by
// rr_get_ramp_info and kept behind sysInfo::rampRegistry. Internal to the
// library (lib/ramp and the modules after it); host programs reach it only
// through the rr_ functions of quem/ramp.h.
//
// Names stay stable: the PIFOC compensation module uses registry_of,
// RegistryEntry (header, slot, duration, sortKey), current_index,
// find_ramp, load_ramp, start_slot_marking_use and wait_ramp_done.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "quem/ramp.h"
#include "quem/sysinfo.h"

namespace quem::ramp {

inline constexpr int kMaxRamps = RR_MAX_RAMPS;  // 254 entries at most
inline constexpr int kNoSlot = RR_NO_SLOT;      // 255: not in the instrument

// One ramp of the registry.
struct RegistryEntry {
  std::string name;               // file name, "+parent" or the profile name
  rr_ramp_hdr_t hdr{};
  std::vector<std::uint16_t> samples;  // none for an external profile ramp
  int slot = kNoSlot;             // instrument slot holding it, kNoSlot if none
  std::int64_t lastUse = 0;       // seconds of the last start, 0 = never
  int duration = 1;               // milliseconds, at least 1
  int direction = 1;              // 1 or 2
  double sortKey = 0.0;
  double offsetDistance = 0.0;
  int pmiGain = 2048;
  double crossingTime = 0.0;      // seconds from trigger start to the offset
  int hide = 0;
  bool derived = false;           // "+" line of the configuration
  bool external = false;          // external profile ("extprofile") ramp
};

}  // namespace quem::ramp

// The registry record itself; sysinfo.h declares it as an opaque struct.
struct rr_registry {
  std::vector<quem::ramp::RegistryEntry> entries;  // in play order
  int pmiCount = 0;
  int current = -1;               // index of the current ramp, -1 = none
  bool fromConfig = false;        // built from the configuration file
  bool keepLoaded = false;        // KEEP_RAMPS_LOADED_IN_INSTR was set
  std::array<std::uint8_t, 256> slotTable;  // low byte of rampID per slot, 255 free
  // Tunable-source systems: the ramps built from the files, set aside when
  // wm_init_ramp_info puts the source's scan entries in their place.
  std::vector<quem::ramp::RegistryEntry> setAside;
  rr_registry() { slotTable.fill(static_cast<std::uint8_t>(quem::ramp::kNoSlot)); }
};

namespace quem::ramp {

// The registry of a record (nullptr for none or no record).
rr_registry *registry_of(const sysInfo *rec);
// The registry of a record, created empty when it has none.
rr_registry &ensure_registry(sysInfo &rec);
// The current ramp's index, -1 without one.
int current_index(const sysInfo *rec);
// The first ramp that fits, or -1 (rr_find_ramp).
int find_ramp(sysInfo *rec, int rampType, int nBuckets, double scanLen, int rampMux, double cameraRate,
              int grabSkip);
// Puts a ramp into an instrument slot, evicting when all are taken (rr_load_ramp).
int load_ramp(sysInfo *rec, int index);
// Starts a slot and sets the last use of the entry holding it to now.
int start_slot_marking_use(sysInfo *rec, int slot);
// Waits until the running ramp is complete (rr_wait_ramp_done).
int wait_ramp_done(sysInfo *rec, double seconds);
// Seconds of the library clock (u_time_now).
std::int64_t now_seconds();

}  // namespace quem::ramp
