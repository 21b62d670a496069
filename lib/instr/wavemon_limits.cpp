// Wave monitor: a requested wavelength scan checked against the tuning
// limits of the record.
#include <cmath>

#include "core/boundary.h"
#include "quem/errors.h"
#include "quem/wavemon.h"

namespace {

constexpr const char *kVerify = "wm_verify_ramp_in_limits";
// Tolerance of every limit comparison, hertz or hertz per second.
constexpr double kSlack = 0.001;
// Scans of this many buckets or more do not fit the monitor's buffer.
constexpr int kBucketLimit = 3801;
// Range limit of a system without a wave monitor, hertz.
constexpr double kPlainRangeLimit = 1.5e11;

struct Limits {
  double range_hi;
  double rate_lo;
  double rate_hi;
};

Limits limits_of(const sysInfo &r) {
  if (wm_has_monitor(&r)) return {r.wmTuneRange[1], r.wmTuneRate[0], r.wmTuneRate[1]};
  return {kPlainRangeLimit, 0.0, HUGE_VAL};
}

}  // namespace

int wm_verify_ramp_in_limits(sysInfo *rec, double tuneRange, int buckets) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  // No buckets, no frame rate or no range give no rate: refused rather than
  // compared as a NaN, which passes every check.
  const double frame_rate = static_cast<double>(rec->instrBdLink.grabRate);
  if (buckets < 1 || !(frame_rate > 0.0) || !std::isfinite(frame_rate) || std::isnan(tuneRange))
    return ERR_INVALID_PARAM;
  const Limits lim = limits_of(*rec);
  if (tuneRange > lim.range_hi + kSlack) {
    u_print("%s: req_range = %g too large\n", kVerify, tuneRange);
    return ERR_WM_TUNE_RANGE_TOO_LARGE;
  }
  const double rate = tuneRange / (static_cast<double>(buckets) / frame_rate);
  if (rate > lim.rate_hi + kSlack) {
    u_print("%s: req_rate = %g too fast\n", kVerify, rate);
    return ERR_WM_TUNE_RANGE_TOO_LARGE;
  }
  if (buckets >= kBucketLimit) {
    u_print("%s: req_buckets = %d is too big\n", kVerify, buckets);
    return ERR_WM_NUM_BUCKETS_TOO_LARGE;
  }
  if (!(rate > lim.rate_lo + kSlack)) {
    u_print("%s: req_rate = %g is too slow\n", kVerify, rate);
    return ERR_WM_TUNE_RATE_TOO_SLOW;
  }
  return 0;
}
QUEM_CATCH(ERR_NO_MEM)
