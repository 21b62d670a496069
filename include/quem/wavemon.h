/*
 * Wave monitor: the checks of a requested wavelength scan against the
 * tuning limits of the system record.
 */
#ifndef QUEM_WAVEMON_H
#define QUEM_WAVEMON_H

#include "quem/common.h"
#include "quem/sysinfo.h"

QUEM_BEGIN_DECLS

/* Checks a wavelength scan of tuneRange hertz over `buckets` frames at the
 * current camera frame rate (instrBdLink.grabRate) against the limits in
 * force: on a wave-monitor system (system types 19, 27, 30, 32, 33 with an
 * instrument board) wmTuneRange and wmTuneRate, elsewhere a range of at most
 * 1.5e11 Hz and any rate. 0, ERR_INVALID_PARAM (no record),
 * ERR_WM_TUNE_RANGE_TOO_LARGE (range or rate above its upper limit),
 * ERR_WM_NUM_BUCKETS_TOO_LARGE (3801 buckets or more) or
 * ERR_WM_TUNE_RATE_TOO_SLOW (rate not above the lower limit); each failure
 * is printed. */
int wm_verify_ramp_in_limits(sysInfo *rec, double tuneRange, int buckets);

QUEM_END_DECLS

#endif
