// Facts shared by the fringe file writer and the grid and fringe readers.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace quem::data {

inline constexpr std::string_view kGridMagic = "! QUEMGRD";
inline constexpr std::string_view kFringeMagic = "! QUEMZFR";

// The coefficient counts a fringe file may carry.
inline constexpr std::array<std::int64_t, 7> kFringeCounts = {3, 4, 9, 16, 25, 36, 37};

constexpr bool fringe_count_valid(std::int64_t n) {
  return std::find(kFringeCounts.begin(), kFringeCounts.end(), n) != kFringeCounts.end();
}

// Coefficients on one line of a fringe file.
inline constexpr int kFringePerLine = 6;

}  // namespace quem::data
