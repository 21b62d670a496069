/*
 * Converts a data file to a grid file in one of two ways. For a regular file, locate_phase_section
 * finds the phase cells' offset and count, find_extremes reads them once in two halves with pread,
 * and write_grid_from_section reads them again, piece by piece, through a callback given to
 * write_grid_text. A FIFO, or a file too short for its section, goes instead through
 * read_data_stream and write_grid_file. `*failed` starts at reading and moves to writing once the
 * output is being made; a failure that write_grid_text reports as a read puts it back to reading.
 */
#include "data/convert.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/boundary.h"
#include "data/gridtext.h"
#include "data/phaseread.h"
#include "quem/errors.h"
#include "sys/filehandle.h"
#include "sys/savefile.h"
#include "sys/widepath.h"

namespace quem::data {

namespace {

// The first pass: the extremes of the section's cells, each half read by a
// thread of its own into a piece-sized buffer (both made before the threads
// start, so that running out of memory is an exception of this thread).
bool find_extremes(int fd, const PhaseSection &section, CellExtremes &found) {
  std::unique_ptr<std::int32_t[]> buffers[2];
  for (auto &buffer : buffers)
    buffer = std::make_unique_for_overwrite<std::int32_t[]>(std::min(kPhasePiece, section.cells));
  return in_two_halves(
      section.cells, found,
      [&](int half, std::size_t first, std::size_t count, CellExtremes &part) {
        std::int32_t *piece = buffers[half].get();
        for (std::size_t at = 0; at < count; at += kPhasePiece) {
          const std::size_t n = std::min(kPhasePiece, count - at);
          // Cells are 4 bytes: first 100, at 0 reads from section.offset + 400.
          const off_t offset = section.offset + static_cast<off_t>((first + at) * 4);
          if (!pread_stored_cells(fd, offset, piece, n)) return false;
          part.add_stored(piece, n);
        }
        return true;
      });
}

}  // namespace

int write_grid_from_section(int fd, const PhaseSection &section, const CellExtremes &extremes,
                            const df_header &header, const df_sw_info &sw_info,
                            const char *output, ConvertStep *failed) try {
  *failed = ConvertStep::writing;
  quem::SaveFile file(quem::SavePolicy::data_stream());
  if (!file.open_path(output)) return ERR_CANT_CREATE_FILE;
  // Returns before commit(), so no grid file is left behind.
  if (!extremes.any()) return ERR_ALL_BAD_DATA;

  std::string head;
  int shift = grid_head(head, header, sw_info, section.window.width, section.window.height,
                        extremes);
  GridTextResult written = write_grid_text(
      file.fd(), head, shift, extremes, section.cells, true,
      [&](std::size_t first, std::size_t count, std::int32_t *buffer,
          const std::int32_t **cells) -> int {
        // `first` and `count` come from write_grid_text. A short read means the file changed after
        // the first pass.
        if (!pread_stored_cells(fd, section.offset + static_cast<off_t>(first * 4), buffer, count))
          return ERR_CORRUPT_DATA_FILE;
        *cells = buffer;
        return 0;
      });
  if (written.code != 0) {
    if (written.reading) *failed = ConvertStep::reading;
    return written.code;  // `file` removes what was written
  }
  return file.commit() ? 0 : ERR_CANT_WRITE_FILE;
} QUEM_CATCH(ERR_NO_MEM)

namespace {

// Through the matrix: for inputs the two passes cannot take.
int convert_through_matrix(std::FILE *stream, const char *output, ConvertStep *failed) {
  df_sw_info sw_info{};
  df_header header{};
  phase_matrix phase{};
  CellExtremes extremes;
  int code = read_data_stream(stream, &sw_info, &header, nullptr, &phase, &extremes);
  if (code != 0) return code;
  *failed = ConvertStep::writing;
  code = write_grid_file(output, header, phase, sw_info, &extremes);
  // Freed only on success: read_data_stream already frees the matrices when it fails.
  phase_matrix_free(&phase);
  return code;
}

}  // namespace

int convert_to_grid(const char *input, const char *output, ConvertStep *failed) try {
  ConvertStep ignored;
  if (failed == nullptr) failed = &ignored;
  *failed = ConvertStep::reading;
  if (input == nullptr || input[0] == '\0') return ERR_CANT_OPEN_FILE;
  quem::UniqueFile stream(quem::open_path(input, "rb"));
  if (!stream) return ERR_CANT_OPEN_FILE;
  const int fd = ::fileno(stream.get());
  struct stat st {};
  // pread needs a regular file. A FIFO is read through the stream, which is still at its start.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return convert_through_matrix(stream.get(), output, failed);

  df_sw_info sw_info{};
  df_header header{};
  PhaseSection section;
  if (int code = locate_phase_section(stream.get(), &sw_info, &header, &section)) return code;
  // Example: 1000 cells need 4000 bytes after the offset, so a file with 3999 there goes the
  // matrix way. It rewinds first because locating read the header.
  if (section.cells == 0 || st.st_size - section.offset < static_cast<off_t>(section.cells * 4)) {
    // No cells, or a file too short for them: the matrix reader gives the
    // answer it always gave.
    if (::fseeko(stream.get(), 0, SEEK_SET) != 0) return ERR_CORRUPT_DATA_FILE;
    return convert_through_matrix(stream.get(), output, failed);
  }
  CellExtremes extremes;
  // A failed read here is a short or failed pread, reported as a corrupt file.
  if (!find_extremes(fd, section, extremes)) return ERR_CORRUPT_DATA_FILE;
  return write_grid_from_section(fd, section, extremes, header, sw_info, output, failed);
} QUEM_CATCH(ERR_NO_MEM)

}  // namespace quem::data
