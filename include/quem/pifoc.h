/* PIFOC books: the drive level and its settling, the effective time on
 * with its ageing and recovery, the leakage current measured through the
 * compensation board's ADC, the compensation gain measured on a reference
 * ramp, the per-drive information file and the diagnostic log.
 *
 * Every operation takes a sysInfo record and returns 0 or an error code:
 * ERR_WRONG_INSTR_BOARD on a CAN board, ERR_INVALID_PARAM for a null record
 * or one without pifocInfo, unless stated otherwise. The record's
 * scannerKind (1 PIFOC, 2 PZT) and expansionBd (non-zero: compensation
 * board) are those power-on stored.
 *
 * Gain model: gain(t) = factor + beta * log10(t), t the effective time on in
 * seconds (gain(t) = factor for t <= 0). While the drive is off it recovers
 * along off(tau) = factor + 8 * beta - beta * log10(tau).
 *
 * Files, in the ramp folder (u_ramps_dir(), "." without one):
 * - "pifoc.<id>": "#" lines are comments; the first other non-blank line
 *   holds timeOn, lastUpdate and leakage (ADC counts) as whole numbers
 *   separated by blanks or tabs; a missing leakage reads 0. Saved as
 *   "%lld %lld %d\n" through the library's atomic save.
 * - "pifoclog.<id>": the diagnostic log, appended with u_log_to_file (text
 *   length 1 000 000, trimmed past 500 000 bytes). A run starts with the
 *   header text: a rule line, a title line naming the drive, the column
 *   titles, their units and a dashed column rule. An entry line holds the
 *   seconds since the run started, the leakage in uA, 1 when a leakage was
 *   measured, the reference ramp's scan length, the first, mid and last
 *   currents in uA, the gain, and the local date "%m/%d/%y %H:%M:%S".
 *   Leakage in uA = counts * 4.4793068e-7.
 *
 * What a re-read of the calibration file keeps: the file sets id, type,
 * factor and beta; the books (mode, level, levelB, levelU, levelTime,
 * state, timeOn, lastUpdate, leakage, cooked, noBooks) survive a re-read
 * that still names the drive, so the drive's effective time on is not lost
 * in the middle of a run. A file that names no drive releases pifocInfo and
 * its books with it; they live on in "pifoc.<id>", written at every mode
 * switch and at power-off, and are read back at the next initialisation
 * (timeOn 0 means not read yet). */
#ifndef QUEM_PIFOC_H
#define QUEM_PIFOC_H

#include <stdint.h>
#include "quem/common.h"
#include "quem/ramp.h"
#include "quem/sysinfo.h"

QUEM_BEGIN_DECLS

/* ADC counts to microamperes. */
#define XR_PIFOC_UA_PER_COUNT 4.4793068e-7
/* Accepted leakage, uA. */
#define XR_PIFOC_LEAKAGE_MIN_UA (-14.0)
#define XR_PIFOC_LEAKAGE_MAX_UA 0.0
/* Seconds a level change needs to settle. */
#define XR_PIFOC_SETTLE_S 0.131

/* Initialisation at power-on: noBooks, levelB and levelU from the ramp
 * registry (the offsets of the first 'b' and the first 'u' ramp; mode 1 at
 * levelB, else mode 2 at levelU), the process's run start, and unless
 * noBooks: at the first initialisation the books read (a failed read starts
 * them afresh: timeOn 1, lastUpdate now, leakage 0) and, with a compensation
 * board, the log's header and an entry line, at a later one "### RESET" in
 * the log; the cook unless done. Then the working level (no wait), and with
 * a compensation board on board software below 6 the compensation
 * measurement (its failure is printed and ignored). ERR_NO_RAMP_INFO
 * without a registry or without either level; the cook's or the level's
 * code (ERR_UZ_RECV_FAILED, ...). */
int xr_init_pifoc(sysInfo *rec);
/* Sends the level (uz_pifoc_level) and notes the time in levelTime; with
 * wait, xr_pifoc_settle. `level` is not changed. 0 or the exchange's code
 * (ERR_UZ_RECV_FAILED, ...). */
int xr_pifoc_set_level(sysInfo *rec, int level, int wait);
/* Sleeps until XR_PIFOC_SETTLE_S have passed since levelTime. 0, or
 * ERR_INVALID_PARAM / ERR_WRONG_INSTR_BOARD as above. */
int xr_pifoc_settle(sysInfo *rec);
/* Switches the scanner kind (board software above 3: the PIFOC to level 0
 * when it was the PIFOC, PZT power off, xr_pzt_type, PZT power on) and, for
 * the PIFOC, drives it at levelB (mode 1), levelU (mode 2) or 0; unless
 * noBooks, brings timeOn up to date and saves the information file.
 * Stops at the first failure and returns its code (ERR_UZ_RECV_FAILED,
 * ERR_CANT_CREATE_FILE, ...). */
int xr_pifoc_set_mode(sysInfo *rec, int kind, int mode);
/* Ageing (state 1: timeOn grows by the time passed) or recovery (along the
 * off curve when beta > 0, else timeOn shrinks by it) up to `now` (seconds
 * since 1970; 0: the library clock). A time at or before lastUpdate changes
 * nothing. timeOn stays at least 1. 0, or ERR_INVALID_PARAM /
 * ERR_WRONG_INSTR_BOARD as above. */
int xr_pifoc_update_time_on(sysInfo *rec, int64_t now);
/* state 1 when the scanner kind is 1 and level >= levelB, else -1. 0, or
 * ERR_INVALID_PARAM / ERR_WRONG_INSTR_BOARD as above. */
int xr_pifoc_update_state(sysInfo *rec);
/* Reads "pifoc.<id>": ERR_CANT_OPEN_FILE, ERR_CANT_READ_FILE (no data
 * line, or numbers that do not read), ERR_PARAM_OUT_OF_RANGE (timeOn below
 * 1, lastUpdate negative, below timeOn or in the future, or a leakage
 * outside the accepted range; the record is then unchanged). */
int xr_load_pifoc_info(sysInfo *rec);
/* Writes "pifoc.<id>": ERR_CANT_CREATE_FILE, ERR_CANT_WRITE_FILE. */
int xr_save_pifoc_info(sysInfo *rec);
/* Prints "Pifoc effective time on: <d> days, hh:mm:ss (<s> secs)". 0, or
 * ERR_INVALID_PARAM / ERR_WRONG_INSTR_BOARD as above. */
int xr_pifoc_report_time_on(sysInfo *rec);
/* gain(timeOn), at least factor; outside [0.8, 1.15] ERR_PIFOC_GAIN and 0. */
int xr_calc_pifoc_time_gain(sysInfo *rec, double *gain);
/* Leakage in ADC counts, the truncated mean of ten ADC reads on channel 1
 * after one discarded read. A header, when given, supplies the channel
 * (compGain) and the integration (compFilter); else 2 and 625. Needs a
 * serial board (ERR_WRONG_INSTR_BOARD); an invalid ADC value gives
 * ERR_PIFOC_LEAKAGE. */
int xr_pifoc_measure_leakage(sysInfo *rec, const rr_ramp_hdr_t *header, int32_t *counts);
/* With a compensation board: measures the leakage when the PIFOC has sat at
 * levelB for over 60 s, keeps a value in range, and logs the outcome
 * (force: prepares the entry line for a compensation measurement and logs
 * only a failure). ERR_PIFOC_LEAKAGE for a value out of range, or the
 * measurement's code. */
int xr_update_pifoc_leakage(sysInfo *rec, int force);
/* Compensation gain measured on the current registry ramp: ramp done, the
 * compensation read, gain = (adcMid - leakage of the header) / (measured
 * mid - leakage of the books), 9.9999 for a zero divisor; logged with the
 * ramp's sort key and the first, mid and last currents. Limits: header
 * grabSkip below 3 [0.8, 1.3], else [0.2, 2.2]; within 600 s of the last
 * initialisation the upper limits are 1.5 and 3.0. Outside: logged,
 * printed, 0 and ERR_PIFOC_GAIN; inside, divided by the header's scanCal
 * when that is positive. ERR_INVALID_PARAM without a compensation board,
 * a current ramp or its adcMid; ERR_NO_RAMP_INFO without a registry;
 * ERR_PIFOC_COMP for an invalid value of the board. */
int xr_get_pifoc_comp_gain(sysInfo *rec, double *gain);
/* Compensation measurement on the SWLI ramp of scan length 10.2: loaded
 * when not in the instrument, made current, the leakage entry prepared
 * (xr_update_pifoc_leakage with force; its outcome is only logged), its
 * compensation values sent (the header's compGain and compFilter as two
 * big-endian 32-bit values), started, waited for its duration in whole
 * seconds, stopped (ramp abort, 5 ms, the end waited for up to 3 s, the
 * working level back) and measured (xr_get_pifoc_comp_gain).
 * ERR_INVALID_PARAM without a compensation board, ERR_NO_RAMP_INFO without
 * the ramp, ERR_RAMP_NOT_COMP when its compFilter is 0, or the code of the
 * step that failed. */
int xr_pifoc_comp_deglitch(sysInfo *rec);
/* Told the seconds left of a cook or cycle, once a second (0 at the end). */
typedef void (*xr_pifoc_progress_fn)(int seconds_left, void *user);

/* Conditioning: 5 s at level 50000, 7 s at 10000, then cooked is set; the
 * level goes back to `level` (waited for) in every case. With a progress
 * function the abort hook is asked after the third second of the first
 * level and after the fifth of the second (ERR_RIZEVAZA_ABORTED); else the
 * code of a failed level (ERR_UZ_RECV_FAILED, ...). */
int xr_pifoc_cook(sysInfo *rec, xr_pifoc_progress_fn progress, void *user);
/* `count` conditioning cycles for a host. With a SWLI ramp of scan length
 * 25 in the registry: the ramp (loaded first when needed) is played count
 * times, the abort hook asked every second of it; progress gets the
 * estimate (duration in whole seconds + 2 per cycle, + 8 for a load). Else
 * the drive steps count times to 40000 and to 20000, each held 2 s, the
 * abort hook asked between; progress gets 4 s per cycle, then the measured
 * length of the last cycle times the cycles left. Finally the working level
 * (waited for) and, when all went well, cooked. ERR_RIZEVAZA_ABORTED on an
 * abort, ERR_INVALID_PARAM for a negative count, or the failing step's
 * code (ERR_UZ_RECV_FAILED, ...). */
int xr_pifoc_cycle(sysInfo *rec, int count, xr_pifoc_progress_fn progress, void *user);
/* Appends text to the diagnostic log; NULL writes the header text and
 * prints the log's name and size limit. 0 or the code of u_log_to_file
 * (ERR_FILE_IO, ERR_CANT_CREATE_FILE, ...). */
int xr_log_pifoc_diagnostic(sysInfo *rec, const char *text);

QUEM_END_DECLS

#endif
