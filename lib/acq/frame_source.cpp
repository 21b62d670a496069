// The acquisition side of the automatic-gain thread's frame source: the
// frame geometry and pixel depth from the acquisition state, one-frame grabs,
// and copies of the live buffer or of the grabbed frame into the thread's
// plain buffer. Installed when the acquisition system starts, taken back
// when it closes.
#include "acq/frame_source.h"

#include "acq/manager.h"
#include "can/frame_source.h"
#include "quem/errors.h"

namespace quem::acq {
namespace {

// How long the gain thread waits for its grabbed frame.
constexpr double kGrabbedFrameSeconds = 1.0;

int settings(sysInfo *si, can::FrameSettings *out) {
  acq_state *st = acq_state_of(si);
  if (st == nullptr || out == nullptr) return ERR_INVALID_PARAM;
  const bool live = st->liveRunning != 0;
  const int index = live ? st->liveModeIndex : st->measModeIndex;
  if (index < 0 || index >= ACQ_MAX_MODES) return ERR_PARAM_OUT_OF_RANGE;
  const acq_size size = live ? st->liveSize : st->measSize;
  can::FrameSettings s;
  s.liveBuffer = live;
  s.width = size.width;
  s.height = size.height;
  s.subsample = live ? st->liveSubsample : st->measSubsample;
  s.bits = st->modeBits[index];
  s.bytesPerPixel = st->modeBytes[index];
  s.frameRate = st->modeRate[index];
  *out = s;
  return 0;
}

int grab(sysInfo *si) { return pl_grab_frames(si, 1, 0); }

// A one-bucket frame buffer over `buffer` for the settings' frame, or an
// error when `bytes` cannot hold it.
int frame_over(sysInfo *si, void *buffer, std::size_t bytes, frame_buffer &fb) {
  can::FrameSettings s;
  if (int code = settings(si, &s); code != 0) return code;
  if (buffer == nullptr || s.subsample < 1) return ERR_INVALID_PARAM;
  const int w = s.width / s.subsample, h = s.height / s.subsample;
  const std::size_t need = static_cast<std::size_t>(w > 0 ? w : 0) *
                           static_cast<std::size_t>(h > 0 ? h : 0) *
                           static_cast<std::size_t>(s.bytesPerPixel == 1 ? 1 : 2);
  if (need == 0 || bytes < need) return ERR_INVALID_PARAM;
  fb = frame_buffer{};
  fb.stored = {0, 0, static_cast<int16_t>(w), static_cast<int16_t>(h)};
  fb.window = fb.stored;
  fb.matrix = buffer;
  fb.n_buckets = 1;
  return 0;
}

int copy_live(sysInfo *si, void *buffer, std::size_t bytes) {
  frame_buffer fb;
  if (int code = frame_over(si, buffer, bytes, fb); code != 0) return code;
  return pl_copy_fb(si, &fb);
}

int copy_frame(sysInfo *si, void *buffer, std::size_t bytes) {
  frame_buffer fb;
  if (int code = frame_over(si, buffer, bytes, fb); code != 0) return code;
  return pl_copy_frame(si, &fb, 0, kGrabbedFrameSeconds);
}

}  // namespace

void install_frame_source() {
  can::FrameSource source;
  source.settings = settings;
  source.grab = grab;
  source.copy_live = copy_live;
  source.copy_frame = copy_frame;
  can::set_frame_source(&source);
}

void remove_frame_source() { can::set_frame_source(nullptr); }

}  // namespace quem::acq
