/* Header description block of the grid and fringe text files.
 *
 * The block is a run of twenty comment lines right after a text file's magic
 * line, each "! " with a three-letter keyword and values, that carries the
 * measurement's header record so that a reader can rebuild it:
 *
 *   ! REQ req_1 req_2 req_3 req_4 req_5      ! LLV llv_1 llv_2 llv_3
 *   ! TMS time_stamp                         ! MOD mod_1 mod_2
 *   ! SWI sw_type sw_num1..3 "sw_text"       ! CON con_1 con_2 con_3 con_4
 *   ! COM "comment"                          ! SGN sgn
 *   ! SRC src_1 width height                 ! SYS sys_1 sys_2 sys_3 sys_4
 *   ! MAG mag_1 mag_2 mag_3 mag_4            ! ONM "onm"   ! PNM "pnm"
 *   ! ACQ acq   ! IAC iac                    ! PAC pac
 *   ! RMP rmp_1 rmp_2 rmp_3                  ! SCF phase_res shift
 *   ! ERR err_num "err_text"                 ! PSN "psn"
 *
 * Texts stand in double quotes, padded with blanks to their field's width
 * (sw_text 29, comment 81, onm 11, pnm 39, err_text 27, psn 39). */
#ifndef QUEM_HDRBLOCK_H
#define QUEM_HDRBLOCK_H

#include <stdio.h>

#include "quem/common.h"
#include "quem/datafile.h"
#include "quem/matrix.h"

QUEM_BEGIN_DECLS

/* Line codes of hdr_keyword. */
enum hdr_line_code {
  HDR_LINE_END = 0, /* the token begins with a line end */
  HDR_UNKNOWN = 1,  /* not a keyword of the block */
  HDR_ACQ = 2,
  HDR_COM = 3,
  HDR_CON = 4,
  HDR_ERR = 5,
  HDR_IAC = 6,
  HDR_LLV = 7,
  HDR_MAG = 8,
  HDR_MOD = 9,
  HDR_ONM = 10,
  HDR_PAC = 11,
  HDR_PNM = 12,
  HDR_PSN = 13,
  HDR_REQ = 14,
  HDR_RMP = 15,
  HDR_SGN = 16,
  HDR_SRC = 17,
  HDR_SYS = 18,
  HDR_TMS = 19,
  HDR_SWI = 20,
  HDR_SCF = 21
};

/* Writes the twenty lines of the block for a header record, its software
 * information, the shift count (the number of halvings of a grid's values;
 * 0 for a fringe file) and the data's window (only its width and height are
 * written). Every line ends with CR LF, as the grid and fringe files do.
 * Texts are written bounded by their field, a CR or LF inside one as a
 * blank. Write errors are not reported here: the caller checks the stream
 * (ferror, fclose). Null arguments write nothing. */
void hdr_write_block(FILE *stream, const df_header *header, const df_sw_info *sw_info,
                     int shift, const wn_window *window);

/* Reads a block that starts at the stream's position (for a grid or fringe
 * file: right after the magic line) and fills the header record, the
 * software information and the window's width and height. The caller zeroes
 * the records first and passes the number of lines read so far in *line;
 * one is added for every block line. *shift receives the shift count of the
 * SCF line, or -1 (and phase_res 0) when the block has none. Without an SRC
 * line, src_1 is 1.
 *
 * The block ends at the first line that does not begin with '!'; that line
 * is left whole in the stream for the caller (its first character is pushed
 * back with ungetc). Lines are read whole, LF or CR LF; at most 511
 * characters of a line are kept, the rest is discarded. A keyword not in the
 * table is skipped (and counted). Numbers are decimal (a float may also be
 * inf or nan); an integer outside its field's range keeps the low 16 or 32
 * bits of its value (it wraps, as in two's complement), a float outside the
 * single-precision range becomes an infinity or zero. The third SYS value
 * goes to sys_3_wide (and its low 16 bits to sys_3) when it lies outside
 * -32768..65535, else to sys_3 alone.
 *
 * Returns 0; ERR_PREMATURE_EOF when a block line ends at the end of the file
 * without a line end; ERR_CORRUPT_DATA_FILE when a known line has too few
 * values, a quoted text has fewer characters than its width, or the block
 * has no REQ line. Failures print "Error reading line %d\n" or "Header is
 * missing line beginning with \"! REQ\"\n" through the message sink (u_print).
 * Null arguments give ERR_INVALID_PARAM. */
int hdr_read_block(FILE *stream, df_header *header, df_sw_info *sw_info, wn_window *window,
                   int *shift, int *line);

/* Line code of a keyword token: HDR_LINE_END for a token that begins with CR
 * or LF (or a null token), HDR_UNKNOWN for one not in the table, else the
 * keyword's code. The token is first converted to upper case in place, so
 * keywords match without regard to case. */
int hdr_keyword(char *token);

QUEM_END_DECLS

#endif
