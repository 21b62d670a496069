// Token parsers: the next token of a line as an integer, a number or a word,
// with a fixed explanation of what was wrong.
//
// The walk through a line is per thread (not the C runtime's one shared
// tokenizer state): a call with a text starts a walk, a call with none goes on
// where the last call on this thread stopped. All three parsers share it.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "quem/dirs.h"
#include "quem/sysutil.h"
#include "core/numscan.h"
#include "core/boundary.h"

namespace {

using quem::NumberScan;

thread_local char *t_cursor = nullptr;

const char kDefaultSeparators[] = " \t";

// Cuts the next token out of text (or out of the rest of the last text):
// skips separators, writes a terminator after the token and keeps the place.
char *next_token(char *text, const char *separators) {
  if (separators == nullptr) separators = kDefaultSeparators;
  char *p = text != nullptr ? text : t_cursor;
  if (p == nullptr) return nullptr;
  p += std::strspn(p, separators);
  if (*p == '\0') {
    t_cursor = p;
    return nullptr;
  }
  char *token = p;
  p += std::strcspn(p, separators);
  if (*p != '\0') *p++ = '\0';
  t_cursor = p;
  return token;
}

// The optional word is compared loosely, as keywords are (strxcmp).
bool word_matches(const char *token, const char *word) { return strxcmp(token, word) == 0; }

// Appends to a message buffer of U_PARSE_MSG_SIZE bytes, never beyond it.
class Message {
 public:
  explicit Message(char *buffer) : buffer_(buffer) {
    if (buffer_ != nullptr) buffer_[0] = '\0';
  }
  template <typename... Args>
  void add(const char *format, Args... args) {
    if (buffer_ == nullptr || used_ >= U_PARSE_MSG_SIZE - 1) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::snprintf(buffer_ + used_, U_PARSE_MSG_SIZE - used_, format, args...);
#pragma GCC diagnostic pop
    if (n > 0) used_ = std::min<std::size_t>(used_ + static_cast<std::size_t>(n), U_PARSE_MSG_SIZE - 1);
  }
  void add_text(const char *text) { add("%s", text); }
  void expected(const char *item) {
    add_text("Expected");
    if (item != nullptr) add(" '%.40s'", item);
  }

 private:
  char *buffer_;
  std::size_t used_ = 0;
};

const char *reason_text(NumberScan scan, bool extra) {
  if (extra) return "Extra characters after number.\n";
  return scan == NumberScan::none ? "Not a number.\n" : "Number out of range.\n";
}

// The next token as a number within [min, max] (each bound only where it is
// set), the whole token being the number: 1 with value stored; 0 with the
// reason it is not one; -1 when the token is not the expected word (a
// failure that reports nothing).
template <typename T>
int next_number(char *text, const char *separators, const char *word,
                NumberScan (*scan)(const char *, T &, const char *&), bool has_min, T min,
                bool has_max, T max, T &value, const char *&reason) {
  char *token = next_token(text, separators);
  if (token == nullptr) {
    reason = "Missing number.\n";
    return 0;
  }
  if (word != nullptr && !word_matches(token, word)) return -1;
  T v{};
  const char *end = token;
  NumberScan r = scan(token, v, end);
  bool extra = r != NumberScan::none && *end != '\0';
  if (r == NumberScan::ok && !extra && ((has_min && v < min) || (has_max && v > max))) r = NumberScan::range;
  if (r != NumberScan::ok || extra) {
    reason = reason_text(r, extra);
    return 0;
  }
  value = v;
  return 1;
}

}  // namespace

extern "C" bool u_parse_int(char *text, const char *separators, const char *item, int32_t min,
                            int32_t max, const char *word, char *msg, int32_t *value) try {
  Message message(msg);
  if (value == nullptr) return false;
  *value = std::numeric_limits<int32_t>::max();
  const bool has_min = min != std::numeric_limits<int32_t>::min();
  const bool has_max = max != std::numeric_limits<int32_t>::max();
  const char *reason = nullptr;
  if (int got = next_number(text, separators, word, quem::scan_c_int32, has_min, min, has_max, max, *value, reason))
    return got > 0;
  message.add_text(reason);
  message.expected(item);
  message.add_text(" an integer value");
  if (has_min && has_max) message.add(" in the range [%d,%d]", min, max);
  else if (!has_min) message.add(" less than or equal to %d", max);
  else message.add(" greater than or equal to %d", min);
  message.add_text("\n");
  return false;
} QUEM_CATCH(false)

extern "C" bool u_parse_double(char *text, const char *separators, const char *item, double min,
                               double max, const char *word, char *msg, double *value) try {
  Message message(msg);
  if (value == nullptr) return false;
  *value = HUGE_VAL;
  const bool has_min = min != -HUGE_VAL;
  const bool has_max = max != HUGE_VAL;
  const char *reason = nullptr;
  if (int got = next_number(text, separators, word, quem::scan_c_double, has_min, min, has_max, max, *value, reason))
    return got > 0;
  message.add_text(reason);
  message.expected(item);
  message.add_text(" a floating point value");
  if (has_min && has_max) message.add(" in the range [%g,%g]", min, max);
  else if (has_min) message.add(" greater than or equal to %g", min);
  else if (has_max) message.add(" less than or equal to %g", max);
  message.add_text("\n");
  return false;
} QUEM_CATCH(false)

extern "C" bool u_parse_string(char *text, const char *separators, const char *item,
                               int32_t max_len, char *msg, char *dest) try {
  Message message(msg);
  if (dest == nullptr || max_len < 2) return false;
  char *token = next_token(text, separators);
  if (token != nullptr && std::strlen(token) <= static_cast<std::size_t>(max_len)) {
    std::memcpy(dest, token, std::strlen(token) + 1);
    return true;
  }
  if (token != nullptr) message.add("String longer than maximum of %d characters.\n", max_len);
  else message.add_text("Missing string.\n");
  if (item != nullptr) message.add("Expected %.40s,", item);
  else message.add_text("Expected");
  message.add(" a string of up to %d characters\n", max_len);
  return false;
} QUEM_CATCH(false)
