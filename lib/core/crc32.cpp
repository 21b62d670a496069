/*
 * Builds the reflected CRC-32 lookup table at compile time and runs the byte-at-a-time table
 * update, which u_crc32 starts from a zero register.
 */
#include "core/crc32.h"

#include <array>

#include "quem/matrix.h"
#include "core/boundary.h"

namespace quem::data {
namespace {

constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Each step shifts out one bit and xors in the polynomial when that bit was 1, so eight steps
    // consume one byte.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
  }
  return table;
}

// Built once at compile time rather than on every call: same values.
constexpr std::array<uint32_t, 256> kTable = make_table();

}  // namespace

uint32_t crc32_update(uint32_t reg, const void *bytes, std::size_t n) {
  const auto *p = static_cast<const unsigned char *>(bytes);
  // The low byte of the register xored with the input byte picks the entry, and the other 24 bits
  // shift down into it.
  for (std::size_t i = 0; i < n; ++i) reg = (reg >> 8) ^ kTable[(p[i] ^ reg) & 0xFFu];
  return reg;
}

}  // namespace quem::data

extern "C" uint32_t u_crc32(size_t n, const void *bytes) try {
  if (n == 0 || bytes == nullptr) return 0;
  return quem::data::crc32_update(0, bytes, n);
} QUEM_CATCH(0)
