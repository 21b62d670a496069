/* System calibration file reader and writer.
 *
 * The calibration file is a line-oriented text of keyword statements that
 * fills one sysInfo record (sysinfo.h). Keywords are matched without regard
 * to case; "#" where a token would begin starts a comment; a text may be
 * quoted to hold blanks; a number may stand on the following line. LF and
 * CR LF line ends are accepted, and a Ctrl-Z ends the text. Paths written in
 * the file are kept as written; a backslash counts as a separator only when
 * a file is opened.
 *
 * Problems are reported through the message sink u_print: the first message
 * of a read carries the heading "Error(s) reading system calibration file
 * "<path>":", each failing statement is followed by "Error in line N." with
 * the physical line on which the statement starts, and a read stops after
 * ten messages. */
#ifndef QUEM_CALFILE_H
#define QUEM_CALFILE_H

#include "quem/common.h"
#include "quem/sysinfo.h"

QUEM_BEGIN_DECLS

/* Fills record `slot` (0..3) of sb_sysInfoTable. source is:
 *   NULL or "": the default file, u_station_file_name of the record's
 *               calFileDigit, searched with u_find_file;
 *   "+DEFAULTS": resets the record with sb_calDefaults and returns 0;
 *   "+<statement>": applies that one statement to the record as it is (no
 *               reset, no final checks);
 *   anything else: the path of the file to read.
 * A file read resets the record first, applies every statement, checks that
 * the statements its kind of system needs were given and derives the LLC
 * ranges.
 *
 * What a re-read keeps: a file read leaves nothing of the file read before.
 * Every value a statement sets returns to its default when the new file does
 * not give that statement. This holds for the PIFOC and wave-generator
 * sub-records too, although sb_calDefaults keeps them: a file read clears
 * their file values (PIFOC id, type, factor, beta; waves A..C to -1) and
 * releases the sub-record when the file has no Pifoc, PztId or PifocType
 * (no DynWaveGen) statement. While the file names them, the sub-records stay
 * where they are, with the working values of their modules (PIFOC books,
 * wave buffers). "+DEFAULTS" and "+<statement>" keep both sub-records. Returns 0 or ERR_PARAM_OUT_OF_RANGE, the code of u_find_file,
 * ERR_CANT_READ_FILE, ERR_SB_CALFILE_SYNTAX, ERR_SB_CALFILE_VALUE_RANGE,
 * ERR_SB_CALFILE_INCONSISTENT, ERR_SB_CALFILE_INVALID,
 * ERR_SB_CALFILE_INCOMPLETE, ERR_EOL, ERR_EOF or ERR_NO_MEM. */
int sb_readCal(int slot, const char *source);

/* The text of the last Remote statement (u_malloc'd; NULL when none). */
extern char *sb_remoteName;

QUEM_END_DECLS

#endif
