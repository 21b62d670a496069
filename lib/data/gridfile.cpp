// Code V grid data file writer.
#include "quem/gridfile.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "data/gridtext.h"
#include "data/hdrtext.h"
#include "data/textout.h"
#include "quem/errors.h"
#include "sys/savefile.h"
#include "core/boundary.h"

namespace quem::data {

namespace {

// Software names of the title, by sw_type.
constexpr std::array<const char *, 4> kSoftwareNames = {"Unknown Software ", "Vantoris ",
                                                        "Quindelora ", "vrask "};

// Buffer of formatted cells handed to write() at a time.
constexpr std::size_t kChunk = text::BulkBuffer::kSize;
// Bytes of one full line of values: ten cells and the line end.
constexpr std::size_t kLineBytes = 10 * 7 + 2;

}  // namespace

int counts_per_fringe(int phase_res) {
  switch (phase_res) {
    case 2: return 131072;  // SUPER
    case 1: return 32768;   // HI
    default: return 4096;   // LO and anything else
  }
}

float to_float(double value) {
  if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);  // NaN stays NaN
}

int grid_shift(std::int32_t *min, std::int32_t *max, float *scale) {
  int shift = 0;
  while (*min < -32767 || *max > 32767) {
    *min >>= 1;  // arithmetic: rounds toward minus infinity
    *max >>= 1;
    *scale = static_cast<float>(static_cast<double>(*scale) / 2.0);
    ++shift;
  }
  return shift;
}

void append_grid_title(std::string &out, const df_header &header, const df_sw_info &sw_info) {
  if (header.comment[0] != '\0') {
    // A title line beginning with '!' would be read as a line of the header
    // block: a blank in front keeps it a title.
    if (header.comment[0] == '!') out += ' ';
    std::size_t n = text::bounded_length(header.comment, 80);
    for (std::size_t i = 0; i < n; ++i) {
      char c = header.comment[i];
      out += (c == '\r' || c == '\n') ? ' ' : c;
    }
    return;
  }
  out += "Quem ";
  if (sw_info.sw_type >= 0 && static_cast<std::size_t>(sw_info.sw_type) < kSoftwareNames.size())
    out += kSoftwareNames[static_cast<std::size_t>(sw_info.sw_type)];
  if (header.time_stamp > 0) text::append_ctime(out, header.time_stamp);
}

void append_grid_head(std::string &out, const df_header &header, const df_sw_info &sw_info,
                      int width, int height, int shift, float scale) {
  out += "! QUEMGRD";
  out += text::kLineEnd;
  append_header_block(out, header, sw_info, shift, width, height);
  append_grid_title(out, header, sw_info);
  out += text::kLineEnd;
  out += "GRD ";
  text::append_int(out, static_cast<std::int16_t>(width));
  out += ' ';
  text::append_int(out, static_cast<std::int16_t>(height));
  out += header.sur_flag != 0 ? " SUR WVL " : " WFR WVL ";
  float wavelength_um = to_float(static_cast<double>(header.wavelength) * 1000000.0);
  text::append_g(out, wavelength_um);
  out += " SSZ ";
  text::append_f(out, scale);
  out += " NDA -32768";
  out += text::kLineEnd;
}

int write_grid_values(text::BlockWriter &writer, const std::int32_t *cells, std::size_t count,
                      int shift) {
  const char *table = text::cell7(-32768);  // entries eight bytes apart
  text::BulkBuffer buffer;
  if (buffer.data() == nullptr) return ERR_NO_MEM;
  char *p = buffer.data();
  // Room for a whole line and the eighth byte of its last cell copy.
  char *const limit = buffer.data() + kChunk - kLineBytes - 8;
  auto put = [&](std::int32_t cell) {
    int v = cell >= PM_INVALID ? -32768 : (cell >> shift);
    std::memcpy(p, table + static_cast<std::size_t>(v + 32768) * 8, 8);
    p += 7;
  };
  std::size_t full = count / 10;
  std::size_t rest = count % 10;
  for (std::size_t line = 0; line < full; ++line, cells += 10) {
    for (int k = 0; k < 10; ++k) put(cells[k]);
    *p++ = '\r';
    *p++ = '\n';
    if (p >= limit) {
      if (!writer.write(buffer.data(), static_cast<std::size_t>(p - buffer.data())))
        return ERR_CANT_WRITE_FILE;
      p = buffer.data();
    }
  }
  for (std::size_t k = 0; k < rest; ++k) put(cells[k]);
  *p++ = '\r';
  *p++ = '\n';
  writer.write(buffer.data(), static_cast<std::size_t>(p - buffer.data()));
  return writer.failed() ? ERR_CANT_WRITE_FILE : 0;
}

}  // namespace quem::data

extern "C" int grd_write_file(const char *path, const df_header *header, const phase_matrix *phase,
                              const df_sw_info *sw_info) try {
  using namespace quem::data;
  namespace text = quem::text;
  if (path == nullptr || header == nullptr || phase == nullptr || sw_info == nullptr)
    return ERR_INVALID_PARAM;
  int width = phase->window.width;
  int height = phase->window.height;
  std::size_t count = (width > 0 && height > 0) ? static_cast<std::size_t>(width) * height : 0;
  if (count > 0 && (phase->matrix == nullptr || static_cast<std::size_t>(phase->size) < count))
    return ERR_INVALID_PARAM;  // a record whose block cannot hold its window

  quem::SaveFile file(quem::SavePolicy::data_stream());
  if (!file.open_path(path)) return ERR_CANT_CREATE_FILE;

  std::int32_t min = 0, max = 0;
  if (count == 0 || phase_matrix_min_max(phase, &min, &max) != 0) return ERR_ALL_BAD_DATA;

  float scale = to_float(counts_per_fringe(header->phase_res) /
                         static_cast<double>(header->scale_factor));
  int shift = grid_shift(&min, &max, &scale);

  std::string head;
  append_grid_head(head, *header, *sw_info, width, height, shift, scale);
  text::BlockWriter writer(file.fd());
  writer.write(head);
  int code = write_grid_values(writer, phase->matrix, count, shift);
  if (code != 0) return code;  // `file` removes what was written
  return file.commit() ? 0 : ERR_CANT_WRITE_FILE;
} QUEM_CATCH(ERR_NO_MEM)
