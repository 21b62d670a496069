// Locale-free number reading for the calibration texts. A number is a
// decimal with optional sign, fraction and exponent; it must end where a
// token may end, so "inf", "nan", hexadecimal ("0x10") and "1.5abc" are not
// numbers. Nothing non-finite is ever returned as a number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quem::syscal {

enum class NumberResult {
  ok,
  none,   // no number at this place
  range,  // a number too large for the type
};

// Reads a number starting exactly at text[pos]; on ok and range, pos moves
// past it. A real too large for a double gives range with value = +-HUGE_VAL;
// one too small to represent gives ok with 0.
NumberResult scan_real(std::string_view text, std::size_t &pos, double &value);

// The same for a base-10 integer (sign and digits, nothing else); range when
// it does not fit 64 bits.
NumberResult scan_integer(std::string_view text, std::size_t &pos, std::int64_t &value);

}  // namespace quem::syscal
