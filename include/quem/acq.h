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

#include "quem/acqdev.h"
#include "quem/common.h"
#include "quem/matrix.h"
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

/* 0, the calibration read's error, ERR_ACQ_INIT_DEV (lock held elsewhere,
 * library not opened, no device or camera), ERR_ACQ_INVALID_DEVICE, or a
 * device set-up's error. */
int acq_mgrinit(int calFileDigit, const char *calSource, int flag);
/* As acq_mgrinit (ERR_ACQ_INIT_DEV, ...). */
int acq_init(const char *calSource, int flag);
/* Stops the gain control, unloads the live-display module, acq_mgrclose. */
void acq_close(sysInfo *rec);
/* 0, ERR_ACQ_MISSING_DLL, ERR_ACQ_INVALID_DLL, ERR_ACQ_INIT_DEV or
 * ERR_UNKNOWN (no copy lock). */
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
/* 0 when the library reports none, else the code of its error number
 * (ERR_ACQ_CMD, ERR_LOST_FRAME, ..., ERR_UNKNOWN for a number it does not
 * list). */
int acq_error(void);

/* Devices (at most 3): 0 or ERR_ACQ_INIT_DEV. */
int acq_getdevices(sysInfo *rec);
/* Inputs (at most 3 a device): 0, ERR_ACQ_INIT_DEV or ERR_ACQ_INVALID_DEVICE. */
int acq_getinputdev(sysInfo *rec);
/* Modes of the primary input (at most 6) and the secondary's first: 0,
 * ERR_ACQ_INIT_DEV or ERR_ACQ_INVALID_DEVICE. */
int acq_getinputmodes(sysInfo *rec);

/* Opens the current input and mode: 0, ERR_ACQ_DEVICE_CLOSE, or OpenDevice's
 * non-zero answer. */
int pl_device_open(sysInfo *rec);
/* Selects input and mode (opening the device when `open`): 0,
 * ERR_ACQ_DEVICE_CLOSE, or the library error. */
int pl_device_setup(sysInfo *rec, int32_t inputId, int32_t modeId, int open);
/* Frame geometry and timing of the current mode into the record: 0,
 * ERR_ACQ_DEVICE_CLOSE, or the sync generator's error. */
int pl_update_sysinfo(sysInfo *rec, int live);
int pl_interlaced(void);
/* Subsampling, frame skip and area of interest: 0, ERR_ACQ_DEVICE_CLOSE,
 * ERR_PARAM_OUT_OF_RANGE (subsample below 1, negative frame skip), or the
 * library error. */
int pl_mode_setup(sysInfo *rec, int live);
/* "TRIGGER MODE": 0 or the library error (ERR_INVALID_PARAM when it reports
 * none). */
int pl_set_trig(sysInfo *rec, double triggerMode);

/* ---- Grabbing and reading frames ---------------------------------------- */

/* Starts a grab of `count` frames (value passed on): 0, ERR_ACQ_DEVICE_CLOSE
 * (device not open), or the library error. */
int pl_grab_frames(sysInfo *rec, int count, int value);
/* The latest live frame into a one-bucket frame buffer, under the copy lock:
 * 0, ERR_PARAM_OUT_OF_RANGE (two buckets or more), ERR_ACQ_READ or the
 * library error. */
int pl_copy_fb(sysInfo *rec, frame_buffer *fb);
/* Frame `frame` of the last grab (-1: the latest live frame), waiting at most
 * `seconds`; also under the copy lock: 0, ERR_PARAM_OUT_OF_RANGE (frame below
 * -1), ERR_ACQ_READ or the library error. */
int pl_copy_frame(sysInfo *rec, frame_buffer *fb, int frame, double seconds);
/* A read request of kind 5, 6 or 7 (else ERR_INVALID_PARAM). */
int pl_read_onboard_result(sysInfo *rec, acq_read_request *request);
int pl_onboard_result5(sysInfo *rec, const wn_window *window, void *dest, int timeoutMs);
int pl_onboard_result6(sysInfo *rec, const wn_window *window, void *dest, int timeoutMs);
int pl_onboard_result7(sysInfo *rec, const wn_window *window, void *dest, int timeoutMs);

/* The thread of an on-board start; pl_onboard_join waits for it, frees it
 * and returns the start's result. */
typedef struct acq_thread acq_thread;
/* Starts on-board processing of `count` frames over `window`: at once
 * (thread NULL; the start's result), or on a thread whose handle goes to
 * *thread (0; ERR_INVALID_PARAM when it cannot be made). ERR_INVALID_PARAM
 * when the device has no on-board processing. `reserved` is not used. */
int pl_onboard_start(sysInfo *rec, int reserved, int count, const wn_window *window,
                     acq_thread **thread);
int pl_onboard_join(acq_thread *thread);

/* Stops acquisition (liveRunning unchanged). */
void pl_stop(sysInfo *rec);
/* Stops acquisition: 0, the gain control's error, or the library error when
 * the stop fails (ERR_ACQ_CMD, ...). */
int pl_abort(sysInfo *rec);

/* ---- Live and measurement ------------------------------------------------ */

/* Measurement settings exchanged with the host. */
typedef struct acq_meas_settings {
  int32_t modeIndex;
  int32_t frameSkip;
  int32_t subsample;
  wn_window window;
} acq_meas_settings;

/* 1: start live acquisition; 0: stop it and prepare measurement. 0,
 * ERR_PARAM_OUT_OF_RANGE (a mode index outside the modes), a set-up's or the
 * board's error. */
int pl_live(sysInfo *rec, int on);
/* Puts the primary camera in its live (live != 0) or measurement mode: 0,
 * ERR_PARAM_OUT_OF_RANGE, or a set-up's error. */
int pl_select_mode(sysInfo *rec, int live);
/* Prepares measurement; ERR_INVALID_PARAM while live runs. */
int pl_meas_setup(sysInfo *rec);
/* 0 primary, 1 secondary camera (the primary's last mode when there is no
 * secondary); starts live. ERR_PARAM_OUT_OF_RANGE for another camera. */
int pl_select_camera(sysInfo *rec, int camera);
/* Shows the live image in the measurement geometry (enter) and back: 0,
 * ERR_INVALID_PARAM (enter without live), or pl_live's error. */
int pl_live_preview(sysInfo *rec, int enter, int *savedMode, int *savedSubsample);
/* Reads (cur) and changes (next) the measurement settings; factor: the x
 * factor from the old to the new window; changed: 1 when they changed. Each
 * pointer may be NULL. ERR_PARAM_OUT_OF_RANGE for host values outside the
 * modes or the record's ranges. */
int pl_meas_settings(sysInfo *rec, acq_meas_settings *cur, acq_meas_settings *next, int *factor,
                     int *changed);
int pl_live_is_meas(sysInfo *rec);
void pl_image_window(sysInfo *rec, wn_window *window, int *factor);
/* Closes and starts the acquisition system again, then starts live:
 * acq_mgrinit's result (ERR_ACQ_INIT_DEV, ...). */
int acq_reinit(sysInfo *rec);

/* ---- Camera control --------------------------------------------------------- */

/* Camera-rate settings on the CAN bridge or the serial board: 0 on other
 * boards, else as pl_can_setup / pl_uz_setup (ERR_ACQ_INVALID_MODE, ...). */
int pl_camera_setup(sysInfo *rec, int live);
/* The serial board's camera-rate settings again, forced: 0 or pl_uz_setup's
 * error (ERR_ACQ_INVALID_MODE, ...). */
int pl_camera_refresh(sysInfo *rec);
/* Camera-rate code to the CAN bridge: 0, ERR_WRONG_INSTR_BOARD,
 * ERR_ACQ_INVALID_MODE, or the bridge's error. */
int pl_can_setup(sysInfo *rec);
/* Camera-rate code to a serial board (sent again only when changed, or with
 * `force`): 0, ERR_WRONG_INSTR_BOARD, ERR_ACQ_INVALID_MODE, or the board's
 * error. */
int pl_uz_setup(sysInfo *rec, int live, int force);
/* Trigger mode 1 ("TRIGGER MODE" 2) or free run (1): 0 or the library error
 * (ERR_INVALID_PARAM when it reports none). */
int pl_set_trigger(sysInfo *rec, int mode);
/* "CHAB_GAIN" (nothing while the instrument is off): 0 or the library error
 * (ERR_INVALID_PARAM when it reports none). */
int pl_set_gain(sysInfo *rec, int gain);
/* "MAN SHUTTER" (nothing while the instrument is off or the secondary camera
 * is selected): 0 or the library error (ERR_INVALID_PARAM when it reports
 * none). */
int pl_set_shutter(sysInfo *rec, double value);
/* The mode's "MAN SHUTTER" (0 while the instrument is off): 0 or the library
 * error (ERR_INVALID_PARAM when it reports none). */
int pl_get_shutter(sysInfo *rec, double *value);
/* The shutter in camera units (a twentieth on cameras 21, 22, 25): as
 * pl_set_shutter (ERR_INVALID_PARAM, ...). */
int fg_set_shutter(sysInfo *rec, double value);
/* As pl_get_shutter, in camera units (ERR_INVALID_PARAM, ...). */
int fg_get_shutter(sysInfo *rec, double *value);
void pl_exposure_limits(sysInfo *rec, double *low, double *high);
/* Exposure clamped to pl_exposure_limits (a share of the frame period on
 * cameras 15, 21, 22, 25; NaN counts as 0): 0, ERR_INVALID_PARAM on a camera
 * without exposure control, or the shutter's error. */
int pl_set_exposure(sysInfo *rec, double exposure);
/* The exposure as pl_set_exposure takes it: 0, ERR_INVALID_PARAM on a camera
 * without exposure control, or the shutter's error. */
int pl_get_exposure(sysInfo *rec, double *exposure);
/* Light level through the shutter (system type 21): 0, ERR_WRONG_SYSTEM_TYPE,
 * ERR_PARAM_OUT_OF_RANGE, ERR_HW_FAIL. */
int pl_set_light_shutter(sysInfo *rec, double level);
/* Light level through the shutter (system type 21): 0, ERR_WRONG_SYSTEM_TYPE,
 * ERR_HW_FAIL. */
int pl_get_light_shutter(sysInfo *rec, double *level);

/* The highest camera selector of pl_select_camera that selects a camera of
 * its own: 1 when a secondary camera with a mode was enumerated, else 0 (the
 * primary camera only). 0 or ERR_INVALID_PARAM (no record or count). */
int pl_max_camera_sel(sysInfo *rec, int *count);
/* The board link's camera settings from the enumerated measurement mode:
 * instrBdLink.grabMode = measModeIndex, grabUnder = measSubsample (at least
 * 1), imageWidth and imageHeight = the mode's frame size before subsampling,
 * grabRate = its data rate. 0, ERR_INVALID_PARAM (no record), or
 * ERR_ACQ_INVALID_MODE when no such mode was enumerated (the link is left
 * unchanged). */
int pl_camera_geometry(sysInfo *rec);

/* ---- Display ---------------------------------------------------------------- */

void pl_graphics_command(const acq_graphics_command *block);
void pl_graphics_mode(int value);
sysInfo *pl_display_rect(sysInfo *rec, const wn_window *window);
void pl_display_size(sysInfo *rec, acq_size *size);
sysInfo *pl_display_full(sysInfo *rec);
int pl_display_portrait(sysInfo *rec);
int pl_invert_xy(void);
/* 1 when two modes of this rate (within 1) have different bit depths. */
int pl_rate_has_multiple_res(sysInfo *rec, double rate);

QUEM_END_DECLS

#endif
