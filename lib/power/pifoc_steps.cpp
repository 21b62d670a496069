// The PIFOC book-keeping steps of the XRHX and FTP power-ons and of the
// XRHX power-off. They are the seam to the PIFOC books (quem/pifoc.h):
// pifoc_on_init will call xr_init_pifoc, pifoc_report_time_on
// xr_pifoc_report_time_on, and pifoc_off_books, for a PIFOC record with its
// books kept, xr_pifoc_update_state, xr_pifoc_update_time_on,
// xr_update_pifoc_leakage (no force), xr_save_pifoc_info,
// xr_pifoc_report_time_on and xr_pifoc_set_level 0 with waiting, every step
// run and the first failure returned. The PIFOC books are not in the
// library yet, so each of them does nothing and answers 0.
#include "power/power_common.h"

namespace quem::power {

int pifoc_on_init(sysInfo &) { return 0; }
int pifoc_report_time_on(sysInfo &) { return 0; }
int pifoc_off_books(sysInfo &) { return 0; }

}  // namespace quem::power
