// Console prompts: show a prompt with the current value, read one answer
// line from the standard input and store what it holds.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "quem/sysutil.h"
#include "core/numscan.h"
#include "core/boundary.h"

namespace {

using quem::NumberScan;

// The part of an answer line that counts.
constexpr std::size_t kMaxAnswer = 511;

template <typename T>
void show_prompt(const char *prompt, T value) {
  if (prompt == nullptr) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::printf(prompt, value);
#pragma GCC diagnostic pop
  std::fflush(stdout);
}

// Reads one line: its first kMaxAnswer characters without the line end; the
// rest of a longer line is read and dropped. False at the end of the input
// with nothing read.
bool read_answer(std::string &line) {
  line.clear();
  std::fflush(stdout);
  int c;
  bool any = false;
  while ((c = std::getc(stdin)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line.size() < kMaxAnswer) line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

// The answer as an integer in [low, high]; false for none, an unreadable
// answer or one out of range.
bool answer_integer(const char *prompt_text, long long shown, long long low, long long high,
                    long long &value) {
  show_prompt(prompt_text, static_cast<int>(shown));
  std::string line;
  if (!read_answer(line) || line.empty()) return false;
  std::int64_t v = 0;
  const char *end = nullptr;
  if (quem::scan_c_int64(line.c_str(), v, end) != NumberScan::ok) return false;
  if (v < low || v > high) return false;
  value = v;
  return true;
}

bool answer_double(double shown, const char *prompt_text, double &value) {
  show_prompt(prompt_text, shown);
  std::string line;
  if (!read_answer(line) || line.empty()) return false;
  double v = 0;
  const char *end = nullptr;
  if (quem::scan_c_double(line.c_str(), v, end) != NumberScan::ok) return false;
  value = v;
  return true;
}

}  // namespace

extern "C" bool u_prompt_double(const char *prompt, double *value) try {
  if (value == nullptr) return false;
  double v = 0;
  if (!answer_double(*value, prompt, v)) return false;
  *value = v;
  return true;
} QUEM_CATCH(false)

extern "C" bool u_prompt_float(const char *prompt, float *value) try {
  if (value == nullptr) return false;
  double v = 0;
  if (!answer_double(static_cast<double>(*value), prompt, v)) return false;
  *value = static_cast<float>(v);
  return true;
} QUEM_CATCH(false)

extern "C" bool u_prompt_int(const char *prompt, int32_t *value) try {
  if (value == nullptr) return false;
  long long v = 0;
  if (!answer_integer(prompt, *value, INT32_MIN, INT32_MAX, v)) return false;
  *value = static_cast<int32_t>(v);
  return true;
} QUEM_CATCH(false)

extern "C" bool u_prompt_short(const char *prompt, int16_t *value) try {
  if (value == nullptr) return false;
  long long v = 0;
  // A 16-bit value read as signed or as unsigned; its low 16 bits are stored.
  if (!answer_integer(prompt, *value, -32768, 65535, v)) return false;
  *value = static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF));
  return true;
} QUEM_CATCH(false)

extern "C" bool u_prompt_yes_no(const char *prompt, bool *value) try {
  if (value == nullptr) return false;
  show_prompt(prompt, *value ? 'y' : 'n');
  std::string line;
  if (!read_answer(line) || line.empty()) return false;
  switch (line[0]) {
    case 'y': case 'Y': case '1': *value = true; return true;
    case 'n': case 'N': case '0': *value = false; return true;
    default: return false;
  }
} QUEM_CATCH(false)

extern "C" bool u_prompt_text(const char *prompt, char *text, size_t capacity) try {
  if (text == nullptr || capacity == 0) return false;
  // The current value, read no further than the capacity, is shown.
  char shown[kMaxAnswer + 1];
  std::size_t n_shown = strnlen(text, std::min(capacity, sizeof shown - 1));
  std::memcpy(shown, text, n_shown);
  shown[n_shown] = '\0';
  show_prompt(prompt, static_cast<const char *>(shown));
  std::string line;
  if (!read_answer(line) || line.empty()) return false;
  std::size_t n = std::min(line.size(), capacity - 1);
  std::memcpy(text, line.data(), n);
  text[n] = '\0';
  return true;
} QUEM_CATCH(false)
