// The layout of the ramp data file header: every field at its fixed byte
// offset with its byte order. The first 42 words are big-endian, the words
// from byte 168 on little-endian, the spare bytes copied as they stand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quem/ramp.h"

namespace quem::ramp {

enum class Order : uint8_t { kBig, kLittle, kRaw };

struct RampEntry {
  uint16_t offset;  // in the file, from 0
  uint16_t count;   // four-byte words (bytes for kRaw)
  Order order;
};

// X(field, file offset, words, order), in file order.
#define QUEM_RAMP_FIELDS(X)          \
  X(magicNumber, 0, 1, kBig)         \
  X(rampType, 4, 1, kBig)            \
  X(pztID, 8, 1, kBig)               \
  X(rampID, 12, 1, kBig)             \
  X(nPoints, 16, 1, kBig)            \
  X(rampUp, 20, 1, kBig)             \
  X(rampStart, 24, 1, kBig)          \
  X(rampLinear, 28, 1, kBig)         \
  X(rampEnd, 32, 1, kBig)            \
  X(sampleClkFreq, 36, 1, kBig)      \
  X(cameraRate, 40, 1, kBig)         \
  X(updateRate, 44, 1, kBig)         \
  X(grabSkip, 48, 1, kBig)           \
  X(rampSlope, 52, 1, kBig)          \
  X(trigStartAddr, 56, 1, kBig)      \
  X(trigEndAddr, 60, 1, kBig)        \
  X(rampGainDflt, 64, 1, kBig)       \
  X(rampTriple, 68, 3, kBig)         \
  X(scanLen, 80, 1, kBig)            \
  X(polar, 84, 1, kBig)              \
  X(offset, 88, 1, kBig)             \
  X(nBuckets, 92, 1, kBig)           \
  X(rampLin, 96, 1, kBig)            \
  X(rampTrim, 100, 1, kBig)          \
  X(cameraPClock, 104, 1, kBig)      \
  X(cameraHPeriod, 108, 1, kBig)     \
  X(cameraVPeriod, 112, 1, kBig)     \
  X(cameraInterlace, 116, 1, kBig)   \
  X(rampMux, 120, 1, kBig)           \
  X(instrBdType, 124, 1, kBig)       \
  X(compGain, 128, 1, kBig)          \
  X(compFilter, 132, 1, kBig)        \
  X(leakage, 136, 1, kBig)           \
  X(adcMin, 140, 1, kBig)            \
  X(adcMax, 144, 1, kBig)            \
  X(adcFirst, 148, 1, kBig)          \
  X(adcMid, 152, 1, kBig)            \
  X(adcLast, 156, 1, kBig)           \
  X(scanCal, 160, 1, kBig)           \
  X(unused165, 164, 1, kBig)         \
  X(fringesPerFrame, 168, 1, kLittle) \
  X(objMag, 172, 1, kLittle)         \
  X(wavelenSelect, 176, 1, kLittle)  \
  X(unused181, 180, 1, kLittle)      \
  X(direction, 184, 1, kLittle)      \
  X(unused189, 188, 2, kLittle)      \
  X(spare, 196, 132, kRaw)

// The record lies exactly as the file does.
#define QUEM_RAMP_CHECK(field, off, n, ord) \
  static_assert(offsetof(rr_ramp_hdr_t, field) == (off), #field);
QUEM_RAMP_FIELDS(QUEM_RAMP_CHECK)
#undef QUEM_RAMP_CHECK
static_assert(sizeof(rr_ramp_hdr_t) == RR_RAMP_HDR_SIZE);
static_assert(offsetof(rr_ramp_hdr_t, fringesPerFrame) == 4 * RR_RAMP_BIG_WORDS);

#define QUEM_RAMP_ENTRY(field, off, n, ord) {off, n, Order::ord},
inline constexpr RampEntry kRampLayout[] = {QUEM_RAMP_FIELDS(QUEM_RAMP_ENTRY)};
#undef QUEM_RAMP_ENTRY

// Decodes a file header into the record, and encodes the record for the file.
void decode_header(const unsigned char (&bytes)[RR_RAMP_HDR_SIZE], rr_ramp_hdr_t &hdr);
void encode_header(const rr_ramp_hdr_t &hdr, unsigned char (&bytes)[RR_RAMP_HDR_SIZE]);

}  // namespace quem::ramp
