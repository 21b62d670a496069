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
 * current level, current level = the new one (only after a good write). */
int ac_llc_set_level(sysInfo *si, int level);
/* Reads the level back; on success it becomes the current level; on failure
 * *level is 0. */
int ac_llc_read_level(sysInfo *si, int *level);
/* The stored current level, without a transfer. */
int ac_llc_get_level(sysInfo *si, int *level);
/* The level read back and the mode: the HLX board's mode, the gain's
 * active mode where automatic gain applies, else 0. */
int ac_llc_get_level_mode(sysInfo *si, int *level, int *mode);
/* Mode 0 (manual, the level read back), 1 or 2 (automatic, the target). */
int ac_llc_mode(sysInfo *si, int mode);
/* absolute == 0: percent is added to the current percent. Clamped to
 * 0..100, rounded halves away from zero. */
int ac_llc_set_percent(sysInfo *si, double percent, int absolute);
int ac_llc_get_percent(sysInfo *si, double *percent);
int ac_llc_restore_level(sysInfo *si);
/* Sets the level and waits until it settled (nothing when unchanged on
 * boards other than HLX, ARV and CAN). */
int ac_llc_set_level_wait(sysInfo *si, int level);
/* Waits until the last level change settled: ERR_HW_FAIL when it does not. */
int ac_llc_wait(sysInfo *si);
/* Linear maps between a value in [low, high] and a level of the range. */
int ac_llc_level_from_value(sysInfo *si, double value, double low, double high, int *level);
int ac_llc_value_from_level(sysInfo *si, int level, double low, double high, double *value);
int ac_llc_percent_per_step(sysInfo *si, double *percent);
/* The step of the light controls in percent: coarse != 0 the coarse one. */
int ac_llc_step_size(sysInfo *si, int coarse, double *step);

/* Automatic gain. */
int can_agc_init(void);
int can_agc_start(sysInfo *si, int mode);
int can_agc_start_thread(sysInfo *si);
/* Stops the thread, waiting at most 5 s; ERR_INTERNAL_TQ when it did not
 * stop (the thread is kept: no second one starts beside it). */
int can_agc_stop_thread(void);
/* pause != 0 pauses (nesting), 0 resumes. */
int can_agc_pause(sysInfo *si, int pause);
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

/* Sleep mode. */
int can_sleep_mode_start(sysInfo *si);
/* Ends the thread and joins it. */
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
