// The PIFOC diagnostic log "pifoclog.<id>": the header text of a run, the
// parts of an entry line and the appends through u_log_to_file.
#include <string>

#include "core/boundary.h"
#include "core/format.h"
#include "quem/dirs.h"
#include "quem/errors.h"
#include "quem/sysutil.h"
#include "ramp/pifoc_internal.h"

namespace quem::ramp::pifoc {

// Seconds are truncated to an int; when no initialisation has set run_start, the first call sets
// it, so that entry shows 0.
std::string entry_prefix(std::int32_t leakage_counts, bool measured) {
  Globals &g = globals();
  const double now = now_double();
  if (g.run_start == 0.0) g.run_start = now;
  const auto since = static_cast<int>(now - g.run_start);
  // The leakage counts are converted to microamps here, and the flag is written as 1 or 0.
  return quem::format("%8d %7.4f   %1d ", since, leakage_counts * XR_PIFOC_UA_PER_COUNT, measured ? 1 : 0);
}

std::string entry_scan(double scan_length, double first_ua, double mid_ua, double last_ua, double gain) {
  return quem::format("%4.0f %7.4f %7.4f %7.4f %6.4f", scan_length, first_ua, mid_ua, last_ua, gain);
}

std::string header_text(int id) {
  // A rule of 75 '=' after the '#', so the top line of the header is 76 characters.
  const std::string rule(75, '=');
  return "#" + rule + "\n" + quem::format("# Pifoc %d diagnostic log\n", id) +
         "# Since  Leakage Meas Scan  First    Mid    Last    Gain    Date     Time  \n"
         "# Start  Current      Len  Current Current Current\n"
         "#------- ------- ---- ---- ------- ------- ------- ------ -------- --------\n";
}

int append_log(sysInfo *rec, const char *text) {
  const Globals &g = globals();
  // A log_size of 0 turns the log off: nothing is written and 0 is returned.
  if (g.log_size == 0) return 0;
  const std::string path = log_path(rec->pifocInfo->id);
  // A negative log_size means no limit and is passed to u_log_to_file as length 0 and trim 0; a
  // positive one is passed with kLogTrim.
  const int length = g.log_size > 0 ? g.log_size : 0;
  const long trim = g.log_size > 0 ? kLogTrim : 0;
  const int rc = u_log_to_file(path.c_str(), text, length, trim);
  if (rc != 0) u_print("xr_log_pifoc_diagnostic: u_log_to_file failed: %s\n", err_name(rc));
  return rc;
}

int log_entry(sysInfo *rec) {
  Globals &g = globals();
  // The date is taken at append time and also kept in the globals with the other entry parts.
  g.date = date_text();
  const std::string line = g.prefix + " " + g.scan + " " + g.date + "\n";
  return append_log(rec, line.c_str());
}

}  // namespace quem::ramp::pifoc

namespace qp = quem::ramp::pifoc;

int xr_log_pifoc_diagnostic(sysInfo *rec, const char *text) try {
  if (const int rc = qp::check_record(rec); rc != 0) return rc;
  const qp::Globals &g = qp::globals();
  // A null text marks the start of a run: the header is written and the file name and size limit
  // printed. Any other text is appended as given.
  if (g.log_size == 0) {
    if (text == nullptr) u_print("Pifoc diagnostic log disabled\n");
    return 0;
  }
  if (text != nullptr) return qp::append_log(rec, text);
  const int rc = qp::append_log(rec, qp::header_text(rec->pifocInfo->id).c_str());
  u_print("Pifoc diagnostic log file is %s\n", qp::log_path(rec->pifocInfo->id).c_str());
  if (g.log_size > 0) u_print("(size limited to %d bytes)\n", g.log_size);
  else u_print("(size unlimited)\n");
  return rc;
} QUEM_CATCH(ERR_NO_MEM)
