// The port settings text "baud,databits,parity,stopbits" (as 9600,8,0,1).
#pragma once

#include <cstdint>

namespace quem::serial {

struct PortSettings {
  std::uint32_t baud = 9600;
  std::uint8_t data_bits = 8;
  std::uint8_t parity = 0;     // NOPARITY, ODDPARITY, EVENPARITY
  std::uint8_t stop_bits = 0;  // ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS
};

// True for the stream-mode words ("r", "r+", "w", "w+", "a", "a+") that the
// settings text may carry by mistake; they stand for the defaults.
bool is_stream_mode_word(const char *text);

// Parses a settings text. Returns 0 with `out` filled, or:
// ERR_INVALID_PARAM for a baud rate outside the list, a missing comma, data
// bits outside 5 to 8 or a parity above 2; ERR_PARAM_OUT_OF_RANGE when the
// parity field does not begin with a decimal digit or the stop bits are not
// 1, 1.5 or 2. Each field is read as the C library's atoi and atof read it
// (leading blanks and a sign, trailing characters ignored), independent of
// the locale. `out` is untouched on failure. `report` tells whether the
// failure is one the caller reports (all but the non-digit parity).
int parse_port_settings(const char *text, PortSettings &out, bool &report);

}  // namespace quem::serial
