// The ramp registry record: where it lives, its entries, and the values
// computed for each entry (duration, sort key, crossing of the offset).
#include "ramp/registry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/boundary.h"
#include "quem/errors.h"
#include "quem/sysutil.h"
#include "ramp/registry_internal.h"

namespace quem::ramp {

namespace {

// System types whose drive has no PZT serial number.
bool without_pzt(int sysType) { return sysType == 5 || sysType == 11; }

// System types whose scan runs upwards (direction sign +1).
bool scans_upwards(int sysType) { return sysType == 22 || sysType == 28 || sysType == 31 || sysType == 34; }

}  // namespace

// True only when the backend query succeeds, reports CAN, and the record has PIFOC info of type 1
// or 2. A failed query counts as not external.
bool external_scanner(const sysInfo &rec) {
  BackendKind kind;
  return backend_kind(&rec, &kind) == 0 && kind == BackendKind::can && rec.pifocInfo != nullptr &&
         (rec.pifocInfo->type == 1 || rec.pifocInfo->type == 2);
}

rr_registry *registry_of(const sysInfo *rec) { return rec == nullptr ? nullptr : rec->rampRegistry; }

// Creates the registry with new on first use; later calls return the same object.
rr_registry &ensure_registry(sysInfo &rec) {
  if (rec.rampRegistry == nullptr) rec.rampRegistry = new rr_registry();
  return *rec.rampRegistry;
}

int current_index(const sysInfo *rec) {
  const rr_registry *reg = registry_of(rec);
  return reg == nullptr ? -1 : reg->current;
}

// u_time_now fills the seconds; the second output is not requested.
std::int64_t now_seconds() {
  int64_t s = 0;
  u_time_now(&s, nullptr);
  return s;
}

// Systems of type 5 or 11 report -1 instead of a serial number.
int pzt_serial(const sysInfo &rec) { return without_pzt(rec.sysType) ? -1 : rec.serialNumber; }

int pifoc_serial(const sysInfo &rec) { return rec.pifocInfo == nullptr ? -1 : rec.pifocInfo->id; }

// A ramp board of 0 matches any system. A CAN system also accepts board 1, and any other system
// otherwise needs an exact match.
bool board_accepts(int systemBoard, int rampBoard) {
  if (systemBoard == SB_BOARD_CAN) return rampBoard == 0 || rampBoard == 1 || rampBoard == SB_BOARD_CAN;
  return rampBoard == 0 || rampBoard == systemBoard;
}

RegistryEntry *entry_at(const sysInfo *rec, int index) {
  rr_registry *reg = registry_of(rec);
  if (reg == nullptr || index < 0 || index >= static_cast<int>(reg->entries.size())) return nullptr;
  return &reg->entries[static_cast<std::size_t>(index)];
}

// Duration is nPoints / sampleClkFreq: 2000 points at 100 give 20 ms, and HLX or ARV with
// updateRate 3 gives 80. The result is rounded and clamped to 1..2e9, and NaN becomes 1.
void compute_timing(const sysInfo &rec, RegistryEntry &e) {
  const rr_ramp_hdr_t &h = e.hdr;
  double ms = h.sampleClkFreq > 0 ? h.nPoints / static_cast<double>(h.sampleClkFreq) : 1.0;
  if (h.instrBdType == SB_BOARD_HLX || h.instrBdType == SB_BOARD_ARV) ms *= h.updateRate + 1.0;
  ms = std::round(ms);
  e.duration = !(ms >= 1) ? 1 : ms > 2e9 ? 2000000000 : static_cast<int>(ms);

  // Systems with an FTP board count the scan length and slope term twice in the sort key.
  const double twice = rec.instrBdType == SB_BOARD_FTP ? 2.0 : 1.0;
  if (is_pmi(h.rampType))
    e.sortKey = h.nBuckets / 100.0;
  else if (h.rampType == RR_TYPE_BTW)
    e.sortKey = h.scanLen;
  else
    e.sortKey = twice * h.scanLen - 64.0 * twice * h.rampSlope / 1000.0;
  // Gains outside 1..4095 fall back to 2048.
  e.pmiGain = h.rampGainDflt >= 1 && h.rampGainDflt <= 4095 ? h.rampGainDflt : 2048;
}

int compute_crossing(const sysInfo &rec, RegistryEntry &e) {
  const rr_ramp_hdr_t &h = e.hdr;
  // Three flips combine: sysType 22 starts at +1, pifocPolarity -1 makes it -1, and a header
  // direction of 0 makes it +1 again, giving direction 1.
  int sign = scans_upwards(rec.sysType) ? 1 : -1;
  if (rec.pifocPolarity == -1) sign = -sign;
  if (h.direction == 0) sign = -sign;
  e.direction = sign == 1 ? 1 : 2;
  // Only SWLI and BTW ramps get a crossing time; the others keep their previous values.
  if (!is_swli_or_btw(h.rampType)) return 0;

  double t = 0;
  if (e.external || external_scanner(rec)) {
    if (!(h.rampSlope > 0) || !(h.cameraRate > 0)) return ERR_INVALID_PARAM;
    // Half the scan divided by the speed: scanLen 100, rampSlope 500 and cameraRate 50 give 50 /
    // 0.5 / 50 = 2.
    t = h.scanLen / 2.0 / (h.rampSlope / 1000.0) / h.cameraRate;
  } else {
    BackendKind kind = BackendKind::serial_board;
    const bool board_clock = backend_kind(&rec, &kind) != 0 || kind != BackendKind::can;
    // Non-CAN backends, or a failed query, derive the clock from updateRate; 65535 gives 4000.
    const double clock_khz = board_clock ? 4000.0 / (65536.0 - h.updateRate) : h.sampleClkFreq;
    const int rc = rr_calc_time_til_offset_crossing(&h, e.samples.empty() ? nullptr : e.samples.data(),
                                                    clock_khz, &t);
    if (rc != 0) return rc;
  }
  e.crossingTime = t;
  // Continuing the example, 2 * 500 * 50 / 1000 = 50, which is half the scan length.
  e.offsetDistance = t * h.rampSlope * h.cameraRate / 1000.0;
  if (e.direction == 2) e.offsetDistance = -e.offsetDistance;
  return 0;
}

// nPoints comes from the stored samples, not the header. The samples pointer borrows the entry's
// vector, so it stays valid only while that vector is unchanged.
RampLoad load_values(const RegistryEntry &e, int gain) {
  RampLoad r;
  r.rampId = e.hdr.rampID;
  r.polar = e.hdr.polar;
  r.nPoints = static_cast<int>(e.samples.size());
  r.offset = e.hdr.offset;
  r.trigStartAddr = e.hdr.trigStartAddr;
  r.trigEndAddr = e.hdr.trigEndAddr;
  r.updateRate = e.hdr.updateRate;
  r.gain = gain;
  r.cameraRate = e.hdr.cameraRate;
  r.sampleClkFreq = e.hdr.sampleClkFreq;
  r.samples = e.samples.empty() ? nullptr : e.samples.data();
  return r;
}

// Marks the slot free and detaches every entry that points at it; slots outside the table are
// ignored.
void free_slot(rr_registry &reg, int slot) {
  if (slot < 0 || slot >= static_cast<int>(reg.slotTable.size())) return;
  reg.slotTable[static_cast<std::size_t>(slot)] = static_cast<std::uint8_t>(kNoSlot);
  for (RegistryEntry &e : reg.entries)
    if (e.slot == slot) e.slot = kNoSlot;
}

// Copies at most size - 1 characters and always terminates; a null buffer or a size of 0 writes
// nothing.
void copy_reason(char *out, std::size_t size, const std::string &text) {
  if (out == nullptr || size == 0) return;
  const std::size_t n = std::min(size - 1, text.size());
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace quem::ramp
