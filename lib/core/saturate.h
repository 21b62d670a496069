// Integer addition held at the ends of the type's range instead of
// overflowing (a deadline of "now + a very long time-out" stays far in the
// future; a size that would wrap stays huge).
#pragma once

#include <limits>
#include <type_traits>

namespace quem {

template <typename T>
inline constexpr T saturating_add(T a, T b) {
  static_assert(std::is_integral_v<T>);
  constexpr T kMax = std::numeric_limits<T>::max();
  constexpr T kMin = std::numeric_limits<T>::min();
  if constexpr (std::is_signed_v<T>) {
    if (b > 0 && a > kMax - b) return kMax;
    if (b < 0 && a < kMin - b) return kMin;
  } else {
    if (a > kMax - b) return kMax;
  }
  return static_cast<T>(a + b);
}

}  // namespace quem
