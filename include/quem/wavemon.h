/*
 * Wave monitor: the serial link to the monitor of a tunable light source
 * (ASCII commands ending in CR; four kinds of reply), its commands, the
 * laser switch with its wait, the status and calibration read at start-up,
 * and the checks of a requested wavelength scan against the tuning limits.
 *
 * Working state (the port handle, the last status and calibration) hangs
 * behind sysInfo.wmState; wm_handle creates it, wm_free_state closes the port
 * and frees it. One exchange at a time per port, on the caller's thread.
 */
#ifndef QUEM_WAVEMON_H
#define QUEM_WAVEMON_H

#include <stdbool.h>
#include <stdint.h>

#include "quem/common.h"
#include "quem/sysinfo.h"

QUEM_BEGIN_DECLS

/* Reply kinds of wm_comm_read. */
#define WM_RESP_ACK 1           /* one byte: ACK (0x06) or NAK (0x15) */
#define WM_RESP_READ 2          /* exactly n bytes */
#define WM_RESP_READ_ACK 3      /* n bytes, then ACK */
#define WM_RESP_SIZE_READ_ACK 4 /* 4-byte count N (low byte first), n + k * N bytes, then ACK */

/* The largest n + k * N a size-prefixed reply may announce; a larger count
 * from the wire is refused with ERR_WM_READ before anything is allocated. */
#define WM_MAX_REPLY_BYTES (1024 * 1024)

/* Status word bits (word 0 of MS?) and the laser bit of LO?. */
#define WM_STATUS_CALIBRATED 0x00000001u
#define WM_STATUS_KIND_MASK 0xF0000000u
#define WM_STATUS_FULL_CAL 0x40000000u  /* long CC? reply */
#define WM_STATUS_OTHER_KIND 0x80000000u
#define WM_LASER_ON 0x00008000u

#define WM_STATUS_WORDS 9

/* The nine 32-bit words of an MS? reply: 0 status word; 1, 2 status values;
 * 3 upper tune range, 4 lower tune rate, 5 upper tune rate (MHz, IEEE
 * single-precision bit patterns); 6 seconds since calibration; 7 status
 * value; 8 not used. */
typedef struct wm_status {
  uint32_t word[WM_STATUS_WORDS];
} wm_status;

/* What wm_startup read, as the record keeps it. */
typedef struct wm_calibration {
  uint32_t status;          /* word 0 of the last MS? */
  uint32_t kindBits;        /* status & WM_STATUS_KIND_MASK */
  uint8_t calibrated;       /* bit 0 of the status word */
  int64_t calTime;          /* now - seconds since calibration; 0 when not calibrated */
  int32_t statusValue[4];   /* MS? words 1, 2, 7, 6 */
  float adcGain[4];         /* A to D, long CC? only */
  uint16_t adcOffset[4];    /* A to D, long CC? only */
  double phaseOffset[3];    /* 01, 12, 23, long CC? only */
  double monitorLimits[4];  /* lower range (0), upper range, lower rate, upper rate: Hz */
} wm_calibration;

/* Tuning limits in force, Hz and Hz per second: [lower, upper]. */
typedef struct wm_limits {
  double tuneRange[2];
  double tuneRate[2];
} wm_limits;

/* ---- state ------------------------------------------------------------ */

/* The record's wave-monitor port variable (INVALID_HANDLE_VALUE while
 * closed), creating the working state on first use; NULL for no record or
 * when memory runs out. */
quem_handle *wm_handle(sysInfo *rec);
/* Closes the port when open and frees the working state; wmState becomes
 * NULL. 0, or the failure of the close (the state is freed all the same). */
int wm_free_state(sysInfo *rec);
/* Copies what the last wm_startup read; ERR_INVALID_PARAM without a record
 * or destination, ERR_WM_INST_NOT_CALIBRATED when no state exists yet. */
int wm_get_calibration(const sysInfo *rec, wm_calibration *out);

/* ---- link ------------------------------------------------------------- */

/* Opens and configures the port: 115200 baud, no parity, no flow control.
 * Any failure prints and gives ERR_WM_COMM (the port is closed again). */
int wm_comm_open_fd(quem_handle *handle, const char *port);
int wm_comm_close(quem_handle *handle);
int wm_flush_inp(quem_handle *handle);
/* Sends the command text and one carriage return. */
int wm_comm_write(quem_handle *handle, const char *command);
/* Reads one reply of the given kind, waiting at most `timeout` seconds for
 * its first byte (below 1: 10 seconds). The read owns the reply block: on
 * success *reply is a u_malloc'd block the caller frees with u_free holding
 * every byte read except the closing ACK (kind 1: the ACK itself; kind 4:
 * the four count bytes, then the n + k * N bytes); on failure *reply is NULL
 * and nothing is left to free. Whatever *reply held before is not touched. */
int wm_comm_read(quem_handle *handle, uint8_t **reply, int n, int k, int kind, int timeout);
int wm_comm_write_rd(quem_handle *handle, const char *command, uint8_t **reply, int n, int k, int kind,
                     int timeout);

/* ---- commands --------------------------------------------------------- */

int wm_read_laser(quem_handle *handle, uint32_t *value);         /* LO? */
int wm_read_status(quem_handle *handle, wm_status *status);      /* MS? */
int wm_set_monitor_opd(quem_handle *handle, double opd);         /* CL=opd*1e7, rounded */
int wm_set_laser(quem_handle *handle, int on);                   /* LO=1 / LO=0 */
int wm_set_sys_gain(quem_handle *handle, float gain);            /* SS=%f */
int wm_read_sys_gain(quem_handle *handle, float *gain);          /* short CC? */
int wm_read_ramp_pair(quem_handle *handle, int a, int b, int32_t *first, int32_t *second); /* RR=a,b */
/* LO=, then up to ten rounds of a one-second wait and LO? until bit 15
 * equals the flag; u_abort_check ends the wait with ERR_RIZEVAZA_ABORTED;
 * ten rounds without the change give ERR_WM_LASER_CONTROL_TIMEOUT. */
int wm_set_laser_with_wait(quem_handle *handle, int on);

/* ---- record ----------------------------------------------------------- */

/* Reads status and calibration through the record's port (wm_handle) into
 * its working state; sets wmSysGain. */
int wm_startup(sysInfo *rec);
/* Prints the calibration the last wm_startup read. */
int wm_log_calibration(sysInfo *rec);
/* The limits in force (see wm_get_limits in the module's notes). */
int wm_get_limits(sysInfo *rec, wm_limits *out);
/* True when the record has an instrument board and system type 19, 27, 30,
 * 32 or 33 / 19 or 30. */
bool wm_has_monitor(const sysInfo *rec);
bool wm_has_tunable_source(const sysInfo *rec);

/* Checks a wavelength scan of tuneRange hertz over `buckets` frames at the
 * current camera frame rate (instrBdLink.grabRate) against the limits in
 * force: on a wave-monitor system (system types 19, 27, 30, 32, 33 with an
 * instrument board) wmTuneRange and wmTuneRate, elsewhere a range of at most
 * 1.5e11 Hz and any rate. 0, ERR_INVALID_PARAM (no record, buckets below 1,
 * a frame rate that is not positive, a range that is not a number),
 * ERR_WM_TUNE_RANGE_TOO_LARGE (range or rate above its upper limit),
 * ERR_WM_NUM_BUCKETS_TOO_LARGE (3801 buckets or more) or
 * ERR_WM_TUNE_RATE_TOO_SLOW (rate not above the lower limit); each failure
 * is printed. */
int wm_verify_ramp_in_limits(sysInfo *rec, double tuneRange, int buckets);

QUEM_END_DECLS

#endif
