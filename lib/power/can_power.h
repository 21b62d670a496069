// Internal steps of the CAN power-on shared by its files, and the
// compatibility check that inst_on runs after every board's power-on.
#pragma once

#include "quem/sysinfo.h"

namespace quem::power {

// Camera, frame grabber and light type checked against each other and the
// board software: 0 or ERR_SB_INST_CONFIG (printed). Sets the video-camera
// flag of the power-on state.
int check_compatibility(sysInfo &rec);
// Whether a record is powered on (a successful inst_on, no inst_off since):
// what the acquisition asks before it applies shutter and gain.
bool instrument_is_on(sysInfo *rec);

// Family of a CAN system type.
enum class CanFamily { none, tx, txp, hlx };
CanFamily can_family(int sysType);

// CAN_ResetBridge: 0, or ERR_HW_FAIL after "CAN_ResetBridge canErr %d".
int can_reset_bridge();

// Sleeps ms on the library clock, then u_idle.
void can_pause(int ms);

// PIFOC systems of the CAN power-on (scanner kind 1).
bool can_pifoc_system(int sysType);
// PZT systems of the CAN power-on (scanner kind 2).
bool can_pzt_system(int sysType);

}  // namespace quem::power
