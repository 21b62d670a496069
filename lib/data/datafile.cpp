// The measurement data file reader, the header expansion and byte-order
// conversion, and u_swap_bytes.
#include "quem/datafile.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "data/counts.h"
#include "data/extremes.h"
#include "data/phaseread.h"
#include "data/df_layout.h"
#include "quem/errors.h"
#include "sys/filehandle.h"
#include "sys/widepath.h"
#include "core/boundary.h"

namespace quem::data {
namespace {

constexpr bool kHostLittle = std::endian::native == std::endian::little;

bool needs_swap(ByteOrder order) {
  switch (order) {
    case ByteOrder::kBig: return kHostLittle;
    case ByteOrder::kLittle: return !kHostLittle;
    case ByteOrder::kRaw: return false;
  }
  return false;
}

void reverse(unsigned char *p, std::size_t n) { std::reverse(p, p + n); }

// Header size for a magic number; 0 for an unknown one.
std::size_t header_size(int32_t magic) {
  switch (magic) {
    case DF_MAGIC_V1:
    case DF_MAGIC_V2: return DF_HEADER_SIZE_SHORT;
    case DF_MAGIC_V3: return DF_HEADER_SIZE_LONG;
    default: return 0;
  }
}

// Opens the packed header up and converts every field, in one pass over the
// layout table: the result equals df_expand_header then df_swap_header.
void decode_header(const unsigned char *packed, unsigned char *image) {
  for (const DfEntry &e : kLayout) {
    const std::size_t bytes = std::size_t{e.width} * e.count;
    unsigned char *dst = image + expanded_offset(e.offset);
    std::memcpy(dst, packed + e.offset, bytes);
    if (e.width > 1 && needs_swap(e.order))
      for (std::size_t i = 0; i < e.count; ++i) reverse(dst + i * e.width, e.width);
  }
}

// A value of the expanded, converted image by its file offset.
template <class T>
T field(const unsigned char *image, std::size_t file_offset) {
  T v;
  std::memcpy(&v, image + expanded_offset(file_offset), sizeof v);
  return v;
}

// Text fields that must end inside their size.
template <std::size_t N>
void terminate(char (&text)[N]) {
  text[N - 1] = '\0';
}

// Reads and drops n bytes (works on streams that cannot seek).
bool skip(std::FILE *stream, int64_t n) {
  char buffer[8192];
  while (n > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<int64_t>(n, sizeof buffer));
    if (std::fread(buffer, 1, want, stream) != want) return false;
    n -= static_cast<int64_t>(want);
  }
  return true;
}

// Section shape from the header: window, and the bucket count for intensity.
struct Section {
  wn_window window;
  int16_t n_buckets;
  int16_t extra;
  int32_t bytes;
};

// Dimensions read as unsigned 16-bit numbers must not exceed 32767, and the
// cell count must fit 32 bits.
int check_dimensions(const Section &s, bool with_buckets) {
  if (s.window.width < 0 || s.window.height < 0) return ERR_DATASET_DIM_TOO_LARGE;
  if (with_buckets && s.n_buckets < 0) return ERR_DATASET_DIM_TOO_LARGE;
  int64_t cells = with_buckets ? product({s.n_buckets, s.window.width, s.window.height})
                               : window_cells(s.window);
  if (cells > INT32_MAX) return ERR_DATASET_DIM_TOO_LARGE;
  return 0;
}

int read_intensity(std::FILE *stream, const Section &s, intens_matrix *m) {
  if (m == nullptr) return skip(stream, s.bytes) ? 0 : ERR_CORRUPT_DATA_FILE;
  const int64_t cells = product({s.n_buckets, s.window.width, s.window.height});
  if (cells == 0) return ERR_PARAM_OUT_OF_RANGE;
  // Checked before anything is read into the matrix.
  if (int64_t{s.bytes} > 2 * cells) return ERR_CORRUPT_DATA_FILE;
  if (int rc = intens_matrix_alloc(m)) return rc;
  const std::size_t values = static_cast<std::size_t>(s.bytes) / 2;
  if (std::fread(m->matrix, 2, values, stream) != values) return ERR_CORRUPT_DATA_FILE;
  if (kHostLittle)
    for (std::size_t i = 0; i < values; ++i) m->matrix[i] = __builtin_bswap16(m->matrix[i]);
  // Cells the section does not cover are zero rather than undefined.
  std::fill(m->matrix + values, m->matrix + cells, uint16_t{0});
  // The byte of an odd count belongs to the section: the phase section
  // starts after it, whether or not the frames were wanted.
  if (s.bytes % 2 != 0 && !skip(stream, 1)) return ERR_CORRUPT_DATA_FILE;
  return 0;
}

bool read_cells(std::FILE *stream, int32_t *cells, std::size_t count, CellExtremes &found) {
  for (std::size_t at = 0; at < count; at += kPhasePiece) {
    const std::size_t n = std::min(kPhasePiece, count - at);
    if (std::fread(cells + at, 4, n, stream) != n) return false;
    take_phase_piece(cells + at, n, found);
  }
  return true;
}

// A section this large, in a regular file, is read in two halves at once,
// so that two cores copy it from the page cache.
constexpr std::size_t kSplitBytes = std::size_t{16} << 20;

// The file offset of the section when it may be read in halves: the stream
// is a regular file holding the whole section. -1 otherwise.
off_t split_offset(std::FILE *stream, std::size_t bytes) {
  if (bytes < kSplitBytes) return -1;
  int fd = ::fileno(stream);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  off_t at = ::ftello(stream);
  if (at < 0 || st.st_size - at < static_cast<off_t>(bytes)) return -1;
  return at;
}

int read_phase(std::FILE *stream, const Section &s, phase_matrix *m, CellExtremes *extremes) {
  if (m == nullptr) return skip(stream, s.bytes) ? 0 : ERR_CORRUPT_DATA_FILE;
  if (int rc = phase_matrix_alloc(m)) return rc;
  const std::size_t values = static_cast<std::size_t>(window_cells(s.window));
  CellExtremes found;
  const off_t at = split_offset(stream, values * 4);
  if (at < 0) {
    if (!read_cells(stream, m->matrix, values, found)) return ERR_CORRUPT_DATA_FILE;
  } else {
    const int fd = ::fileno(stream);
    int32_t *cells = m->matrix;
    bool ok = in_two_halves(values, found, [&](int, std::size_t first, std::size_t n, CellExtremes &part) {
      return pread_phase_cells(fd, at + static_cast<off_t>(first * 4), cells + first, n, part);
    });
    if (!ok) return ERR_CORRUPT_DATA_FILE;
    // The stream goes on after the section, as if it had read it all.
    if (::fseeko(stream, at + static_cast<off_t>(values * 4), SEEK_SET) != 0)
      return ERR_CORRUPT_DATA_FILE;
  }
  if (extremes != nullptr) *extremes = found;
  return 0;
}

// With `locate`, the phase section is not read: its place is told there.
int read_stream(std::FILE *stream, df_sw_info *sw_info, df_header *header, intens_matrix *intens,
                phase_matrix *phase, CellExtremes *extremes, PhaseSection *locate = nullptr) {
  std::vector<unsigned char> packed(DF_HEADER_SIZE_LONG, 0);
  std::vector<unsigned char> image(DF_HEADER_IMAGE_SIZE, 0);

  if (std::fread(packed.data(), 1, 4, stream) != 4) return ERR_PREMATURE_EOF;
  const int32_t magic = static_cast<int32_t>((uint32_t{packed[0]} << 24) | (uint32_t{packed[1]} << 16) |
                                             (uint32_t{packed[2]} << 8) | packed[3]);
  const std::size_t size = header_size(magic);
  if (size == 0) return ERR_NOT_A_DATA_FILE;
  // The rest of the header follows the magic number: no seeking back.
  if (std::fread(packed.data() + 4, 1, size - 4, stream) != size - 4) return ERR_PREMATURE_EOF;
  decode_header(packed.data(), image.data());

  if (sw_info != nullptr) {
    sw_info->sw_type = field<int16_t>(image.data(), 10);
    std::memcpy(sw_info->sw_text, image.data() + expanded_offset(12), sizeof sw_info->sw_text);
    terminate(sw_info->sw_text);
    sw_info->sw_num1 = field<int16_t>(image.data(), 42);
    sw_info->sw_num2 = field<int16_t>(image.data(), 44);
    sw_info->sw_num3 = field<int16_t>(image.data(), 46);
  }

  Section in{{field<int16_t>(image.data(), 48), field<int16_t>(image.data(), 50),
              field<int16_t>(image.data(), 52), field<int16_t>(image.data(), 54)},
             field<int16_t>(image.data(), 56), field<int16_t>(image.data(), 58),
             field<int32_t>(image.data(), 60)};
  Section ph{{field<int16_t>(image.data(), 64), field<int16_t>(image.data(), 66),
              field<int16_t>(image.data(), 68), field<int16_t>(image.data(), 70)},
             0, 0, field<int32_t>(image.data(), 72)};

  if (intens != nullptr) {
    // A block the caller left in the record is given back, not dropped.
    intens_matrix_free(intens);
    intens_matrix_init(intens);
    if (in.bytes > 0) {
      if (int rc = check_dimensions(in, true)) return rc;
      intens->window = in.window;
      intens->n_buckets = in.n_buckets;
      intens->extra = in.extra;
    }
  }
  if (phase != nullptr) {
    phase_matrix_free(phase);
    phase_matrix_init(phase);
  }
  if (ph.bytes > 0 && (phase != nullptr || locate != nullptr)) {
    // Before the intensity section is read, whether the phase section is
    // read or only located: both answer a bad phase window alike.
    if (int rc = check_dimensions(ph, false)) return rc;
    if (phase != nullptr) phase->window = ph.window;
  }

  if (header != nullptr) {
    std::memset(static_cast<void *>(header), 0, sizeof *header);
    std::memcpy(static_cast<void *>(header), image.data() + kRecordImageOffset,
                DF_HEADER_IMAGE_SIZE - kRecordImageOffset);
    if (size == DF_HEADER_SIZE_LONG) header->format_marker = 3;
    terminate(header->comment);
    terminate(header->onm);
    terminate(header->pnm);
    terminate(header->psn);
    terminate(header->err_text);
  }

  if (in.bytes > 0)
    if (int rc = read_intensity(stream, in, intens)) return rc;
  if (locate != nullptr) {
    *locate = PhaseSection{};
    if (ph.bytes > 0) {
      locate->window = ph.window;
      locate->cells = static_cast<std::size_t>(window_cells(ph.window));
      locate->offset = ::ftello(stream);
      if (locate->offset < 0) return ERR_CORRUPT_DATA_FILE;
    }
  } else if (ph.bytes > 0) {
    if (int rc = read_phase(stream, ph, phase, extremes)) return rc;
  }
  if (std::ferror(stream)) return ERR_CORRUPT_DATA_FILE;
  return 0;
}

}  // namespace

int locate_phase_section(std::FILE *stream, df_sw_info *sw_info, df_header *header,
                         PhaseSection *section) try {
  if (stream == nullptr || section == nullptr) return ERR_INVALID_PARAM;
  int rc = read_stream(stream, sw_info, header, nullptr, nullptr, nullptr, section);
  if (rc != 0) *section = PhaseSection{};
  return rc;
} QUEM_CATCH(ERR_NO_MEM)

int read_data_stream(std::FILE *stream, df_sw_info *sw_info, df_header *header,
                     intens_matrix *intens, phase_matrix *phase, CellExtremes *extremes) try {
  if (extremes != nullptr) *extremes = CellExtremes{};
  if (stream == nullptr) return ERR_INVALID_PARAM;
  // The caller holds no partial data, also when memory runs out part-way
  // (a matrix may be made already; the guard then gives ERR_NO_MEM).
  auto drop = [&] {
    intens_matrix_free(intens);
    phase_matrix_free(phase);
    if (extremes != nullptr) *extremes = CellExtremes{};
  };
  int rc = 0;
  try {
    rc = read_stream(stream, sw_info, header, intens, phase, extremes);
  } catch (...) {
    drop();
    throw;
  }
  if (rc != 0) drop();
  return rc;
} QUEM_CATCH(ERR_NO_MEM)

int read_data_file(const char *path, df_sw_info *sw_info, df_header *header,
                   intens_matrix *intens, phase_matrix *phase, CellExtremes *extremes) try {
  if (extremes != nullptr) *extremes = CellExtremes{};
  if (path == nullptr || path[0] == '\0') return ERR_CANT_OPEN_FILE;
  quem::UniqueFile stream(quem::open_path(path, "rb"));
  if (!stream) return ERR_CANT_OPEN_FILE;
  return read_data_stream(stream.get(), sw_info, header, intens, phase, extremes);
} QUEM_CATCH(ERR_NO_MEM)

}  // namespace quem::data

using namespace quem::data;

extern "C" {

void u_swap_bytes(void *p, int n) try {
  if (n != 2 && n != 4 && n != 8) {
    u_print("u_swap_bytes: n=%d\n", n);
    std::abort();
  }
  reverse(static_cast<unsigned char *>(p), static_cast<std::size_t>(n));
} QUEM_CATCH_VOID

int df_expand_header(void *image, int32_t magic) try {
  const std::size_t size = header_size(magic);
  if (image == nullptr || size == 0) return ERR_NOT_A_DATA_FILE;
  auto *bytes = static_cast<unsigned char *>(image);
  std::size_t end = size, inserted = 0;
  for (uint16_t o : kInsertions) {
    unsigned char *at = bytes + o + inserted;
    std::memmove(at + 2, at, end - (o + inserted));
    at[0] = at[1] = 0;
    end += 2;
    inserted += 2;
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

void df_swap_header(void *image) try {
  if (image == nullptr) return;
  auto *bytes = static_cast<unsigned char *>(image);
  for (const DfEntry &e : kLayout) {
    if (e.width == 1 || !needs_swap(e.order)) continue;
    unsigned char *at = bytes + expanded_offset(e.offset);
    for (std::size_t i = 0; i < e.count; ++i) u_swap_bytes(at + i * e.width, e.width);
  }
} QUEM_CATCH_VOID

int df_read_stream(FILE *stream, df_sw_info *sw_info, df_header *header, intens_matrix *intens,
                   phase_matrix *phase) try {
  return quem::data::read_data_stream(stream, sw_info, header, intens, phase, nullptr);
} QUEM_CATCH(ERR_NO_MEM)

int df_read_file(const char *path, df_sw_info *sw_info, df_header *header, intens_matrix *intens,
                 phase_matrix *phase) try {
  return quem::data::read_data_file(path, sw_info, header, intens, phase, nullptr);
} QUEM_CATCH(ERR_NO_MEM)

}  // extern "C"
