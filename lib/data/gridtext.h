// The parts of a grid file, for the grid writer, its tests and the
// benchmark's reference converter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "data/textout.h"
#include "quem/datafile.h"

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

// The values as "%7d", ten to a line, and the closing line end: 0,
// ERR_CANT_WRITE_FILE when a write failed (now or before), ERR_NO_MEM.
int write_grid_values(text::BlockWriter &writer, const std::int32_t *cells, std::size_t count,
                      int shift);

}  // namespace quem::data
