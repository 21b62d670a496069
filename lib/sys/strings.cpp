// The string helpers shared by the text readers. Character classes are the
// "C" locale's, whatever locale the host has set.
#include <cstddef>

#include "core/chars.h"
#include "quem/dirs.h"
#include "core/boundary.h"

namespace {

bool is_space(unsigned char c) { return quem::chars::is_space(static_cast<char>(c)); }
bool is_trim_space(unsigned char c) { return quem::chars::is_trim_space(static_cast<char>(c)); }
unsigned char to_upper(unsigned char c) { return static_cast<unsigned char>(quem::chars::to_upper(static_cast<char>(c))); }

// Walks a text as strxcmp sees it: white space outside double quotes
// skipped, upper case, and (for the first text) colons read as blanks.
class LooseCursor {
 public:
  LooseCursor(const char *text, bool colon_is_blank) : p_(text), colon_is_blank_(colon_is_blank) {}
  // The next character as compared, 0 at the end.
  unsigned char next() {
    for (;;) {
      auto c = static_cast<unsigned char>(*p_);
      if (c == 0) return 0;
      ++p_;
      if (colon_is_blank_ && c == ':') c = ' ';
      if (c == '"') quoted_ = !quoted_;
      if (!quoted_ && is_space(c)) continue;
      return to_upper(c);
    }
  }

 private:
  const char *p_;
  bool colon_is_blank_;
  bool quoted_ = false;
};

}  // namespace

extern "C" {

int u_trim(char *text) try {
  if (text == nullptr) return 0;
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  std::size_t start = 0;
  while (start < length && is_trim_space(static_cast<unsigned char>(text[start]))) ++start;
  std::size_t end = length;
  while (end > start && is_trim_space(static_cast<unsigned char>(text[end - 1]))) --end;
  for (std::size_t i = start; i < end; ++i) text[i - start] = text[i];
  text[end - start] = '\0';
  return static_cast<int>(length - (end - start));
} QUEM_CATCH(0)

int u_squeeze(char *text) try {
  if (text == nullptr) return 0;
  bool quoted = false;
  std::size_t out = 0, in = 0;
  for (; text[in] != '\0'; ++in) {
    auto c = static_cast<unsigned char>(text[in]);
    if (c == '"') quoted = !quoted;
    if (!quoted && is_space(c)) continue;
    text[out++] = text[in];
  }
  text[out] = '\0';
  return static_cast<int>(in - out);
} QUEM_CATCH(0)

int strxcmp(const char *a, const char *b) try {
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  LooseCursor ca(a, true), cb(b, false);
  for (;;) {
    unsigned char x = ca.next(), y = cb.next();
    if (x != y || x == 0) return static_cast<int>(x) - static_cast<int>(y);
  }
} QUEM_CATCH(-1)

}  // extern "C"
