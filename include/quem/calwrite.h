/* System calibration file writer.
 *
 * Saves one sysInfo record as a calibration file that the reader (calfile.h)
 * reads back into the same record: the header line, then one statement a
 * line in a fixed order, each written only when its value differs from what
 * the reader would otherwise leave (or when the reader requires it), the
 * keyword left-justified in a column of 22 characters. Texts that the reader
 * would not take back as one token (empty, holding blanks, beginning with a
 * punctuation token or "#") are written in double quotes.
 *
 * The file is written whole to a temporary file beside the destination and
 * renamed over it only when every write and the close succeeded and the
 * record was complete; after any failure the destination is as it was and no
 * temporary file remains. Problems are reported through u_print, the first
 * one under the heading "Error writing system calibration file". */
#ifndef QUEM_CALWRITE_H
#define QUEM_CALWRITE_H

#include "quem/common.h"

QUEM_BEGIN_DECLS

/* Writes record `slot` (0..3) of sb_sysInfoTable to path; NULL or "" names
 * the record's default file: the configuration directory (or ".") and
 * u_station_file_name of its calFileDigit. A positive calFd is closed and set
 * 0 first. Returns 0, ERR_PARAM_OUT_OF_RANGE, ERR_SB_CAL_INFO_INCOMPLETE
 * (system, camera or light type undefined), ERR_INVALID_PARAM (CAN board
 * without a CAN record or a port name), ERR_CANT_CREATE_FILE (no temporary
 * file beside the destination, or a destination that may not be written) or
 * ERR_CANT_WRITE_FILE (a write, the close or the rename failed). */
int sb_writeCal(int slot, const char *path);

QUEM_END_DECLS

#endif
