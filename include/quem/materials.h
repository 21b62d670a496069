/* FTP materials file.
 *
 * An FTP system keeps the optical constants of the materials it measures in
 * a text file named by the calibration statement FTPMaterials (default
 * "FtpMaterials.txt"). The file starts with a heading
 *   ## Vantoris FTP Materials File - Format 1
 * and holds one material a line:
 *   "Name"  N  K  PCOR  Disper[0]  Disper[1]  Disper[2]  Disper[3]  # comment
 * with the name in double or single quotes (at most 20 characters), N and K
 * in 0..100, the phase values in -2pi..2pi, "*" or "?" for an unknown value
 * (stored as HUGE_VAL). Lines beginning "##" are ignored; lines beginning
 * with a single "#" are kept as comment entries (index -1).
 *
 * The table is an array of ftp_material (sysinfo.h) allocated with u_malloc
 * and ended by at least one all-zero entry. */
#ifndef QUEM_MATERIALS_H
#define QUEM_MATERIALS_H

#include "quem/common.h"
#include "quem/sysinfo.h"

QUEM_BEGIN_DECLS

#define FTP_MATERIAL_NAME_MAX 20       /* characters between the quotes */
#define FTP_MATERIAL_COMMENT_MAX 100   /* characters of a comment kept */
#define FTP_MATERIALS_LINE_MAX 200     /* characters of a line */
#define FTP_MATERIALS_MAX_ERRORS 11    /* the read ends after this many */
#define FTP_MATERIALS_FORMAT 1
#define FTP_MATERIALS_HEADING "Vantoris FTP Materials File"

/* Reads the materials file of an FTP system into rec->ftpInfo->materials and
 * checks the nominal magnifications (ftp_check_mags). A name beginning with
 * '/', '\' or a drive letter and ':' is used as it stands; any other name is
 * looked up with u_find_file. The configured name in materialsFile is never
 * replaced by the path found, so a saved calibration keeps the name the user
 * gave. Returns 0, ERR_SYS_INFO_NOT_AVAIL (no record), ERR_FTP_NO_FTP_INFO,
 * ERR_INVALID_PARAM (no file name), ERR_NO_MEM, ERR_FTP_CANT_READ_MATLS_FILE
 * (the file cannot be found or read; the table is then empty) or
 * ERR_FTP_INVALID_MAGNIFICATION. */
int ftp_load_materials(sysInfo *rec);

/* Reads one materials file. On success *table is replaced (the old table is
 * freed) and 0 returned. ERR_INVALID_PARAM (no path or table pointer),
 * ERR_CANT_OPEN_FILE, ERR_CANT_READ_FILE (read error), ERR_NO_MEM, or
 * ERR_FTP_CORRUPT_MATLS_FILE (no acceptable material, or the read was ended
 * by a bad heading, a too-long line or too many errors); *table is then left
 * as it was. Every problem is reported through u_print with its line. */
int ftp_read_materials(const char *path, ftp_material **table);

/* Maps every nominal magnification of rec (entries below magCount) to the
 * first allowedMag entry within 0.001 of it, into ftp->magIndex (-1 for
 * none). Returns 0, ERR_SYS_INFO_NOT_AVAIL, ERR_FTP_NO_FTP_INFO or
 * ERR_FTP_INVALID_MAGNIFICATION (entries after the bad one stay -1). */
int ftp_check_mags(sysInfo *rec, ftp_info *ftp);

/* The description of the line format, built once on first use. *text points
 * to a constant text for the life of the process. 0 or ERR_NO_MEM
 * (ERR_INVALID_PARAM for a null pointer). */
int ftp_materials_help(const char **text);

/* Number of entries (materials and comment entries) before the terminating
 * all-zero entry; 0 for NULL. */
int ftp_materials_count(const ftp_material *table);

/* Frees a materials table and sets the pointer NULL. */
void ftp_free_materials(ftp_material **table);

QUEM_END_DECLS

#endif
