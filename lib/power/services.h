// The operations of later modules that the power-ons need: the light level
// (set in percent, absolute or relative to the present level; the control
// mode) and the camera (selection, the number of selectable cameras, the
// geometry set-up). To be replaced by direct calls when the light-level and
// acquisition modules arrive; until then each answers ERR_NOT_IMPLEMENTED
// and tests install fakes.
#pragma once

#include "quem/sysinfo.h"

namespace quem::power {

struct Services {
  // percent 0..100; relative != 0 adds it to the present level.
  int (*set_light_percent)(sysInfo *rec, double percent, int relative) = nullptr;
  // Light-level control mode (0, 1).
  int (*set_llc_mode)(sysInfo *rec, int mode) = nullptr;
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
