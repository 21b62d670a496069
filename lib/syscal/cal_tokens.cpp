// Calibration file reader, the token primitives: keywords, texts, numbers
// with their ranges, punctuation and the words of the name tables. Each does
// nothing once the statement has failed.
#include <string>

#include "core/format.h"
#include "core/numscan.h"
#include "quem/errors.h"
#include "syscal/cal_reader.h"
#include "syscal/names.h"
#include "syscal/owned.h"

namespace quem::syscal {

// Lowercases only the ASCII letters A to Z and leaves every other byte as it is, so the result
// does not depend on the locale. next_keyword looks keywords up in this form, so "VERSION" and
// "Version" find the same keyword.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char &c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z') c = static_cast<char>(u - 'A' + 'a');
  }
  return out;
}

bool starts_with_letter(const std::string &s) {
  if (s.empty()) return false;
  unsigned char c = static_cast<unsigned char>(s[0]);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Returns a Keyword value or one of kTokEol, kTokEof and kTokNone. A quoted token is looked up
// exactly like a bare word. A quote left open fails the statement without a message. A word that
// is not a keyword fails it with a message naming the word as written.
int Reader::next_keyword() {
  if (!ok()) return kTokNone;
  // The scanner reports a line end or "#" without consuming it, so a caller that gets kTokEol
  // leaves the position on that line for skip_line.
  TokenKind kind = sc_.token(token_);
  switch (kind) {
    case TokenKind::end_line: return kTokEol;
    case TokenKind::end_file: return kTokEof;
    case TokenKind::open_quote_line: fail_silent(ERR_EOL); return kTokNone;
    case TokenKind::open_quote_file: fail_silent(ERR_EOF); return kTokNone;
    case TokenKind::word:
    case TokenKind::quoted: break;
  }
  Keyword kw = find_keyword(lower(token_));
  if (kw == KW_COUNT) {
    fail(ERR_SB_CALFILE_SYNTAX, quem::format("Unrecognized token \"%s\"", token_.c_str()));
    return kTokNone;
  }
  return kw;
}

// Any word or quoted token is accepted as text, including a lone ",", ":", "[" or "]", because the
// scanner reports punctuation as a word. A line end or file end fails the statement silently with
// ERR_EOL or ERR_EOF.
bool Reader::raw_text(std::string &out) {
  if (!ok()) return false;
  switch (sc_.token(out)) {
    case TokenKind::word:
    case TokenKind::quoted: return true;
    case TokenKind::end_line:
    case TokenKind::open_quote_line: fail_silent(ERR_EOL); return false;
    case TokenKind::end_file:
    case TokenKind::open_quote_file: fail_silent(ERR_EOF); return false;
  }
  return false;
}

// Reads a text and makes it the field's new owned value.
bool Reader::raw_text_into(char *&field) {
  std::string text;
  if (!raw_text(text)) return false;
  // A failed copy sets no_memory_, which read_statements checks after each statement to stop the
  // whole read rather than go on to the next line.
  char *copy = owned_copy(text);
  if (copy == nullptr) {
    no_memory_ = true;
    fail_silent(ERR_NO_MEM);
    return false;
  }
  replace_text(field, copy);
  return true;
}

// On every failure the result is lo, so a caller must test ok() before using the value. The number
// may begin on a later line, because skip_to_number also crosses line ends.
int64_t Reader::integer(int64_t lo, int64_t hi) {
  if (!ok()) return lo;
  if (!sc_.skip_to_number()) {
    fail_silent(ERR_EOF);
    return lo;
  }
  // The start is kept because scan_strict_integer advances the scanner's position through the
  // reference. The text that overflowed can then be quoted as written: "99999999999999999999" with
  // the range 0..255 gives "99999999999999999999 out of range [0,255]".
  std::size_t start = sc_.position();
  int64_t v = 0;
  switch (scan_strict_integer(sc_.text(), sc_.position(), v)) {
    case NumberScan::none: fail(ERR_SB_CALFILE_SYNTAX, "Expected number."); return lo;
    case NumberScan::range: {
      std::string written(sc_.text().substr(start, sc_.position() - start));
      fail(ERR_SB_CALFILE_VALUE_RANGE, quem::format("%s out of range [%lld,%lld]", written.c_str(),
                                                  static_cast<long long>(lo), static_cast<long long>(hi)));
      return lo;
    }
    case NumberScan::ok: break;
  }
  if (v < lo || v > hi) {
    fail(ERR_SB_CALFILE_VALUE_RANGE, quem::format("%lld out of range [%lld,%lld]", static_cast<long long>(v),
                                                static_cast<long long>(lo), static_cast<long long>(hi)));
    return lo;
  }
  return v;
}

// `ends` decides which bounds are included, and the message shows this with brackets. With
// Ends::lower_only, lo 0 and hi 1, an input of 1 fails with "1 out of range [0,1)". With
// Ends::both, the same input is accepted.
double Reader::real(double lo, double hi, Ends ends) {
  if (!ok()) return lo;
  if (!sc_.skip_to_number()) {
    fail_silent(ERR_EOF);
    return lo;
  }
  double v = 0.0;
  std::size_t start = sc_.position();
  NumberScan r = scan_strict_real(sc_.text(), sc_.position(), v);
  if (r == NumberScan::none) {
    fail(ERR_SB_CALFILE_SYNTAX, "Expected number.");
    return lo;
  }
  // These are computed even after an overflow, but the condition below tests NumberScan::range
  // first, so an overflowed v is never accepted.
  bool low_ok = (ends == Ends::both || ends == Ends::lower_only) ? v >= lo : v > lo;
  bool high_ok = (ends == Ends::both || ends == Ends::upper_only) ? v <= hi : v < hi;
  if (r == NumberScan::range || !(low_ok && high_ok)) {
    char open = (ends == Ends::both || ends == Ends::lower_only) ? '[' : '(';
    char close = (ends == Ends::both || ends == Ends::upper_only) ? ']' : ')';
    // A number too large for a double is shown as written.
    std::string shown = r == NumberScan::range ? std::string(sc_.text().substr(start, sc_.position() - start))
                                                 : quem::format("%g", v);
    fail(ERR_SB_CALFILE_VALUE_RANGE, quem::format("%s out of range %c%g,%g%c", shown.c_str(), open, lo, hi, close));
    return lo;
  }
  return v;
}

// The scanner's take skips blanks but not line ends, so the character must be on the statement's
// current line.
bool Reader::punct(char c) {
  if (!ok()) return false;
  if (sc_.take(c)) return true;
  fail(ERR_SB_CALFILE_SYNTAX, "Syntax error.");
  return false;
}

// A word of a name table; -1 when the statement failed.
int Reader::expect_word(sb_name_table table, bool silent_unknown) {
  int kw = next_keyword();
  if (kw == kTokNone) return -1;
  if (kw == kTokEol) {
    fail(ERR_SB_CALFILE_SYNTAX, "Unexpected end-of-line.");
    return -1;
  }
  if (kw == kTokEof) {
    fail(ERR_SB_CALFILE_SYNTAX, "Unexpected end-of-file.");
    return -1;
  }
  int code = code_of_keyword(table, keyword_text(static_cast<Keyword>(kw)));
  if (code < 0) {
    if (silent_unknown) fail_silent(ERR_SB_CALFILE_SYNTAX);
    else fail(ERR_SB_CALFILE_SYNTAX, "Unexpected token.");
  }
  return code;
}

// One of the allowed keywords; kTokNone when the statement failed.
int Reader::expect_keyword(std::initializer_list<Keyword> allowed) {
  // The same end-of-line and end-of-file messages as expect_word come first. Only then is the
  // keyword compared with each allowed one.
  int kw = next_keyword();
  if (kw == kTokNone) return kTokNone;
  if (kw == kTokEol) {
    fail(ERR_SB_CALFILE_SYNTAX, "Unexpected end-of-line.");
    return kTokNone;
  }
  if (kw == kTokEof) {
    fail(ERR_SB_CALFILE_SYNTAX, "Unexpected end-of-file.");
    return kTokNone;
  }
  for (Keyword k : allowed)
    if (kw == k) return kw;
  fail(ERR_SB_CALFILE_SYNTAX, "Unexpected token.");
  return kTokNone;
}

// A sub-record creation: an allocation failure ends the whole read.
bool Reader::ensure(int rc) {
  if (!ok()) return false;
  if (rc == 0) return true;
  no_memory_ = true;
  fail_silent(rc);
  return false;
}

// The whole text must be one integer. "12x" fails with "Expected number." because pos stops before
// the x. Unlike the other primitives, this one does not test ok() first; its callers reach it only
// after raw_text has succeeded.
bool Reader::text_to_int(const std::string &text, int64_t lo, int64_t hi, int64_t &value) {
  std::size_t pos = 0;
  int64_t v = 0;
  NumberScan r = scan_strict_integer(text, pos, v);
  if (r == NumberScan::none || pos != text.size()) {
    fail(ERR_SB_CALFILE_SYNTAX, "Expected number.");
    return false;
  }
  if (r == NumberScan::range || v < lo || v > hi) {
    fail(ERR_SB_CALFILE_VALUE_RANGE,
         quem::format("%s out of range [%lld,%lld]", text.c_str(), static_cast<long long>(lo),
                    static_cast<long long>(hi)));
    return false;
  }
  value = v;
  return true;
}

}  // namespace quem::syscal
