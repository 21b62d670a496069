/*
 * Builds test data files byte by byte: a zeroed 4096-byte header image that the put methods write
 * into at file offsets, plus separately held intensity, phase and trailer strings that bytes()
 * appends after the first header_size() bytes of the image. put16, put32 and put_le32 drop a write
 * that would pass the image's end, while put_text and put_bytes stop at it. header() walks the
 * table from df_header_fields(), which the X-macro field list expands into one entry per record
 * field, and copies each element from the in-memory record to its file offset in the encoding its
 * kind names. Later writes overwrite earlier ones at the same offsets, so the order of calls
 * decides the result.
 */
#include "support/datafile_builder.h"

#include <cstdio>
#include <cstring>

namespace quem::test {

// Bytes per element, which header() uses to step through both the record and the file; TEXT and
// RAW count single bytes, so their count is a byte length.
std::size_t DfField::width() const {
  switch (kind) {
    case DfKind::I16:
    case DfKind::U16:
      return 2;
    case DfKind::I32:
    case DfKind::U32:
    case DfKind::F32:
    case DfKind::LE32:
      return 4;
    case DfKind::TEXT:
    case DfKind::RAW:
      return 1;
  }
  // Reached only for a value outside the enumerators, since every listed kind returns inside the
  // switch.
  return 1;
}

// Built on the first call and reused; each row of QUEM_DF_HEADER_FIELDS becomes one entry with the
// field's name as text and its offsetof in df_header, so the record layout is read from the struct
// rather than restated.
const std::vector<DfField> &df_header_fields() {
  static const std::vector<DfField> fields = {
#define QUEM_DF_FIELD_ENTRY(name, offset, kind, count) \
  {#name, offset, DfKind::kind, count, offsetof(df_header, name)},
      QUEM_DF_HEADER_FIELDS(QUEM_DF_FIELD_ENTRY)
#undef QUEM_DF_FIELD_ENTRY
  };
  return fields;
}

namespace {

// The image is always this size, even when header_size() is 834, so offsets up to 4095 can be
// written whatever the magic number.
constexpr std::size_t kImageSize = 4096;

// High byte first: 0x1234 appends 0x12 then 0x34.
void append_be16(std::string &out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}

// Shifts 24, 16, 8, 0 give the bytes most significant first: 0x01020304 appends 01 02 03 04.
void append_be32(std::string &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

}  // namespace

DataFileBuilder::DataFileBuilder(uint32_t magic) : magic_(magic), image_(kImageSize, 0) {
  // The magic number goes big-endian into the zeroed image at offset 0, the one part fill_header
  // leaves alone.
  put32(df_offset::magic, magic);
}

std::size_t DataFileBuilder::header_size() const {
  // Two particular magic numbers give the short header; any other value, known or not, gives 4096.
  return magic_ == 0x881B036Fu || magic_ == 0x881B0370u ? 834 : 4096;
}

DataFileBuilder &DataFileBuilder::put16(std::size_t offset, uint16_t value) {
  // Both bytes must fit, so a write at 4095 is dropped whole rather than half done.
  if (offset + 2 <= image_.size()) {
    image_[offset] = static_cast<uint8_t>(value >> 8);
    image_[offset + 1] = static_cast<uint8_t>(value & 0xFF);
  }
  return *this;
}

DataFileBuilder &DataFileBuilder::put32(std::size_t offset, uint32_t value) {
  if (offset + 4 <= image_.size())
    for (int i = 0; i < 4; ++i) image_[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  return *this;
}

DataFileBuilder &DataFileBuilder::put_float(std::size_t offset, float value) {
  uint32_t bits;
  // Copying the bits lets the float be stored as its IEEE pattern through put32: 1.0f becomes 3F
  // 80 00 00.
  std::memcpy(&bits, &value, sizeof bits);
  return put32(offset, bits);
}

DataFileBuilder &DataFileBuilder::put_le32(std::size_t offset, uint32_t value) {
  // Low byte first: 0x01020304 is stored as 04 03 02 01.
  if (offset + 4 <= image_.size())
    for (int i = 0; i < 4; ++i) image_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  return *this;
}

DataFileBuilder &DataFileBuilder::put_text(std::size_t offset, std::size_t size,
                                           std::string_view text) {
  // Pads as well as copies: size 5 with "ab" writes a, b, 0, 0, 0, and a longer text is cut at
  // size.
  for (std::size_t i = 0; i < size && offset + i < image_.size(); ++i)
    image_[offset + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
  return *this;
}

DataFileBuilder &DataFileBuilder::put_bytes(std::size_t offset, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size() && offset + i < image_.size(); ++i)
    image_[offset + i] = static_cast<uint8_t>(bytes[i]);
  return *this;
}

DataFileBuilder &DataFileBuilder::fill_header(uint8_t fill) {
  // Covers offsets 4 to 4095 and so wipes anything put there before; call it first and write the
  // fields that matter afterwards.
  std::memset(image_.data() + 4, fill, image_.size() - 4);
  return *this;
}

DataFileBuilder &DataFileBuilder::sw_info(const df_sw_info &info) {
  put16(df_offset::sw_type, static_cast<uint16_t>(info.sw_type));
  // Copies the whole fixed-size array, bytes after any terminator included, so the file holds
  // exactly what the struct held.
  put_bytes(df_offset::sw_text, std::string_view(info.sw_text, sizeof info.sw_text));
  // Values outside 16 bits wrap through the cast, taking their low 16 bits.
  put16(df_offset::sw_num1, static_cast<uint16_t>(info.sw_num1));
  put16(df_offset::sw_num2, static_cast<uint16_t>(info.sw_num2));
  put16(df_offset::sw_num3, static_cast<uint16_t>(info.sw_num3));
  return *this;
}

DataFileBuilder &DataFileBuilder::header(const df_header &h) {
  const auto *record = reinterpret_cast<const unsigned char *>(&h);
  for (const DfField &f : df_header_fields()) {
    for (std::size_t i = 0; i < f.count; ++i) {
      // Element i lies i widths past the field's start in both places: element 3 of u32_430 comes
      // from record_offset + 12 and goes to file offset 442.
      const unsigned char *src = record + f.record_offset + i * f.width();
      std::size_t at = f.offset + i * f.width();
      uint16_t v16;
      uint32_t v32;
      switch (f.kind) {
        case DfKind::I16:
        case DfKind::U16:
          // The copy reads the record's value in host order and put16 writes it big-endian, so
          // 0x1234 in the struct becomes 12 34 in the file.
          std::memcpy(&v16, src, 2);
          put16(at, v16);
          break;
        case DfKind::I32:
        case DfKind::U32:
        case DfKind::F32:
          // F32 shares this path: the float's bits move as a 32-bit word, as in put_float.
          std::memcpy(&v32, src, 4);
          put32(at, v32);
          break;
        case DfKind::LE32:
          std::memcpy(&v32, src, 4);
          put_le32(at, v32);
          break;
        case DfKind::TEXT:
        case DfKind::RAW:
          image_[at] = *src;
          break;
      }
    }
  }
  return *this;
}

DataFileBuilder &DataFileBuilder::intensity(const wn_window &window, int n_buckets, int extra,
                                            const std::vector<uint16_t> &cells) {
  put16(df_offset::intens_x, static_cast<uint16_t>(window.x));
  put16(df_offset::intens_y, static_cast<uint16_t>(window.y));
  put16(df_offset::intens_width, static_cast<uint16_t>(window.width));
  put16(df_offset::intens_height, static_cast<uint16_t>(window.height));
  put16(df_offset::intens_buckets, static_cast<uint16_t>(n_buckets));
  put16(df_offset::intens_extra, static_cast<uint16_t>(extra));
  // Cleared first so a second call replaces the section instead of appending to it.
  intensity_.clear();
  for (uint16_t c : cells) append_be16(intensity_, c);
  // Two bytes a cell, so 6 cells record 12.
  put32(df_offset::intens_bytes, static_cast<uint32_t>(intensity_.size()));
  return *this;
}

DataFileBuilder &DataFileBuilder::phase(const wn_window &window, const std::vector<int32_t> &cells) {
  put16(df_offset::phase_x, static_cast<uint16_t>(window.x));
  put16(df_offset::phase_y, static_cast<uint16_t>(window.y));
  put16(df_offset::phase_width, static_cast<uint16_t>(window.width));
  put16(df_offset::phase_height, static_cast<uint16_t>(window.height));
  phase_.clear();
  // Four bytes a cell, negative values as their two's-complement bits: 3 cells record 12.
  for (int32_t c : cells) append_be32(phase_, static_cast<uint32_t>(c));
  put32(df_offset::phase_bytes, static_cast<uint32_t>(phase_.size()));
  return *this;
}

// Changes only the header's count, leaving the section bytes as they are, to make a file whose
// count disagrees with its data; -1 is stored as FFFFFFFF.
DataFileBuilder &DataFileBuilder::intensity_bytes(int32_t count) {
  return put32(df_offset::intens_bytes, static_cast<uint32_t>(count));
}

DataFileBuilder &DataFileBuilder::phase_bytes(int32_t count) {
  return put32(df_offset::phase_bytes, static_cast<uint32_t>(count));
}

DataFileBuilder &DataFileBuilder::intensity_raw(std::string_view bytes) {
  intensity_.assign(bytes);
  return put32(df_offset::intens_bytes, static_cast<uint32_t>(bytes.size()));
}

DataFileBuilder &DataFileBuilder::phase_raw(std::string_view bytes) {
  phase_.assign(bytes);
  return put32(df_offset::phase_bytes, static_cast<uint32_t>(bytes.size()));
}

DataFileBuilder &DataFileBuilder::trailer(std::string_view bytes) {
  trailer_.assign(bytes);
  return *this;
}

std::string DataFileBuilder::bytes() const {
  // Only header_size() bytes of the image are emitted, so with the 834-byte header anything put at
  // 834 or later is absent from the file.
  std::string out(reinterpret_cast<const char *>(image_.data()), header_size());
  out += intensity_;
  out += phase_;
  out += trailer_;
  return out;
}

// An n past the end yields the whole file.
std::string DataFileBuilder::truncated(std::size_t n) const { return bytes().substr(0, n); }

bool DataFileBuilder::write(const std::string &path) const {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::string data = bytes();
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // The file is closed even when the write fell short, and the result needs both the full write
  // and a clean close.
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

}  // namespace quem::test
