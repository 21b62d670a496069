/* Code V grid data files: the writer and the reader.
 *
 * A grid file is text with CR LF line ends: the magic line "! QUEMGRD", the
 * header description block (hdrblock.h), a title line, the line
 * "GRD width height SUR|WFR WVL wavelength_um SSZ scale NDA -32768" and the
 * cell values, each as "%7d", ten to a line, then one more line end. */
#ifndef QUEM_GRIDFILE_H
#define QUEM_GRIDFILE_H

#include "quem/common.h"
#include "quem/datafile.h"
#include "quem/matrix.h"

QUEM_BEGIN_DECLS

/* Writes the phase matrix as a grid file at path (narrow, or wide after a
 * UTF-16 byte-order mark). The values are halved (arithmetic shift) until
 * they fit -32767..32767; the number of halvings goes to the SCF line and the
 * scale is halved as often. Cells without data are written as -32768.
 *
 * The file is written to a temporary file in the destination's folder and
 * renamed over the destination only when every write and the close
 * succeeded, so a failure leaves an existing file as it was and creates
 * nothing new. A destination that is not a regular file (a character device
 * such as /dev/null, a FIFO) is written in place.
 *
 * Returns 0; ERR_INVALID_PARAM for a null argument; ERR_ALL_BAD_DATA when the
 * matrix has no cell with data (nothing is written); ERR_CANT_CREATE_FILE
 * when the file cannot be created (a directory, a missing folder, no
 * permission); ERR_CANT_WRITE_FILE when a write, the flush or the close
 * fails (a full disk, a file-size limit); ERR_NO_MEM when its 2 MiB output
 * buffer cannot be had. The writer prints nothing: the code says what
 * failed. */
int grd_write_file(const char *path, const df_header *header, const phase_matrix *phase,
                   const df_sw_info *sw_info);

/* Reads a grid file. The header record, the phase matrix record and the
 * software information are zeroed first (a block the matrix record held is
 * not freed: pass a zeroed or freed record). The header is rebuilt from the
 * block; an empty comment takes the title line (trimmed, at most 81
 * characters). The tokens of the grid line may stand in any order and any
 * case: GRD width height, SUR or WFR, WVL (micrometres), SSZ (scale) and NDA
 * (the no-data value); all but NDA must be present. The values are read as
 * "%7d" (at most seven characters each). A value equal to NDA becomes
 * PM_INVALID (0x7FFFFFF8); a grid line without NDA has no no-data marker, so
 * every value is data. Other values are shifted left by the block's SCF
 * shift count (undoing the writer's halving; the lost low bits stay zero),
 * and scale_factor is counts per fringe / (SSZ x 2^shift).
 *
 * Returns 0 with the matrix allocated (the caller frees it), or:
 * ERR_INVALID_PARAM (null argument); ERR_CANT_OPEN_FILE (cannot open, or a
 * folder); ERR_CANT_READ_FILE (a read error); ERR_PREMATURE_EOF (no first
 * line, fewer readable values than the grid line announces, found before
 * anything is allocated when a regular file is too short to hold them);
 * ERR_NOT_A_DATA_FILE (a first line without "! QUEMGRD", a ZFR, ZRN or
 * unknown token on the grid line, a token longer than 111 characters);
 * ERR_CORRUPT_DATA_FILE (a block error, no title line, a value of the grid
 * line that cannot be read on that line, a grid line over 65535 characters, a
 * width or height outside 0..32767, no GRD, SUR/WFR, WVL or SSZ, an SCF
 * shift above 31, a value whose shifted result leaves the int32 range or
 * lands in the no-data range); ERR_PARAM_OUT_OF_RANGE (no cells) or
 * ERR_NO_MEM from allocating the matrix. On failure a matrix allocated here
 * is freed again (the record is left zeroed). */
int grd_read_file(const char *path, df_header *header, phase_matrix *phase, df_sw_info *sw_info);

QUEM_END_DECLS

#endif
