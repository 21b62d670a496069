// The compensation gain of the PIFOC drive, measured on a reference ramp of
// the registry: the board's compensation values of the last ramp against
// those the ramp file was made with.
#include <cmath>
#include <cstdint>
#include <string>

#include "core/boundary.h"
#include "core/format.h"
#include "quem/errors.h"
#include "quem/instrcmd.h"
#include "quem/ramp.h"
#include "quem/sysutil.h"
#include "ramp/pifoc_internal.h"
#include "ramp/registry.h"

namespace quem::ramp::pifoc {

namespace {

// Gain limits: narrow ramps (grabSkip below 3) and wide ones; looser for
// the first ten minutes after an initialisation, while the drive warms up.
constexpr double kWarmUpS = 600.0;
constexpr int kWideGrabSkip = 3;
// The gain when the measured mid value equals the leakage.
constexpr double kNoGain = 9.9999;
// The reference ramp of the compensation measurement.
constexpr double kReferenceScanLength = 10.2;
// Seconds the end of a ramp is waited for.
constexpr double kRampDoneWaitS = 3.0;

struct Limits {
  double low, high;
};

Limits gain_limits(const rr_ramp_hdr_t &h, double since_init) {
  const bool warm = since_init >= kWarmUpS;
  if (h.grabSkip < kWideGrabSkip) return {0.8, warm ? 1.3 : 1.5};
  return {0.2, warm ? 2.2 : 3.0};
}

// The 8 compensation bytes of a ramp: its header's compGain and compFilter,
// each 32-bit big-endian, as the ramp file holds them.
void compensation_bytes(const rr_ramp_hdr_t &h, std::uint8_t (&out)[8]) {
  const std::uint32_t v[2] = {static_cast<std::uint32_t>(h.compGain), static_cast<std::uint32_t>(h.compFilter)};
  for (int i = 0; i < 2; ++i)
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(v[i] >> (24 - 8 * b));
}

}  // namespace

int finish_ramp(sysInfo *rec, bool wait) {
  int rc = uz_ramp_abort(rec);
  u_sleep_ms(5);
  const int done = wait_ramp_done(rec, kRampDoneWaitS);
  if (rc == 0) rc = done;
  const int level = xr_pifoc_set_level(rec, rec->pifocInfo->level, wait ? 1 : 0);
  return rc != 0 ? rc : level;
}

int ramp_seconds(const RegistryEntry &e) { return static_cast<int>(std::lround(e.duration / 1000.0)); }

}  // namespace quem::ramp::pifoc

namespace qp = quem::ramp::pifoc;
namespace qr = quem::ramp;

int xr_get_pifoc_comp_gain(sysInfo *rec, double *gain) try {
  if (const int rc = qp::check_record(rec); rc != 0) return rc;
  if (gain == nullptr || rec->expansionBd == 0) return ERR_INVALID_PARAM;
  rr_registry *reg = qr::registry_of(rec);
  if (reg == nullptr) return ERR_NO_RAMP_INFO;
  const int at = qr::current_index(rec);
  if (at < 0) return ERR_INVALID_PARAM;
  const qr::RegistryEntry &e = reg->entries[static_cast<std::size_t>(at)];
  const rr_ramp_hdr_t &h = e.hdr;
  if (h.adcMid == 0) return ERR_INVALID_PARAM;
  if (const int rc = xr_pc_ramp_done(rec); rc != 0) return rc;
  qp::Compensation c;
  if (const int rc = qp::read_compensation(rec, c); rc != 0) return rc;
  const pifoc_info &p = *rec->pifocInfo;
  const double below = static_cast<double>(c.mid) - p.leakage;
  double g = below == 0 ? qp::kNoGain : (static_cast<double>(h.adcMid) - h.leakage) / below;
  qp::Globals &gl = qp::globals();
  if (gl.prefix.empty()) gl.prefix = qp::entry_prefix(p.leakage, false);
  const double k = XR_PIFOC_UA_PER_COUNT;
  gl.scan = qp::entry_scan(e.sortKey, static_cast<double>(c.first) * k, static_cast<double>(c.mid) * k,
                           static_cast<double>(c.last) * k, g);
  qp::log_entry(rec);
  const qp::Limits lim = qp::gain_limits(h, qp::now_double() - gl.last_init);
  if (!(g >= lim.low && g <= lim.high)) {
    qp::append_log(rec, quem::format("### GAIN IS OUT OF RANGE [%g,%g]\n", lim.low, lim.high).c_str());
    u_print("xr_get_pifoc_comp_gain: gain = %g is out of range [%g,%g]\n", g, lim.low, lim.high);
    *gain = 0;
    return ERR_PIFOC_GAIN;
  }
  if (h.scanCal > 0) g /= h.scanCal;
  *gain = g;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int xr_pifoc_comp_deglitch(sysInfo *rec) try {
  if (const int rc = qp::check_record(rec); rc != 0) return rc;
  if (rec->expansionBd == 0) return ERR_INVALID_PARAM;
  rr_registry *reg = qr::registry_of(rec);
  if (reg == nullptr) return ERR_NO_RAMP_INFO;
  const int at = qr::find_ramp(rec, RR_TYPE_SWLI, 0, qp::kReferenceScanLength, -1, 0, -1);
  if (at < 0) return ERR_NO_RAMP_INFO;
  if (reg->entries[static_cast<std::size_t>(at)].hdr.compFilter == 0) return ERR_RAMP_NOT_COMP;
  if (reg->entries[static_cast<std::size_t>(at)].slot == qr::kNoSlot)
    if (const int rc = qr::load_ramp(rec, at); rc != 0) return rc;
  if (const int rc = rr_set_current_ramp(rec, at); rc != 0) return rc;
  // Its outcome is in the log; the measurement goes on with the entry it prepared.
  xr_update_pifoc_leakage(rec, 1);
  const qr::RegistryEntry &e = reg->entries[static_cast<std::size_t>(at)];
  std::uint8_t comp[8];
  qp::compensation_bytes(e.hdr, comp);
  if (const int rc = xr_ramp_comp_load(rec, e.slot, comp); rc != 0) return rc;
  if (const int rc = qr::start_slot_marking_use(rec, e.slot); rc != 0) return rc;
  u_sleep_s(static_cast<uint32_t>(qp::ramp_seconds(e)));
  if (const int rc = qp::finish_ramp(rec, false); rc != 0) return rc;
  double gain = 0;
  return xr_get_pifoc_comp_gain(rec, &gain);
} QUEM_CATCH(ERR_NO_MEM)
