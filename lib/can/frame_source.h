// Where the automatic-gain thread takes its frames and the acquisition
// settings it needs. The acquisition module installs its operations here;
// until it does, every operation answers ERR_NOT_IMPLEMENTED (and the gain
// never starts, as no live frame buffer is reported). Tests install fakes.
#pragma once

#include <cstddef>

#include "quem/sysinfo.h"

namespace quem::can {

struct FrameSettings {
  bool liveBuffer = false;  // frames come from the live frame buffer
  int width = 0;            // of the live buffer or of the grab settings
  int height = 0;
  int subsample = 1;        // the frame is width / subsample by height / subsample
  int bits = 8;             // pixel depth, 1..16
  int bytesPerPixel = 1;    // 1: byte pixels, else 16-bit
  double frameRate = 0.0;   // frames per second of the live buffer
};

struct FrameSource {
  int (*settings)(sysInfo *si, FrameSettings *out) = nullptr;
  // Grabs one frame (not used with the live buffer).
  int (*grab)(sysInfo *si) = nullptr;
  // Copies the live buffer / the grabbed frame into `buffer` (`bytes` long).
  int (*copy_live)(sysInfo *si, void *buffer, std::size_t bytes) = nullptr;
  int (*copy_frame)(sysInfo *si, void *buffer, std::size_t bytes) = nullptr;
};

// Installs a table (copied; null operations answer ERR_NOT_IMPLEMENTED);
// nullptr puts the defaults back.
void set_frame_source(const FrameSource *source);
// The table in force, every operation callable.
FrameSource frame_source();

}  // namespace quem::can
