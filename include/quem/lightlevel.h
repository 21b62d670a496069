/*
 * Light level, automatic gain and sleep mode.
 *
 * The light-level operations (ac_llc_*) work on the current channel of
 * sysInfo::llc (the CAN state's channel; 0 on other boards): rangeLo and
 * rangeHi bound the level, target is the level of the automatic modes and
 * the gain target. Working values: llc[c].level is the current level,
 * llc[c].work[0] the light-level mode (0 manual, 1 or 2 automatic) and
 * llc[c].work[1] the previous level. Higher percentages mean more light:
 * 100 % is rangeLo, 0 % is rangeHi.
 *
 * Boards: XRHX, ARV and FTP through their level command; HLX through its
 * mode command while a mode is set, else its level command; Dorn through the
 * host's hardware layer; CAN through the ND wheel (systems 23, 25, 26, 30,
 * 32, 33 with useFocusNdw) or the LED node, both inverted.
 *
 * Automatic gain (CAN ND-wheel systems with the focus and ND wheel): a
 * thread grabs frames, finds the value below which the brightest 100 pixels
 * lie and moves the ND wheel towards the channel's target. Sleep mode (CAN
 * systems 23, 25, 30, 32 with a sleepTimeout): a thread appends decoded
 * event CAN_EV_SLEEP once a second after sleepTimeout seconds without a
 * user-driven SDO transfer, until the consumer acknowledges sleep.
 *
 * Messages go through u_print.
 */
#ifndef QUEM_LIGHTLEVEL_H
#define QUEM_LIGHTLEVEL_H

#include <stdint.h>

#include "quem/common.h"
#include "quem/sysinfo.h"

QUEM_BEGIN_DECLS

/* Clamps the level to the range and writes it; then mode 0, previous level =
 * current level, current level = the new one (only after a good write).
 * 0, the board's code, ERR_WRONG_INSTR_BOARD or ERR_WRONG_SYSTEM_TYPE. */
int ac_llc_set_level(sysInfo *si, int level);
/* Reads the level back; on success it becomes the current level; on failure
 * *level is 0. 0, ERR_INVALID_PARAM or the board's code (ERR_CAN_SDO_LED_ERROR, ...). */
int ac_llc_read_level(sysInfo *si, int *level);
/* The stored current level, without a transfer. 0 or ERR_INVALID_PARAM. */
int ac_llc_get_level(sysInfo *si, int *level);
/* The level read back and the mode: the HLX board's mode, the gain's
 * active mode where automatic gain applies, else 0. 0, ERR_INVALID_PARAM
 * or the read's code. */
int ac_llc_get_level_mode(sysInfo *si, int *level, int *mode);
/* Mode 0 (manual, the level read back), 1 or 2 (automatic, the target);
 * ERR_INVALID_PARAM for another mode; a failed read changes nothing. */
int ac_llc_mode(sysInfo *si, int mode);
/* absolute == 0: percent is added to the current percent. Clamped to
 * 0..100, rounded halves away from zero. 0, ERR_INVALID_PARAM or
 * ac_llc_set_level's code. */
int ac_llc_set_percent(sysInfo *si, double percent, int absolute);
/* ERR_INVALID_PARAM (*percent 0) for an empty range. */
int ac_llc_get_percent(sysInfo *si, double *percent);
/* ac_llc_set_level with the previous level: 0 or its code (ERR_HW_FAIL, ...). */
int ac_llc_restore_level(sysInfo *si);
/* Sets the level and waits until it settled (nothing when unchanged on
 * boards other than HLX, ARV and CAN). 0, ERR_HW_FAIL or the board's code. */
int ac_llc_set_level_wait(sysInfo *si, int level);
/* Waits until the last level change settled: ERR_HW_FAIL when it does not,
 * ERR_INVALID_PARAM in mode 1 on boards that have none. */
int ac_llc_wait(sysInfo *si);
/* Linear maps between a value in [low, high] and a level of the range;
 * ERR_INVALID_PARAM for an empty range. */
int ac_llc_level_from_value(sysInfo *si, double value, double low, double high, int *level);
int ac_llc_value_from_level(sysInfo *si, int level, double low, double high, double *value);
/* 100 / (maximum - minimum); ERR_INVALID_PARAM for an empty range. */
int ac_llc_percent_per_step(sysInfo *si, double *percent);
/* The step of the light controls in percent: coarse != 0 the coarse one.
 * 0 or ERR_INVALID_PARAM. */
int ac_llc_step_size(sysInfo *si, int coarse, double *step);

/* Automatic gain. Stops a running thread first, makes the stop event and
 * clears the state: 0 or ERR_INTERNAL_TQ. */
int can_agc_init(void);
/* Starts the gain in `mode` where it applies: 0, ERR_INVALID_PARAM for mode
 * 0, the auxiliary-motor read's code or ERR_INTERNAL_TQ. */
int can_agc_start(sysInfo *si, int mode);
/* 0 or ERR_INTERNAL_TQ (the thread could not start, or one still runs). */
int can_agc_start_thread(sysInfo *si);
/* Stops the thread, waiting at most 5 s; ERR_INTERNAL_TQ when it did not
 * stop (the thread is kept: no second one starts beside it). */
int can_agc_stop_thread(void);
/* pause != 0 pauses (nesting), 0 resumes: 0 or ERR_INTERNAL_TQ. */
int can_agc_pause(sysInfo *si, int pause);
/* Ends the gain and reads the level back: 0, ERR_INTERNAL_TQ or the read's
 * code (ERR_CAN_SDO_NDW_ERROR, ...). */
int can_agc_stop(sysInfo *si);
/* Stops the thread (waiting for it as long as it takes) and releases the
 * stop event. */
void can_agc_free(void);
/* Non-zero while a gain thread exists. */
int can_agc_running(void);
/* The active mode (0: off). */
int can_agc_active_mode(void);
/* Non-zero disables every gain operation. */
void can_agc_set_disabled(int disabled);

/* Sleep mode (CAN systems 23, 25, 30, 32 with a sleepTimeout; elsewhere
 * nothing starts). 0 or ERR_INTERNAL_TQ when the thread cannot start. */
int can_sleep_mode_start(sysInfo *si);
/* Ends the thread and joins it: 0, or ERR_INTERNAL_TQ. */
int can_sleep_mode_stop(void);
/* Non-zero while the sleep-mode thread exists. */
int can_sleep_mode_running(void);
/* The consumer of CAN events acknowledges sleep (stops the repeated
 * CAN_EV_SLEEP events) and later wakes the instrument up. */
void can_sleep_mode_acknowledge(void);
void can_sleep_mode_wakeup(void);
/* Non-zero while the sleep / wakeup event is set. */
int can_sleep_mode_asleep(void);
int can_sleep_mode_awake(void);

QUEM_END_DECLS

#endif
