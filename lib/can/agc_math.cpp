// The automatic gain's arithmetic: the top of the histogram, the error
// against the target, and the PD step on the ND-wheel level.
#include <cmath>

#include "can/llc.h"

namespace quem::can {

int agc_top_value(std::span<const std::uint32_t> histogram, std::uint32_t count) {
  std::uint64_t sum = 0;
  for (std::size_t v = histogram.size(); v-- > 0;) {
    sum += histogram[v];
    if (sum >= count) return static_cast<int>(v);
  }
  return 0;
}

double agc_error(int p, int max_value, int target) {
  const double t = (target + 1) / 256.0;
  return (p + 1.0) / (max_value + 1.0) - t;
}

AgcStep agc_step(AgcController &c, double e) {
  AgcStep step;
  if (std::fabs(e) <= kAgcTolerance) {
    c.adjustments = 0;
    return step;
  }
  ++c.adjustments;
  double p = 3000.0 * e;
  double d = 3000.0 * (e - c.previousError);
  c.previousError = e;
  // Every tenth adjustment in a row slows a wheel that keeps overshooting.
  if (c.adjustments % 10 == 0) {
    if (p > 1000.0) p -= 1000.0;
    if (d > 1000.0) d -= 1000.0;
  }
  step.p = p;
  step.d = d;
  c.x += p + d;
  if (c.x < 0.0) c.x = 0.0;
  if (c.x > 65535.0) c.x = 65535.0;
  step.level = static_cast<int>(c.x);
  if (step.level == c.lastLevel) {
    c.adjustments = 0;
    return step;
  }
  step.write = true;
  return step;
}

}  // namespace quem::can
