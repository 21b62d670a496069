/* Encoded zoom calibration file.
 *
 * An encoded zoom knows its setting by an encoder position; the calibration
 * file maps positions to magnifications. The file is text: line 1 is a title,
 * every further line one pair "position magnification" (separated by blanks,
 * or by a comma with optional blanks after it). Positions 0..3.4028234663852886e38
 * and magnifications 0.5..6 both strictly increase; 2 to 100 pairs. LF or
 * CR LF line ends and a trailing Ctrl-Z are accepted. */
#ifndef QUEM_ENCZOOM_H
#define QUEM_ENCZOOM_H

#include <stddef.h>
#include "quem/common.h"
#include "quem/matrix.h"
#include "quem/sysinfo.h"

QUEM_BEGIN_DECLS

/* Enough room for every composed message with a path of up to 4096 bytes and
 * an offending line of up to 511 characters; a smaller buffer receives the
 * message cut to its size, always terminated. */
#define HLX_ENC_ZOOM_MSG_SIZE 5120

/* The default calibration file, searched like every configuration file. */
#define HLX_ENC_ZOOM_DEFAULT_FILE "HLX\\ZoomCal.txt"

/* Reads one calibration file into table (zoom_cal_point elements). table
 * must be initialised (list12_init); what it held is released first, and it
 * is left empty on failure. msg (msg_size bytes, or NULL) receives the reason
 * of a failure and is cleared otherwise. Returns 0,
 * ERR_HLX_ENC_ZOOM_CANT_OPEN_CAL_FILE (no file), ERR_HLX_ENC_ZOOM_INVALID_CAL_FILE
 * (bad content), ERR_CANT_READ_FILE (the file could not be read),
 * ERR_INVALID_PARAM or ERR_NO_MEM. */
int hlx_enc_zoom_read_cal(const char *path, list12 *table, char *msg, size_t msg_size);

/* Loads the record's calibration file (calFile, or HLX_ENC_ZOOM_DEFAULT_FILE)
 * into its calTable. An unchanged file (same modification and status-change
 * times to the nanosecond, same size) is not read again. On failure the table
 * is emptied and loadedFile forgotten. A backslash in the file name counts as
 * a path separator. Returns as hlx_enc_zoom_read_cal. */
int hlx_enc_zoom_load_cal(enc_zoom *zoom, char *msg, size_t msg_size);

QUEM_END_DECLS

#endif
