// Old names of the C-runtime number scanners, kept only for the calibration
// writer until it calls core/numscan.h (scan_c_int32, scan_c_int64,
// scan_c_double) itself. New code includes core/numscan.h.
#pragma once

#include "core/numscan.h"

namespace quem::util {

using NumberScan = quem::NumberScan;
inline NumberScan scan_int32(const char *text, std::int32_t &value, const char *&end) {
  return scan_c_int32(text, value, end);
}
inline NumberScan scan_int64(const char *text, std::int64_t &value, const char *&end) {
  return scan_c_int64(text, value, end);
}
inline NumberScan scan_double(const char *text, double &value, const char *&end) {
  return scan_c_double(text, value, end);
}

}  // namespace quem::util
