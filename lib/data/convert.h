// The conversion of a measurement data file into a grid file, as phasexport
// runs it. The result is byte for byte what df_read_file followed by
// grd_write_file makes, but the phase section of a regular file is never
// held whole: a first pass over the file (two threads, each half) finds the
// extremes the grid's halving needs, a second reads it again piece by piece
// from the page cache, two threads formatting pieces and writing them one at
// a time at their places (write_grid_text of data/gridtext.h). Other inputs (a FIFO, a
// file shorter than its phase section) go through the matrix reader and
// grd_write_file.
#pragma once

#include "data/extremes.h"
#include "data/phaseread.h"
#include "quem/datafile.h"

namespace quem::data {

enum class ConvertStep { reading, writing };

// Converts `input` into the grid file `output` (through a temporary file,
// nothing left behind on failure): 0, or the error, with the step it failed
// in (a file that changes between the passes is a reading error,
// ERR_CORRUPT_DATA_FILE). Never throws: no memory gives ERR_NO_MEM.
int convert_to_grid(const char *input, const char *output, ConvertStep *failed);

// The second pass: the grid of the phase section at `section` of the file
// open at `fd`, whose cells the first pass found to lie within `extremes`.
// A cell beyond them (the file changed in between) ends it as a reading
// failure, ERR_CORRUPT_DATA_FILE.
int write_grid_from_section(int fd, const PhaseSection &section, const CellExtremes &extremes,
                            const df_header &header, const df_sw_info &sw_info,
                            const char *output, ConvertStep *failed);

}  // namespace quem::data
