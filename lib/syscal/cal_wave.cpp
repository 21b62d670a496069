// Calibration file reader, wave monitor, wave generator and periods.
#include <cstring>
#include <string>

#include "core/format.h"
#include "core/numscan.h"
#include "quem/errors.h"
#include "quem/sysinfo.h"
#include "syscal/board_table.h"
#include "syscal/cal_reader.h"
#include "syscal/names.h"
#include "syscal/owned.h"

namespace quem::syscal {

// The statement gives the lower value, then the upper one.
void Reader::wm_pair(double *pair) {
  double first = real(0, 2147483647.0);
  if (!ok()) return;
  pair[0] = first * 1e9;
  if (!optional_number()) return fail(ERR_SB_CALFILE_SYNTAX, "Expected number.");
  double second = real(0, 2147483647.0);
  if (ok()) pair[1] = second * 1e9;
}

// The bucket count, then the size limit in megabytes.
void Reader::wm_max_buckets() {
  int64_t buckets = integer(0, 2147483647);
  if (!ok()) return;
  rec_.wmMaxBuckets = static_cast<int32_t>(buckets);
  if (!optional_number()) return fail(ERR_SB_CALFILE_SYNTAX, "Expected number.");
  int64_t megabytes = integer(0, 2147483647);
  if (ok()) rec_.wmMaxBytes = megabytes * 1048576;
}

void Reader::dyn_wave_gen() {
  sysInfo &r = rec_;
  if (!ensure(sb_ensureDynWaveGen(&r))) return;
  std::string text;
  int64_t value = 0;
  if (raw_text(text) && text_to_int(text, INT32_MIN, INT32_MAX, value)) r.dynWaveGen->waveA = static_cast<int32_t>(value);
  int64_t b = integer(0, 30);
  if (ok()) r.dynWaveGen->waveB = static_cast<int32_t>(b);
  if (ok() && raw_text(text)) {
    std::size_t pos = 0;
    NumberScan nr = scan_strict_integer(text, pos, value);
    if (nr == NumberScan::none || pos != text.size()) {
      fail(ERR_SB_CALFILE_SYNTAX, "Expected number.");
    } else if (nr == NumberScan::range || !(value == 0 || (value >= 96 && value <= 126))) {
      fail(ERR_SB_CALFILE_VALUE_RANGE, quem::format("%s out of range [%d,%d] and 0", text.c_str(), 96, 126));
    } else {
      r.dynWaveGen->waveC = static_cast<int32_t>(value);
    }
  }
  if (!ok()) sb_freeDynWaveGen(&r);
}

// Parts separated by ":", from the given first unit on (0 days, 1 hours,
// 2 minutes, 3 seconds); each 0..100; later parts optional. The field holds
// the running total after each accepted part.
void Reader::period(int first_part, int64_t limit, int64_t &field) {
  static constexpr double kUnit[4] = {86400.0, 3600.0, 60.0, 1.0};
  double total = 0.0;
  for (int part = first_part; part < 4 && ok(); ++part) {
    if (part > first_part) {
      Peek p = sc_.peek();
      if (p == Peek::end) return;
      if (p != Peek::colon) return fail(ERR_SB_CALFILE_SYNTAX, "Syntax error.");
      sc_.take(':');
    }
    double v = real(0, 100);
    if (!ok()) return;
    total += v * kUnit[part];
    if (!(total <= static_cast<double>(limit))) return fail(ERR_SB_CALFILE_VALUE_RANGE, "Value out-of-range.");
    field = static_cast<int64_t>(total);
  }
}

void Reader::sleep_timeout() {
  int64_t seconds = rec_.sleepTimeout;
  period(1, 20864, seconds);
  rec_.sleepTimeout = static_cast<uint16_t>(seconds);
}

}  // namespace quem::syscal
