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

#include <stdint.h>
#include <stdio.h>

#include "quem/common.h"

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

QUEM_END_DECLS

#endif /* QUEM_RAMP_H */
