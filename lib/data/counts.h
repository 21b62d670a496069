// Cell and byte counts of the matrix types, computed in 64 bits so that no
// product of 16- or 32-bit dimensions can wrap.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "quem/errors.h"
#include "quem/matrix.h"

namespace quem::data {

// A count that is negative because some factor was negative.
inline constexpr int64_t kNegative = -1;

// Product of the factors; kNegative when any factor is negative; INT64_MAX
// when the product would not fit (which no caller can allocate anyway).
constexpr int64_t product(std::initializer_list<int64_t> factors) {
  for (int64_t f : factors)
    if (f < 0) return kNegative;
  for (int64_t f : factors)
    if (f == 0) return 0;
  int64_t p = 1;
  for (int64_t f : factors)
    if (__builtin_mul_overflow(p, f, &p)) return INT64_MAX;
  return p;
}

constexpr int64_t window_cells(const wn_window &w) { return product({w.width, w.height}); }

// Width rounded up to a multiple of 4 (the row stride of a mask, in bytes).
constexpr int64_t stride4(int64_t width) { return (width + 3) & ~int64_t{3}; }

// The code for a count that cannot be allocated: negative counts are out of
// range, counts that do not fit a 32-bit capacity are out of memory; 0 when
// the count is usable (including 0, which each caller treats on its own).
constexpr int count_error(int64_t count) {
  if (count < 0) return ERR_PARAM_OUT_OF_RANGE;
  if (count > INT32_MAX) return ERR_NO_MEM;
  return 0;
}

}  // namespace quem::data
