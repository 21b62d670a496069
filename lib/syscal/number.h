// Old names of the strict number scanners, kept only for the calibration
// reader until it calls core/numscan.h (scan_strict_real,
// scan_strict_integer) itself. New code includes core/numscan.h.
#pragma once

#include "core/numscan.h"

namespace quem::syscal {

using NumberResult = quem::NumberScan;
inline NumberResult scan_real(std::string_view text, std::size_t &pos, double &value) {
  return scan_strict_real(text, pos, value);
}
inline NumberResult scan_integer(std::string_view text, std::size_t &pos, std::int64_t &value) {
  return scan_strict_integer(text, pos, value);
}

}  // namespace quem::syscal
