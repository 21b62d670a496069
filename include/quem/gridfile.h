/* Code V grid data file writer.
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

QUEM_END_DECLS

#endif
