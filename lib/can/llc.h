// Inside the light-level module: the system groups, the channel in use, the
// arithmetic the ac_llc_* operations and the gain thread share.
#pragma once

#include <cstdint>
#include <span>

#include "quem/sysinfo.h"

namespace quem::can {

// CAN systems whose light is set by the ND wheel.
bool ndw_light_system(const sysInfo *si);
// ND-wheel systems with the focus and ND wheel expected.
bool agc_applies(const sysInfo *si);
// HLX board, or an ND-wheel system.
bool llc_mode_capable(const sysInfo *si);
// CAN systems 23, 25, 30, 32 with a sleepTimeout.
bool sleep_mode_applies(const sysInfo *si);

// The channel of sysInfo::llc in use (0 or 1).
llc_channel &current_channel(sysInfo *si);

// The level range [lo, hi] of a channel (hi never below lo).
struct LevelRange {
  int lo = 0;
  int hi = 0;
  int clamp(int level) const { return level < lo ? lo : (level > hi ? hi : level); }
  bool empty() const { return hi == lo; }
};
LevelRange range_of(const llc_channel &ch);

// Rounds halves away from zero.
int round_half_away(double v);
// The level for a percentage (clamped to 0..100) of the range.
int level_for_percent(const LevelRange &r, double percent);
// The percentage of a level; 0 for an empty range.
double percent_for_level(const LevelRange &r, int level);

// Automatic gain arithmetic.
// The pixel value at which, counting down from the top of the histogram,
// at least `count` pixels have been seen; 0 when never.
int agc_top_value(std::span<const std::uint32_t> histogram, std::uint32_t count = 100);
// The error of the top value p against target t = (target + 1) / 256.
double agc_error(int p, int max_value, int target);
inline constexpr double kAgcTolerance = 0.03125;

// The controller state of one gain thread.
struct AgcController {
  double x = 0.0;        // level, fractional
  double previousError = 0.0;
  int adjustments = 0;   // consecutive adjustments
  int lastLevel = -1;    // level last written
};
struct AgcStep {
  bool write = false;    // a new level to write
  int level = 0;
  double p = 0.0, d = 0.0;
};
// One round of the controller for error e.
AgcStep agc_step(AgcController &c, double e);

}  // namespace quem::can
