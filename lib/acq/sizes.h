// Conversions of the device library's double answers into the record's
// integer fields: a scale or rate of 0 (or not a number) never divides, and
// every result is clamped to its field's range.
#pragma once

#include <cmath>
#include <cstdint>

namespace quem::acq {

// A value truncated toward zero and clamped to [lo, hi]; NaN gives 0.
inline double clamp_trunc(double v, double lo, double hi) {
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  return v < lo ? lo : v > hi ? hi : v;
}

inline int32_t clamp_int32(double v) {
  return static_cast<int32_t>(clamp_trunc(v, -2147483648.0, 2147483647.0));
}

inline int16_t clamp_int16(double v) {
  return static_cast<int16_t>(clamp_trunc(v, -32768.0, 32767.0));
}

// A size divided by its scale, truncated; a scale of 0 (or NaN) counts as 1.
inline int16_t scaled_size(double size, double scale) {
  if (scale == 0 || std::isnan(scale)) scale = 1;
  return clamp_int16(size / scale);
}

// Bytes per pixel of a bit depth: the depth rounded up to whole bytes,
// computed without a loop (a huge answer would take forever to count).
inline int32_t bytes_per_pixel(double bits) {
  if (!(bits > 0)) return 0;
  double bytes = std::ceil(clamp_trunc(std::ceil(bits), 0, 2147483647.0) / 8);
  return static_cast<int32_t>(bytes);
}

// 1000 / rate in whole milliseconds; 0 for a rate of 0.
inline int32_t period_ms(double rate) {
  if (rate == 0 || std::isnan(rate)) return 0;
  return clamp_int32(1000 / rate);
}

}  // namespace quem::acq
