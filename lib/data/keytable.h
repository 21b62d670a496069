// Keyword tables of the grid, fringe and header-block lines: (keyword, code)
// pairs sorted by keyword for binary search. A token is looked up after it
// is upper-cased in place ("C" locale: ASCII letters only).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "core/chars.h"

namespace quem::data {

struct KeywordEntry {
  std::string_view key;
  int code;
};

constexpr bool keyword_less(const KeywordEntry &a, const KeywordEntry &b) { return a.key < b.key; }

// The code of the token; line_end for none or a token starting with a line
// end, unknown for a token not in the table.
template <std::size_t N>
int lookup_keyword(char *token, const std::array<KeywordEntry, N> &table, int line_end, int unknown) {
  if (token == nullptr || token[0] == '\n' || token[0] == '\r') return line_end;
  for (char *p = token; *p != '\0'; ++p) *p = chars::to_upper(*p);
  std::string_view key(token);
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const KeywordEntry &e, std::string_view k) { return e.key < k; });
  if (it == table.end() || it->key != key) return unknown;
  return it->code;
}

}  // namespace quem::data
