// Reading the numbers and texts of one line of a grid or fringe file, or of
// its header block, as the C scanf conversions %d, %hd, %f, %lf and "%Nc"
// would, but locale-free and without undefined overflow (the conversions are
// the scanf variants of core/numscan.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/chars.h"
#include "core/numscan.h"

namespace quem::text {

// A cursor over one line's text. Blanks between the values are
// chars::is_line_blank (a CR left over from a CR LF line end is one).
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  void skip_blanks() {
    while (pos_ < s_.size() && chars::is_line_blank(s_[pos_])) ++pos_;
  }

  // The next run of characters up to a blank (empty at the end of the line).
  std::string_view token();

  // Decimal integer with an optional sign. Digits beyond the range wrap
  // modulo 2^64; callers keep the low 16 or 32 bits.
  bool integer(std::uint64_t &out) {
    skip_blanks();
    return scanf_integer(s_, pos_, out);
  }

  // Decimal integer with an optional sign; `fits` is false (and out
  // saturated) when its value lies outside the 64-bit range.
  bool integer(std::int64_t &out, bool &fits) {
    skip_blanks();
    return scanf_integer_fit(s_, pos_, out, fits);
  }

  // Decimal float (or inf, infinity, nan) with an optional sign; a value
  // beyond the type's range becomes an infinity, one below it zero.
  bool real(float &out) {
    skip_blanks();
    return scanf_real(s_, pos_, out);
  }
  bool real(double &out) {
    skip_blanks();
    return scanf_real(s_, pos_, out);
  }

  // '"' and then exactly width characters (the closing quote is not needed),
  // copied to dest and terminated (dest holds width + 1 bytes).
  bool quoted(std::size_t width, char *dest);

  // Characters consumed so far.
  std::size_t position() const { return pos_; }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// Removes leading and trailing blanks, tabs and line ends (' ' \t \r \n) of a
// terminated text, in place.
void trim(char *text);

}  // namespace quem::text
