/*
 * The acquisition device manager: loads the acquisition device library
 * (quem/acqdev.h) and the frame grabber's live-display module, keeps the
 * acquisition system to one process, starts it up on slot 0 of
 * sb_sysInfoTable, enumerates devices, inputs (cameras) and modes, opens a
 * device in a mode and reads its frame geometry and timing back.
 *
 * Where the libraries are looked for:
 * - the device library: the file named by $QUEM_ACQ_LIBRARY when set; else
 *   "VtAcq.dll" beside the instrument library; else "VtAcq.dll" through the
 *   dynamic loader's search path;
 * - the live-display module: the MODULE key of section ACQDEVICE1 of the file
 *   "VtAcq.ini" in $SystemRoot (in the configuration directory when SystemRoot
 *   is not set), default "pulsaracq.dll"; a path, or a name for the loader.
 *
 * The working values of the acquisition live in struct acq_state, reached
 * from a record with acq_state_of (created on first use, never freed: the
 * records live as long as the process).
 */
#ifndef QUEM_ACQ_H
#define QUEM_ACQ_H

#include <stdint.h>

#include "quem/common.h"
#include "quem/sysinfo.h"

QUEM_BEGIN_DECLS

#define ACQ_MAX_DEVICES 3
#define ACQ_MAX_INPUTS 3 /* per device */
#define ACQ_MAX_MODES 6

typedef struct acq_size {
  int16_t width;
  int16_t height;
} acq_size;

typedef struct acq_point {
  int16_t x;
  int16_t y;
} acq_point;

struct acq_state {
  int32_t camResCache;        /* last camera resolution sent, -1 none */
  uint8_t acqSettingsAck;     /* cleared when live or measurement settings change */
  double modeRate[ACQ_MAX_MODES];        /* frames per second */
  acq_size modeSize[ACQ_MAX_MODES];
  int32_t modeIntegration[ACQ_MAX_MODES]; /* milliseconds */
  int32_t modeBytes[ACQ_MAX_MODES];
  int32_t modeBits[ACQ_MAX_MODES];
  acq_point aoiOrigin;
  acq_point displayOffset;
  uint8_t liveRunning;
  int8_t lastModeIndex;
  int8_t liveModeIndex;
  int8_t measModeIndex;
  acq_size liveSize;
  int8_t liveSubsample;
  acq_size measSize;
  int8_t measSubsample;
  int8_t frameSkip;
  acq_size maxDisplaySize;
  double pixelSize;
  double pixelClock;
  int32_t horzPeriod;
  int32_t vertPeriod;
  uint8_t interlaced;
  double dataRate;
  double integrationPeriod;
  uint8_t modeFlag;
  int32_t shutterCode;
  int32_t overlayFlag;
  int32_t numDevices;
  int32_t numCameras;
  int32_t numPrimaryModes;
  int32_t numSecondaryModes;
  int32_t grabBuffers;        /* -1 when the device does not answer */
  int32_t curDeviceId;
  int32_t openInputId;
  int32_t openModeId;
  int32_t primaryInputId;
  int32_t secondaryInputId;
  int32_t primaryModeId[ACQ_MAX_MODES + 1];
  int32_t secondaryModeId[2];
  uint8_t primarySelected;
  uint8_t acqInitialised;
  int32_t deviceId[ACQ_MAX_DEVICES];
  int32_t inputId[ACQ_MAX_DEVICES][ACQ_MAX_INPUTS];
  int32_t displayType;
};

/* The record's acquisition values, created zero-filled on first use; NULL
 * for a NULL record or when memory runs out. */
struct acq_state *acq_state_of(sysInfo *rec);

/* Start-up on slot 0: reads the calibration (digit, source), takes the
 * process lock "QUEMVTCAL", opens the device library, enumerates and opens
 * the primary camera. `flag` is not used. */
int acq_mgrinit(int calFileDigit, const char *calSource, int flag);
/* acq_mgrinit with digit 1. */
int acq_init(const char *calSource, int flag);
/* Stops the gain control, unloads the live-display module, acq_mgrclose. */
void acq_close(sysInfo *rec);
/* Loads and initialises the device library (iniName may be NULL). */
int acq_mgropen(const char *iniName);
/* Frees the device library; with a record also gives back the process lock
 * and clears acqInitialised; closes the copy lock. */
void acq_mgrclose(sysInfo *rec);
/* Loads the live-display module: 0, or ERR_ACQ_INVALID_DLL. */
int vt_ld_init(void);
void vt_ld_done(void);
/* The live-display module's five functions, NULL while it is not loaded.
 * Their signatures are those of quem/acqdev.h. */
void *vt_ld_function(const char *name);
/* The device library's last error as an error code (0: none). */
int acq_error(void);

int acq_getdevices(sysInfo *rec);
int acq_getinputdev(sysInfo *rec);
int acq_getinputmodes(sysInfo *rec);

int pl_device_open(sysInfo *rec);
int pl_device_setup(sysInfo *rec, int32_t inputId, int32_t modeId, int open);
int pl_update_sysinfo(sysInfo *rec, int live);
int pl_interlaced(void);
int pl_mode_setup(sysInfo *rec, int live);
int pl_set_trig(sysInfo *rec, double triggerMode);

QUEM_END_DECLS

#endif
