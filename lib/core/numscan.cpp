/*
 * Locale-free number scanners built on std::from_chars, strtod_l and hand-written digit loops,
 * each following one rule of the header's table. The integer scanners accumulate a negative value,
 * so the most negative 64-bit number fits without overflow. The from_chars-based real scanners
 * split off the sign first, because from_chars takes no '+', and they tell too large from too
 * small by reading the number's own text. The only shared state is the "C" locale handle.
 */
#include "core/numscan.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "core/chars.h"

namespace quem {

namespace {

using chars::is_alpha;
using chars::is_digit;
using chars::is_space;

// Created on first call and kept for the process; it is null when newlocale fails, and
// scan_c_double then falls back to strtod, which follows the host's locale.
locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

// A strict number must not run straight into a word: "0x1p3", "12abc", "1.2.3".
bool ends_cleanly(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return true;
  char c = text[pos];
  return !(is_digit(c) || is_alpha(c) || c == '.' || c == '_');
}

// For a decimal number out of range: is it too large (else too small)?
// The order of magnitude is the position of the first non-zero digit
// relative to the decimal point, plus the exponent.
bool is_huge(std::string_view number) {
  // Example: "0.001e400" counts -2 for the two zeros after the point and +400 for the exponent,
  // giving 398 > 0, so huge; "123e-400" gives 3 - 400, so tiny.
  long long magnitude = 0;
  bool seen_point = false, seen_digit = false;
  std::size_t i = 0;
  for (; i < number.size(); ++i) {
    char c = number[i];
    if (c == '.') {
      seen_point = true;
    } else if (is_digit(c)) {
      if (c != '0') seen_digit = true;
      if (seen_digit && !seen_point) ++magnitude;
      if (!seen_digit && seen_point) --magnitude;
    } else {
      break;
    }
  }
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
    long long exponent = 0;
    for (; i < number.size() && is_digit(number[i]); ++i)
      exponent = std::min<long long>(exponent * 10 + (number[i] - '0'), 1'000'000'000);
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude > 0;
}

template <typename T>
bool scanf_real_value(std::string_view s, std::size_t &pos, T &out) {
  std::size_t p = pos;
  bool negative = false;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
  pos = p;  // a sign is consumed even when no number follows, as scanf does
  // A second sign, as in "+-5", is no number: the result is false with pos just past the first
  // sign.
  if (p >= s.size() || s[p] == '+' || s[p] == '-') return false;
  const char *first = s.data() + p;
  const char *last = s.data() + s.size();
  T value = 0;
  // from_chars takes no leading '+', which is why the sign is handled above; the general format
  // also reads inf and nan.
  auto result = std::from_chars(first, last, value, std::chars_format::general);
  if (result.ec == std::errc::invalid_argument) return false;
  // from_chars leaves value unchanged when out of range, so the magnitude of the matched text
  // picks infinity or zero.
  if (result.ec == std::errc::result_out_of_range)
    value = is_huge(std::string_view(first, static_cast<std::size_t>(result.ptr - first)))
                ? std::numeric_limits<T>::infinity()
                : T(0);
  pos = p + static_cast<std::size_t>(result.ptr - first);
  out = negative ? -value : value;
  return true;
}

}  // namespace

NumberScan scan_c_int64(const char *text, std::int64_t &value, const char *&end) {
  // With no digits, end stays at text, with blanks and sign unread, as strtol does.
  end = text;
  const char *p = text;
  while (is_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  const char *digits = p;
  while (is_digit(*p)) ++p;
  if (p == digits) return NumberScan::none;
  // end moves past all the digits even when range is returned.
  end = p;
  // Accumulate as a negative number, which has the larger range.
  std::int64_t v = 0;
  bool overflow = false;
  for (const char *d = digits; d < p; ++d) {
    int digit = *d - '0';
    // Truncating division gives the bound: with v = -922337203685477580, digit 8 passes because
    // (min+8)/10 equals v and reaches min, while digit 9 fails because (min+9)/10 is
    // -922337203685477579.
    if (v < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
      overflow = true;
      break;
    }
    v = v * 10 - digit;
  }
  if (!overflow && !negative) {
    // Without a minus sign, "9223372036854775808" reaches min but has no positive counterpart, so
    // it is range.
    if (v == std::numeric_limits<std::int64_t>::min()) overflow = true;
    else v = -v;
  }
  if (overflow) return NumberScan::range;
  value = v;
  return NumberScan::ok;
}

NumberScan scan_c_int32(const char *text, std::int32_t &value, const char *&end) {
  std::int64_t wide = 0;
  NumberScan r = scan_c_int64(text, wide, end);
  if (r != NumberScan::ok) return r;
  if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max())
    return NumberScan::range;
  value = static_cast<std::int32_t>(wide);
  return NumberScan::ok;
}

NumberScan scan_c_double(const char *text, double &value, const char *&end) {
  end = text;
  char *stop = nullptr;
  int saved = errno;
  double v = c_locale() != static_cast<locale_t>(nullptr) ? strtod_l(text, &stop, c_locale())
                                                          : strtod(text, &stop);
  errno = saved;  // ERANGE with a finite result is underflow: the tiny value stands
  if (stop == text) return NumberScan::none;
  if (std::isnan(v)) return NumberScan::none;
  end = stop;
  // Both overflow and a literal "inf" land here, and end has already moved past them.
  if (std::isinf(v)) return NumberScan::range;
  value = v;
  return NumberScan::ok;
}

long long c_atoi(const char *p) {
  while (is_space(*p)) ++p;
  // Only one sign is taken: "-+5" stops at '+' and gives 0.
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  long long v = 0;
  for (; is_digit(*p); ++p) {
    // Digits after v reaches 10^12 are read but ignored, so twenty nines give thirteen nines.
    if (v < 1'000'000'000'000LL) v = v * 10 + (*p - '0');
  }
  return negative ? -v : v;
}

double c_atof(const char *p) {
  while (is_space(*p)) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  double v = 0;
  // from_chars leaves v at 0 when it reads no number or the value is out of range; the rest of the
  // text is ignored.
  std::from_chars(p, p + std::strlen(p), v, std::chars_format::general);
  return negative ? -v : v;
}

NumberScan scan_strict_real(std::string_view text, std::size_t &pos, double &value) {
  std::size_t p = pos;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
    negative = text[p] == '-';
    ++p;
  }
  // Only digits or a point may start the number: this keeps out inf and nan.
  if (p >= text.size() || !(is_digit(text[p]) || text[p] == '.')) return NumberScan::none;
  const char *first = text.data() + p;
  const char *last = text.data() + text.size();
  double v = 0.0;
  auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
  if (ptr == first) return NumberScan::none;
  std::size_t end = static_cast<std::size_t>(ptr - text.data());
  // "1.5x" or "1.2.3" give none and leave pos where it was.
  if (!ends_cleanly(text, end)) return NumberScan::none;
  if (ec == std::errc::result_out_of_range) {
    // Too small to represent is zero; too large is out of range.
    std::string_view digits(first, static_cast<std::size_t>(ptr - first));
    std::size_t e = digits.find_first_of("eE");
    // Only a negative exponent makes the value tiny: "1e-999" gives ok with 0, and "1e999" gives
    // range with HUGE_VAL.
    bool tiny = e != std::string_view::npos && e + 1 < digits.size() && digits[e + 1] == '-';
    pos = end;
    if (tiny) {
      value = negative ? -0.0 : 0.0;
      return NumberScan::ok;
    }
    value = negative ? -HUGE_VAL : HUGE_VAL;
    return NumberScan::range;
  }
  if (ec != std::errc{} || !std::isfinite(v)) return NumberScan::none;
  pos = end;
  value = negative ? -v : v;
  return NumberScan::ok;
}

NumberScan scan_strict_integer(std::string_view text, std::size_t &pos, std::int64_t &value) {
  std::size_t p = pos;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
    negative = text[p] == '-';
    ++p;
  }
  if (p >= text.size() || !is_digit(text[p])) return NumberScan::none;
  std::size_t q = p;
  while (q < text.size() && is_digit(text[q])) ++q;
  if (!ends_cleanly(text, q)) return NumberScan::none;
  // Parse with the sign so that the most negative value fits.
  std::string digits;
  // from_chars reads a '-' but no '+', so only the minus is copied; with it,
  // "-9223372036854775808" fits.
  if (negative) digits.push_back('-');
  digits.append(text.substr(p, q - p));
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  (void)ptr;
  pos = q;
  // On range, pos still moves past the digits and value is left untouched.
  if (ec == std::errc::result_out_of_range) return NumberScan::range;
  value = v;
  return NumberScan::ok;
}

bool scan_whole_real(std::string_view token, double &value) {
  // One '+' is dropped unless a '-' follows: "+5" reads 5 and "+-5" stays invalid; an out-of-range
  // value also gives false.
  if (token.size() > 1 && token[0] == '+' && token[1] != '-') token.remove_prefix(1);
  double v = 0;
  auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), v);
  if (error != std::errc() || end != token.data() + token.size()) return false;
  value = v;
  return true;
}

bool scanf_integer(std::string_view s, std::size_t &pos, std::uint64_t &out) {
  std::size_t p = pos;
  bool negative = false;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
  std::size_t start = p;
  std::uint64_t value = 0;
  while (p < s.size() && is_digit(s[p])) value = value * 10 + static_cast<std::uint64_t>(s[p++] - '0');
  if (p == start) {
    pos = p;  // a sign alone is consumed, as scanf consumes it
    return false;
  }
  pos = p;
  out = negative ? 0 - value : value;
  return true;
}

bool scanf_integer_fit(std::string_view s, std::size_t &pos, std::int64_t &out, bool &fits) {
  std::size_t p = pos;
  bool negative = false;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
  std::size_t start = p;
  // Accumulated as a negative number, which has the larger range.
  std::int64_t value = 0;
  fits = true;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Digits past the point of overflow are still consumed, so pos ends after the whole digit run.
  while (p < s.size() && is_digit(s[p])) {
    int digit = s[p++] - '0';
    if (fits && value < (kMin + digit) / 10) fits = false;
    if (fits) value = value * 10 - digit;
  }
  pos = p;
  if (p == start) return false;
  if (!fits) {
    out = negative ? kMin : std::numeric_limits<std::int64_t>::max();
  } else if (negative) {
    out = value;
  } else if (value == kMin) {
    fits = false;
    out = std::numeric_limits<std::int64_t>::max();
  } else {
    out = -value;
  }
  return true;
}

bool scanf_real(std::string_view text, std::size_t &pos, double &value) {
  return scanf_real_value(text, pos, value);
}
// The float overload uses float's range, so "1e39" gives infinity here but a finite double above.
bool scanf_real(std::string_view text, std::size_t &pos, float &value) {
  return scanf_real_value(text, pos, value);
}

}  // namespace quem
