/*
 * Scanner walks one line through pos_: token and quoted skip blanks, then move pos_ past what they
 * take. trim strips a terminated text in place.
 */
#include "data/textscan.h"

#include <cstring>

namespace quem::text {

std::string_view Scanner::token() {
  skip_blanks();
  std::size_t start = pos_;
  while (pos_ < s_.size() && !chars::is_line_blank(s_[pos_])) ++pos_;
  return s_.substr(start, pos_ - start);
}

bool Scanner::quoted(std::size_t width, char *dest) {
  skip_blanks();
  if (pos_ >= s_.size() || s_[pos_] != '"') return false;
  // Fewer than width characters after the quote fail with only blanks consumed: "ab with width 3
  // leaves 2 < 3.
  if (s_.size() - pos_ - 1 < width) return false;  // shorter than its width
  std::memcpy(dest, s_.data() + pos_ + 1, width);
  dest[width] = '\0';
  pos_ += 1 + width;
  return true;
}

void trim(char *text) {
  auto strip = [](char c) { return chars::is_trim_space(c) || c == '\r'; };
  std::size_t n = std::strlen(text);
  std::size_t start = 0;
  while (start < n && strip(text[start])) ++start;
  while (n > start && strip(text[n - 1])) --n;
  // memmove is used because the source and destination overlap.
  std::memmove(text, text + start, n - start);
  text[n - start] = '\0';
}

}  // namespace quem::text
