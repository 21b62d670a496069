/* Camera bad-pixel file.
 *
 * The defective pixels of a camera come from the calibration file (Camera
 * Bad / Camera BPixels) or, with Camera Bpix, from a bad-pixel file in the
 * configuration directory ("bpix_%d.dat" with the serial number, or the name
 * the statement gave). The file describes one camera geometry per section:
 *   [label  grab-mode  grab-under  size-x  size-y  grab-rate
 *   x  y
 *   ...
 * Lines of at most 100 characters; empty lines and lines whose first token
 * begins with "#" are ignored; grab mode and undersampling 0..10, sizes
 * 0..32767, rate 0..500, x 0..size x - 1, y 0..size y - 1. A file holds at
 * most SB_BPIX_MAX_SECTIONS sections and a section at most BPIX_MAX_POINTS
 * points. The sections (bpix_section, sysinfo.h) keep their points in a
 * list12 of bpix_point. */
#ifndef QUEM_BADPIXEL_H
#define QUEM_BADPIXEL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include "quem/common.h"
#include "quem/sysinfo.h"

QUEM_BEGIN_DECLS

#define BPIX_LINE_MAX 100
#define BPIX_MAX_POINTS 8192
/* A message buffer of this size holds every message of the readers whole. */
#define BPIX_MSG_SIZE 1024

/* Rebuilds rec's bad-pixel table (instrBdLink.badPixelTable and
 * badPixelCount), sorted and free of duplicates. The file is read when
 * cameraBpix is set and either a file name is given or the calibration list
 * is empty; otherwise a non-empty calibration list gives one section built
 * from the camera settings, and cameraBpix is set. Returns 0 (also when there
 * is nothing to load), ERR_NO_MEM, ERR_INVALID_PARAM (no configuration
 * directory, or a NULL record), or the file reader's code, whose message is
 * printed through u_print. Every failure leaves the table empty. */
int gen_cam_ped_filename(sysInfo *rec);

/* Reads a bad-pixel file into table (SB_BPIX_MAX_SECTIONS zeroed sections)
 * and *count. The message buffer (msg_size bytes, BPIX_MSG_SIZE is enough;
 * NULL for none) receives the reason of a failure. Returns 0,
 * ERR_INVALID_PARAM (no path, table or count), ERR_CANT_OPEN_FILE or
 * ERR_CB_FILE_INVALID; on failure no section keeps points and *count is 0. */
int bpix_read_file(const char *path, bpix_section *table, int32_t *count, char *msg,
                   size_t msg_size);

/* Reads one section from an open file: its section line and its points, up
 * to the next section line (the stream is set back to its start) or the end
 * of the file (*at_eof becomes 1). *line counts the lines read. Returns 0,
 * ERR_INVALID_PARAM (no file, section, line counter or flag) or
 * ERR_CB_FILE_INVALID with the message and the line in msg. */
int bpix_read_section(FILE *file, bpix_section *section, int32_t *line, int *at_eof, char *msg,
                      size_t msg_size);

/* Fills section (its old points are not freed) from the calibration list of
 * rec: the current camera settings (width and height divided by the
 * undersampling factor, 0 counting as 1) and the entries up to the first
 * with a negative x, sorted and free of duplicates. An empty list leaves the
 * section empty. Returns 0, ERR_INVALID_PARAM or ERR_NO_MEM. */
int bpix_from_cal(sysInfo *rec, bpix_section *section);

/* Sorts the points of each section by x, then y, and keeps the first of
 * each run of equal points. 0, or ERR_INVALID_PARAM for NULL sections with
 * a positive count. */
int bpix_sort_unique(bpix_section *sections, int32_t count);

/* Frees rec's bad-pixel table with every section's points, sets the count 0
 * and calls bpix_release_copy when it is set. */
void bpix_free(sysInfo *rec);

/* Set by the acquisition module to drop its process-wide copy of the table
 * whenever the table is freed; NULL for none. */
extern void (*bpix_release_copy)(void);

QUEM_END_DECLS

#endif
