// Number conversions shared by the token parsers and the console prompts:
// locale-independent, and honest about the 32-bit range.
#pragma once

#include <cstdint>

namespace quem::util {

enum class NumberScan {
  ok,        // a number within the type's range
  none,      // nothing converted (also "nan")
  range,     // a number outside the type's range (or infinite)
};

// A base-10 integer at the start of text: optional white space, optional
// sign, digits. `end` points after the digits (at text when none).
NumberScan scan_int32(const char *text, std::int32_t &value, const char *&end);
// The same for a wider range (the 16-bit prompt checks its own bounds).
NumberScan scan_int64(const char *text, std::int64_t &value, const char *&end);

// A decimal number as the C runtime reads it in the "C" locale (white space,
// sign, digits, point, exponent, hexadecimal, inf). NaN is not a number;
// infinity and overflow are out of range; underflow gives the tiny value.
NumberScan scan_double(const char *text, double &value, const char *&end);

}  // namespace quem::util
