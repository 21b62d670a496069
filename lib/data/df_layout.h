// The layout of the data file header: one table of (file offset, width,
// count, byte order) entries from the magic number to the end of the
// 4096-byte header. It drives df_expand_header, df_swap_header and the
// reader, which decodes every field straight from its packed file offset
// into the record layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "quem/datafile.h"

namespace quem::data {

enum class ByteOrder : uint8_t {
  kBig,     // converted from big-endian
  kLittle,  // converted from little-endian (sys_3_wide)
  kRaw,     // text, bytes and format_marker: copied as they stand
};

struct DfEntry {
  uint16_t offset;  // in the packed file header
  uint8_t width;    // bytes per element: 1, 2 or 4
  uint16_t count;   // elements
  ByteOrder order;
};

// File offsets of the 32-bit fields before which the record layout has two
// more bytes than the file, so that every 32-bit field lies on a 4-byte
// boundary.
inline constexpr std::array<uint16_t, 9> kInsertions = {6, 60, 198, 204, 210, 220, 226, 360, 386};

// Where a packed file offset lies in the opened-up (expanded) image.
constexpr std::size_t expanded_offset(std::size_t packed) {
  std::size_t shift = 0;
  for (uint16_t o : kInsertions)
    if (o <= packed) shift += 2;
  return packed + shift;
}

// The df_header record starts at time_stamp (file offset 76).
inline constexpr std::size_t kRecordFileOffset = 76;
inline constexpr std::size_t kRecordImageOffset = expanded_offset(kRecordFileOffset);
static_assert(kRecordImageOffset == 80);

// Fields before the header record, in file order.
inline constexpr DfEntry kPrefix[] = {
    {0, 4, 1, ByteOrder::kBig},    // magic number
    {4, 2, 1, ByteOrder::kBig},    // not interpreted
    {6, 4, 1, ByteOrder::kBig},    // not interpreted
    {10, 2, 1, ByteOrder::kBig},   // sw_type
    {12, 1, 30, ByteOrder::kRaw},  // sw_text
    {42, 2, 3, ByteOrder::kBig},   // sw_num1..3
    {48, 2, 6, ByteOrder::kBig},   // intensity x, y, width, height, n_buckets, extra
    {60, 4, 1, ByteOrder::kBig},   // intensity byte count
    {64, 2, 4, ByteOrder::kBig},   // phase x, y, width, height
    {72, 4, 1, ByteOrder::kBig},   // phase byte count
};

// X(record field, file offset, width, count, order) for every field of the
// header record, in file order.
#define QUEM_DF_RECORD_FIELDS(X) \
  X(time_stamp, 76, 4, 1, kBig) \
  X(comment, 80, 1, 82, kRaw) \
  X(src_1, 162, 2, 1, kBig) \
  X(scale_factor, 164, 4, 1, kBig) \
  X(wavelength, 168, 4, 1, kBig) \
  X(req_3, 172, 4, 1, kBig) \
  X(req_4, 176, 4, 1, kBig) \
  X(mag_1, 180, 4, 1, kBig) \
  X(req_5, 184, 4, 1, kBig) \
  X(acq, 188, 2, 1, kBig) \
  X(iac, 190, 2, 1, kBig) \
  X(rmp_1, 192, 2, 1, kBig) \
  X(rmp_2, 194, 2, 1, kBig) \
  X(rmp_3, 196, 2, 1, kBig) \
  X(mag_2, 198, 4, 1, kBig) \
  X(llv_1, 202, 2, 1, kBig) \
  X(llv_2, 204, 4, 1, kBig) \
  X(raw_208, 208, 1, 2, kRaw) \
  X(mod_1, 210, 4, 1, kBig) \
  X(mod_2, 214, 4, 1, kBig) \
  X(phase_res, 218, 2, 1, kBig) \
  X(con_1, 220, 4, 1, kBig) \
  X(con_2, 224, 2, 1, kBig) \
  X(con_3, 226, 4, 1, kBig) \
  X(con_4, 230, 2, 1, kBig) \
  X(sgn, 232, 2, 1, kBig) \
  X(req_1, 234, 2, 1, kBig) \
  X(req_2, 236, 2, 1, kBig) \
  X(sys_1, 238, 2, 1, kBig) \
  X(sys_2, 240, 2, 1, kBig) \
  X(sys_3, 242, 2, 1, kBig) \
  X(sys_4, 244, 2, 1, kBig) \
  X(onm, 246, 1, 12, kRaw) \
  X(pnm, 258, 1, 40, kRaw) \
  X(sur_flag, 298, 2, 1, kBig) \
  X(pac, 300, 2, 1, kBig) \
  X(err_num, 302, 2, 1, kBig) \
  X(raw_304, 304, 1, 16, kRaw) \
  X(psn, 320, 1, 40, kRaw) \
  X(mag_3, 360, 4, 1, kBig) \
  X(mag_4, 364, 2, 1, kBig) \
  X(u16_366, 366, 2, 1, kBig) \
  X(u32_368, 368, 4, 1, kBig) \
  X(u16_372, 372, 2, 2, kBig) \
  X(u32_376, 376, 4, 2, kBig) \
  X(u16_384, 384, 2, 1, kBig) \
  X(u32_386, 386, 4, 3, kBig) \
  X(raw_398, 398, 1, 8, kRaw) \
  X(u16_406, 406, 2, 1, kBig) \
  X(raw_408, 408, 1, 20, kRaw) \
  X(u16_428, 428, 2, 1, kBig) \
  X(u32_430, 430, 4, 17, kBig) \
  X(llv_3, 498, 4, 1, kBig) \
  X(raw_502, 502, 1, 32, kRaw) \
  X(err_text, 534, 1, 28, kRaw) \
  X(raw_562, 562, 1, 172, kRaw) \
  X(u16_734, 734, 2, 1, kBig) \
  X(raw_736, 736, 1, 62, kRaw) \
  X(sys_3_wide, 798, 4, 1, kLittle) \
  X(raw_802, 802, 1, 14, kRaw) \
  X(u16_816, 816, 2, 1, kBig) \
  X(raw_818, 818, 1, 16, kRaw) \
  X(u16_834, 834, 2, 2, kBig) \
  X(u16_838, 838, 2, 2, kBig) \
  X(u32_842, 842, 4, 7, kBig) \
  X(raw_870, 870, 1, 28, kRaw) \
  X(format_marker, 898, 2, 1, kRaw) \
  X(u16_900, 900, 2, 2, kBig) \
  X(raw_904, 904, 1, 30, kRaw) \
  X(u32_934, 934, 4, 1, kBig) \
  X(raw_938, 938, 1, 60, kRaw) \
  X(u32_998, 998, 4, 10, kBig) \
  X(raw_1038, 1038, 1, 88, kRaw) \
  X(u32_1126, 1126, 4, 23, kBig) \
  X(raw_1218, 1218, 1, 32, kRaw) \
  X(u32_1250, 1250, 4, 3, kBig) \
  X(raw_1262, 1262, 1, 2, kRaw) \
  X(u16_1264, 1264, 2, 1, kBig) \
  X(u32_1266, 1266, 4, 14, kBig) \
  X(raw_1322, 1322, 1, 2, kRaw) \
  X(u16_1324, 1324, 2, 1, kBig) \
  X(u32_1326, 1326, 4, 14, kBig) \
  X(raw_1382, 1382, 1, 2, kRaw) \
  X(u16_1384, 1384, 2, 1, kBig) \
  X(u32_1386, 1386, 4, 14, kBig) \
  X(raw_1442, 1442, 1, 4, kRaw) \
  X(u32_1446, 1446, 4, 2, kBig) \
  X(raw_1454, 1454, 1, 2642, kRaw)

// The whole header, prefix then record fields.
inline constexpr auto kLayout = [] {
  constexpr std::size_t n_record = 0
#define QUEM_DF_COUNT(name, offset, width, count, order) +1
      QUEM_DF_RECORD_FIELDS(QUEM_DF_COUNT)
#undef QUEM_DF_COUNT
      ;
  std::array<DfEntry, std::size(kPrefix) + n_record> all{};
  std::size_t i = 0;
  for (const DfEntry &e : kPrefix) all[i++] = e;
#define QUEM_DF_ENTRY(name, offset, width, count, order) all[i++] = {offset, width, count, ByteOrder::order};
  QUEM_DF_RECORD_FIELDS(QUEM_DF_ENTRY)
#undef QUEM_DF_ENTRY
  return all;
}();

// The table covers the 4096 bytes without gap or overlap, and every 32-bit
// field lands on a 4-byte boundary of the expanded image.
constexpr bool layout_is_consistent() {
  std::size_t next = 0;
  for (const DfEntry &e : kLayout) {
    if (e.offset != next) return false;
    if (e.width == 4 && expanded_offset(e.offset) % 4 != 0) return false;
    next = e.offset + std::size_t{e.width} * e.count;
  }
  return next == DF_HEADER_SIZE_LONG &&
         expanded_offset(DF_HEADER_SIZE_LONG) == DF_HEADER_IMAGE_SIZE;
}
static_assert(layout_is_consistent(), "data file header table");

// Each record field sits where the expansion puts its file offset.
#define QUEM_DF_CHECK(name, offset, width, count, order)                                      \
  static_assert(offsetof(df_header, name) + kRecordImageOffset == expanded_offset(offset),   \
                "df_header field " #name " is not where the expanded image has it");         \
  static_assert(sizeof(df_header::name) == std::size_t{width} * (count), "width of " #name);
QUEM_DF_RECORD_FIELDS(QUEM_DF_CHECK)
#undef QUEM_DF_CHECK

}  // namespace quem::data
