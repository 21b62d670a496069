// The automatic-gain thread: grabs frames, finds the top of the histogram
// and moves the ND wheel until the brightest pixels reach the target.
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "can/agc_state.h"
#include "can/frame_source.h"
#include "can/llc.h"
#include "can/transfer.h"
#include "quem/can.h"
#include "quem/errors.h"
#include "quem/lightlevel.h"

namespace quem::can {
namespace {

constexpr const char *kName = "can_agc_thread_func";

// Writes `pixels` only on success, as the subsampled width times the subsampled height. For
// example, 1024x768 with subsample 2 gives 512*384 = 196608; a frame that shrinks to zero in
// either direction is refused.
int validate(const FrameSettings &s, std::size_t &pixels) {
  if (s.bits < 1 || s.bits > 16) {
    u_print_timed("%s: pixel depth %d outside 1..16 bits\n", kName, s.bits);
    return ERR_INVALID_PARAM;
  }
  if (s.subsample < 1) {
    u_print_timed("%s: subsampling factor %d below 1\n", kName, s.subsample);
    return ERR_INVALID_PARAM;
  }
  const long w = s.width / s.subsample, h = s.height / s.subsample;
  if (w <= 0 || h <= 0) {
    u_print_timed("%s: empty frame %ldx%ld\n", kName, w, h);
    return ERR_INVALID_PARAM;
  }
  pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  return 0;
}

}  // namespace

int agc_thread_body(sysInfo *si, platform::Event *stop) {
  if (stop == nullptr) {
    u_print_timed("%s: can_agc_stop_event = NULL\n", kName);
    return ERR_INTERNAL_TQ;
  }
  const FrameSource source = frame_source();
  FrameSettings s;
  if (int err = source.settings(si, &s)) {
    u_print_timed("%s: Error reading the acquisition settings: %s\n", kName, err_name(err));
    return err;
  }
  std::size_t pixels = 0;
  if (int err = validate(s, pixels)) return err;
  // For 12 bits this is 4095, so the histogram has 4096 bins, one for each possible value.
  const int max_value = (1 << s.bits) - 1;
  // Any depth other than one byte is read as two bytes per pixel, low byte first (see the
  // histogram loop).
  const bool bytes = s.bytesPerPixel == 1;
  const int target = current_channel(si).target;

  std::vector<std::uint8_t> frame;
  std::vector<std::uint32_t> histogram;
  try {
    frame.resize(pixels * (bytes ? 1 : 2));
  } catch (const std::bad_alloc &) {
    u_print_timed("%s: Error allocating frame buffer: %s\n", kName, err_name(ERR_NO_MEM));
    return ERR_NO_MEM;
  }
  try {
    histogram.resize(static_cast<std::size_t>(max_value) + 1);
  } catch (const std::bad_alloc &) {
    u_print_timed("%s: Error allocating histogram: %s\n", kName, err_name(ERR_NO_MEM));
    return ERR_NO_MEM;
  }
  uint16_t start = 0;
  if (int err = can_read_ndw_llcLevel(si, &start, 1)) {
    u_print_timed("%s: Error reading ND wheel light level: %s\n", kName, err_name(err));
    return err;
  }
  AgcController c;
  // The controller starts from the wheel's present level, and `lastLevel` starts equal to it, so a
  // step that lands on the same level writes nothing.
  c.x = start;
  c.lastLevel = start;

  int err = 0, failures = 0, skip = 0;
  while (!stop->is_set()) {
    int rc = 0;
    if (s.liveBuffer) {
      rc = source.copy_live(si, frame.data(), frame.size());
      if (rc != 0) u_print_timed("%s: Error copying frame: %s\n", kName, err_name(rc));
    } else {
      rc = source.grab(si);
      if (rc != 0) {
        u_print_timed("%s: Error grabbing frame: %s\n", kName, err_name(rc));
      } else {
        rc = source.copy_frame(si, frame.data(), frame.size());
        if (rc != 0) u_print_timed("%s: Error copying frame: %s\n", kName, err_name(rc));
      }
    }
    // Records the error and arms one skipped frame after a lost frame, unless a skip is already
    // pending. It answers true on the tenth failure in a row, which ends the thread.
    auto failed = [&](int code) {
      err = code;
      if (code == ERR_LOST_FRAME && skip == 0) skip = 1;
      return ++failures >= 10;
    };
    if (rc != 0) {
      if (failed(rc)) break;
      continue;
    }
    // Checked again after the capture so that a stop set during a grab ends the loop without
    // moving the wheel.
    if (stop->is_set()) break;
    // Discards frames taken just after a wheel move or a lost frame. With a live buffer it waits
    // about one frame period first, e.g. 25 fps gives 40 ms.
    if (skip > 0) {
      --skip;
      if (s.liveBuffer && s.frameRate > 0.0)
        sleep_idle(static_cast<int>(1000.0 / s.frameRate));
      continue;
    }
    std::fill(histogram.begin(), histogram.end(), 0u);
    for (std::size_t i = 0; i < pixels; ++i) {
      // Values above `max_value` count in the top bin, so the index never leaves the histogram.
      int v = bytes ? frame[i] : (frame[2 * i] | frame[2 * i + 1] << 8);
      ++histogram[static_cast<std::size_t>(v > max_value ? max_value : v)];
    }
    const double e = agc_error(agc_top_value(histogram), max_value, target);
    const AgcStep step = agc_step(c, e);
    // No write means the error was within tolerance or the level did not change. Both count as
    // success and clear the failure run.
    if (!step.write) {
      failures = 0;
      err = 0;
      sleep_idle(100);
      continue;
    }
    rc = can_write_ndw_llcLevel(si, static_cast<uint16_t>(step.level), 1);
    if (rc != 0) {
      u_print_timed("%s: Error setting NDW: %s\n", kName, err_name(rc));
      if (failed(rc)) break;
      continue;
    }
    // Updated only after a successful write, so `agc_step` compares later levels with what the
    // wheel was last given.
    c.lastLevel = step.level;
    rc = ac_llc_wait(si);
    if (rc != 0) {
      u_print_timed("%s: Error waiting for LLC: %s\n", kName, err_name(rc));
      if (failed(rc)) break;
      continue;
    }
    failures = 0;
    err = 0;
    // The next two frames may still show the old wheel position, so they are skipped.
    skip = 2;
  }
  // The last error, or 0 when the most recent pass succeeded.
  return err;
}

}  // namespace quem::can
