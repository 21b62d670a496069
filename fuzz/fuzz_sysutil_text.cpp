// Fuzzes the token parsers (a line walked to its end with every parser),
// the wide path formatter (the input as format) and the text conversions.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "quem/sysutil.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  std::string text = quem::fuzz::input_text(data + 1, size - 1);
  char msg[U_PARSE_MSG_SIZE];
  // Walk the line: each step takes one token with a parser chosen by the
  // selector bits, until the line is used up.
  {
    std::string line = text;
    char *start = line.data();
    for (int step = 0; step < 64; ++step) {
      int32_t i = 0;
      double d = 0;
      char word[17];
      bool ok;
      switch ((selector >> (step % 4 * 2)) & 3) {
        case 0: ok = u_parse_int(start, " \t,", "item", -100, 100, nullptr, msg, &i); break;
        case 1: ok = u_parse_int(start, nullptr, nullptr, INT32_MIN, INT32_MAX, nullptr, msg, &i); break;
        case 2: ok = u_parse_double(start, ",", "x", -HUGE_VAL, 1e6, nullptr, msg, &d); break;
        default: ok = u_parse_string(start, nullptr, "name", 16, msg, word); break;
      }
      start = nullptr;
      if (!ok && std::string(msg).rfind("Missing", 0) == 0) break;
    }
  }
  {
    u_wide_value values[4];
    for (auto &v : values) v.text = "abc";
    u_wchar out[64];
    u_format_wide_path(values, 4, text.c_str(), out, 64);
    char narrow[256];
    u_to_narrow(out, narrow, sizeof narrow);
    u_wchar wide[128];
    u_to_wide(text.c_str(), wide, 128);
  }
  u_hex_text(data, static_cast<int>(size > 60 ? 60 : size), 1);
  return 0;
}
