/*
 * Holds the process-wide FrameSource table behind a mutex; completed replaces each null operation
 * with a stub answering ERR_NOT_IMPLEMENTED, so frame_source always hands out callable pointers,
 * and set_frame_source(nullptr) restores the all-stub table.
 */
#include "can/frame_source.h"

#include <mutex>

#include "quem/errors.h"

namespace quem::can {
namespace {

int no_settings(sysInfo *, FrameSettings *) { return ERR_NOT_IMPLEMENTED; }
int no_grab(sysInfo *) { return ERR_NOT_IMPLEMENTED; }
int no_copy(sysInfo *, void *, std::size_t) { return ERR_NOT_IMPLEMENTED; }

FrameSource completed(const FrameSource &in) {
  FrameSource s = in;
  if (s.settings == nullptr) s.settings = no_settings;
  if (s.grab == nullptr) s.grab = no_grab;
  if (s.copy_live == nullptr) s.copy_live = no_copy;
  if (s.copy_frame == nullptr) s.copy_frame = no_copy;
  return s;
}

std::mutex g_mutex;
FrameSource g_source = completed(FrameSource{});

}  // namespace

void set_frame_source(const FrameSource *source) {
  std::lock_guard lock(g_mutex);
  g_source = completed(source != nullptr ? *source : FrameSource{});
}

// Returns a copy, so a later set_frame_source leaves a table already taken unchanged.
FrameSource frame_source() {
  std::lock_guard lock(g_mutex);
  return g_source;
}

}  // namespace quem::can
