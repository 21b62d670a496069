// The parts of a grid file, for the grid writer, its tests and the
// benchmark's reference converter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "data/extremes.h"
#include "data/textout.h"
#include "quem/datafile.h"
#include "quem/matrix.h"

namespace quem::data {

// Counts per fringe of a phase resolution: 2 SUPER 131072, 1 HI 32768,
// anything else (0 LO) 4096.
int counts_per_fringe(int phase_res);

// A double kept in single precision; a value beyond the float range becomes
// an infinity of its sign (instead of an undefined conversion).
float to_float(double value);

// Halves the extremes (arithmetic shift) and the scale until both extremes
// lie in -32767..32767; returns the number of halvings.
int grid_shift(std::int32_t *min, std::int32_t *max, float *scale);

// The title text (without line end): the comment cut at 80 characters (with
// a blank in front when it begins with '!', which would make it a block
// line), or "Quem " with the software name and the time stamp in the ctime
// form.
void append_grid_title(std::string &out, const df_header &header, const df_sw_info &sw_info);

// Everything in front of the values: magic line, header block, title line
// and grid line, each ended by CR LF.
void append_grid_head(std::string &out, const df_header &header, const df_sw_info &sw_info,
                      int width, int height, int shift, float scale);

// The head of a grid whose cells have these extremes (at least one cell with
// data): the halving, then append_grid_head. Returns the halving.
int grid_head(std::string &out, const df_header &header, const df_sw_info &sw_info, int width,
              int height, const CellExtremes &extremes);

// grd_write_file, with the extremes of the phase cells when the caller has
// them already (null: found here). Never throws: no memory gives ERR_NO_MEM.
int write_grid_file(const char *path, const df_header &header, const phase_matrix &phase,
                    const df_sw_info &sw_info, const CellExtremes *known);

// Where the cells of a grid come from, a piece at a time: cells first ..
// first + count - 1, into `buffer` (room for kPhasePiece cells) or from
// anywhere, with *cells pointing at them. 0, or a reading error. Called
// from two threads at once (each with its own buffer).
using CellSource = std::function<int(std::size_t first, std::size_t count, std::int32_t *buffer,
                                     const std::int32_t **cells)>;

struct GridTextResult {
  int code;      // 0, a reading error (the source's, or a cell outside the range),
                 // ERR_CANT_WRITE_FILE
  bool reading;  // the code is a reading error
};

// Writes the head, then the `count` values as "%7d", ten to a line, then
// the closing line end, to `fd` (at its start). The cells come from `source`
// in pieces of kPhasePiece (data/phaseread.h), in host order or, with
// `stored`, as a data file stores them (big-endian); `range` holds the
// extremes the head's halving was found from, and a cell outside it (the
// file changed since they were found) ends the writing with
// ERR_CORRUPT_DATA_FILE as a reading error. Into a regular file the pieces
// are made on two threads and each is written where it belongs (every
// piece's text but the last has the same length; data/piecewriter.h); into
// a device or a FIFO they go in order from this thread. Stops at the first
// failure.
GridTextResult write_grid_text(int fd, std::string_view head, int shift,
                               const CellExtremes &range, std::size_t count, bool stored,
                               const CellSource &source);

}  // namespace quem::data
