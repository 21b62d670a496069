// Shared steps of the power-ons: the working state behind sysInfo.instState,
// the common start of the serial boards, the ramp registry step, the on and
// off messages, and the PIFOC book-keeping steps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/events.h"
#include "quem/sysinfo.h"

// The power-on working state; sysinfo.h declares it opaque.
// The scanner kind and the XRHX expansion board byte live in the record
// (scannerKind, expansionBd), where the PIFOC books read them.
struct inst_state {
  int motorPosition = -1;     // XRHX motor 0 as read at power-on, -1 unread
  bool dornHwOpen = false;    // the Dorn hardware was initialised
  int dornZoom = -1;          // Dorn zoom position the library moved to, -1 unknown
  bool ftpWasOn = false;      // ftp_inst_on succeeded before: the next one is a reset
  quem_handle tempSensor = INVALID_HANDLE_VALUE;  // FTP temperature sensor port
  int llcMode = -1;           // light-level control mode the board reported at power-on
  bool instrumentOn = false;  // set by a successful inst_on, cleared by inst_off
  bool videoCamera = false;   // the camera is a video camera (compatibility check)
  bool largeApInUse = false;  // CAN: the large-aperture PZT drives the ramps
  int pztRampMarker = 0;      // CAN: PZT ramp last used, -1 none since power-on
  int turretPosition = 0;     // CAN: objective turret position read at power-on, 0 unknown
  bool agcPaused = false;     // CAN: power-on paused the automatic gain
  // CAN: the "CAN_NDWHEEL_STOPPED" event, held from power-on to power-off.
  std::shared_ptr<quem::platform::Event> ndwStopped;
};

namespace quem::power {

// The record's state, created on first use (std::bad_alloc when memory runs out).
inst_state &state_of(sysInfo &rec);
// Sets the record's scanner kind (0 none, 1 PIFOC, 2 PZT).
void set_scanner_kind(sysInfo &rec, int kind);

// "Fri Jul 08 14:03:59 2011\n" of a time in seconds since 1970 (local time).
std::string calendar_text(std::int64_t seconds);
// "Instrument on at %d %s" / "Instrument off at %d %s" with the present time.
void print_on();
void print_off();

// PIFOC systems: system types 5, 7, 11, 13, 20.
bool pifoc_system(const sysInfo &rec);

// The common start of the serial power-ons: a fresh link, the pending error
// byte, the EEPROM compared, the software version. 0 or the first code.
int common_start(sysInfo &rec);
// Closes the board link when open (and so takes it out of the device event manager).
void close_link(sysInfo &rec);
// rr_get_ramp_info, with ERR_NO_RAMP_INFO taken as success.
int build_ramps(sysInfo &rec);
// Sends PIFOC drive level 0 (the drive's reset before a power check).
int reset_pifoc_drive(sysInfo &rec);
// Waits 1000 ms on the library clock after switching PZT power on.
void wait_pzt_power();

// PIFOC book-keeping of the power-ons and -offs (see pifoc_steps.cpp).
int pifoc_on_init(sysInfo &rec);
int pifoc_report_time_on(sysInfo &rec);
int pifoc_off_books(sysInfo &rec);

}  // namespace quem::power
