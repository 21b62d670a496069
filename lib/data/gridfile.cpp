// Code V grid data file writer.
#include "quem/gridfile.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "data/bgwriter.h"
#include "data/extremes.h"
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

// Bytes of formatted text handed to write() at a time.
constexpr std::size_t kBlock = BackgroundWriter::kBlockSize;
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

GridText::GridText(int fd, int shift)
    : out_(fd), shift_(shift), table_(text::cell7(-32768)) {
  if (out_.ready()) start_block();
}

bool GridText::start_block() {
  block_ = out_.next_block();
  at_ = block_;
  // Room for a whole line and the eighth byte of its last cell copy.
  limit_ = block_ == nullptr ? nullptr : block_ + kBlock - kLineBytes - 8;
  return block_ != nullptr;
}

bool GridText::hand_over() {
  out_.submit(static_cast<std::size_t>(at_ - block_));
  return start_block();
}

bool GridText::put_head(std::string_view head) {
  if (block_ == nullptr) return false;
  while (!head.empty()) {
    std::size_t room = static_cast<std::size_t>(block_ + kBlock - at_);
    std::size_t n = head.size() < room ? head.size() : room;
    std::memcpy(at_, head.data(), n);
    at_ += n;
    head.remove_prefix(n);
    if (at_ >= limit_ && !hand_over()) return false;
  }
  return true;
}

bool GridText::put_cells(const std::int32_t *cells, std::size_t count) {
  return put<false>(cells, count);
}

bool GridText::put_stored_cells(const std::int32_t *cells, std::size_t count) {
  return put<true>(cells, count);
}

template <bool kStored>
bool GridText::put(const std::int32_t *cells, std::size_t count) {
  constexpr bool kSwap = kStored && std::endian::native == std::endian::little;
  if (block_ == nullptr) return false;
  const char *const table = table_;
  const int shift = shift_;
  char *p = at_;
  auto one = [&](std::int32_t stored) {
    std::int32_t cell = stored;
    if constexpr (kSwap)
      cell = static_cast<std::int32_t>(__builtin_bswap32(static_cast<std::uint32_t>(stored)));
    int v = cell >= PM_INVALID ? -32768 : (cell >> shift);
    std::memcpy(p, table + static_cast<std::size_t>(v + 32768) * 8, 8);
    p += 7;
  };
  std::size_t full = count / 10;
  std::size_t rest = count % 10;
  for (std::size_t line = 0; line < full; ++line, cells += 10) {
    for (int k = 0; k < 10; ++k) one(cells[k]);
    *p++ = '\r';
    *p++ = '\n';
    if (p >= limit_) {
      at_ = p;
      if (!hand_over()) return false;
      p = at_;
    }
  }
  for (std::size_t k = 0; k < rest; ++k) one(cells[k]);
  at_ = p;
  return true;
}

int GridText::finish() {
  if (!out_.ready()) return ERR_NO_MEM;
  if (block_ != nullptr) {
    *at_++ = '\r';
    *at_++ = '\n';
    out_.submit(static_cast<std::size_t>(at_ - block_));
    block_ = nullptr;
  }
  return out_.finish() != 0 ? ERR_CANT_WRITE_FILE : 0;
}

int write_grid_text(int fd, std::string_view head, const std::int32_t *cells, std::size_t count,
                    int shift) {
  GridText text(fd, shift);
  if (text.put_head(head)) text.put_cells(cells, count);
  return text.finish();
}

int grid_head(std::string &out, const df_header &header, const df_sw_info &sw_info, int width,
              int height, const CellExtremes &extremes) {
  std::int32_t min = extremes.min, max = extremes.max;
  float scale = to_float(counts_per_fringe(header.phase_res) /
                         static_cast<double>(header.scale_factor));
  int shift = grid_shift(&min, &max, &scale);
  append_grid_head(out, header, sw_info, width, height, shift, scale);
  return shift;
}

int write_grid_file(const char *path, const df_header &header, const phase_matrix &phase,
                    const df_sw_info &sw_info, const CellExtremes *known) try {
  int width = phase.window.width;
  int height = phase.window.height;
  std::size_t count = (width > 0 && height > 0) ? static_cast<std::size_t>(width) * height : 0;
  if (count > 0 && (phase.matrix == nullptr || static_cast<std::size_t>(phase.size) < count))
    return ERR_INVALID_PARAM;  // a record whose block cannot hold its window

  quem::SaveFile file(quem::SavePolicy::data_stream());
  if (!file.open_path(path)) return ERR_CANT_CREATE_FILE;

  CellExtremes extremes;
  if (known != nullptr) {
    extremes = *known;
  } else if (count > 0) {
    extremes.add(phase.matrix, count);
  }
  if (count == 0 || !extremes.any()) return ERR_ALL_BAD_DATA;
  std::string head;
  int shift = grid_head(head, header, sw_info, width, height, extremes);
  int code = write_grid_text(file.fd(), head, phase.matrix, count, shift);
  if (code != 0) return code;  // `file` removes what was written
  return file.commit() ? 0 : ERR_CANT_WRITE_FILE;
} QUEM_CATCH(ERR_NO_MEM)

}  // namespace quem::data

extern "C" int grd_write_file(const char *path, const df_header *header, const phase_matrix *phase,
                              const df_sw_info *sw_info) try {
  if (path == nullptr || header == nullptr || phase == nullptr || sw_info == nullptr)
    return ERR_INVALID_PARAM;
  return quem::data::write_grid_file(path, *header, *phase, *sw_info, nullptr);
} QUEM_CATCH(ERR_NO_MEM)
