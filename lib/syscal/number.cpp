// Locale-free number reading for the calibration texts.
#include "syscal/number.h"

#include <charconv>
#include <cmath>
#include <string>

namespace quem::syscal {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A number must not run straight into a word: "0x1p3", "12abc", "1.2.3".
bool ends_cleanly(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return true;
  char c = text[pos];
  return !(is_digit(c) || is_alpha(c) || c == '.' || c == '_');
}

}  // namespace

NumberResult scan_real(std::string_view text, std::size_t &pos, double &value) {
  std::size_t p = pos;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
    negative = text[p] == '-';
    ++p;
  }
  // Only digits or a point may start the number: this keeps out inf and nan.
  if (p >= text.size() || !(is_digit(text[p]) || text[p] == '.')) return NumberResult::none;
  const char *first = text.data() + p;
  const char *last = text.data() + text.size();
  double v = 0.0;
  auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
  if (ptr == first) return NumberResult::none;
  std::size_t end = static_cast<std::size_t>(ptr - text.data());
  if (!ends_cleanly(text, end)) return NumberResult::none;
  if (ec == std::errc::result_out_of_range) {
    // Too small to represent is zero; too large is out of range.
    std::string_view digits(first, static_cast<std::size_t>(ptr - first));
    std::size_t e = digits.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < digits.size() && digits[e + 1] == '-';
    pos = end;
    if (tiny) {
      value = negative ? -0.0 : 0.0;
      return NumberResult::ok;
    }
    value = negative ? -HUGE_VAL : HUGE_VAL;
    return NumberResult::range;
  }
  if (ec != std::errc{} || !std::isfinite(v)) return NumberResult::none;
  pos = end;
  value = negative ? -v : v;
  return NumberResult::ok;
}

NumberResult scan_integer(std::string_view text, std::size_t &pos, std::int64_t &value) {
  std::size_t p = pos;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
    negative = text[p] == '-';
    ++p;
  }
  if (p >= text.size() || !is_digit(text[p])) return NumberResult::none;
  std::size_t q = p;
  while (q < text.size() && is_digit(text[q])) ++q;
  if (!ends_cleanly(text, q)) return NumberResult::none;
  // Parse with the sign so that the most negative value fits.
  std::string digits;
  if (negative) digits.push_back('-');
  digits.append(text.substr(p, q - p));
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  (void)ptr;
  pos = q;
  if (ec == std::errc::result_out_of_range) return NumberResult::range;
  value = v;
  return NumberResult::ok;
}

}  // namespace quem::syscal
