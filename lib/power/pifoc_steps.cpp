// The PIFOC book-keeping steps of the XRHX and FTP power-ons and of the
// XRHX power-off, on the PIFOC books (quem/pifoc.h).
#include "power/power_common.h"
#include "quem/errors.h"
#include "quem/pifoc.h"

namespace quem::power {

// Without ramp files there are no PIFOC levels to start from: like the
// registry's own ERR_NO_RAMP_INFO, that does not stop a power-on.
int pifoc_on_init(sysInfo &rec) {
  const int rc = xr_init_pifoc(&rec);
  return rc == ERR_NO_RAMP_INFO ? 0 : rc;
}

int pifoc_report_time_on(sysInfo &rec) { return xr_pifoc_report_time_on(&rec); }

// Every step runs even when one before it failed, so the books are saved
// and the drive goes to level 0 whatever happened; the first failure is
// the result.
int pifoc_off_books(sysInfo &rec) {
  int first = 0;
  const auto keep = [&first](int rc) {
    if (first == 0) first = rc;
  };
  keep(xr_pifoc_update_state(&rec));
  keep(xr_pifoc_update_time_on(&rec, 0));
  keep(xr_update_pifoc_leakage(&rec, 0));
  keep(xr_save_pifoc_info(&rec));
  keep(xr_pifoc_report_time_on(&rec));
  keep(xr_pifoc_set_level(&rec, 0, 1));
  return first;
}

}  // namespace quem::power
