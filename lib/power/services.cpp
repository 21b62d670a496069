#include "power/services.h"

#include <mutex>

#include "quem/errors.h"

namespace quem::power {
namespace {

int none_int(sysInfo *, int) { return ERR_NOT_IMPLEMENTED; }
int none_ptr(sysInfo *, int *) { return ERR_NOT_IMPLEMENTED; }
int none(sysInfo *) { return ERR_NOT_IMPLEMENTED; }
int none_percent(sysInfo *, double, int) { return ERR_NOT_IMPLEMENTED; }
int none_float(sysInfo *, float *) { return ERR_NOT_IMPLEMENTED; }

Services completed(const Services &in) {
  Services s = in;
  if (s.camera_selections == nullptr) s.camera_selections = none_ptr;
  if (s.setup_camera == nullptr) s.setup_camera = none;
  if (s.set_light_percent == nullptr) s.set_light_percent = none_percent;
  if (s.set_llc_mode == nullptr) s.set_llc_mode = none_int;
  if (s.agc_init_paused == nullptr) s.agc_init_paused = none_ptr;
  if (s.agc_resume == nullptr) s.agc_resume = none;
  if (s.agc_stop == nullptr) s.agc_stop = none_int;
  if (s.sleep_start == nullptr) s.sleep_start = none;
  if (s.sleep_stop == nullptr) s.sleep_stop = none;
  if (s.keep_light_level == nullptr) s.keep_light_level = none;
  if (s.sync_frequency == nullptr) s.sync_frequency = none_float;
  return s;
}

std::mutex g_mutex;
Services g_services = completed(Services{});

}  // namespace

void set_services(const Services *services) {
  std::lock_guard lock(g_mutex);
  g_services = completed(services != nullptr ? *services : Services{});
}

Services services() {
  std::lock_guard lock(g_mutex);
  return g_services;
}

}  // namespace quem::power
