// The library's number scanners, locale-free and without undefined overflow.
// The file formats read numbers by different rules, and each rule is pinned
// by the readers' tests, so the scanner comes in named variants, side by side:
//
//   variant              start           accepts                      too large
//   -------------------  --------------  ---------------------------  -----------
//   scan_c_int32/64      skips is_space  sign, digits (strtol)        range
//   scan_c_double        skips is_space  as strtod in "C": point,     range
//                                        exponent, hex, inf; nan is
//                                        no number
//   c_atoi / c_atof      skips is_space  as atoi / atof; 0 when no    saturates /
//                                        number; the rest ignored     0
//   scan_strict_integer  exactly at pos  sign, digits; must not run   range
//                                        into a letter, digit, '.'
//                                        or '_'
//   scan_strict_real     exactly at pos  sign, digits, point,         range
//                                        exponent; no inf/nan/hex;
//                                        same clean end; underflow 0
//   scan_whole_real      whole token     optional '+', then as        false
//                                        from_chars; the whole token  (as for
//                                        must be the number           underflow)
//   scanf_integer        exactly at pos  sign, digits ("%d")          wraps mod
//                                                                     2^64
//   scanf_integer_fit    exactly at pos  sign, digits ("%lld")        saturates,
//                                                                     fits=false
//   scanf_real           exactly at pos  sign, then as from_chars     inf; a tiny
//                                        ("%f": inf, nan too)         value 0
//
// The "%7d" cells of a grid file (at most seven characters) are read straight
// from the stream by the grid reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quem {

enum class NumberScan {
  ok,     // a number within the type's range
  none,   // no number here (also "nan")
  range,  // a number outside the type's range (or infinite)
};

// --- C runtime rules (strtol, strtod): `end` points after the number, at
// text when there is none.
NumberScan scan_c_int32(const char *text, std::int32_t &value, const char *&end);
NumberScan scan_c_int64(const char *text, std::int64_t &value, const char *&end);
NumberScan scan_c_double(const char *text, double &value, const char *&end);

// atoi without its undefined overflow (the value saturates near +-10^12,
// far past any field it is used for) and atof in the "C" locale (decimal
// only; 0 for a value out of the double's range, where atof gives +-inf or 0).
long long c_atoi(const char *text);
double c_atof(const char *text);

// --- strict token rules: the number starts exactly at text[pos]; on ok and
// range, pos moves past it. A real too large gives range with +-HUGE_VAL; one
// too small gives ok with 0.
NumberScan scan_strict_real(std::string_view text, std::size_t &pos, double &value);
NumberScan scan_strict_integer(std::string_view text, std::size_t &pos, std::int64_t &value);

// The whole token is one finite-or-not decimal number (an optional '+'
// before it). False for anything else, and for a value out of the double's
// range (too large or too small).
bool scan_whole_real(std::string_view token, double &value);

// --- scanf rules: the number starts exactly at text[pos] (the caller skips
// blanks); pos moves past it when one is read.
bool scanf_integer(std::string_view text, std::size_t &pos, std::uint64_t &value);
bool scanf_integer_fit(std::string_view text, std::size_t &pos, std::int64_t &value, bool &fits);
bool scanf_real(std::string_view text, std::size_t &pos, double &value);
bool scanf_real(std::string_view text, std::size_t &pos, float &value);

}  // namespace quem
