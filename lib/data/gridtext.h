// The parts of a grid file, for the grid writer, its tests and the
// benchmark's reference converter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "data/bgwriter.h"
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

// The text of a grid file as it is made: the head, then the values as
// "%7d", ten to a line, then the closing line end. Blocks of text are written
// to `fd` while the next one is formatted (data/bgwriter.h).
class GridText {
 public:
  GridText(int fd, int shift);
  // The text in front of the values. False once a write has failed.
  bool put_head(std::string_view head);
  // The next `count` values; every call but the last takes a whole number of
  // lines (a multiple of ten). False once a write has failed.
  bool put_cells(const std::int32_t *cells, std::size_t count);
  // The same for cells as a data file stores them (big-endian).
  bool put_stored_cells(const std::int32_t *cells, std::size_t count);
  // The closing line end, then waits for every write: 0,
  // ERR_CANT_WRITE_FILE when a write failed, ERR_NO_MEM.
  int finish();

 private:
  template <bool kStored>
  bool put(const std::int32_t *cells, std::size_t count);
  bool start_block();
  bool hand_over();

  BackgroundWriter out_;
  const int shift_;
  const char *const table_;  // the cell texts, eight bytes apart
  char *block_ = nullptr;    // null once a write has failed
  char *at_ = nullptr;
  char *limit_ = nullptr;
};

// The whole text of a grid of `count` cells.
int write_grid_text(int fd, std::string_view head, const std::int32_t *cells, std::size_t count,
                    int shift);

}  // namespace quem::data
