// A byte-level builder of measurement data files for tests, benchmarks and
// example generators: header fields at their packed file offsets, big-endian
// (sys_3_wide little-endian), any header kind, intensity and phase sections,
// and corrupt variants (truncation, byte counts that disagree with the data).
// Depends on the standard library and the public headers only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quem/datafile.h"
#include "quem/matrix.h"

namespace quem::test {

// File offsets of the fields before the header record.
namespace df_offset {
inline constexpr std::size_t magic = 0;
inline constexpr std::size_t unknown_4 = 4;  // int16, not interpreted
inline constexpr std::size_t unknown_6 = 6;  // int32, not interpreted
inline constexpr std::size_t sw_type = 10;
inline constexpr std::size_t sw_text = 12;  // 30 bytes
inline constexpr std::size_t sw_num1 = 42;
inline constexpr std::size_t sw_num2 = 44;
inline constexpr std::size_t sw_num3 = 46;
inline constexpr std::size_t intens_x = 48;
inline constexpr std::size_t intens_y = 50;
inline constexpr std::size_t intens_width = 52;
inline constexpr std::size_t intens_height = 54;
inline constexpr std::size_t intens_buckets = 56;
inline constexpr std::size_t intens_extra = 58;
inline constexpr std::size_t intens_bytes = 60;  // int32
inline constexpr std::size_t phase_x = 64;
inline constexpr std::size_t phase_y = 66;
inline constexpr std::size_t phase_width = 68;
inline constexpr std::size_t phase_height = 70;
inline constexpr std::size_t phase_bytes = 72;  // int32
}  // namespace df_offset

// How a field is stored in the file.
enum class DfKind {
  I16,   // big-endian int16
  U16,   // big-endian 16-bit, not interpreted
  I32,   // big-endian int32
  U32,   // big-endian 32-bit, not interpreted
  F32,   // big-endian IEEE single
  LE32,  // little-endian int32 (sys_3_wide)
  TEXT,  // NUL-terminated characters
  RAW,   // bytes, not converted
};

// X(record field, file offset, kind, element count) for every field of the
// header record, in file order (offsets 76 to 4095).
#define QUEM_DF_HEADER_FIELDS(X) \
  X(time_stamp, 76, I32, 1) \
  X(comment, 80, TEXT, 82) \
  X(src_1, 162, I16, 1) \
  X(scale_factor, 164, F32, 1) \
  X(wavelength, 168, F32, 1) \
  X(req_3, 172, F32, 1) \
  X(req_4, 176, F32, 1) \
  X(mag_1, 180, F32, 1) \
  X(req_5, 184, F32, 1) \
  X(acq, 188, I16, 1) \
  X(iac, 190, I16, 1) \
  X(rmp_1, 192, I16, 1) \
  X(rmp_2, 194, I16, 1) \
  X(rmp_3, 196, I16, 1) \
  X(mag_2, 198, F32, 1) \
  X(llv_1, 202, I16, 1) \
  X(llv_2, 204, F32, 1) \
  X(raw_208, 208, RAW, 2) \
  X(mod_1, 210, I32, 1) \
  X(mod_2, 214, I32, 1) \
  X(phase_res, 218, I16, 1) \
  X(con_1, 220, I32, 1) \
  X(con_2, 224, I16, 1) \
  X(con_3, 226, F32, 1) \
  X(con_4, 230, I16, 1) \
  X(sgn, 232, I16, 1) \
  X(req_1, 234, I16, 1) \
  X(req_2, 236, I16, 1) \
  X(sys_1, 238, I16, 1) \
  X(sys_2, 240, I16, 1) \
  X(sys_3, 242, I16, 1) \
  X(sys_4, 244, I16, 1) \
  X(onm, 246, TEXT, 12) \
  X(pnm, 258, TEXT, 40) \
  X(sur_flag, 298, I16, 1) \
  X(pac, 300, I16, 1) \
  X(err_num, 302, I16, 1) \
  X(raw_304, 304, RAW, 16) \
  X(psn, 320, TEXT, 40) \
  X(mag_3, 360, F32, 1) \
  X(mag_4, 364, I16, 1) \
  X(u16_366, 366, U16, 1) \
  X(u32_368, 368, U32, 1) \
  X(u16_372, 372, U16, 2) \
  X(u32_376, 376, U32, 2) \
  X(u16_384, 384, U16, 1) \
  X(u32_386, 386, U32, 3) \
  X(raw_398, 398, RAW, 8) \
  X(u16_406, 406, U16, 1) \
  X(raw_408, 408, RAW, 20) \
  X(u16_428, 428, U16, 1) \
  X(u32_430, 430, U32, 17) \
  X(llv_3, 498, F32, 1) \
  X(raw_502, 502, RAW, 32) \
  X(err_text, 534, TEXT, 28) \
  X(raw_562, 562, RAW, 172) \
  X(u16_734, 734, U16, 1) \
  X(raw_736, 736, RAW, 62) \
  X(sys_3_wide, 798, LE32, 1) \
  X(raw_802, 802, RAW, 14) \
  X(u16_816, 816, U16, 1) \
  X(raw_818, 818, RAW, 16) \
  X(u16_834, 834, U16, 2) \
  X(u16_838, 838, U16, 2) \
  X(u32_842, 842, U32, 7) \
  X(raw_870, 870, RAW, 28) \
  X(format_marker, 898, I16, 1) \
  X(u16_900, 900, U16, 2) \
  X(raw_904, 904, RAW, 30) \
  X(u32_934, 934, U32, 1) \
  X(raw_938, 938, RAW, 60) \
  X(u32_998, 998, U32, 10) \
  X(raw_1038, 1038, RAW, 88) \
  X(u32_1126, 1126, U32, 23) \
  X(raw_1218, 1218, RAW, 32) \
  X(u32_1250, 1250, U32, 3) \
  X(raw_1262, 1262, RAW, 2) \
  X(u16_1264, 1264, U16, 1) \
  X(u32_1266, 1266, U32, 14) \
  X(raw_1322, 1322, RAW, 2) \
  X(u16_1324, 1324, U16, 1) \
  X(u32_1326, 1326, U32, 14) \
  X(raw_1382, 1382, RAW, 2) \
  X(u16_1384, 1384, U16, 1) \
  X(u32_1386, 1386, U32, 14) \
  X(raw_1442, 1442, RAW, 4) \
  X(u32_1446, 1446, U32, 2) \
  X(raw_1454, 1454, RAW, 2642)

struct DfField {
  const char *name;
  std::size_t offset;        // in the file
  DfKind kind;
  std::size_t count;         // elements (bytes for TEXT and RAW)
  std::size_t record_offset; // offsetof(df_header, field)
  std::size_t width() const; // bytes per element
};

// The header record's fields, in file order.
const std::vector<DfField> &df_header_fields();

class DataFileBuilder {
 public:
  // Magic number (any value; unknown ones give a 4096-byte header image).
  explicit DataFileBuilder(uint32_t magic = 0x881B0371u);

  uint32_t magic() const { return magic_; }
  // 834 or 4096 by the magic number.
  std::size_t header_size() const;

  // Raw header writes at file offsets. The image is 4096 bytes whatever the
  // header size; what lies beyond header_size() is not emitted.
  DataFileBuilder &put16(std::size_t offset, uint16_t value);
  DataFileBuilder &put32(std::size_t offset, uint32_t value);
  DataFileBuilder &put_float(std::size_t offset, float value);
  DataFileBuilder &put_le32(std::size_t offset, uint32_t value);
  // `text` cut to `size` bytes, the rest of the field zero (no terminator
  // when the text fills the field).
  DataFileBuilder &put_text(std::size_t offset, std::size_t size, std::string_view text);
  DataFileBuilder &put_bytes(std::size_t offset, std::string_view bytes);
  // Every byte of the header image (after the magic number) set to `fill`.
  DataFileBuilder &fill_header(uint8_t fill);

  // Records, encoded field by field at their file offsets.
  DataFileBuilder &sw_info(const df_sw_info &info);
  DataFileBuilder &header(const df_header &header);

  // Sections. Each sets the section's window (and bucket count) and byte
  // count in the header and its big-endian cells.
  DataFileBuilder &intensity(const wn_window &window, int n_buckets, int extra,
                             const std::vector<uint16_t> &cells);
  DataFileBuilder &phase(const wn_window &window, const std::vector<int32_t> &cells);
  // Corrupt variants: the header's byte count only (the section bytes stay),
  // or raw section bytes with a byte count set to their length.
  DataFileBuilder &intensity_bytes(int32_t count);
  DataFileBuilder &phase_bytes(int32_t count);
  DataFileBuilder &intensity_raw(std::string_view bytes);
  DataFileBuilder &phase_raw(std::string_view bytes);
  // Bytes after the phase section.
  DataFileBuilder &trailer(std::string_view bytes);

  // The whole file, or its first n bytes.
  std::string bytes() const;
  std::string truncated(std::size_t n) const;
  // Writes bytes() to a file; false on any error.
  bool write(const std::string &path) const;

  const std::vector<uint8_t> &image() const { return image_; }

 private:
  uint32_t magic_;
  std::vector<uint8_t> image_;  // 4096 bytes
  std::string intensity_;
  std::string phase_;
  std::string trailer_;
};

}  // namespace quem::test
