// Character classes of the text readers, fixed to the "C" locale whatever
// locale the host has set. The readers differ in what they take as a blank;
// each set has its own name here, side by side, so that a reader states which
// one it means:
//
//   is_space       ' ' \t \n \v \f \r   C isspace: around numbers as strtol
//                                       and atoi skip them, loose compares
//   is_line_blank  ' ' \t \v \f \r      isspace within one line (no LF): the
//                                       values of grid, fringe and zoom lines
//   is_blank       ' ' \t               C isblank: words of a command line,
//                                       the materials heading
//   is_blank_cr    ' ' \t \r            a line's blanks where a CR may be
//                                       left over: calibration statements,
//                                       empty pairs lines
//   is_trim_space  ' ' \t \n            what u_trim removes
#pragma once

namespace quem::chars {

inline constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline constexpr bool is_line_blank(char c) { return c != '\n' && is_space(c); }
inline constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline constexpr bool is_blank_cr(char c) { return c == ' ' || c == '\t' || c == '\r'; }
inline constexpr bool is_trim_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

inline constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline constexpr char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True when every character of the text is in the class (an empty text too).
template <typename Text, typename Class>
constexpr bool all_of(const Text &text, Class in_class) {
  for (char c : text)
    if (!in_class(c)) return false;
  return true;
}

}  // namespace quem::chars
