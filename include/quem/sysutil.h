/* Time, timers, console prompts, token parsers, texts and system queries. */
#ifndef QUEM_SYSUTIL_H
#define QUEM_SYSUTIL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include "quem/common.h"

QUEM_BEGIN_DECLS

/* ---- Time and waits -------------------------------------------------------
 * Every time and wait below goes through the library's replaceable clock, so
 * that tests can run long waits in virtual time. */

/* Size of a time text buffer: "%Y-%m-%d %H:%M:%S" in local time, at most 39
 * characters and a terminator. */
#define U_TIME_TEXT_SIZE 40

/* Current time: seconds since 1970-01-01 00:00 UTC and microseconds (either
 * pointer may be NULL). The first call loads the time-zone settings (TZ). */
void u_time_now(int64_t *seconds, int32_t *microseconds);
/* Current time as seconds + microseconds / 1 000 000. */
double u_time_now_double(void);
/* Stores u_time_now_double() as the process-wide start time and returns it. */
double u_stopwatch_start(void);
/* Seconds since the stored start time. */
double u_stopwatch_elapsed(void);
/* The time text of now / of a given time into dest (U_TIME_TEXT_SIZE bytes);
 * returns dest. A time that cannot be converted gives "". */
char *u_time_text(char *dest);
char *u_time_text_of(int64_t seconds, char *dest);

/* High-resolution timer. The counter ticks in nanoseconds of the library's
 * monotonic clock. The first timer operation calibrates (frequency and the
 * overhead of two immediate readings). Microsecond results are 32-bit
 * unsigned: u_perf_now_us wraps modulo 2^32 like the counter it stands for;
 * u_perf_lap_us saturates at UINT32_MAX (about 71 minutes). */
void u_perf_calibrate(void);
uint32_t u_perf_lap_us(void);
uint32_t u_perf_now_us(void);
int64_t u_perf_count(void);
/* Microseconds from the raw count `first` to `second`, rounded half away
 * from zero; negative when second is before first. */
int64_t u_perf_diff_us(int64_t first, int64_t second);

/* Waits the given time (nothing is woken early). */
void u_sleep_ms(uint32_t milliseconds);
void u_sleep_s(uint32_t seconds);

/* ---- Console prompts ------------------------------------------------------
 * Each prints `prompt` (a printf format, NULL for none) on the standard output
 * with the current value as its one argument, flushes, and reads one line from
 * the standard input. Only the first 511 characters of a line count; the rest
 * of a longer line is read and discarded, never taken as the next answer. An
 * empty line, the end of the input or an unreadable answer keeps the value
 * and returns false; true means a new value was stored.
 *   double/float: a decimal number at the start of the line ("nan" is not one)
 *   int:   a base-10 integer at the start of the line within the 32-bit range
 *   short: as int, within -32768..65535; the low 16 bits are stored
 *   yes_no: first character y or 1 (true), n or 0 (false), case ignored;
 *           the prompt's argument is the character 'y' or 'n'
 *   text:  the line without its line end; at most capacity - 1 characters
 *          and always a terminator (capacity is the buffer's size, >= 1). */
bool u_prompt_double(const char *prompt, double *value);
bool u_prompt_float(const char *prompt, float *value);
bool u_prompt_int(const char *prompt, int32_t *value);
bool u_prompt_short(const char *prompt, int16_t *value);
bool u_prompt_yes_no(const char *prompt, bool *value);
bool u_prompt_text(const char *prompt, char *text, size_t capacity);

/* ---- Token parsers --------------------------------------------------------
 * Each takes the next token of a text: a text starts a new walk, NULL goes on
 * with the rest of the last text given on the same thread (the walk state is
 * per thread, shared by the three parsers, so a line can mix them). Like the C
 * runtime's tokenizer the text is cut in place: a terminator is written after
 * each token. Separators NULL means blank and tab.
 *
 * On failure the message buffer (NULL for none) receives the reason and an
 * "Expected ..." line; it must hold U_PARSE_MSG_SIZE bytes. Item names are
 * cut to 40 characters in messages. The buffer is cleared first.
 *
 * u_parse_int: base-10 integer; min INT32_MIN and max INT32_MAX mean no bound;
 * a number outside the bounds or outside the 32-bit range is out of range.
 * u_parse_double: decimal number; -HUGE_VAL / HUGE_VAL mean no bound; "nan" is
 * not a number, infinity and overflow are out of range.
 * `word` (NULL for none): a token that differs from it (loose comparison)
 * makes the parse fail without a message.
 * The value is set to INT32_MAX / HUGE_VAL before parsing. */
#define U_PARSE_MSG_SIZE 256
bool u_parse_int(char *text, const char *separators, const char *item, int32_t min,
                 int32_t max, const char *word, char *msg, int32_t *value);
bool u_parse_double(char *text, const char *separators, const char *item, double min,
                    double max, const char *word, char *msg, double *value);
/* A token of at most max_len characters is copied with its terminator into
 * dest (max_len + 1 bytes). max_len below 2 or no dest: false. */
bool u_parse_string(char *text, const char *separators, const char *item, int32_t max_len,
                    char *msg, char *dest);

/* ---- Texts and errors -----------------------------------------------------
 * The hexadecimal and phase-resolution texts live in a per-thread buffer
 * that the next call of the same function on the same thread overwrites. */

/* "0x" and each byte as "%2.2X": count bytes from `bytes`, moving by step
 * (1 or -1). When 2 * count + 3 exceeds 99 the text is "0x*". */
const char *u_hex_text(const void *bytes, int count, int step);
/* Hexadecimal text of a value's bytes, most significant first. */
const char *u_hex_float(float value);
const char *u_hex_double(double value);
/* "%s (%d)": "LO", "HI", "SUPER" for 0, 1, 2, else "UNKNOWN". */
const char *u_phase_res_name(int code);

#define U_SYSTEM_ERROR_TEXT_SIZE 512
/* The system's message for an error number (errno), cut at its first line
 * end, into buffer (U_SYSTEM_ERROR_TEXT_SIZE bytes); "System error code
 * 0x%8.8X" for a number without a message. Returns buffer. */
char *u_system_error_text(int code, char *buffer);
/* Sends "%s\n" with u_system_error_text through the message sink. */
void u_report_system_error(int code);

/* ---- Wide and narrow text -------------------------------------------------
 * Wide text is UTF-16 in host order, zero-terminated; narrow text is UTF-8
 * (the system's code page). */
typedef uint16_t u_wchar;

/* Convert with the terminator; capacity counts units of the destination.
 * Return the number of units written, terminator included, or 0 when the
 * text is invalid or does not fit (dest then holds ""). */
size_t u_to_narrow(const u_wchar *wide, char *dest, size_t capacity);
size_t u_to_wide(const char *narrow, u_wchar *dest, size_t capacity);
/* Shifts the wide text right by one and puts c first; false (text unchanged)
 * when the result would not fit into capacity units with its terminator. */
bool u_wide_insert_first(u_wchar *text, size_t capacity, u_wchar c);
/* Drops the first wide character (nothing for an empty text). */
void u_wide_remove_first(u_wchar *text);

/* One value for u_format_wide_path: `text` for %s and %S (narrow UTF-8, or a
 * wide path text beginning with a byte-order mark), `integer` for %c %C %d %i
 * %o %u %x %X, `real` for %e %E %f %g %G. */
typedef union u_wide_value {
  const char *text;
  int32_t integer;
  double real;
} u_wide_value;
/* Formats `format` with `values` (count of them) into dest as wide text,
 * with the byte-order mark U+FEFF in front unless the result already starts
 * with one, so that the result, seen as bytes, is a wide path text. Flags,
 * width and precision are taken; "%%" gives '%'. Returns 0, or
 * ERR_INVALID_PARAM for an unknown conversion, a missing value or bad text,
 * ERR_PARAM_OUT_OF_RANGE when the result does not fit into capacity units
 * (dest then holds an empty text when capacity > 0), ERR_NO_MEM when memory
 * runs out. */
int u_format_wide_path(const u_wide_value *values, int count, const char *format, u_wchar *dest,
                       size_t capacity);

/* ---- System queries -------------------------------------------------------
 * This system has no registry, no version resources and no drive letters: the
 * registry and version queries answer "absent", the one drive and every path
 * root is "/". */

/* 0 when the value exists and is a text (copied), else 1 (always 1 here). */
int u_registry_text(intptr_t root_key, const char *key_path, const char *value_name,
                    char *buffer, size_t size);
/* 0 and the file's internal name, else 1 (always 1 here). */
int u_file_internal_name(const char *file, char *dest, size_t size);
/* The list of drive roots into buffer: each root with its terminator, then
 * one more terminator ("/" "\0" "\0"). Returns the length without the final
 * terminator (2), or 0 when size is below 3. */
size_t u_drive_strings(size_t size, char *buffer);
/* 1 and the root "/" of a non-empty path, else 0 (also when size < 2). */
int u_path_root(const char *path, char *dest, size_t size);
/* 0 when the file system holding the path (or its nearest existing parent)
 * answers, else 2 (no path, not found), 23 (too many open files), 13 (access
 * denied), 19 (no such device) or 1112 (no medium / input-output error). */
int u_volume_check(const char *path);
/* 1 and the shortest name of the file as seen from the current folder into
 * dest (size bytes), 0 when the path names no file or the result does not
 * fit. */
int u_relative_file_name(const char *path, char *dest, size_t size);
/* Runs a command line with /bin/sh -c (leading blanks skipped) and waits for
 * it: its exit status, 128 + the signal number when a signal ended it, or the
 * error number when it could not be started. show_mode has no effect here. */
int u_run_command(const char *command, int show_mode);
/* Starts a program (the first word of the command line, looked up on PATH;
 * words split at blanks, double quotes group) without a shell. With wait set,
 * waits and returns its exit status as u_run_command does; else returns 0 and
 * the child is reaped in the background when it ends. The error number when
 * it cannot be started. */
int u_start_process(const char *command, int show_mode, int wait);
/* Prints the report of the loaded shared libraries through the sink. */
void ntGetLoadedModules(void);

/* Four version numbers, -1 where unknown. */
typedef struct u_module_version_t {
  int32_t major;
  int32_t minor;
  int32_t build;
  int32_t revision;
} u_module_version_t;
/* The version of a loaded module (its path, or a file name matched against
 * the loaded modules) from the numbers after ".so." in its file name, symbolic
 * links resolved ("libx.so.6.0.30" gives 6.0.30 and -1). 0 when at least one
 * number was found, else 1. */
int u_module_version(const char *module, u_module_version_t *version);

QUEM_END_DECLS

#endif
