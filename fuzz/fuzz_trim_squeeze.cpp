// Fuzz target: u_trim and u_squeeze on arbitrary texts. Each returns how many
// characters it removed, removes only white space, and keeps the order of
// what stays; u_squeeze keeps white space inside double quotes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "quem/dirs.h"

namespace {

bool trim_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool squeeze_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string input = quem::fuzz::input_text(data, size);
  const std::string original(input.c_str());  // as a C caller's text: up to the first zero

  {
    std::string text = input;
    int removed = u_trim(text.data());
    std::string result(text.c_str());
    if (removed < 0 || static_cast<std::size_t>(removed) != original.size() - result.size()) __builtin_trap();
    if (!result.empty() && (trim_space(result.front()) || trim_space(result.back()))) __builtin_trap();
    // The result is the original less a run of spaces at each end.
    std::size_t start = original.find(result);
    if (start == std::string::npos) __builtin_trap();
    std::size_t at = 0;
    while (at < original.size() && trim_space(original[at])) ++at;
    if (!result.empty() && original.compare(at, result.size(), result) != 0) __builtin_trap();
    for (std::size_t i = at + result.size(); i < original.size(); ++i)
      if (!trim_space(original[i])) __builtin_trap();
    // Trimming again removes nothing.
    if (u_trim(text.data()) != 0) __builtin_trap();
  }
  {
    std::string text = input;
    int removed = u_squeeze(text.data());
    std::string result(text.c_str());
    if (removed < 0 || static_cast<std::size_t>(removed) != original.size() - result.size()) __builtin_trap();
    // Walk the original: every character outside quotes that is white space
    // is gone, every other one is next in the result.
    std::size_t out = 0;
    bool quoted = false;
    for (char c : original) {
      if (c == '"') quoted = !quoted;
      if (!quoted && squeeze_space(c)) continue;
      if (out >= result.size() || result[out] != c) __builtin_trap();
      ++out;
    }
    if (out != result.size()) __builtin_trap();
  }
  return 0;
}
