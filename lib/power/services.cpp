/*
 * Keeps one process-wide operation table behind a mutex. completed replaces each null entry with a
 * stub that answers ERR_NOT_IMPLEMENTED, so the copy that services() returns can always be called
 * without a null check.
 */
#include "power/services.h"

#include <mutex>

#include "quem/errors.h"

namespace quem::power {
namespace {

int none_ptr(sysInfo *, int *) { return ERR_NOT_IMPLEMENTED; }
int none(sysInfo *) { return ERR_NOT_IMPLEMENTED; }

Services completed(const Services &in) {
  Services s = in;
  if (s.camera_selections == nullptr) s.camera_selections = none_ptr;
  if (s.setup_camera == nullptr) s.setup_camera = none;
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
