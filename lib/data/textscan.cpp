#include "data/textscan.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

namespace quem::text {

namespace {

// For a decimal number out of range: is it too large (else too small)?
// The order of magnitude is the position of the first non-zero digit
// relative to the decimal point, plus the exponent.
bool is_huge(std::string_view number) {
  long long magnitude = 0;
  bool seen_point = false, seen_digit = false;
  std::size_t i = 0;
  for (; i < number.size(); ++i) {
    char c = number[i];
    if (c == '.') {
      seen_point = true;
    } else if (c >= '0' && c <= '9') {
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
    for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i)
      exponent = std::min<long long>(exponent * 10 + (number[i] - '0'), 1'000'000'000);
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude > 0;
}

}  // namespace

std::string_view Scanner::token() {
  skip_blanks();
  std::size_t start = pos_;
  while (pos_ < s_.size() && !is_blank(s_[pos_])) ++pos_;
  return s_.substr(start, pos_ - start);
}

bool Scanner::integer(std::uint64_t &out) {
  skip_blanks();
  bool negative = false;
  if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) negative = s_[pos_++] == '-';
  std::size_t start = pos_;
  std::uint64_t value = 0;
  while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9')
    value = value * 10 + static_cast<std::uint64_t>(s_[pos_++] - '0');
  if (pos_ == start) return false;
  out = negative ? 0 - value : value;
  return true;
}

bool Scanner::integer(std::int64_t &out, bool &fits) {
  skip_blanks();
  bool negative = false;
  if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) negative = s_[pos_++] == '-';
  std::size_t start = pos_;
  // Accumulated as a negative number, which has the larger range.
  std::int64_t value = 0;
  fits = true;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
    int digit = s_[pos_++] - '0';
    if (fits && value < (kMin + digit) / 10) fits = false;
    if (fits) value = value * 10 - digit;
  }
  if (pos_ == start) return false;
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

bool Scanner::real(float &out) { return real_value(out); }
bool Scanner::real(double &out) { return real_value(out); }

template <typename T>
bool Scanner::real_value(T &out) {
  skip_blanks();
  bool negative = false;
  if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) negative = s_[pos_++] == '-';
  if (pos_ >= s_.size() || s_[pos_] == '+' || s_[pos_] == '-') return false;
  const char *first = s_.data() + pos_;
  const char *last = s_.data() + s_.size();
  T value = 0;
  auto result = std::from_chars(first, last, value, std::chars_format::general);
  if (result.ec == std::errc::invalid_argument) return false;
  if (result.ec == std::errc::result_out_of_range)
    value = is_huge(std::string_view(first, static_cast<std::size_t>(result.ptr - first)))
                ? std::numeric_limits<T>::infinity()
                : T(0);
  pos_ += static_cast<std::size_t>(result.ptr - first);
  out = negative ? -value : value;
  return true;
}

bool Scanner::quoted(std::size_t width, char *dest) {
  skip_blanks();
  if (pos_ >= s_.size() || s_[pos_] != '"') return false;
  if (s_.size() - pos_ - 1 < width) return false;  // shorter than its width
  std::memcpy(dest, s_.data() + pos_ + 1, width);
  dest[width] = '\0';
  pos_ += 1 + width;
  return true;
}

void trim(char *text) {
  auto strip = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t n = std::strlen(text);
  std::size_t start = 0;
  while (start < n && strip(text[start])) ++start;
  while (n > start && strip(text[n - 1])) --n;
  std::memmove(text, text + start, n - start);
  text[n - start] = '\0';
}

}  // namespace quem::text
