/*
 * Scans numbers from the front of a text without regard to the host locale: integers digit by
 * digit, doubles through strtod_l with a cached "C" locale. On none, end stays at text; otherwise
 * end points past the number. The value is written only on ok, and range marks an integer that
 * does not fit or a double that overflows.
 */
#include "sys/sysutil_numbers.h"

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>

namespace quem::util {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Made once, on first use; if newlocale fails it is null and scan_double falls back to plain
// strtod.
locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

NumberScan scan_int64(const char *text, std::int64_t &value, const char *&end) {
  end = text;
  const char *p = text;
  while (is_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  const char *digits = p;
  while (*p >= '0' && *p <= '9') ++p;
  if (p == digits) return NumberScan::none;
  end = p;
  // Accumulate as a negative number, which has the larger range.
  std::int64_t v = 0;
  bool overflow = false;
  for (const char *d = digits; d < p; ++d) {
    int digit = *d - '0';
    // Truncating division makes this exact: v * 10 - digit stays at or above the minimum just when
    // v is at or above (min + digit) / 10.
    if (v < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
      overflow = true;
      break;
    }
    v = v * 10 - digit;
  }
  if (!overflow && !negative) {
    // Only a negative text reaches the minimum; the same digits without a sign cannot be negated.
    if (v == std::numeric_limits<std::int64_t>::min()) overflow = true;
    else v = -v;
  }
  if (overflow) return NumberScan::range;
  value = v;
  return NumberScan::ok;
}

NumberScan scan_int32(const char *text, std::int32_t &value, const char *&end) {
  std::int64_t wide = 0;
  NumberScan r = scan_int64(text, wide, end);
  if (r != NumberScan::ok) return r;
  if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max())
    return NumberScan::range;
  value = static_cast<std::int32_t>(wide);
  return NumberScan::ok;
}

NumberScan scan_double(const char *text, double &value, const char *&end) {
  end = text;
  char *stop = nullptr;
  // The caller's errno is put back, so a scan never changes it.
  int saved = errno;
  errno = 0;
  double v = c_locale() != static_cast<locale_t>(nullptr) ? strtod_l(text, &stop, c_locale())
                                                          : strtod(text, &stop);
  int err = errno;
  errno = saved;
  if (stop == text) return NumberScan::none;
  // NaN counts as no number and leaves end at text.
  if (std::isnan(v)) return NumberScan::none;
  end = stop;
  if (std::isinf(v)) return NumberScan::range;
  (void)err;  // ERANGE with a finite result is underflow: the tiny value stands
  value = v;
  return NumberScan::ok;
}

}  // namespace quem::util
