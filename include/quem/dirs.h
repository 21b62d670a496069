/* Directories, file helpers, logs, coordinate-pair files and string helpers.
 *
 * Paths use '/'. The directory values, the program path and the computer,
 * user and station names are computed on first use and kept for the life of
 * the process: later calls return the stored result even if the environment
 * has changed. A directory operation returns NULL when its value is empty. */
#ifndef QUEM_DIRS_H
#define QUEM_DIRS_H

#include <stdbool.h>
#include "quem/common.h"
#include "quem/matrix.h"

QUEM_BEGIN_DECLS

/* Buffer sizes, terminator included: a directory value or the program path
 * holds at most 260 characters, the station file name 17, the computer and
 * user names 15. A longer value is refused (never cut), except the computer
 * and user names, which are cut to 15 characters. */
#define U_PATH_SIZE 261
#define U_STATION_NAME_SIZE 18
#define U_NAME_SIZE 16

/* The environment variables that name the directories. An empty variable
 * counts as unset. */
#define U_ENV_INSTALL_DIR "TQ_INSTALL_DIR"
#define U_ENV_CONFIG_DIR "TQ_CONFIG_DIR"
#define U_ENV_RAMPS_DIR "TQ_RAMPS_DIR"

/* TQ_INSTALL_DIR, else the parent of the program's directory (or "/" when the
 * program lies in "/" or a top-level directory); a derived value is announced
 * once as "Install directory: %s\n". */
const char *u_install_dir(void);
/* TQ_CONFIG_DIR (unchecked), else <install>/cfg when that is a directory,
 * else the install directory; NULL without an install directory. */
const char *u_config_dir(void);
/* TQ_RAMPS_DIR, else <config>/ramps, created when it is not a directory;
 * NULL without a configuration directory. */
const char *u_ramps_dir(void);
/* The full path of the running program as the system reports it ("" when
 * it cannot be read or is longer than 260 characters). */
const char *u_module_path(void);

/* Looks a file up: an absolute name (beginning with '/' or "./") is tried as
 * it stands; a relative name as "./name", then as <config>/name. A drive form
 * such as "c:name" is an ordinary relative name here. A wide name is
 * converted first, so the found path is always narrow (UTF-8). On success
 * *out points to the found path, which stays valid until the next search on
 * the same thread. Returns 0, ERR_INVALID_PARAM (null or empty name, null
 * out), ERR_CANT_OPEN_FILE (relative name, not in "." and no configuration
 * directory), ERR_CANT_READ_FILE (not found) or ERR_NO_MEM. */
int u_find_file(const char *name, const char **out);

/* "<computer name>.<n>" for a digit n of 0 to 9; only the first valid call's
 * digit counts. NULL for a digit outside 0 to 9. */
const char *u_station_file_name(int n);
/* Copies the computer name (the host name up to its first dot, at most 15
 * characters) into dest, a buffer of length bytes: at most length - 1
 * characters and a terminator. Returns 0 when the name was read, non-zero
 * otherwise (dest then holds ""). dest may be NULL to ask only. */
int u_computer_name(char *dest, int length);
/* The logged-on user's name (password database, else $USER), at most 15
 * characters. Copied into dest (U_NAME_SIZE bytes) when dest is given;
 * returns dest, or the stored name when dest is NULL; NULL when unknown. */
char *u_user_name(char *dest);

/* True only for an existing regular file (links followed). The path follows
 * the wide-path convention, as do all paths of this module. */
bool u_file_exists(const char *path);
/* Creates a directory: 0 created, 17 already exists, -1 other failure. */
int u_make_dir(const char *path);
/* Copies source over destination through a temporary file beside the
 * destination that is renamed into place only when the whole copy worked.
 * Refuses to copy a file onto itself, and a source that is not a regular file
 * (a FIFO, a device, a folder). Returns 0, ERR_INVALID_PARAM (null
 * argument) or ERR_CANT_WRITE_FILE. */
int u_copy_file(const char *source, const char *destination);
/* Appends text to a size-limited log. length < 0 writes nothing; 0 appends
 * the whole zero-terminated text without a size check; otherwise at most
 * length characters of the text are appended, after the oldest whole lines
 * have been dropped when the log is larger than limit (limit <= 0: no limit).
 * The log is never deleted; a trimmed copy replaces it only when the trim
 * worked. Returns 0, ERR_INVALID_PARAM, ERR_FILE_IO or
 * ERR_CANT_CREATE_FILE; when a trim fails the text is still appended to the
 * untrimmed log and the trim's error is returned. */
int u_log_to_file(const char *path, const char *text, int length, long limit);
/* Prints every line of a text file through the message sink as "%s%s\n"
 * (prefix or "", line without its CR LF or LF). */
void u_echo_file(const char *path, const char *prefix);

/* Coordinate-pair files: lines of "x y" (blanks, commas or tabs between),
 * "#" comment lines and blank lines. The list's elements are u_pair. */
typedef struct u_pair {
  float x;
  float y;
} u_pair;
/* Reads the pairs into list (a list8 of u_pair). Returns 0,
 * ERR_INVALID_PARAM, ERR_CANT_OPEN_FILE, ERR_CANT_READ_FILE (the list is
 * then freed) or the error of list8_resize. */
int u_read_pairs(const char *path, list8 *pairs);
/* Writes each pair as "%13.6g %13.6g\n" through a temporary file renamed
 * into place. Returns 0, ERR_INVALID_PARAM, ERR_CANT_OPEN_FILE or
 * ERR_CANT_WRITE_FILE. */
int u_write_pairs(const char *path, const list8 *pairs);

/* Directory listing: the names of a directory in the order the system
 * reports them, "." and ".." included. */
typedef struct u_dir u_dir;
typedef struct u_dirent {
  long d_ino;               /* position of the entry, counting from 1 */
  unsigned short d_reclen;  /* length of the name */
  unsigned short d_namlen;  /* length of the name */
  char d_name[U_PATH_SIZE];
} u_dirent;
/* NULL when path is not an existing directory or the names cannot be read. */
u_dir *u_opendir(const char *path);
/* The next entry, or NULL at the end. The record belongs to the listing and
 * is overwritten by its next read. */
u_dirent *u_readdir(u_dir *dir);
/* How many entries have been handed out since the start. */
long u_telldir(u_dir *dir);
/* Moves to entry n (from 0), or to the end when there are fewer; n < 0 is
 * ignored. */
void u_seekdir(u_dir *dir, long n);
void u_closedir(u_dir *dir);

/* Removes leading and trailing blanks, tabs and LFs in place; returns how
 * many characters were removed. */
int u_trim(char *text);
/* Removes white space (blank, tab, LF, VT, FF, CR) outside double-quoted
 * sections in place; returns how many characters were removed. */
int u_squeeze(char *text);
/* Compares two texts ignoring white space outside quotes and case (ASCII),
 * with every colon of a read as a blank: 0 when equal, else negative or
 * positive as strcmp. */
int strxcmp(const char *a, const char *b);

QUEM_END_DECLS

#endif
