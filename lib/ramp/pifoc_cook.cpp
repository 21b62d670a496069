// Conditioning of the PIFOC drive ("cook"): a spell at a high level, then
// one at a lower level, once per start of the program.
#include "core/boundary.h"
#include "quem/errors.h"
#include "quem/sysutil.h"
#include "ramp/pifoc_internal.h"

namespace qp = quem::ramp::pifoc;

namespace {

struct Phase {
  int level;
  int seconds;
  int abort_after;  // the abort hook is asked after this many seconds of the phase
};
constexpr Phase kCook[] = {{50000, 5, 3}, {10000, 7, 5}};
constexpr int kCookSeconds = 12;

bool abort_asked() { return u_abort_check != nullptr && u_abort_check(0) != 0; }

int run_cook(sysInfo *rec, xr_pifoc_progress_fn progress, void *user) {
  int left = kCookSeconds;
  for (const Phase &phase : kCook) {
    if (const int rc = xr_pifoc_set_level(rec, phase.level, 0); rc != 0) return rc;
    for (int s = 1; s <= phase.seconds; ++s) {
      if (progress != nullptr) progress(left, user);
      u_sleep_s(1);
      --left;
      if (s == phase.abort_after && progress != nullptr && abort_asked()) return ERR_RIZEVAZA_ABORTED;
    }
  }
  rec->pifocInfo->cooked = 1;
  if (progress != nullptr) progress(0, user);
  return 0;
}

}  // namespace

int xr_pifoc_cook(sysInfo *rec, xr_pifoc_progress_fn progress, void *user) try {
  if (const int rc = qp::check_record(rec); rc != 0) return rc;
  const int rc = run_cook(rec, progress, user);
  // The working level comes back whatever happened.
  const int back = xr_pifoc_set_level(rec, rec->pifocInfo->level, 1);
  return rc != 0 ? rc : back;
} QUEM_CATCH(ERR_NO_MEM)
