// Helpers shared by the registry's source files (lib/ramp/registry_*.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "quem/alloc.h"

#include "ramp/backend.h"
#include "ramp/registry.h"

namespace quem::ramp {

// The ramp type groups.
inline bool is_pmi(int type) { return type >= RR_TYPE_PMI && type <= RR_TYPE_PMI_LAST; }
inline bool is_swli_or_btw(int type) { return type == RR_TYPE_SWLI || type == RR_TYPE_BTW; }

// The serial numbers of the drives, -1 for none: the PZT is the system's
// serial number except on the systems without a PZT; the PIFOC is the id of
// pifocInfo.
int pzt_serial(const sysInfo &rec);
int pifoc_serial(const sysInfo &rec);

// A CAN system whose PIFOC (type 1 or 2) is an external scanner that plays
// its own profiles.
bool external_scanner(const sysInfo &rec);

// True when the record's board may play a ramp made for board `rampBoard`.
bool board_accepts(int systemBoard, int rampBoard);

// The entry at an index, nullptr when there is none.
RegistryEntry *entry_at(const sysInfo *rec, int index);

// Recomputes duration, sort key and PMI gain of an entry.
void compute_timing(const sysInfo &rec, RegistryEntry &e);
// Recomputes crossing time, direction code and offset distance. 0 or the
// crossing-time computation's code.
int compute_crossing(const sysInfo &rec, RegistryEntry &e);

// The values a back end sends for an entry.
RampLoad load_values(const RegistryEntry &e, int gain);

// Marks a slot free in the table and takes it from every entry holding it.
void free_slot(rr_registry &reg, int slot);

// Owns a block from u_malloc until it is copied into C++ storage, so that
// an exception on the way frees it.
struct UFree {
  void operator()(void *p) const { u_free(p); }
};
template <class T>
using UBlock = std::unique_ptr<T, UFree>;

// Copies text into a caller's buffer of size bytes (nothing when size is 0).
void copy_reason(char *out, std::size_t size, const std::string &text);

}  // namespace quem::ramp
