// The texts of values as the calibration file writer puts them: each reads
// back, through the calibration file reader, as the value it was made from.
#pragma once

#include <cstdint>
#include <string>

namespace quem::syscal {

// A real as the file's format `fmt` writes it, unless that text would read
// back as another value: then the shortest text that reads back exactly.
// `scale` is what the reader multiplies the file value by; `single` says the
// field keeps single precision.
std::string real_text(const char *fmt, double stored, double scale = 1.0, bool single = false);

// A single-precision field: real_text(fmt, v, 1, true).
std::string f32(const char *fmt, float v);

// A text as a raw token of the reader: quoted when it would not read back as
// one token as it stands. Line ends inside become blanks.
std::string token_text(const char *s);

// A period in seconds as [days:]hours:minutes:seconds (negative: zero).
std::string period_text(std::int64_t seconds, bool with_days);

}  // namespace quem::syscal
