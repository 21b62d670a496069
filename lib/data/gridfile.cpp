// Code V grid data file writer.
#include "quem/gridfile.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "data/extremes.h"
#include "data/phaseread.h"
#include "data/gridtext.h"
#include "data/hdrtext.h"
#include "data/textout.h"
#include "platform/worker_thread.h"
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
// more (each cell is copied as eight bytes).
template <bool kStored>
char *format_cells(char *p, const std::int32_t *cells, std::size_t count, int shift) {
  constexpr bool kSwap = kStored && std::endian::native == std::endian::little;
  const char *const table = text::cell7(-32768);  // entries eight bytes apart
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
  }
  for (std::size_t k = 0; k < rest; ++k) one(cells[k]);
  return p;
}

// Bytes of the text of a piece of `count` cells.
constexpr std::size_t piece_text_bytes(std::size_t count) {
  return count / 10 * kLineBytes + count % 10 * 7;
}
constexpr std::size_t kPieceText = piece_text_bytes(kPhasePiece);

// The first failure of the two threads, with its step.
class FirstFailure {
 public:
  void set(int code, bool reading) {
    std::lock_guard<std::mutex> hold(lock_);
    if (code_ != 0) return;
    code_ = code;
    reading_ = reading;
    failed_.store(true, std::memory_order_relaxed);
  }
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  GridTextResult result() {
    std::lock_guard<std::mutex> hold(lock_);
    return {code_, reading_};
  }

 private:
  std::mutex lock_;
  int code_ = 0;
  bool reading_ = false;
  std::atomic<bool> failed_{false};
};

// Piece i of the text: its cells from `source`, formatted into `text`; the
// last piece takes the closing line end. 0, or the source's error.
template <bool kStored>
int piece_text(const CellSource &source, std::size_t pieces, std::size_t count, int shift,
               std::size_t i, std::vector<std::int32_t> &cells, std::vector<char> &text,
               std::size_t *size) {
  const std::size_t first = i * kPhasePiece;
  const std::size_t n = std::min(kPhasePiece, count - first);
  const std::int32_t *at = nullptr;
  if (int code = source(first, n, cells.data(), &at)) return code;
  char *end = format_cells<kStored>(text.data(), at, n, shift);
  if (i + 1 == pieces) {
    *end++ = '\r';
    *end++ = '\n';
  }
  *size = static_cast<std::size_t>(end - text.data());
  return 0;
}

template <bool kStored>
GridTextResult write_text(int fd, std::string_view head, int shift, std::size_t count,
                          const CellSource &source) {
  const std::size_t pieces = count / kPhasePiece + 1;  // the last one may hold no cell
  struct stat st {};
  const bool positioned = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!positioned) {
    // A device or a FIFO written in place: in order, on this thread.
    text::BlockWriter writer(fd);
    writer.write(head);
    std::vector<std::int32_t> cells(kPhasePiece);
    std::vector<char> buffer(kPieceText + 8);
    for (std::size_t i = 0; i < pieces && !writer.failed(); ++i) {
      std::size_t size = 0;
      if (int code = piece_text<kStored>(source, pieces, count, shift, i, cells, buffer, &size))
        return {code, true};
      writer.write(buffer.data(), size);
    }
    return {writer.failed() ? ERR_CANT_WRITE_FILE : 0, false};
  }
  // A regular file: every piece's place is known (all but the last are
  // kPieceText bytes), so two threads take pieces in turn, each formatting
  // one while the other writes, and write them where they belong.
  if (!write_all_at(fd, head.data(), head.size(), 0)) return {ERR_CANT_WRITE_FILE, false};
  std::atomic<std::size_t> next{0};
  FirstFailure failure;
  auto work = [&] {
    try {
      std::vector<std::int32_t> cells(kPhasePiece);
      std::vector<char> buffer(kPieceText + 8);
      for (std::size_t i = next++; i < pieces && !failure.failed(); i = next++) {
        std::size_t size = 0;
        if (int code = piece_text<kStored>(source, pieces, count, shift, i, cells, buffer, &size))
          return failure.set(code, true);
        const off_t at = static_cast<off_t>(head.size() + i * kPieceText);
        if (!write_all_at(fd, buffer.data(), size, at)) return failure.set(ERR_CANT_WRITE_FILE, false);
      }
    } catch (const std::bad_alloc &) {
      failure.set(ERR_NO_MEM, false);
    }
  };
  platform::run_on_two_threads([&work](int) { work(); });
  return failure.result();
}

}  // namespace

GridTextResult write_grid_text(int fd, std::string_view head, int shift, std::size_t count,
                               bool stored, const CellSource &source) {
  return stored ? write_text<true>(fd, head, shift, count, source)
                : write_text<false>(fd, head, shift, count, source);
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
      file.fd(), head, shift, count, false,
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
