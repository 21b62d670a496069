// The words of the calibration file.
#include "syscal/keywords.h"

#include <algorithm>
#include <array>

namespace quem::syscal {
namespace {

constexpr std::array<std::string_view, KW_COUNT> kWords = {
#define QUEM_CAL_KEYWORD_TEXT(id, text) text,
    QUEM_CAL_KEYWORDS(QUEM_CAL_KEYWORD_TEXT)
#undef QUEM_CAL_KEYWORD_TEXT
};

// Byte-value order, as the bisection needs (string_view compares as
// unsigned char through char_traits).
constexpr bool sorted_by_byte_value() {
  for (std::size_t i = 1; i < kWords.size(); ++i)
    if (!(kWords[i - 1] < kWords[i])) return false;
  return true;
}
static_assert(sorted_by_byte_value(), "the keyword table must stay sorted by byte value");
static_assert(KW_COUNT == 236, "235 words and punctuation tokens plus the FTPAvg_K0 spelling");

}  // namespace

std::string_view keyword_text(Keyword kw) {
  if (kw < 0 || kw >= KW_COUNT) return {};
  return kWords[static_cast<std::size_t>(kw)];
}

Keyword find_keyword(std::string_view word) {
  auto it = std::lower_bound(kWords.begin(), kWords.end(), word);
  if (it == kWords.end() || *it != word) return KW_COUNT;
  return static_cast<Keyword>(it - kWords.begin());
}

}  // namespace quem::syscal
