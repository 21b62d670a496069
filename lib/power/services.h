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
// The CAN power-on calls the light level, the automatic gain and the sleep
// mode directly as well (quem/lightlevel.h).
#pragma once

#include "quem/sysinfo.h"

namespace quem::power {

struct Services {
  // *count = the number of camera selections beyond the first.
  int (*camera_selections)(sysInfo *rec, int *count) = nullptr;
  // Sets up the camera geometry (image width and height of the record).
  int (*setup_camera)(sysInfo *rec) = nullptr;
};

// Installs a table (copied; null operations answer ERR_NOT_IMPLEMENTED);
// nullptr puts the defaults back.
void set_services(const Services *services);
// The table in force, every operation callable.
Services services();

}  // namespace quem::power
