/*
 * The motion wrapper library as the instrument library expects it: the
 * functions it exports, one typedef per function, and the two CAN
 * pass-through handler types. The library loads DoreraDidevezIzazarivo.dll at
 * run time and looks each function up by the name given beside its type; a
 * wrapper library (or a simulator of one) is built against this header alone,
 * never against the instrument library.
 *
 * Where the file is looked for, in order: the path in the environment
 * variable QUEM_MWI_LIBRARY (tests point it at a simulator); a file of that
 * name in the directory the instrument library was loaded from (its install
 * directory); the bare name, along the dynamic loader's search path. Every
 * message names the library by its file name, DoreraDidevezIzazarivo.dll
 * ("Error: 2 in loading Move_MWI from DoreraDidevezIzazarivo.dll."),
 * whichever path was loaded.
 *
 * A controller is a 32-bit handle from an OpenComm form. Every function taking
 * a handle returns a 32-bit library code, 0 for success, unless noted.
 * Axes are 0..5. Positions, velocities and accelerations are in motor steps.
 *
 * Function groups, as the instrument library checks them:
 *   required     every function in the first block below
 *   position     GetPosition_MWI alone, or GetActualPosition_MWI together
 *                with GetCommandedPosition_MWI (never all three)
 *   CAN pair     RegisterCanEvents_MWI and UnregisterCanEvents_MWI
 *   DMI group    the thirteen distance-measuring and external-closed-loop
 *                functions, all or none
 *   optional     SetAlignViewIndicator_MWI, GetConfigurationFile_MWI
 * OpenComm has three forms, exported as three symbols; the library calls the
 * widest one present.
 */
#ifndef QUEM_MWI_H
#define QUEM_MWI_H

#include <stdint.h>

#include "quem/common.h"

QUEM_BEGIN_DECLS

/* A controller handle from an OpenComm form, as the signatures below take it. */
typedef int32_t mwi_handle;

/* File name of the wrapper library. */
#define MWI_LIBRARY_NAME "DoreraDidevezIzazarivo.dll"
/* Number of axes of the wrapper library. */
#define MWI_AXES 6

/* Pass-through handlers, called on the wrapper library's threads: a PDO
 * (COB-ID, second word, 8 data bytes) and an emergency (A, B, C, D, five
 * data bytes, E). */
typedef void (*mwi_pdo_handler)(uint32_t cobId, uint32_t word2, const uint8_t *data8);
typedef void (*mwi_emcy_handler)(uint32_t a, uint32_t b, uint32_t c, uint8_t d,
                                 const uint8_t *data5, uint8_t e);

/* ---- required ---- */
typedef int32_t (*InitDoreraDidevezIzazarivo_MWI_fn)(void);
typedef void (*CloseDoreraDidevezIzazarivo_MWI_fn)(void);
/* The three OpenComm forms: configuration file, CAN bridge MAC (6 bytes,
 * all zero when there is no bridge), handle out; plus a flag byte; plus the
 * flag byte and a 32-bit value. */
typedef int32_t (*OpenComm_MWI_fn)(const char *configFile, const uint8_t *mac, int32_t *handle);
typedef int32_t (*OpenCommFlag_MWI_fn)(const char *configFile, const uint8_t *mac, uint8_t flag,
                                       int32_t *handle);
typedef int32_t (*OpenCommFlagValue_MWI_fn)(const char *configFile, const uint8_t *mac,
                                            uint8_t flag, int32_t value, int32_t *handle);
typedef int32_t (*CloseComm_MWI_fn)(int32_t handle);
typedef int32_t (*CheckForEStopEvent_MWI_fn)(int32_t handle, int32_t *estop);
typedef int32_t (*EnableJoystick_MWI_fn)(int32_t handle);
typedef int32_t (*DisableJoystick_MWI_fn)(int32_t handle);
typedef int32_t (*EnableAxisJoystick_MWI_fn)(int32_t handle, int32_t axis);
typedef int32_t (*DisableAxisJoystick_MWI_fn)(int32_t handle, int32_t axis);
typedef int32_t (*GetIsJoystickEnabled_MWI_fn)(int32_t handle, int32_t axis, int32_t *on);
typedef int32_t (*EnablePositionReports_MWI_fn)(int32_t handle);
typedef int32_t (*DisablePositionReports_MWI_fn)(int32_t handle);
typedef int32_t (*SetPositionReport_MWI_fn)(int32_t handle, int32_t axis, int32_t on);
typedef int32_t (*FindHome_MWI_fn)(int32_t handle, int32_t axis);
typedef int32_t (*GetHomeState_MWI_fn)(int32_t handle, int32_t axis, int32_t *homed);
typedef int32_t (*GetHomeType_MWI_fn)(int32_t handle, int32_t axis, int32_t *homeType);
typedef int32_t (*GetAcceleration_MWI_fn)(int32_t handle, int32_t axis, int32_t *accel);
typedef int32_t (*SetAcceleration_MWI_fn)(int32_t handle, int32_t axis, int32_t accel);
typedef int32_t (*GetVelocity_MWI_fn)(int32_t handle, int32_t axis, int32_t *velocity);
typedef int32_t (*SetVelocity_MWI_fn)(int32_t handle, int32_t axis, int32_t velocity);
typedef int32_t (*GetAxisError_MWI_fn)(int32_t handle, int32_t axis, int32_t *error);
typedef int32_t (*GetError_MWI_fn)(int32_t handle, int32_t *error);
typedef int32_t (*GetAxisStatus_MWI_fn)(int32_t handle, int32_t axis, int32_t *status);
typedef int32_t (*GetStatus_MWI_fn)(int32_t handle, int32_t *status);
/* The text of the last failure on the handle into text[size] (always
 * terminated; "" when none). */
typedef int32_t (*GetErrorString_MWI_fn)(int32_t handle, char *text, int32_t size);
typedef int32_t (*GetEvent_MWI_fn)(int32_t handle, int32_t *event, int32_t *axis, int32_t *value);
/* 1 when an event waits, else 0. */
typedef int32_t (*HasEvent_MWI_fn)(int32_t handle);
/* An axis that is not configured answers 267. */
typedef int32_t (*GetLabel_MWI_fn)(int32_t handle, int32_t axis, char *label);
typedef int32_t (*GetNodeId_MWI_fn)(int32_t handle, int32_t axis, int32_t *nodeId);
/* Steps per travel unit. */
typedef int32_t (*GetPitch_MWI_fn)(int32_t handle, int32_t axis, double *pitch);
typedef int32_t (*GetTravelMax_MWI_fn)(int32_t handle, int32_t axis, double *travel);
typedef int32_t (*GetTravelMin_MWI_fn)(int32_t handle, int32_t axis, double *travel);
typedef int32_t (*GetTravelZero_MWI_fn)(int32_t handle, int32_t axis, double *travel);
/* Move mode: 1 absolute, 0 relative. */
typedef int32_t (*SetMoveMode_MWI_fn)(int32_t handle, int32_t axis, int32_t mode);
typedef int32_t (*Move_MWI_fn)(int32_t handle, int32_t axis, int32_t steps);
typedef int32_t (*Stop_MWI_fn)(int32_t handle);
typedef int32_t (*StopAxis_MWI_fn)(int32_t handle, int32_t axis);

/* ---- position (one form) ---- */
typedef int32_t (*GetPosition_MWI_fn)(int32_t handle, int32_t axis, int32_t *steps);
typedef int32_t (*GetActualPosition_MWI_fn)(int32_t handle, int32_t axis, int32_t *steps);
typedef int32_t (*GetCommandedPosition_MWI_fn)(int32_t handle, int32_t axis, int32_t *steps);

/* ---- CAN pass-through pair: 1 on success, 0 on failure ---- */
typedef int32_t (*RegisterCanEvents_MWI_fn)(int32_t handle, mwi_pdo_handler onPdo,
                                            mwi_emcy_handler onEmcy);
typedef int32_t (*UnregisterCanEvents_MWI_fn)(int32_t handle);

/* ---- distance-measuring and external closed loop (all or none) ---- */
typedef int32_t (*DmiReset_MWI_fn)(int32_t handle, int32_t axis);
typedef int32_t (*GetDmiCaptureBufferSize_MWI_fn)(int32_t handle, int32_t axis, int32_t *size);
typedef int32_t (*GetDmiCaptureBuffer_MWI_fn)(int32_t handle, int32_t axis, int32_t *buffer,
                                              int32_t size);
typedef int32_t (*GetDmiPosition_MWI_fn)(int32_t handle, int32_t axis, int32_t *position);
typedef int32_t (*GetDmiPreset_MWI_fn)(int32_t handle, int32_t axis, int32_t *preset);
typedef int32_t (*GetDmiStatus_MWI_fn)(int32_t handle, int32_t axis, int32_t *status);
typedef int32_t (*GetExternalClosedLoopAmplifierFault_MWI_fn)(int32_t handle, int32_t axis,
                                                              int32_t *fault);
typedef int32_t (*GetExternalClosedLoopEnabled_MWI_fn)(int32_t handle, int32_t axis, int32_t *on);
typedef int32_t (*GetIsDmiBufferReady_MWI_fn)(int32_t handle, int32_t axis, int32_t *ready);
typedef int32_t (*GetSupportsExternalClosedLoop_MWI_fn)(int32_t handle, int32_t axis,
                                                        int32_t *yes);
typedef int32_t (*SetDmiCaptureTrigger_MWI_fn)(int32_t handle, int32_t axis, int32_t trigger);
typedef int32_t (*SetDmiPreset_MWI_fn)(int32_t handle, int32_t axis, int32_t preset);
typedef int32_t (*SetExternalClosedLoopEnabled_MWI_fn)(int32_t handle, int32_t axis, int32_t on);

/* ---- optional ---- */
typedef int32_t (*SetAlignViewIndicator_MWI_fn)(int32_t handle, int32_t on);
/* The effective configuration file name into text[size]. */
typedef int32_t (*GetConfigurationFile_MWI_fn)(int32_t handle, char *text, int32_t size);

QUEM_END_DECLS

#endif
