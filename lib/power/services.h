// The camera operations the power-ons need (selection, the number of
// selectable cameras, the geometry set-up), which belong to the acquisition
// module. To be replaced by direct calls when it arrives; until then each
// answers ERR_NOT_IMPLEMENTED and tests install fakes. (The light level is
// called directly: quem/lightlevel.h.)
#pragma once

#include "quem/sysinfo.h"

namespace quem::power {

struct Services {
  // Selects camera `camera` (1: the secondary camera).
  int (*select_camera)(sysInfo *rec, int camera) = nullptr;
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
