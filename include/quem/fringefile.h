/* Zernike fringe files: the writer and the reader.
 *
 * A fringe file is text with CR LF line ends: the magic line "! QUEMZFR",
 * the header description block (hdrblock.h, shift count 0), a title line
 * formed as in a grid file, the line
 * "ZFR n_terms SUR|WFR WVL wavelength_um SSZ scale" and the coefficients,
 * each as "%12.4f " (with the trailing blank), six to a line, then one more
 * line end.
 *
 * The reader takes a fringe file back into a header record, the software
 * information and a coefficient record (the grid file reader, which shares
 * its rules, is in gridfile.h, included here for host programs that
 * looked for it in this header). Both accept LF and CR LF line ends and a trailing
 * Ctrl-Z, read numbers without regard to the locale, and print their
 * messages through the message sink (u_print). */
#ifndef QUEM_FRINGEFILE_H
#define QUEM_FRINGEFILE_H

#include <stdint.h>

#include "quem/common.h"
#include "quem/datafile.h"
#include "quem/gridfile.h"
#include "quem/matrix.h"

QUEM_BEGIN_DECLS

/* Slots of a coefficient record. Valid counts are exactly 3, 4, 9, 16, 25,
 * 36 and 37. */
#define ZFR_MAX_TERMS 38

/* Zernike fringe coefficients: the first n_terms slots of coef are used. */
typedef struct zfr_coefs {
  int16_t n_terms;
  double coef[ZFR_MAX_TERMS];
} zfr_coefs;

/* Codes of grd_keyword, for the tokens of a grid or fringe line. */
enum grd_token_code {
  GRD_LINE_END = 0, /* the token begins with a line end */
  GRD_UNKNOWN = 1,  /* not a keyword of the line */
  GRD_GRD = 2,
  GRD_ZRN = 3,
  GRD_ZFR = 4,
  GRD_SUR = 5,
  GRD_WFR = 6,
  GRD_WVL = 7,
  GRD_SSZ = 8,
  GRD_NDA = 9
};

/* Writes a fringe file at path (narrow, or wide after a UTF-16 byte-order
 * mark). The window's width and height go to the block's SRC line. The scale
 * is the counts per fringe of the header's phase_res divided by its
 * scale_factor; the wavelength is written in micrometres.
 *
 * The file is written to a temporary file in the destination's folder and
 * renamed over the destination only when every write and the close
 * succeeded; a failure leaves an existing file as it was and creates nothing
 * new (a destination that is not a regular file is written in place).
 *
 * Returns 0; ERR_INVALID_PARAM for a null argument or a count not in the
 * list (nothing is written); ERR_CANT_CREATE_FILE when the file cannot be
 * created; ERR_CANT_WRITE_FILE when a write or the close fails. */
int zfr_write_file(const char *path, const df_header *header, const zfr_coefs *coefs,
                   const df_sw_info *sw_info, const wn_window *window);


/* Reads a fringe file: the header record, the coefficient record and the
 * software information are zeroed first; the window's width and height are
 * set from the block's SRC line (its other fields stay as they are). The
 * fringe line's tokens may stand in any order and any case: ZFR n_terms, SUR
 * or WFR, WVL and SSZ, all required. phase_res is set to 0 and scale_factor
 * to 4096 / SSZ, so that the two agree. The coefficients are read as "%lf".
 *
 * Returns 0, or: ERR_INVALID_PARAM (null argument); ERR_CANT_OPEN_FILE;
 * ERR_CANT_READ_FILE; ERR_PREMATURE_EOF (no first line, too few readable
 * coefficients); ERR_NOT_A_DATA_FILE (a first line without "! QUEMZFR", a
 * GRD, ZRN, NDA value or unknown token on the fringe line);
 * ERR_CORRUPT_DATA_FILE (a block error, no title line, an unreadable value,
 * a count not in the list, no ZFR, SUR/WFR, WVL or SSZ). */
int zfr_read_file(const char *path, df_header *header, zfr_coefs *coefs, df_sw_info *sw_info,
                  wn_window *window);

/* Code of a grid or fringe line token: GRD_LINE_END for a token that begins
 * with CR or LF (or a null token), GRD_UNKNOWN for one not in the table, else
 * the keyword's code. The token is first converted to upper case in place. */
int grd_keyword(char *token);

QUEM_END_DECLS

#endif
