// Code V grid data file writer.
#include "quem/gridfile.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "data/extremes.h"
#include "data/phaseread.h"
#include "data/piecewriter.h"
#include "data/gridtext.h"
#include "data/hdrtext.h"
#include "data/textout.h"
#include "quem/errors.h"
#include "sys/filehandle.h"
#include "sys/savefile.h"
#include "core/boundary.h"

namespace quem::data {

namespace {

// Software names of the title, by sw_type.
constexpr std::array<const char *, 4> kSoftwareNames = {"Unknown Software ", "Vantoris ",
                                                        "Quindelora ", "vrask "};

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

namespace {

// The text of `count` cells: whole lines of ten with their line ends, then
// the rest of a line without one. Room is needed for the text and one byte
// more (each cell is copied as eight bytes). A cell outside `range` (other
// than a no-data cell) is written as no data and sets *outside: its halving
// would be wrong, and without the range its text could lie outside the table.
template <bool kStored>
char *format_cells(char *p, const std::int32_t *cells, std::size_t count, int shift,
                   const CellExtremes &range, const char *table, bool *outside) {
  constexpr bool kSwap = kStored && std::endian::native == std::endian::little;
  const std::uint32_t low = static_cast<std::uint32_t>(range.min);
  const std::uint32_t span = static_cast<std::uint32_t>(range.max) - low;
  std::uint32_t stray = 0;
  auto one = [&](std::int32_t stored) {
    std::uint32_t cell = static_cast<std::uint32_t>(stored);
    if constexpr (kSwap) cell = __builtin_bswap32(cell);
    const bool inside = cell - low <= span;
    stray |= static_cast<std::uint32_t>(!inside) &
             static_cast<std::uint32_t>(static_cast<std::int32_t>(cell) < PM_INVALID);
    int v = inside ? (static_cast<std::int32_t>(cell) >> shift) : -32768;
    std::memcpy(p, table + static_cast<std::size_t>(v + 32768) * 8, 8);
    p += 7;
  };
  std::size_t full = count / 10;
  std::size_t rest = count % 10;
  for (std::size_t line = 0; line < full; ++line, cells += 10) {
    for (int k = 0; k < 10; ++k) one(cells[k]);
    *p++ = '\r';
    *p++ = '\n';
  }
  for (std::size_t k = 0; k < rest; ++k) one(cells[k]);
  *outside = stray != 0;
  return p;
}

// Bytes of the text of a piece of `count` cells.
constexpr std::size_t piece_text_bytes(std::size_t count) {
  return count / 10 * kLineBytes + count % 10 * 7;
}
constexpr std::size_t kPieceText = piece_text_bytes(kPhasePiece);

// What every piece's text is made with: the halving, the range the head was
// made from, and the cell texts (text::cell7(-32768): the table is made on
// its first use, which may run out of memory, so it is taken before any
// thread starts).
struct CellFormat {
  int shift;
  CellExtremes range;
  const char *table;
};

// Piece i of the text: its cells from `source` into `cells`, formatted into
// `text`; the last piece takes the closing line end. 0, the source's error,
// or ERR_CORRUPT_DATA_FILE for a cell outside the range.
template <bool kStored>
int piece_text(const CellSource &source, std::size_t pieces, std::size_t count,
               const CellFormat &format, std::size_t i, std::int32_t *cells, char *text,
               std::size_t *size) {
  const std::size_t first = i * kPhasePiece;
  const std::size_t n = std::min(kPhasePiece, count - first);
  const std::int32_t *at = nullptr;
  if (int code = source(first, n, cells, &at)) return code;
  bool outside = false;
  char *end = format_cells<kStored>(text, at, n, format.shift, format.range, format.table,
                                    &outside);
  if (outside) return ERR_CORRUPT_DATA_FILE;
  if (i + 1 == pieces) {
    *end++ = '\r';
    *end++ = '\n';
  }
  *size = static_cast<std::size_t>(end - text);
  return 0;
}

template <bool kStored>
GridTextResult write_text(int fd, std::string_view head, int shift, const CellExtremes &range,
                          std::size_t count, const CellSource &source) {
  const std::size_t pieces = count / kPhasePiece + 1;  // the last one may hold no cell
  const CellFormat format{shift, range, text::cell7(-32768)};
  // Room for the longest piece's text (the first) and its closing line end;
  // the eight-byte copy of the last cell reaches one byte beyond its text.
  const std::size_t room = piece_text_bytes(std::min(kPhasePiece, count)) + 2 + 8;
  struct stat st {};
  const bool positioned = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!positioned) {
    // A device or a FIFO written in place: in order, on this thread.
    text::BlockWriter writer(fd);
    writer.write(head);
    std::vector<std::int32_t> cells(std::min(kPhasePiece, count));
    std::vector<char> buffer(room);
    for (std::size_t i = 0; i < pieces && !writer.failed(); ++i) {
      std::size_t size = 0;
      if (int code = piece_text<kStored>(source, pieces, count, format, i, cells.data(),
                                         buffer.data(), &size))
        return {code, true};
      writer.write(buffer.data(), size);
    }
    return {writer.failed() ? ERR_CANT_WRITE_FILE : 0, false};
  }
  // A regular file: every piece's place is known (all but the last are
  // kPieceText bytes), so pieces are made on two threads and written where
  // they belong.
  if (!write_all_at(fd, head.data(), head.size(), 0)) return {ERR_CANT_WRITE_FILE, false};
  std::unique_ptr<std::int32_t[]> cells[2];
  for (auto &c : cells)
    c = std::make_unique_for_overwrite<std::int32_t[]>(std::min(kPhasePiece, count));
  PieceWriteResult written = write_pieces(
      fd, static_cast<off_t>(head.size()), pieces, kPieceText, room,
      [&](std::size_t i, int worker, char *text, std::size_t *size) {
        return piece_text<kStored>(source, pieces, count, format, i, cells[worker].get(), text,
                                   size);
      });
  return {written.code, written.making};
}

}  // namespace

GridTextResult write_grid_text(int fd, std::string_view head, int shift,
                               const CellExtremes &range, std::size_t count, bool stored,
                               const CellSource &source) {
  return stored ? write_text<true>(fd, head, shift, range, count, source)
                : write_text<false>(fd, head, shift, range, count, source);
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
  const std::int32_t *matrix = phase.matrix;
  GridTextResult written = write_grid_text(
      file.fd(), head, shift, extremes, count, false,
      [matrix](std::size_t first, std::size_t, std::int32_t *, const std::int32_t **cells) -> int {
        *cells = matrix + first;
        return 0;
      });
  if (written.code != 0) return written.code;  // `file` removes what was written
  return file.commit() ? 0 : ERR_CANT_WRITE_FILE;
} QUEM_CATCH(ERR_NO_MEM)

}  // namespace quem::data

extern "C" int grd_write_file(const char *path, const df_header *header, const phase_matrix *phase,
                              const df_sw_info *sw_info) try {
  if (path == nullptr || header == nullptr || phase == nullptr || sw_info == nullptr)
    return ERR_INVALID_PARAM;
  return quem::data::write_grid_file(path, *header, *phase, *sw_info, nullptr);
} QUEM_CATCH(ERR_NO_MEM)
