// Conditioning cycles a host runs on the PIFOC drive: the reference ramp of
// scan length 25 played over and over when the registry has it, else the
// drive stepped between two levels.
#include <cstdint>

#include "core/boundary.h"
#include "quem/errors.h"
#include "quem/ramp.h"
#include "quem/sysutil.h"
#include "ramp/pifoc_internal.h"
#include "ramp/registry.h"

namespace qp = quem::ramp::pifoc;
namespace qr = quem::ramp;

namespace {

constexpr double kCycleScanLength = 25.0;
constexpr int kHighLevel = 40000, kLowLevel = 20000;
// Without the ramp: each level is held this long, so a cycle takes 4 s.
constexpr int kHoldS = 2;
// With the ramp: the estimate adds this per cycle (finishing), and this
// once for the load.
constexpr int kRampExtraS = 2;
constexpr int kLoadS = 8;

bool abort_asked() { return u_abort_check != nullptr && u_abort_check(0) != 0; }

void tell(xr_pifoc_progress_fn progress, void *user, double seconds) {
  if (progress != nullptr) progress(seconds > 0 ? static_cast<int>(seconds + 0.5) : 0, user);
}

// Holds the current level `seconds`, counted from `since`.
void hold(double since, int seconds) {
  const double left = since + seconds - qp::now_double();
  if (left > 0) u_sleep_ms(static_cast<uint32_t>(left * 1000.0 + 0.5));
}

int cycle_levels(sysInfo *rec, int count, xr_pifoc_progress_fn progress, void *user) {
  double cycle = 2.0 * kHoldS;  // the estimate until a cycle was measured
  for (int i = 0; i < count; ++i) {
    const double start = qp::now_double();
    const int left = count - i;
    tell(progress, user, cycle * left);
    if (const int rc = xr_pifoc_set_level(rec, kHighLevel, 0); rc != 0) return rc;
    hold(start, kHoldS);
    if (abort_asked()) return ERR_RIZEVAZA_ABORTED;
    tell(progress, user, cycle * left - (qp::now_double() - start));
    const double low = qp::now_double();
    if (const int rc = xr_pifoc_set_level(rec, kLowLevel, 0); rc != 0) return rc;
    hold(low, kHoldS);
    cycle = qp::now_double() - start;
  }
  tell(progress, user, 0);
  return 0;
}

int cycle_ramp(sysInfo *rec, int at, int count, xr_pifoc_progress_fn progress, void *user) {
  rr_registry &reg = *qr::registry_of(rec);
  const qr::RegistryEntry &e = reg.entries[static_cast<std::size_t>(at)];
  const int per_cycle = qp::ramp_seconds(e) + kRampExtraS;
  // A ramp not in the instrument is loaded first; the first estimate says so.
  const bool load = e.slot == qr::kNoSlot;
  if (load) {
    tell(progress, user, per_cycle * count + kLoadS);
    if (const int rc = qr::load_ramp(rec, at); rc != 0) return rc;
  }
  for (int i = 0; i < count; ++i) {
    if (i > 0 || !load) tell(progress, user, per_cycle * (count - i));
    if (const int rc = qr::start_slot_marking_use(rec, e.slot); rc != 0) return rc;
    for (int s = 0; s < qp::ramp_seconds(e); ++s) {
      u_sleep_s(1);
      if (abort_asked()) return ERR_RIZEVAZA_ABORTED;
    }
    if (const int rc = qp::finish_ramp(rec, false); rc != 0) return rc;
  }
  tell(progress, user, 0);
  return 0;
}

}  // namespace

int xr_pifoc_cycle(sysInfo *rec, int count, xr_pifoc_progress_fn progress, void *user) try {
  if (const int rc = qp::check_record(rec); rc != 0) return rc;
  if (count < 0) return ERR_INVALID_PARAM;
  const int at = qr::find_ramp(rec, RR_TYPE_SWLI, 0, kCycleScanLength, -1, 0, -1);  // -1 without a registry
  int rc = at < 0 ? cycle_levels(rec, count, progress, user) : cycle_ramp(rec, at, count, progress, user);
  // The working level comes back whatever happened (an abort in a ramp
  // cycle stops the ramp first).
  if (rc == ERR_RIZEVAZA_ABORTED && at >= 0) qp::finish_ramp(rec, false);
  const int back = xr_pifoc_set_level(rec, rec->pifocInfo->level, 1);
  if (rc == 0) rc = back;
  if (rc == 0) rec->pifocInfo->cooked = 1;
  return rc;
} QUEM_CATCH(ERR_NO_MEM)
