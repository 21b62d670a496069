/*
 * The acquisition device library as the instrument library expects it: the
 * request records it hands over and the 31 functions it looks up by name,
 * plus the five functions of the frame grabber's live-display module. An
 * acquisition library (or a simulator of one) is built against this header
 * alone, never against the instrument library.
 *
 * Conventions the library relies on: identifiers are non-zero; texts are
 * 8-bit and stay owned by the device library; OpenDevice and CloseDevice
 * answer 0 on success, every other function non-zero. Settings are exchanged
 * by name; a query writes a double, a set reads the value its pointer points
 * at (a double, except "CFG FILE PATH": a text, and "GRAPHICS COMMAND": an
 * acq_graphics_command).
 */
#ifndef QUEM_ACQDEV_H
#define QUEM_ACQDEV_H

#include <stddef.h>
#include <stdint.h>

#include "quem/common.h"

QUEM_BEGIN_DECLS

/* Kinds of a read request. */
#define ACQ_READ_LIVE 2        /* the latest live frame */
#define ACQ_READ_GRABBED 3     /* a numbered frame of the last grab */
#define ACQ_READ_ONBOARD5 5    /* on-board processing results */
#define ACQ_READ_ONBOARD6 6
#define ACQ_READ_ONBOARD7 7

/* Commands of a start request. */
#define ACQ_START_GRAB 1
#define ACQ_START_LIVE 2
#define ACQ_START_ONBOARD 4

/* Given to ReadDevice: 72 bytes; the device reads it during the call. */
typedef struct acq_read_request {
  int32_t kind;          /* 0 */
  int32_t zero;          /* 4 */
  int32_t frame;         /* 8: frame number (kind 3) */
  int32_t timeoutMs;     /* 12 */
  int32_t x, y;          /* 16, 20 */
  int32_t width, height; /* 24, 28 */
  int32_t reserved[6];   /* 32..55, 0 */
  int32_t one;           /* 56: 1 */
  int32_t pad;           /* 60 */
  void *dest;            /* 64: destination of the data */
} acq_read_request;

/* Given to AcquireStart. */
typedef struct acq_start_request {
  int32_t command;       /* 0 */
  int32_t zero;          /* 4 */
  int32_t count;         /* 8 */
  int32_t value;         /* 12 */
  int32_t x, y;          /* 16, 20 */
  int32_t width, height; /* 24, 28 */
} acq_start_request;

/* The value of "GRAPHICS COMMAND": 80 bytes of int32, all 0 unless set.
 * Command 9 (display rectangle): [0]=9, [1..4] x y width height, [8]=1,
 * [9]=2, [10]=0, [11]=1. Command 10 (display mode): [0]=10, [12]=value. */
typedef struct acq_graphics_command {
  int32_t word[20];
} acq_graphics_command;

/* The device library's functions, by symbol name. */
typedef int32_t (*InitDeviceMgr_fn)(const char *iniName);
typedef void (*FreeDeviceResources_fn)(void);
typedef int32_t (*GetNumAcqDevices_fn)(void);
typedef const char *(*GetFirstAcqDeviceName_fn)(void);
typedef const char *(*GetNextAcqDeviceName_fn)(void);
typedef int32_t (*GetAcqDeviceId_fn)(const char *name);
typedef int32_t (*SetCurrentAcqDevice_fn)(int32_t id);
typedef int32_t (*OpenDevice_fn)(void);
typedef int32_t (*CloseDevice_fn)(void);
typedef int32_t (*ReadDevice_fn)(acq_read_request *request);
typedef int32_t (*AcquireStart_fn)(acq_start_request *request);
typedef int32_t (*AcquireStop_fn)(void);
typedef int32_t (*AcqDeviceQuery_fn)(const char *setting, double *value);
typedef int32_t (*AcqDeviceSet_fn)(const char *setting, const void *value);
typedef int32_t (*GetLastAcqError_fn)(void);
typedef int32_t (*GetNumInputDevices_fn)(void);
typedef const char *(*GetFirstInputDeviceName_fn)(void);
typedef const char *(*GetNextInputDeviceName_fn)(void);
typedef int32_t (*GetInputDeviceId_fn)(const char *name);
typedef int32_t (*SetCurrentInputDevice_fn)(int32_t id);
typedef int32_t (*GetCurrentInputDevice_fn)(void);
typedef int32_t (*AcqInputDeviceQuery_fn)(const char *setting, double *value);
typedef int32_t (*AcqInputDeviceSet_fn)(const char *setting, const void *value);
typedef int32_t (*GetNumInputModes_fn)(void);
typedef const char *(*GetFirstInputModeName_fn)(void);
typedef const char *(*GetNextInputModeName_fn)(void);
typedef int32_t (*GetInputModeId_fn)(const char *name);
typedef int32_t (*SetCurrentInputMode_fn)(int32_t id);
typedef int32_t (*GetCurrentInputMode_fn)(void);
typedef int32_t (*AcqInputModeQuery_fn)(const char *setting, double *value);
typedef int32_t (*AcqInputModeSet_fn)(const char *setting, const void *value);

/* The live-display module's functions: looked up and kept for the host; the
 * library never calls them. */
typedef int32_t (*SetLDNFringes_fn)(int32_t value);
typedef int32_t (*SetLDPhaseRes_fn)(int32_t value);
typedef int32_t (*SetLDQuemScale_fn)(double value);
typedef int32_t (*SetLDMinArea_fn)(int32_t value);
typedef int32_t (*RunLDCommand_fn)(const char *command);

QUEM_END_DECLS

#ifdef __cplusplus
static_assert(offsetof(acq_read_request, frame) == 8, "read request: frame at 8");
static_assert(offsetof(acq_read_request, timeoutMs) == 12, "read request: time-out at 12");
static_assert(offsetof(acq_read_request, x) == 16, "read request: area at 16");
static_assert(offsetof(acq_read_request, height) == 28, "read request: height at 28");
static_assert(offsetof(acq_read_request, one) == 56, "read request: 1 at 56");
static_assert(sizeof(void *) != 8 || offsetof(acq_read_request, dest) == 64,
              "read request: destination at 64");
static_assert(sizeof(void *) != 8 || sizeof(acq_read_request) == 72, "read request is 72 bytes");
static_assert(sizeof(acq_start_request) == 32, "start request is 32 bytes");
static_assert(offsetof(acq_start_request, value) == 12, "start request: value at 12");
static_assert(sizeof(acq_graphics_command) == 80, "graphics command is 80 bytes");
#endif

#endif
