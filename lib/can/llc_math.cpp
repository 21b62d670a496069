// The system groups and level arithmetic of the light-level module.
#include <cmath>

#include "can/llc.h"
#include "can/state.h"

namespace quem::can {

bool ndw_light_system(const sysInfo *si) {
  if (!on_can_board(si)) return false;
  switch (si->sysType) {
    // Only these six system types on the CAN board count as ND-wheel light systems.
    case 23: case 25: case 26: case 30: case 32: case 33: return true;
    default: return false;
  }
}

bool agc_applies(const sysInfo *si) { return ndw_light_system(si) && si->useFocusNdw != 0; }

bool llc_mode_capable(const sysInfo *si) {
  return si != nullptr && (si->instrBdType == SB_BOARD_HLX || ndw_light_system(si));
}

bool sleep_mode_applies(const sysInfo *si) {
  if (!on_can_board(si) || si->sleepTimeout == 0) return false;
  switch (si->sysType) {
    // The ND-wheel group less 26 and 33, and only with a non-zero sleepTimeout.
    case 23: case 25: case 30: case 32: return true;
    default: return false;
  }
}

llc_channel &current_channel(sysInfo *si) {
  // Only CAN records carry a channel choice; reading it never creates state.
  int channel = si->canState != nullptr ? si->canState->llcChannel.load() : 0;
  // Any channel value other than 1 selects llc[0].
  return si->llc[channel == 1 ? 1 : 0];
}

LevelRange range_of(const llc_channel &ch) {
  LevelRange r;
  r.lo = ch.rangeLo;
  // A rangeHi below rangeLo collapses the range to one point, e.g. 50 and 20 give 50..50, which
  // counts as empty.
  r.hi = ch.rangeHi < ch.rangeLo ? ch.rangeLo : ch.rangeHi;
  return r;
}

// std::round rounds halves away from zero: 2.5 gives 3, -2.5 gives -3.
int round_half_away(double v) { return static_cast<int>(std::round(v)); }

int level_for_percent(const LevelRange &r, double percent) {
  if (!(percent >= 0.0)) percent = 0.0;  // also NaN
  if (percent > 100.0) percent = 100.0;
  // The scale runs downwards: 0% is hi and 100% is lo, e.g. 25% of 0..200 gives 200 - 50 = 150.
  return r.clamp(r.hi - round_half_away(percent * (r.hi - r.lo) / 100.0));
}

double percent_for_level(const LevelRange &r, int level) {
  if (r.empty()) return 0.0;
  return 100.0 * static_cast<double>(r.hi - level) / static_cast<double>(r.hi - r.lo);
}

}  // namespace quem::can
