// The scanner of the calibration file.
#include "syscal/calscan.h"

#include "core/chars.h"

namespace quem::syscal {
namespace {

// A statement's blanks: a CR left before a line's LF is one of them.
constexpr auto is_blank = chars::is_blank_cr;
using chars::is_alpha;
// These four characters each form a one-character token even without blanks around them. "[1,2]"
// gives five tokens.
bool is_punct(char c) { return c == ',' || c == ':' || c == '[' || c == ']'; }

}  // namespace

void CalScanner::skip_blanks() {
  while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
}

// A line end or "#" is not consumed, so repeated calls keep returning end_line until skip_line
// runs. A quoted text cannot hold a quote or a line end. A bare word ends only at a blank, a line
// end or a quote, so "a,b" and "x#y" are single words.
TokenKind CalScanner::token(std::string &out) {
  out.clear();
  skip_blanks();
  if (pos_ >= text_.size()) return TokenKind::end_file;
  char c = text_[pos_];
  if (c == '\n' || c == '#') return TokenKind::end_line;
  if (is_punct(c)) {
    out.push_back(c);
    ++pos_;
    return TokenKind::word;
  }
  if (c == '"') {
    std::size_t close = pos_ + 1;
    while (close < text_.size() && text_[close] != '"' && text_[close] != '\n') ++close;
    if (close >= text_.size()) {
      pos_ = text_.size();
      return TokenKind::open_quote_file;
    }
    if (text_[close] == '\n') {
      pos_ = close;  // the line end stays for the skip to the next line
      return TokenKind::open_quote_line;
    }
    out.assign(text_.substr(pos_ + 1, close - pos_ - 1));
    pos_ = close + 1;
    return TokenKind::quoted;
  }
  std::size_t start = pos_;
  while (pos_ < text_.size()) {
    char d = text_[pos_];
    if (is_blank(d) || d == '\n' || d == '"') break;
    ++pos_;
  }
  out.assign(text_.substr(start, pos_ - start));
  // The quote that ends a word is consumed, so `abc"def` gives the words "abc" and "def".
  if (pos_ < text_.size() && text_[pos_] == '"') ++pos_;  // a quote ends the word
  return TokenKind::word;
}

// Only blanks are consumed. A leading digit, "-" or "." counts as a number, and a letter counts as
// a word.
Peek CalScanner::peek() {
  skip_blanks();
  if (pos_ >= text_.size()) return Peek::end;
  unsigned char c = static_cast<unsigned char>(text_[pos_]);
  if (c == '\n' || c == '#') return Peek::end;
  if ((c >= '0' && c <= '9') || c == '-' || c == '.') return Peek::number;
  if (is_alpha(c)) return Peek::word;
  if (c == '[') return Peek::open_bracket;
  if (c == ':') return Peek::colon;
  return Peek::other;
}

// Unlike the other skips, this one crosses line ends and counts them, so a number may be given on
// a following line.
bool CalScanner::skip_to_number() {
  while (pos_ < text_.size() && (is_blank(text_[pos_]) || text_[pos_] == '\n')) {
    if (text_[pos_] == '\n') ++line_;
    ++pos_;
  }
  return pos_ < text_.size();
}

bool CalScanner::take(char c) {
  skip_blanks();
  if (pos_ < text_.size() && text_[pos_] == c) {
    ++pos_;
    return true;
  }
  return false;
}

// When the text ends without a line end, the position is left at the end and the line count is not
// advanced.
bool CalScanner::skip_line() {
  while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
  if (pos_ >= text_.size()) return false;
  ++pos_;
  ++line_;
  return true;
}

}  // namespace quem::syscal
