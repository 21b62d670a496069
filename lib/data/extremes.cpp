#include "data/extremes.h"

#include <bit>
#include <cstring>

#include "quem/matrix.h"

namespace quem::data {

namespace {

// The cells are taken four at a time in vector registers (the compiler's
// vector extension, so it builds for any target). No-data cells need no
// test of their own: for the minimum they are larger than every valid cell
// anyway, and for the maximum each cell is first moved up by 8 modulo 2^32,
// which keeps the order of the valid cells (all below PM_INVALID) and puts
// the eight no-data values (PM_INVALID..INT32_MAX) below every one of them.
// On x86-64 a second version for SSE4.1 (one instruction per minimum and
// maximum) is chosen at load time when the processor has it.
constexpr std::uint32_t kLift = 0x80000000u - static_cast<std::uint32_t>(PM_INVALID);
static_assert(kLift == 8);

typedef std::int32_t Lanes __attribute__((vector_size(16)));
typedef std::uint32_t ULanes __attribute__((vector_size(16)));

// Not in sanitizer builds: the load-time choice runs before their run-time
// is ready.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define QUEM_CELL_CLONES __attribute__((target_clones("sse4.1", "default")))
#endif
#ifndef QUEM_CELL_CLONES
#define QUEM_CELL_CLONES
#endif

// Byte order of four cells reversed, with shifts and masks (no byte
// shuffle needed, so plain SSE2 does it well).
inline ULanes swapped(ULanes v) {
  return (v << 24) | ((v << 8) & 0x00FF0000u) | ((v >> 8) & 0x0000FF00u) | (v >> 24);
}

inline std::uint32_t swapped(std::uint32_t v) { return __builtin_bswap32(v); }

// The minimum and the lifted maximum of `count` cells, in host order or (kStored)
// as a data file stores them (big-endian).
template <bool kStored>
inline __attribute__((always_inline)) void gather_cells(const std::int32_t *cells,
                                                        std::size_t count, std::int32_t *min_out,
                                                        std::uint32_t *lifted_max_out) {
  constexpr bool kSwap = kStored && std::endian::native == std::endian::little;
  Lanes lo_a = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
  Lanes lo_b = lo_a;
  Lanes hi_a = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};  // lifted values, as signed
  Lanes hi_b = hi_a;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    ULanes ua, ub;
    std::memcpy(&ua, cells + i, sizeof ua);
    std::memcpy(&ub, cells + i + 4, sizeof ub);
    if constexpr (kSwap) {
      ua = swapped(ua);
      ub = swapped(ub);
    }
    Lanes a = (Lanes)ua, b = (Lanes)ub;
    lo_a = a < lo_a ? a : lo_a;
    lo_b = b < lo_b ? b : lo_b;
    Lanes la = (Lanes)(ua + kLift);
    Lanes lb = (Lanes)(ub + kLift);
    hi_a = la > hi_a ? la : hi_a;
    hi_b = lb > hi_b ? lb : hi_b;
  }
  std::int32_t lo = INT32_MAX, hi = INT32_MIN;
  for (int k = 0; k < 4; ++k) {
    lo = lo_a[k] < lo ? lo_a[k] : lo;
    lo = lo_b[k] < lo ? lo_b[k] : lo;
    hi = hi_a[k] > hi ? hi_a[k] : hi;
    hi = hi_b[k] > hi ? hi_b[k] : hi;
  }
  for (; i < count; ++i) {
    std::uint32_t u = static_cast<std::uint32_t>(cells[i]);
    if constexpr (kSwap) u = swapped(u);
    std::int32_t v = static_cast<std::int32_t>(u);
    std::int32_t lifted = static_cast<std::int32_t>(u + kLift);
    lo = v < lo ? v : lo;
    hi = lifted > hi ? lifted : hi;
  }
  *min_out = lo;
  *lifted_max_out = static_cast<std::uint32_t>(hi);
}

QUEM_CELL_CLONES
void gather_host(const std::int32_t *cells, std::size_t count, std::int32_t *min_out,
                 std::uint32_t *lifted_max_out) {
  gather_cells<false>(cells, count, min_out, lifted_max_out);
}

QUEM_CELL_CLONES
void gather_stored(const std::int32_t *cells, std::size_t count, std::int32_t *min_out,
                   std::uint32_t *lifted_max_out) {
  gather_cells<true>(cells, count, min_out, lifted_max_out);
}

}  // namespace

void CellExtremes::take(std::int32_t lo, std::uint32_t lifted) {
  // Only no-data cells: the minimum is one of them and the lifted maximum
  // lies at INT32_MIN..INT32_MIN + 7; nothing to take.
  if (lo >= PM_INVALID) return;
  std::int32_t hi = static_cast<std::int32_t>(lifted - kLift);
  if (lo < min) min = lo;
  if (hi > max) max = hi;
}

void CellExtremes::add(const std::int32_t *cells, std::size_t count) {
  if (count == 0) return;
  std::int32_t lo = 0;
  std::uint32_t lifted = 0;
  gather_host(cells, count, &lo, &lifted);
  take(lo, lifted);
}

void CellExtremes::add_stored(const std::int32_t *cells, std::size_t count) {
  if (count == 0) return;
  std::int32_t lo = 0;
  std::uint32_t lifted = 0;
  gather_stored(cells, count, &lo, &lifted);
  take(lo, lifted);
}

QUEM_CELL_CLONES
void to_host_order(std::int32_t *cells, std::size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
      ULanes v;
      std::memcpy(&v, cells + i, sizeof v);
      v = swapped(v);
      std::memcpy(cells + i, &v, sizeof v);
    }
    for (; i < count; ++i)
      cells[i] = static_cast<std::int32_t>(swapped(static_cast<std::uint32_t>(cells[i])));
  }
}

void CellExtremes::merge(const CellExtremes &other) {
  if (!other.any()) return;
  if (other.min < min) min = other.min;
  if (other.max > max) max = other.max;
}

}  // namespace quem::data
