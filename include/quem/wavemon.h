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
 * NULL. 0, ERR_INVALID_PARAM for no record, or the failure of sio_close
 * (the state is freed all the same). */
int wm_free_state(sysInfo *rec);
/* Copies what the last wm_startup read; ERR_INVALID_PARAM without a record
 * or destination, ERR_WM_INST_NOT_CALIBRATED when no state exists yet. */
int wm_get_calibration(const sysInfo *rec, wm_calibration *out);

/* ---- link ------------------------------------------------------------- */

/* Opens and configures the port: 115200 baud, no parity, no flow control.
 * Any failure prints and gives ERR_WM_COMM (the port is closed again). */
int wm_comm_open_fd(quem_handle *handle, const char *port);
/* sio_close when the variable is given (0 without one); the failure of
 * sio_close, e.g. ERR_SERIAL_NOT_OPEN. */
int wm_comm_close(quem_handle *handle);
/* Empties the port's queues; ERR_WM_COMM (printed) when that fails. */
int wm_flush_inp(quem_handle *handle);
/* Sends the command text and one carriage return; ERR_WM_COMM (printed)
 * when a send fails, ERR_INVALID_PARAM for a missing argument. */
int wm_comm_write(quem_handle *handle, const char *command);
/* Reads one reply of the given kind, waiting at most `timeout` seconds for
 * its first byte (below 1: 10 seconds); the port's own time-outs are put
 * back afterwards exactly as they were. The read owns the reply block: on
 * success *reply is a u_malloc'd block the caller frees with u_free holding
 * every byte read except the closing ACK (kind 1: the ACK itself; kind 4:
 * the four count bytes, then the n + k * N bytes; an unknown kind: the
 * first byte); on failure *reply is NULL and nothing is left to free.
 * Whatever *reply held before is not touched. ERR_WM_TIMEOUT (no first
 * byte), ERR_WM_NAK, ERR_WM_READ (a wrong or missing byte, a bad length,
 * a count above WM_MAX_REPLY_BYTES), ERR_INVALID_PARAM; each failure is
 * printed with the time and its detail. */
int wm_comm_read(quem_handle *handle, uint8_t **reply, int n, int k, int kind, int timeout);
/* wm_comm_write, then wm_comm_read; a failed read also prints the command.
 * The codes of both (ERR_WM_COMM from the write, ERR_WM_TIMEOUT, ERR_WM_NAK,
 * ERR_WM_READ from the read). */
int wm_comm_write_rd(quem_handle *handle, const char *command, uint8_t **reply, int n, int k, int kind,
                     int timeout);

/* ---- commands: each returns 0 or the code of wm_comm_write_rd
 * (ERR_WM_COMM, ERR_WM_TIMEOUT, ERR_WM_NAK, ERR_WM_READ), or
 * ERR_INVALID_PARAM for a missing argument ----------------------------- */

/* LO?: the laser status value (bit 15: laser on); ERR_WM_* as above. */
int wm_read_laser(quem_handle *handle, uint32_t *value);
/* MS?: the nine status words; ERR_WM_* as above. */
int wm_read_status(quem_handle *handle, wm_status *status);
/* CL= with opd x 10 000 000 rounded to a whole number; ERR_INVALID_PARAM
 * for a value no 64-bit integer holds; ERR_WM_* as above. */
int wm_set_monitor_opd(quem_handle *handle, double opd);
/* LO=1 when `on` is 1, else LO=0; ERR_WM_* as above. */
int wm_set_laser(quem_handle *handle, int on);
/* SS= with the gain as "%f" prints it (C locale); ERR_WM_* as above. */
int wm_set_sys_gain(quem_handle *handle, float gain);
/* CC? with the 4-byte reply: the system gain; ERR_WM_* as above. */
int wm_read_sys_gain(quem_handle *handle, float *gain);
/* RR=a,b: the two 32-bit words of the reply; ERR_WM_* as above. */
int wm_read_ramp_pair(quem_handle *handle, int a, int b, int32_t *first, int32_t *second);
/* LO=, then up to ten rounds of a one-second wait (library clock) and LO?
 * until bit 15 equals the flag (1: on, else off). u_abort_check answering
 * non-zero after a round ends the wait with ERR_RIZEVAZA_ABORTED; ten rounds
 * without the change give ERR_WM_LASER_CONTROL_TIMEOUT (printed); a failed
 * exchange ends it with its code. */
int wm_set_laser_with_wait(quem_handle *handle, int on);

/* ---- record ----------------------------------------------------------- */

/* Reads status (MS?, a second MS? for a monitor that shows no kind bits)
 * and calibration (CC?, short or long by the kind bits) through the
 * record's port (wm_handle) into its working state and sets wmSysGain; a
 * monitor that is not calibrated stops after the status with the
 * calibration time 0. ERR_INVALID_PARAM for no record, else the codes of
 * the exchanges. */
int wm_startup(sysInfo *rec);
/* Prints the calibration the last wm_startup read ("Wave monitor not
 * calibrated" without one). 0, or ERR_INVALID_PARAM for no record. */
int wm_log_calibration(sysInfo *rec);
/* The tuning limits in force: the calibration-file limits (wmTuneRange,
 * wmTuneRate) on a wave-monitor system, else range [0, 1.5e11] and rate
 * [0, HUGE_VAL]; on a tunable-source system all four are 0 until the
 * monitor is calibrated, and then each is narrowed by the monitor's own
 * limit. 0, or ERR_INVALID_PARAM for a missing argument. */
int wm_get_limits(sysInfo *rec, wm_limits *out);
/* True when the record has an instrument board and system type 19, 27, 30,
 * 32 or 33 / 19 or 30. */
bool wm_has_monitor(const sysInfo *rec);
/* Sets up the ramp registry of a wave-monitor system after rr_get_ramp_info:
 * each entry i gets instrument slot i, header word unused189[0] = 0 on
 * system types 27, 32 and 33 (else 1) and unused189[1] = 1. On a
 * tunable-source system (19, 30) those entries are then set aside and the
 * registry holds two scan entries of the source instead, zero but for
 * nBuckets, updateRate, nPoints and scanLen chosen by the monitor's kind bits
 * (bit 30: 80, 4000, 19000, 1250; bit 31: 240, 1000, 30000, 1.625; neither:
 * zero), in a registry made for them when the ramp files gave none. 0,
 * ERR_UNKNOWN ("wm_init_ramp_info: invalid system type") without
 * wm_has_monitor, ERR_INVALID_PARAM for no record. */
int wm_init_ramp_info(sysInfo *rec);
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
