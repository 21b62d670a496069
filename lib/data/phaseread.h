// Reading the phase section of a measurement data file in pieces: each piece
// is turned to host order and its extremes are taken while it is still in
// the cache. The matrix reader (df_read_*) and the grid conversion, which
// streams the section without a matrix, share these.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "data/extremes.h"
#include "quem/datafile.h"
#include "quem/matrix.h"

namespace quem::data {

// Cells read at a time (250 KiB): a whole number of grid lines of ten.
inline constexpr std::size_t kPhasePiece = 64000;
static_assert(kPhasePiece % 10 == 0);

// Turns `n` cells as read from a file (big-endian) to host order and takes
// their extremes.
void take_phase_piece(std::int32_t *cells, std::size_t n, CellExtremes &found);

// Reads `count` cells at file offset `offset` into `cells` as they are
// stored. False on a read error or the end of the file.
bool pread_stored_cells(int fd, off_t offset, std::int32_t *cells, std::size_t count);

// Reads `count` cells at file offset `offset` into `cells` (in pieces, each
// taken as above). False on a read error or the end of the file.
bool pread_phase_cells(int fd, off_t offset, std::int32_t *cells, std::size_t count,
                       CellExtremes &found);

// Runs body(half, first, n, extremes) on the two halves of 0..count at
// once (half 0 on this thread, half 1 on a worker thread, or after half 0 on
// this thread when no thread can be started), and takes both halves'
// extremes into `found`. True when both halves gave true. `body` must not
// throw (it may run on the worker thread).
bool in_two_halves(
    std::size_t count, CellExtremes &found,
    const std::function<bool(int half, std::size_t first, std::size_t n, CellExtremes &)> &body);

// df_read_stream and df_read_file, also giving the extremes of the phase
// cells read (none when no phase section was read or on failure; may be
// null). Never throw: no memory gives ERR_NO_MEM.
int read_data_stream(std::FILE *stream, df_sw_info *sw_info, df_header *header,
                     intens_matrix *intens, phase_matrix *phase, CellExtremes *extremes);
int read_data_file(const char *path, df_sw_info *sw_info, df_header *header,
                   intens_matrix *intens, phase_matrix *phase, CellExtremes *extremes);

// Where a phase section lies in its file.
struct PhaseSection {
  wn_window window{};
  std::size_t cells = 0;  // the window's cells, four bytes each
  off_t offset = -1;      // the file offset of the first cell
};

// Reads the header of a data file (as df_read_stream does, skipping the
// intensity section) and tells where the phase section lies without reading
// it; the stream is left at the section's first byte. 0, or the reader's
// error. `section->cells` is 0 when the file has no phase section.
int locate_phase_section(std::FILE *stream, df_sw_info *sw_info, df_header *header,
                         PhaseSection *section);

}  // namespace quem::data
