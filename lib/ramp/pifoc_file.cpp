// The PIFOC information file "pifoc.<id>": effective time on, the time it
// was last brought up to date and the last good leakage, read at the first
// initialisation and saved at every mode switch and at power-off.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>

#include "core/boundary.h"
#include "core/chars.h"
#include "core/format.h"
#include "core/numscan.h"
#include "quem/errors.h"
#include "quem/sysutil.h"
#include "ramp/pifoc_internal.h"
#include "sys/linereader.h"
#include "sys/savefile.h"
#include "sys/textopen.h"

namespace qp = quem::ramp::pifoc;

namespace {

// The three numbers of the file's data line, in file order; leakage stays 0 when the line carries
// only two numbers.
struct InfoLine {
  std::int64_t time_on = 0;
  std::int64_t last_update = 0;
  std::int64_t leakage = 0;
};

void skip_blanks(std::string_view text, std::size_t &pos) {
  while (pos < text.size() && quem::chars::is_blank(text[pos])) ++pos;
}

// Leading blanks are skipped first and the strict scanner then moves pos past the digits, so calls
// in a row walk the line field by field.
bool read_number(std::string_view text, std::size_t &pos, std::int64_t &value) {
  skip_blanks(text, pos);
  return quem::scan_strict_integer(text, pos, value) == quem::NumberScan::ok;
}

// Two whole numbers, then an optional third; nothing else on the line.
bool parse_line(std::string_view text, InfoLine &out) {
  std::size_t pos = 0;
  if (!read_number(text, pos, out.time_on) || !read_number(text, pos, out.last_update)) return false;
  skip_blanks(text, pos);
  // Text left after two numbers must be a third number: "5 10" gives leakage 0, "5 10 x" fails
  // here, and "5 10 7 8" passes here but fails the end-of-line test below.
  if (pos < text.size() && !read_number(text, pos, out.leakage)) return false;
  skip_blanks(text, pos);
  return pos == text.size();
}

// The bounds are in microamps, so callers convert counts with XR_PIFOC_UA_PER_COUNT before asking.
bool leakage_ok(double ua) { return ua >= XR_PIFOC_LEAKAGE_MIN_UA && ua <= XR_PIFOC_LEAKAGE_MAX_UA; }

}  // namespace

int xr_load_pifoc_info(sysInfo *rec) try {
  if (const int rc = qp::check_record(rec); rc != 0) return rc;
  pifoc_info &p = *rec->pifocInfo;
  const std::string path = qp::info_path(p.id);
  quem::UniqueFile file;
  if (quem::open_text_file(path.c_str(), qp::kInfoFileLimit, file) != quem::TextOpen::ok) {
    u_print("Cannot open pifoc info file %s\n", path.c_str());
    return ERR_CANT_OPEN_FILE;
  }
  quem::LineReader reader(file.get(), quem::LineReader::kWhole, qp::kInfoFileLimit);
  std::string line;
  bool found = false;
  // Only the first line that is neither a '#' comment nor blank is read; later lines are never
  // looked at.
  while (reader.next(line)) {
    if (line.starts_with('#') || quem::chars::all_of(line, quem::chars::is_line_blank)) continue;
    found = true;
    break;
  }
  if (!found) {
    u_print("xr_load_pifoc_info: empty file %s\n", path.c_str());
    return ERR_CANT_READ_FILE;
  }
  InfoLine v;
  // The leakage is scanned as 64-bit but stored as int32, so a value outside that range is refused
  // here, before the narrowing when the record is filled.
  if (!parse_line(line, v) || v.leakage < INT32_MIN || v.leakage > INT32_MAX) {
    u_print("xr_load_pifoc_info: error in file %s\n", path.c_str());
    u_print("Line %ld:\n%s\n", reader.line_number(), line.c_str());
    return ERR_CANT_READ_FILE;
  }
  const double ua = static_cast<double>(v.leakage) * XR_PIFOC_UA_PER_COUNT;
  u_print("Pifoc info file is %s\n", path.c_str());
  u_print("te = %lld  t1 = %lld  leakage = %lld (%g uA)\n", static_cast<long long>(v.time_on),
          static_cast<long long>(v.last_update), static_cast<long long>(v.leakage), ua);
  const std::int64_t now = qp::now_seconds();
  // Time on must be at least 1, and the last update must be neither before time on nor after now;
  // e.g. te = 100, t1 = 90 is refused.
  if (v.time_on < 1 || v.last_update < 0 || v.last_update < v.time_on || v.last_update > now) {
    u_print("xr_load_pifoc_info: unreasonable te or t1 value\n");
    u_print("te  = %lld\n", static_cast<long long>(v.time_on));
    u_print("t1  = %lld\n", static_cast<long long>(v.last_update));
    u_print("now = %lld\n", static_cast<long long>(now));
    return ERR_PARAM_OUT_OF_RANGE;
  }
  if (!leakage_ok(ua)) {
    u_print("xr_load_pifoc_info: leakage = %g uA is out of range [%g,%g]\n", ua, XR_PIFOC_LEAKAGE_MIN_UA,
            XR_PIFOC_LEAKAGE_MAX_UA);
    return ERR_PARAM_OUT_OF_RANGE;
  }
  // The record changes only after every check has passed, so a failed load leaves the books as
  // they were.
  p.timeOn = v.time_on;
  p.lastUpdate = v.last_update;
  p.leakage = static_cast<std::int32_t>(v.leakage);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int xr_save_pifoc_info(sysInfo *rec) try {
  if (const int rc = qp::check_record(rec); rc != 0) return rc;
  const pifoc_info &p = *rec->pifocInfo;
  const std::string path = qp::info_path(p.id);
  quem::SaveFile save(quem::SavePolicy::config());
  if (!save.open(path)) {
    // A destination the save cannot replace: remove it and try once more.
    ::unlink(path.c_str());
    if (!save.open(path)) {
      u_print("xr_save_pifoc_info: cannot create %s\n", path.c_str());
      return ERR_CANT_CREATE_FILE;
    }
  }
  // One line, with the leakage as a plain integer count, the form parse_line reads back.
  const std::string text = quem::format("%lld %lld %d\n", static_cast<long long>(p.timeOn),
                                        static_cast<long long>(p.lastUpdate), static_cast<int>(p.leakage));
  // commit is reached only after a successful write; either failure gives ERR_CANT_WRITE_FILE.
  if (!save.write(text.data(), text.size()) || !save.commit()) {
    u_print("xr_save_pifoc_info: cannot write %s\n", path.c_str());
    return ERR_CANT_WRITE_FILE;
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)
