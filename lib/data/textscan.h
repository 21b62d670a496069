// Reading the numbers and texts of one line of a grid or fringe file, or of
// its header block, as the C scanf conversions %d, %hd, %f, %lf and "%Nc"
// would, but locale-free and without undefined overflow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quem::text {

// Blanks between the values of a line (the line end is already removed; a
// CR left over from a CR LF line end counts as a blank).
inline bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A cursor over one line's text.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  void skip_blanks() {
    while (pos_ < s_.size() && is_blank(s_[pos_])) ++pos_;
  }

  // The next run of characters up to a blank (empty at the end of the line).
  std::string_view token();

  // Decimal integer with an optional sign. Digits beyond the range wrap
  // modulo 2^64; callers keep the low 16 or 32 bits.
  bool integer(std::uint64_t &out);

  // Decimal integer with an optional sign; `fits` is false (and out
  // saturated) when its value lies outside the 64-bit range.
  bool integer(std::int64_t &out, bool &fits);

  // Decimal float (or inf, infinity, nan) with an optional sign; a value
  // beyond the type's range becomes an infinity, one below it zero.
  bool real(float &out);
  bool real(double &out);

  // '"' and then exactly width characters (the closing quote is not needed),
  // copied to dest and terminated (dest holds width + 1 bytes).
  bool quoted(std::size_t width, char *dest);

  // Characters consumed so far.
  std::size_t position() const { return pos_; }

 private:
  template <typename T>
  bool real_value(T &out);

  std::string_view s_;
  std::size_t pos_ = 0;
};

// Removes leading and trailing blanks, tabs and line ends of a terminated
// text, in place.
void trim(char *text);

}  // namespace quem::text
