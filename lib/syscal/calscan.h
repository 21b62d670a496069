// The scanner of the calibration file: tokens, numbers and the look-ahead
// over a whole text held in memory. Blanks, tabs and carriage returns
// separate tokens; a line ends at LF. It counts physical lines, so that a
// message can name the line on which a statement starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quem::syscal {

enum class TokenKind {
  word,      // a run of characters, or a punctuation token , : [ ]
  quoted,    // a text between double quotes
  end_line,  // a line end or a comment ("#") where a token would begin
  end_file,
  open_quote_line,  // a line end inside quotes
  open_quote_file,  // the end of the text inside quotes
};

// What the next token will be, without consuming it.
enum class Peek { end, number, word, open_bracket, colon, other };

class CalScanner {
 public:
  explicit CalScanner(std::string_view text) : text_(text) {}

  // The next token; a line end or a comment is reported but not consumed.
  TokenKind token(std::string &out);

  Peek peek();

  // Skips blanks, tabs and line ends before a number; false at the end.
  bool skip_to_number();

  // True when the next non-blank character is c; it is then consumed.
  bool take(char c);

  // Skips the rest of the current line including its line end. False when
  // the text ends before a line end.
  bool skip_line();

  bool at_end() const { return pos_ >= text_.size(); }
  int line() const { return line_; }
  std::string_view text() const { return text_; }
  std::size_t &position() { return pos_; }

 private:
  void skip_blanks();

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

}  // namespace quem::syscal
