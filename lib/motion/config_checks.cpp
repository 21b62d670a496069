// The checks at the end of a motion configuration file, over every axis
// that had a section, in axis order; and the pitch given per millimetre
// turned into revolutions per inch.
#include "motion/config.h"
#include "quem/errors.h"

namespace quem::motion::config {
namespace {

bool is_pr(char label) { return label == 'P' || label == 'R'; }

}  // namespace

int end_checks(State &s) {
  for (int i = 0; i < MC_MAX_AXES; ++i) {
    if (!s.had[i]) continue;
    Axis &a = s.axes[i];
    if (is_pr(a.label) && a.active != 0 && a.gotEncoder != 0) return ERR_CORRUPT_DATA_FILE;
    if (is_pr(a.label) && a.homeType == 3) return ERR_CORRUPT_DATA_FILE;
    if ((a.homeType == 1 || a.homeType == 2) && a.limitSwitch != 1) return ERR_CORRUPT_DATA_FILE;
    if (a.homeType == 3 && a.limitSwitch == 0 && a.gotDriver != 0) return ERR_CORRUPT_DATA_FILE;
    if (a.homeType == 4 && a.limitSwitch != 0) return ERR_CORRUPT_DATA_FILE;
    if (a.pitchPerMm) {
      a.pitch = static_cast<float>(static_cast<double>(a.pitch) * 25.4);
      a.pitchPerMm = false;
    }
    if (a.encAxisNum >= 0) {
      const int e = a.encAxisNum;
      if (e >= MC_MAX_AXES || !s.had[e] || s.axes[e].homeType == 0 || s.axes[e].homeType == 5)
        return ERR_CORRUPT_DATA_FILE;
    }
  }
  return 0;
}

}  // namespace quem::motion::config
