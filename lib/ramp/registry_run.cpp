// Playing ramps: starting a slot, waiting for the end, starting when idle,
// the gains of the current ramp and rescaling a ramp's slope.
#include <cmath>
#include <cstdint>

#include "core/boundary.h"
#include "quem/errors.h"
#include "quem/sysutil.h"
#include "ramp/registry_internal.h"

namespace qr = quem::ramp;

namespace {

constexpr std::uint32_t kPollMs = 50;  // 20 polls a second

// Starts a slot through the record's back end; `who` names the operation in
// the message for a board without one.
int start(sysInfo *rec, int slot, const char *who) {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  qr::BackendKind kind;
  if (qr::backend_kind(rec, &kind) != 0) {
    u_print("%s: invalid instrBdType %d\n", who, rec->instrBdType);
    return ERR_WRONG_INSTR_BOARD;
  }
  if (slot < 0 || slot >= qr::kNoSlot) return ERR_INVALID_PARAM;
  const int rc = qr::backend(kind).start(rec, slot);
  // A CAN start is the ramp's use (the eviction order of the scanner's slots).
  if (rc == 0 && kind == qr::BackendKind::can)
    if (rr_registry *reg = qr::registry_of(rec))
      for (qr::RegistryEntry &e : reg->entries)
        if (e.slot == slot) e.lastUse = qr::now_seconds();
  return rc;
}

}  // namespace

namespace quem::ramp {

int start_slot_marking_use(sysInfo *rec, int slot) {
  const int rc = start(rec, slot, "rr_ramp_start_slot");
  if (rc == 0)
    if (rr_registry *reg = registry_of(rec))
      for (RegistryEntry &e : reg->entries)
        if (e.slot == slot) e.lastUse = now_seconds();
  return rc;
}

int wait_ramp_done(sysInfo *rec, double seconds) {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  BackendKind kind;
  int rc = backend_kind(rec, &kind);
  if (rc != 0) return rc;
  const Backend be = backend(kind);
  const double polls = std::isfinite(seconds) ? std::max(0.0, std::ceil(seconds * 20.0)) : 0.0;
  const long limit = polls > 1e9 ? 1000000000L : static_cast<long>(polls);
  for (long k = 0; k < limit; ++k) {
    int done = 0;
    rc = be.done(rec, &done);
    if (rc != 0) return rc;
    if (done != 0) return 0;
    u_sleep_ms(kPollMs);
  }
  be.wait_timed_out(rec);
  return ERR_RAMP_WAIT_TIMEOUT;
}

}  // namespace quem::ramp

extern "C" int rr_ramp_start_slot(sysInfo *rec, int slot) try { return start(rec, slot, "rr_ramp_start_slot"); }
QUEM_CATCH(ERR_NO_MEM)

extern "C" int rr_ramp_start_index(sysInfo *rec, int index) try {
  const qr::RegistryEntry *e = qr::entry_at(rec, index);
  if (e == nullptr) return ERR_INVALID_RAMP_INDEX;
  if (e->slot == qr::kNoSlot) {
    u_print("rr_ramp_start_index: ramp %d is not loaded\n", index);
    return ERR_INVALID_PARAM;
  }
  return start(rec, e->slot, "rr_ramp_start_index");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int rr_wait_ramp_done(sysInfo *rec, double seconds) try { return qr::wait_ramp_done(rec, seconds); }
QUEM_CATCH(ERR_NO_MEM)

extern "C" int rr_start_if_idle(sysInfo *rec, int slot) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  qr::BackendKind kind;
  int rc = qr::backend_kind(rec, &kind);
  if (rc != 0) return rc;
  int idle = 0;
  rc = qr::backend(kind).done(rec, &idle);
  if (rc != 0) return rc;
  if (idle == 0) return ERR_RAMP_BUSY;
  return start(rec, slot, "rr_start_if_idle");
} QUEM_CATCH(ERR_NO_MEM)

namespace {

// The gain rules by hardware: the limits a channel gain must lie in and how
// many channels there are.
struct GainRule {
  qr::BackendKind kind;
  int low, high;
  int channels;
};
constexpr GainRule kGainRules[] = {
    {qr::BackendKind::serial_board, 0, 4095, 3},  // the triple-PZT channels
    {qr::BackendKind::dorn, 1, 4095, 1},          // the PMI gain, loaded with the ramp
    {qr::BackendKind::can, 0, 16383, 3},
};

}  // namespace

extern "C" int rr_setRampGain(sysInfo *rec, int gain, int largeAperture) try {
  rr_registry *reg = qr::registry_of(rec);
  qr::RegistryEntry *e = qr::entry_at(rec, reg == nullptr ? -1 : reg->current);
  if (e == nullptr) return ERR_NO_RAMP_INFO;
  qr::BackendKind kind;
  if (qr::backend_kind(rec, &kind) != 0) {
    u_print("rr_setRampGain: invalid instrBdType %d\n", rec->instrBdType);
    return ERR_WRONG_INSTR_BOARD;
  }
  const GainRule *rule = nullptr;
  for (const GainRule &r : kGainRules)
    if (r.kind == kind) rule = &r;
  if (rule == nullptr) return ERR_WRONG_INSTR_BOARD;
  if (largeAperture != 0 && (kind != qr::BackendKind::can || rec->largeApPztNode == 0)) {
    u_print("rr_setRampGain: large aperture not available\n");
    return ERR_INVALID_PARAM;
  }
  if (e->slot == qr::kNoSlot) {
    u_print("rr_setRampGain: ramp not loaded\n");
    return ERR_INVALID_PARAM;
  }
  int g[3] = {0, 0, 0};
  for (int i = 0; i < rule->channels; ++i) {
    const double t = e->hdr.rampTriple[i] != 0 ? e->hdr.rampTriple[i] : 1.0;
    const double v = std::round(gain * t);
    g[i] = std::fabs(v) < 1e9 ? static_cast<int>(v) : (v < 0 ? -1000000000 : 1000000000);
    if (g[i] < rule->low || g[i] > rule->high) {
      u_print("rr_setRampGain: g[%d]=%d is out of range [%d,%d]  gain=%d  t[%d]=%5.3f\n", i, g[i], rule->low,
              rule->high, gain, i, t);
      return ERR_PARAM_OUT_OF_RANGE;
    }
  }
  const qr::Backend be = qr::backend(kind);
  if (kind != qr::BackendKind::dorn) return be.set_gains(rec, g, rule->channels);
  // The Dorn board takes the gain with the ramp: wait for the running one,
  // then load the ramp into its slot again.
  const int wait = rr_wait_ramp_done(rec, 4);
  if (wait != 0) return wait;
  const int rc = be.load(rec, e->slot, qr::load_values(*e, g[0]));
  if (rc == 0) e->pmiGain = g[0];
  return rc;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int rr_adjust_ramp_slope(sysInfo *rec, int index, double factor) try {
  qr::RegistryEntry *e = qr::entry_at(rec, index);
  if (e == nullptr) return ERR_INVALID_RAMP_INDEX;
  if (!qr::is_swli_or_btw(e->hdr.rampType)) {
    u_print("rr_adjust_ramp_slope: ramp must be type SWLI or BTW\n");
    return ERR_INVALID_PARAM;
  }
  rr_ramp_hdr_t h = e->hdr;
  const double clock = h.sampleClkFreq * factor;
  const double rate = clock > 0 ? 65536.0 - 4000.0 / clock : -1.0;
  if (!(factor > 0) || !std::isfinite(clock) || !(rate >= 0) || std::round(rate) > 65535) {
    u_print("rr_adjust_ramp_slope: slope factor %g out of range\n", factor);
    return ERR_INVALID_PARAM;
  }
  h.rampSlope = static_cast<float>(h.rampSlope * factor);
  h.sampleClkFreq = static_cast<float>(clock);
  h.updateRate = static_cast<int>(std::round(rate));
  const double g = h.cameraRate / (h.grabSkip + 1.0);
  h.nBuckets = static_cast<int>(g * (h.trigEndAddr - h.trigStartAddr) / (1000.0 * h.sampleClkFreq));
  e->hdr = h;
  qr::compute_timing(*rec, *e);
  qr::compute_crossing(*rec, *e);  // an unusable crossing keeps the earlier value

  if (e->slot == qr::kNoSlot || e->external) return 0;
  qr::BackendKind kind;
  int rc = qr::backend_kind(rec, &kind);
  if (rc != 0) return rc;
  rc = qr::backend(kind).set_update_rate(rec, e->slot, h.updateRate);
  if (rc == ERR_NOT_IMPLEMENTED) {
    // The board cannot change a loaded ramp: the next load sends it again.
    qr::free_slot(*qr::registry_of(rec), e->slot);
    return 0;
  }
  return rc;
} QUEM_CATCH(ERR_NO_MEM)
