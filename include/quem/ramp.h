/* Ramp data files and the ramp configuration file.
 *
 * A ramp data file is a 328-byte header (rr_ramp_hdr_t) followed by nPoints
 * big-endian 16-bit samples. The first 42 four-byte words of the header
 * (bytes 0..167) are stored big-endian, the rest little-endian; polar is a
 * letter held in a big-endian word. The ramp configuration file
 * ("rampcfg.txt") lists the ramps a system offers, one per line; a line whose
 * file name is "+" derives a ramp from the ramp of the line before it.
 *
 * Sample arrays come from u_malloc and go back with u_free. */
#ifndef QUEM_RAMP_H
#define QUEM_RAMP_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "quem/common.h"
#include "quem/sysinfo.h"

QUEM_BEGIN_DECLS

#define RR_RAMP_MAGIC 0x52414D51 /* "RAMQ" */
#define RR_RAMP_HDR_SIZE 328
#define RR_RAMP_BIG_WORDS 42 /* words stored big-endian */
#define RR_TYPE_SWLI 0
#define RR_TYPE_PMI 1 /* 1..15 */
#define RR_TYPE_PMI_LAST 15
#define RR_TYPE_BTW 17
#define RR_CFG_NAME_MAX 80     /* characters of a configuration file name */
#define RR_CFG_LINE_MAX 200    /* characters of a line, its line end included */
#define RR_CFG_MAX_ERRORS 20   /* reading ends at the error after this many */

typedef struct rr_ramp_hdr_t {
  int32_t magicNumber;     /* bytes 1-4 */
  int32_t rampType;        /* 5-8 */
  int32_t pztID;           /* 9-12 */
  int32_t rampID;          /* 13-16 */
  int32_t nPoints;         /* 17-20 */
  int32_t rampUp;          /* 21-24 */
  int32_t rampStart;       /* 25-28 */
  int32_t rampLinear;      /* 29-32 */
  int32_t rampEnd;         /* 33-36 */
  float sampleClkFreq;     /* 37-40, kHz */
  float cameraRate;        /* 41-44, Hz */
  int32_t updateRate;      /* 45-48 */
  int32_t grabSkip;        /* 49-52 */
  float rampSlope;         /* 53-56, nm per frame */
  int32_t trigStartAddr;   /* 57-60 */
  int32_t trigEndAddr;     /* 61-64 */
  int32_t rampGainDflt;    /* 65-68 */
  float rampTriple[3];     /* 69-80 */
  float scanLen;           /* 81-84, um */
  int32_t polar;           /* 85-88, a letter */
  int32_t offset;          /* 89-92 */
  int32_t nBuckets;        /* 93-96 */
  float rampLin;           /* 97-100 */
  float rampTrim;          /* 101-104 */
  float cameraPClock;      /* 105-108 */
  int32_t cameraHPeriod;   /* 109-112 */
  int32_t cameraVPeriod;   /* 113-116 */
  int32_t cameraInterlace; /* 117-120 */
  int32_t rampMux;         /* 121-124 */
  int32_t instrBdType;     /* 125-128 */
  int32_t compGain;        /* 129-132 */
  int32_t compFilter;      /* 133-136 */
  int32_t leakage;         /* 137-140 */
  int32_t adcMin;          /* 141-144 */
  int32_t adcMax;          /* 145-148 */
  int32_t adcFirst;        /* 149-152 */
  int32_t adcMid;          /* 153-156 */
  int32_t adcLast;         /* 157-160 */
  float scanCal;           /* 161-164 */
  int32_t unused165;       /* 165-168, big-endian, not used */
  float fringesPerFrame;   /* 169-172, little-endian from here on */
  float objMag;            /* 173-176 */
  int32_t wavelenSelect;   /* 177-180 */
  int32_t unused181;       /* 181-184 */
  int32_t direction;       /* 185-188: 0 makes the velocity negative */
  int32_t unused189[2];    /* 189-196 */
  unsigned char spare[132]; /* 197-328 */
} rr_ramp_hdr_t;

/* One line of the ramp configuration file. */
typedef struct rr_ramp_cfg {
  int rampType;      /* 0 SWLI, 1 PMI, 17 BTW */
  int wavelenSelect; /* 0, or 1..4 after BTW */
  char fileName[RR_CFG_NAME_MAX + 1];
  float scanLen;
  float cameraRate;
  int cameraInterlace;
  int grabSkip;
  float fringesPerFrame;
  float rampSlope;
  float objMag;
  float scanCal;
  int hide;
} rr_ramp_cfg;

/* Reads a ramp data file. The header is zeroed and any array *samples holds
 * is freed (and the pointer reset) first; samples may be NULL (header only).
 * Returns 0, ERR_INVALID_PARAM (no header), ERR_CANT_OPEN_FILE,
 * ERR_PREMATURE_EOF, ERR_NOT_A_RAMP_FILE, ERR_CORRUPT_RAMP_FILE (samples
 * missing, more samples claimed than the file holds, or a header failing the
 * sanity check) or ERR_NO_MEM. A failed read leaves no array behind. */
int rr_read_ramp_file(const char *path, rr_ramp_hdr_t *hdr, uint16_t **samples);

/* Writes a ramp data file (magicNumber set to RR_RAMP_MAGIC in the file);
 * the caller's header and samples are not changed. Returns 0,
 * ERR_INVALID_PARAM (no header or samples), ERR_NO_MEM, ERR_CANT_CREATE_FILE
 * or ERR_CANT_WRITE_FILE; nothing is left behind on failure. */
int rr_write_ramp_file(const char *path, const rr_ramp_hdr_t *hdr, const uint16_t *samples);

/* Prints the header field by field, then the samples when given (one a line
 * when onePerLine, else ten a line). */
void rr_dump_ramp(FILE *stream, const rr_ramp_hdr_t *hdr, const uint16_t *samples, int onePerLine);

/* Reads a ramp configuration file into a u_malloc'd array (*cfgs must be
 * NULL on entry). Returns 0, ERR_INVALID_PARAM, ERR_CANT_OPEN_FILE,
 * ERR_CORRUPT_RAMP_CFG_FILE or ERR_NO_MEM. */
int rr_read_ramp_cfg(const char *path, rr_ramp_cfg **cfgs, int *count);

/* Writes a ramp configuration file. Returns 0, ERR_INVALID_PARAM (no array),
 * ERR_CANT_OPEN_FILE or ERR_CANT_WRITE_FILE. */
int rr_write_ramp_cfg(const char *path, const rr_ramp_cfg *cfgs, int count);

/* Checks a configuration line against a loaded ramp header: 0, or
 * ERR_INVALID_PARAM with a message naming the first mismatch. */
int rr_check_cfg_ramp(const rr_ramp_cfg *cfg, const rr_ramp_hdr_t *hdr);

/* Derives a SWLI or BTW ramp from a loaded SWLI ramp (prevHdr, prevSamples)
 * for a configuration line: *newHdr gets the previous header with the line's
 * values, *newSamples (must be NULL on entry) a new u_malloc'd array,
 * resampled when the scan is shorter. Returns 0, ERR_INVALID_PARAM,
 * ERR_PARAM_OUT_OF_RANGE or ERR_NO_MEM; on failure *newSamples stays NULL. */
int rr_derive_ramp(const rr_ramp_hdr_t *prevHdr, const uint16_t *prevSamples,
                   rr_ramp_hdr_t *newHdr, uint16_t **newSamples, const rr_ramp_cfg *cfg);

/* Resamples a ramp for a shorter scan length (0 < newScanLen <= scanLen)
 * in place: samples holds hdr->nPoints values. Returns 0 or
 * ERR_INVALID_PARAM (trigger window, offset or rates unusable). */
int rr_resample_ramp(rr_ramp_hdr_t *hdr, uint16_t *samples, float newScanLen);

/* Sets *name to the standard file name of a ramp (a static buffer the next
 * call overwrites). Returns 0, or ERR_INVALID_PARAM with an empty name for
 * an unsupported type, a negative grabSkip, a non-positive camera rate or a
 * value too large for the name. */
int rr_get_std_ramp_filename(const rr_ramp_hdr_t *hdr, const char **name);

/* ---- the ramp registry ------------------------------------------------------
 *
 * The registry holds the ramps a system can play: every usable ramp file of
 * the ramp directory, or the ramps the configuration file lists (derived "+"
 * and external profile ramps included). rr_get_ramp_info builds it at
 * instrument power-on; it lives behind the record's rampRegistry and is freed
 * by rr_free_ramp_info (or by the next build). Indexes count from 0 in the
 * registry's order. */

#define RR_MAX_RAMPS 254 /* entries of a registry at most */
#define RR_NO_SLOT 255   /* slot of a ramp that is not in the instrument */
#define RR_KEEP_RAMPS_ENV "KEEP_RAMPS_LOADED_IN_INSTR"

/* Builds the registry and reconciles it with the instrument's slots.
 * Returns 0, ERR_SYS_INFO_NOT_AVAIL, ERR_WRONG_SYSTEM_TYPE, ERR_NO_RAMP_INFO,
 * a configuration file's read error, a crossing-time error or a slot-delete
 * error (also printed as "rr_get_ramp_info: %s\n"). A refused record
 * (the first two codes) keeps its registry; a failed build leaves none. */
int rr_get_ramp_info(sysInfo *rec);
/* Frees the registry with its samples; the record's pointer is reset. */
void rr_free_ramp_info(sysInfo *rec);

/* The index of the first ramp that fits the request, or -1. A value that
 * is not asked for: nBuckets, scanLen, cameraRate <= 0, rampMux, grabSkip < 0. */
int rr_find_ramp(sysInfo *rec, int rampType, int nBuckets, double scanLen, int rampMux,
                 double cameraRate, int grabSkip);
/* 1 when ramp `index` fits the request; else 0 and the first failing test
 * in reason (reasonSize bytes, may be 0). */
int rr_ramp_matches(sysInfo *rec, int index, int rampType, int nBuckets, double scanLen, int rampMux,
                    double cameraRate, int grabSkip, char *reason, size_t reasonSize);

/* Puts ramp `index` into an instrument slot unless it holds one; with every
 * slot taken the ramp whose last use is oldest and not after now is evicted
 * (the first on ties). 0, ERR_INVALID_RAMP_INDEX, ERR_INVALID_PARAM (no
 * slots), ERR_RAMP_LOAD (no slot to take) or the back end's code; a failure
 * is printed as "rr_load_ramp failed: %s\n". */
int rr_load_ramp(sysInfo *rec, int index);
/* Sends ramp `index` into `slot` of a serial board (header, samples,
 * completion). 0, ERR_INVALID_RAMP_INDEX, ERR_INVALID_PARAM or the board's code. */
int rr_download_ramp(sysInfo *rec, int slot, int index);
/* Starts the ramp of a slot, or of ramp `index`'s slot. 0,
 * ERR_WRONG_INSTR_BOARD, ERR_INVALID_PARAM (no slot), ERR_INVALID_RAMP_INDEX
 * or the back end's code. A start on CAN sets the ramp's last use. */
int rr_ramp_start_slot(sysInfo *rec, int slot);
int rr_ramp_start_index(sysInfo *rec, int index);
/* Deletes a slot of a serial board and frees it in the registry (0 on
 * other hardware). 0, ERR_INVALID_PARAM or the board's code. */
int rr_ramp_delete(sysInfo *rec, int slot);
/* Polls the ramp-complete state every 50 ms for up to `seconds`: 0, or
 * ERR_RAMP_WAIT_TIMEOUT after stopping the ramp. */
int rr_wait_ramp_done(sysInfo *rec, double seconds);
/* Starts `slot` when the board's ramp is idle; ERR_RAMP_BUSY otherwise
 * (ERR_INVALID_PARAM without a record). */
int rr_start_if_idle(sysInfo *rec, int slot);

/* Sets the gains of the current ramp. gain is the base gain; each channel
 * gets gain x rampTriple[i] (1.0 where that is 0). Limits by hardware:
 * serial boards 0..4095 sent as three channel gains; the Dorn board 1..4095,
 * reloading the ramp after the running one ends; CAN 0..16383 (largeAperture
 * non-zero needs the large-aperture PZT node). Returns 0, ERR_NO_RAMP_INFO
 * (no registry or current ramp), ERR_INVALID_PARAM (not loaded, no large
 * aperture), ERR_PARAM_OUT_OF_RANGE, ERR_WRONG_INSTR_BOARD or the back end's
 * code. */
int rr_setRampGain(sysInfo *rec, int gain, int largeAperture);
/* Multiplies the slope and sample clock of a SWLI or BTW ramp by factor
 * (> 0, the timer value staying in 0..65535). A loaded ramp gets the new
 * rate where the board takes it, else it leaves its slot. 0,
 * ERR_INVALID_RAMP_INDEX, ERR_INVALID_PARAM or the board's code. */
int rr_adjust_ramp_slope(sysInfo *rec, int index, double factor);
/* Gives ramp `index` the lowest rampID 0..254 whose low byte no other ramp
 * uses. 0, ERR_INVALID_RAMP_INDEX or ERR_PARAM_OUT_OF_RANGE (none free). */
int rr_assign_ramp_id(sysInfo *rec, int index);
/* Writes the registry as a ramp configuration file (derived ramps as "+").
 * 0, ERR_INVALID_PARAM (no path, a name too long for a line),
 * ERR_NO_RAMP_INFO, ERR_INVALID_RAMP_INDEX (more than 254 ramps) or the
 * writer's code. */
int rr_write_cfg_from_registry(sysInfo *rec, const char *path);
/* The whole frame rate of a measured one (rounded), 95 -> 100 and 145 -> 150. */
int rr_round_frame_rate(double rate);
/* The instrument's ramp slots, 0 for an unknown board. */
int rr_get_max_num_instr_ramps(sysInfo *rec);

/* Checks a ramp file's header for this system: board type, ramp type
 * against the drives (pifocSerial, pztSerial: -1 for none), serial number
 * (taken over with a warning) and fringes per frame. 0,
 * ERR_WRONG_INSTR_BOARD, ERR_INVALID_PARAM or ERR_CORRUPT_RAMP_FILE. */
int rr_check_ramp_file(rr_ramp_hdr_t *hdr, const char *name, int instrBdType, int pifocSerial,
                       int pztSerial);
/* Fills in or checks the header's fringesPerFrame. 0 or ERR_INVALID_PARAM. */
int rr_fix_fringes_per_frame(rr_ramp_hdr_t *hdr, const char *name);
/* Seconds from the trigger start to the sample that reaches the header's
 * offset, at a sample clock of clockKHz. 0, ERR_INVALID_PARAM,
 * ERR_NO_RAMP_INFO (no samples) or ERR_CORRUPT_RAMP_FILE (no crossing). */
int rr_calc_time_til_offset_crossing(const rr_ramp_hdr_t *hdr, const uint16_t *samples, double clockKHz,
                                     double *seconds);
/* Fringes per frame <-> the scan code's values. 0 or ERR_INTERNAL_TQ. */
int rr_fringes_per_frame_to_code(double fringesPerFrame, int *code);
int rr_scan_type_to_fringes_per_frame(int scanType, double *fringesPerFrame);

/* Makes the header of an external profile ramp from its configuration
 * line. 0, or ERR_INVALID_PARAM with the reason in reason (reasonSize bytes). */
int rr_load_ext_profile(sysInfo *rec, const rr_ramp_cfg *cfg, rr_ramp_hdr_t *hdr, char *reason,
                        size_t reasonSize);
/* Compares the external scanner's profile with ramp `index`. 0 or
 * ERR_MISMATCHED_PI_DIG_RAMP_PARAMS. */
int rr_check_pi_ramp(sysInfo *rec, int index);

/* Accessors of the registry. Without a registry or for an index out of
 * range: counts 0, indexes and slots -1, name NULL. */
int rr_ramp_count(const sysInfo *rec);
int rr_pmi_ramp_count(const sysInfo *rec);
int rr_registry_from_config(const sysInfo *rec);
int rr_current_ramp(const sysInfo *rec);
/* 0, or ERR_INVALID_RAMP_INDEX (index -1 clears the current ramp). */
int rr_set_current_ramp(sysInfo *rec, int index);
const char *rr_ramp_name(const sysInfo *rec, int index);
/* 0 or ERR_INVALID_RAMP_INDEX. */
int rr_ramp_header(const sysInfo *rec, int index, rr_ramp_hdr_t *hdr);
/* The slot holding ramp `index`, RR_NO_SLOT when none. */
int rr_ramp_slot(const sysInfo *rec, int index);
/* The low rampID byte the slot table holds for a slot, 255 when free, -1 out of range. */
int rr_slot_ramp_id(const sysInfo *rec, int slot);
/* Seconds of the ramp's last start (0: never). */
int64_t rr_ramp_last_use(const sysInfo *rec, int index);
/* 0 or ERR_INVALID_RAMP_INDEX. */
int rr_set_ramp_last_use(sysInfo *rec, int index, int64_t seconds);
/* Milliseconds a play of the ramp lasts. */
int rr_ramp_duration(const sysInfo *rec, int index);
double rr_ramp_sort_key(const sysInfo *rec, int index);

QUEM_END_DECLS

#endif /* QUEM_RAMP_H */
