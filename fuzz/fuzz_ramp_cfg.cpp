// Fuzz target: the ramp configuration file reader on arbitrary text; every
// accepted line must lie within the reader's own limits.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "quem/alloc.h"
#include "quem/errors.h"
#include "quem/ramp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // Points the message hook at u_print_none, so the reader's complaints about rejected input print
  // nothing.
  u_print = u_print_none;
  const char *path = quem::fuzz::input_file(data, size).path();
  rr_ramp_cfg *cfgs = nullptr;
  int count = 0;
  int code = rr_read_ramp_cfg(path, &cfgs, &count);
  // A failed read must hand back no list, so there is nothing to free on this path.
  if (code != 0) {
    if (cfgs != nullptr) __builtin_trap();
    return 0;
  }
  // Success with zero entries or a null list counts as a failure of the reader.
  if (count < 1 || cfgs == nullptr) __builtin_trap();
  for (int i = 0; i < count; ++i) {
    const rr_ramp_cfg &c = cfgs[i];
    // The file name must be terminated inside its own field.
    if (std::memchr(c.fileName, 0, sizeof c.fileName) == nullptr) __builtin_trap();
    if (c.rampType != RR_TYPE_SWLI && c.rampType != RR_TYPE_PMI && c.rampType != RR_TYPE_BTW)
      __builtin_trap();
    if (c.wavelenSelect < 0 || c.wavelenSelect > 4) __builtin_trap();
    if (!(c.cameraRate > 0 && c.cameraRate <= 50000)) __builtin_trap();
    if (c.grabSkip < 0 || c.grabSkip > 99 || (c.hide != 0 && c.hide != 1)) __builtin_trap();
    if (!(c.fringesPerFrame > 0 && c.fringesPerFrame <= 10)) __builtin_trap();
    // A PMI entry takes neither a scan length nor a scan calibration, so both must stay zero.
    if (c.rampType == RR_TYPE_PMI && (c.scanLen != 0 || c.scanCal != 0)) __builtin_trap();
  }
  // The list is released with u_free, the allocator paired with the reader.
  u_free(cfgs);
  return 0;
}
