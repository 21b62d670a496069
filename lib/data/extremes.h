// The smallest and largest phase cell that holds data (below PM_INVALID),
// found at memory speed: the reader gathers them piece by piece while the
// pieces are still in the cache, and the grid writer needs them for its
// halving before the first value can be written.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quem::data {

struct CellExtremes {
  std::int32_t min = INT32_MAX;  // INT32_MAX and INT32_MIN while no cell has data
  std::int32_t max = INT32_MIN;

  // Takes `count` more cells into account: in host order, or as a data file
  // stores them (big-endian).
  void add(const std::int32_t *cells, std::size_t count);
  void add_stored(const std::int32_t *cells, std::size_t count);
  // Takes the cells another gathering saw into account.
  void merge(const CellExtremes &other);
  // Whether any cell seen so far holds data.
  bool any() const { return min <= max; }

 private:
  void take(std::int32_t lo, std::uint32_t lifted);
};

// Turns cells as a data file stores them (big-endian) to host order, in place.
void to_host_order(std::int32_t *cells, std::size_t count);

}  // namespace quem::data
