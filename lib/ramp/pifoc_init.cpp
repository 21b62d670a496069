// Initialisation of the PIFOC books at power-on: the drive's two working
// levels from the ramp registry, the books read back, the log of the run,
// the conditioning and, on older boards with a compensation board, the
// compensation measurement.
#include "core/boundary.h"
#include "quem/errors.h"
#include "quem/sysutil.h"
#include "ramp/pifoc_internal.h"
#include "ramp/registry.h"

namespace qp = quem::ramp::pifoc;
namespace qr = quem::ramp;

namespace {

// Board software from which the compensation is no longer measured here.
constexpr int kOwnCompensationVersion = 6;

// levelB and levelU: the offsets of the first 'b' and the first 'u' ramp
// (0 for a letter no ramp has).
int find_levels(const rr_registry &reg, pifoc_info &p) {
  bool b = false, u = false;
  p.levelB = 0;
  p.levelU = 0;
  for (const qr::RegistryEntry &e : reg.entries) {
    if (!b && e.hdr.polar == 'b') {
      p.levelB = e.hdr.offset;
      b = true;
    } else if (!u && e.hdr.polar == 'u') {
      p.levelU = e.hdr.offset;
      u = true;
    }
    if (b && u) break;
  }
  if (!b && !u) return ERR_NO_RAMP_INFO;
  p.mode = b ? 1 : 2;
  p.level = b ? p.levelB : p.levelU;
  return 0;
}

// The books at initialisation: read at the first one in the process (a
// failed read starts them afresh), logged, and the drive conditioned.
int keep_books(sysInfo *rec) {
  pifoc_info &p = *rec->pifocInfo;
  qp::Globals &g = qp::globals();
  if (p.timeOn == 0) {
    if (xr_load_pifoc_info(rec) != 0) {
      p.timeOn = 1;
      p.lastUpdate = qp::now_seconds();
      p.leakage = 0;
    } else {
      p.state = -1;
      xr_pifoc_update_time_on(rec, 0);
    }
    if (rec->expansionBd != 0) {
      xr_log_pifoc_diagnostic(rec, nullptr);
      g.prefix = qp::entry_prefix(p.leakage, false);
      g.scan = qp::entry_scan(0, 0, 0, 0, 0);
      qp::log_entry(rec);
    }
  } else if (rec->expansionBd != 0) {
    xr_log_pifoc_diagnostic(rec, "### RESET\n");
  }
  if (p.cooked != 0) return 0;
  if (!g.cook_at_init) {
    u_print("xr_init_pifoc: skipped pifoc cook\n");
    return 0;
  }
  return xr_pifoc_cook(rec, nullptr, nullptr);
}

}  // namespace

int xr_init_pifoc(sysInfo *rec) try {
  if (const int rc = qp::check_record(rec); rc != 0) return rc;
  const rr_registry *reg = qr::registry_of(rec);
  if (reg == nullptr) return ERR_NO_RAMP_INFO;
  pifoc_info &p = *rec->pifocInfo;
  p.noBooks = rec->expansionBd == 0 && p.factor == 1.0 && p.beta == 0.0 ? 1 : 0;
  if (const int rc = find_levels(*reg, p); rc != 0) return rc;
  qp::Globals &g = qp::globals();
  const double now = qp::now_double();
  if (g.run_start == 0.0) g.run_start = now;
  g.last_init = now;
  if (p.noBooks == 0)
    if (const int rc = keep_books(rec); rc != 0) return rc;
  p.state = p.levelB == p.level ? 1 : -1;
  if (const int rc = xr_pifoc_set_level(rec, p.level, 0); rc != 0) return rc;
  if (rec->expansionBd != 0 && rec->instrBdSwVersion < kOwnCompensationVersion && g.measure_at_init) {
    xr_pifoc_settle(rec);
    if (const int rc = xr_pifoc_comp_deglitch(rec); rc != 0)
      u_print("xr_init_pifoc: xr_pifoc_comp_deglitch error: %s\n", err_name(rc));
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)
