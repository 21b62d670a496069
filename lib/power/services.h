// Operations the power-ons reach through a table; each answers
// ERR_NOT_IMPLEMENTED until installed, and tests install fakes. (Camera
// selection and, for the serial power-ons, the light level are called
// directly: pl_select_camera of quem/acq.h, quem/lightlevel.h.)
// Two camera operations of the FTP power-on have no acquisition counterpart:
// - camera_selections: no acquisition operation counts camera selections;
//   acq_state::numCameras counts the inputs enumerated at acquisition
//   start-up (0 before it), which is another quantity.
// - setup_camera: the power-on then checks the split against
//   instrBdLink.imageWidth; no acquisition operation writes the image width
//   and height of the board link (pl_update_sysinfo keeps the geometry in
//   acq_state).
// The CAN power-on still reaches the light level, the automatic gain, the
// sleep mode and the sync-generator frequency through the entries below;
// they are to become direct calls of quem/lightlevel.h as well.
#pragma once

#include "quem/sysinfo.h"

namespace quem::power {

struct Services {
  // *count = the number of camera selections beyond the first.
  int (*camera_selections)(sysInfo *rec, int *count) = nullptr;
  // Sets up the camera geometry (image width and height of the record).
  int (*setup_camera)(sysInfo *rec) = nullptr;
  // CAN power-on: light level in percent (relative != 0 adds it to the
  // present level) and the light-level control mode (0, 1).
  int (*set_light_percent)(sysInfo *rec, double percent, int relative) = nullptr;
  int (*set_llc_mode)(sysInfo *rec, int mode) = nullptr;
  // Automatic gain: when it applies to the record, initialise it and pause
  // it (*paused = 1); resume it; stop it (keepLevel != 0 keeps the ND-wheel
  // level) and release its event.
  int (*agc_init_paused)(sysInfo *rec, int *paused) = nullptr;
  int (*agc_resume)(sysInfo *rec) = nullptr;
  int (*agc_stop)(sysInfo *rec, int keepLevel) = nullptr;
  // The sleep-mode thread: start (sleepTimeout seconds) and stop (joined).
  int (*sleep_start)(sysInfo *rec) = nullptr;
  int (*sleep_stop)(sysInfo *rec) = nullptr;
  // Copies the light source's current level into its previous level.
  int (*keep_light_level)(sysInfo *rec) = nullptr;
  // *hz = the sync-generator frequency of the acquisition settings.
  int (*sync_frequency)(sysInfo *rec, float *hz) = nullptr;
};

// Installs a table (copied; null operations answer ERR_NOT_IMPLEMENTED);
// nullptr puts the defaults back.
void set_services(const Services *services);
// The table in force, every operation callable.
Services services();

}  // namespace quem::power
