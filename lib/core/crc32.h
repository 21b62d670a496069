// The library's CRC-32, continued over several pieces of data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quem::data {

// Continues the reflected CRC-32 (polynomial 0xEDB88320, no final inversion)
// from `reg` over n bytes; u_crc32 is crc32_update(0, ...).
uint32_t crc32_update(uint32_t reg, const void *bytes, std::size_t n);

}  // namespace quem::data
