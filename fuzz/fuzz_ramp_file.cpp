// Fuzz target: the ramp data file reader on arbitrary bytes, then the dump,
// the standard name and a derivation with a shorter scan from what it read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz_input.h"
#include "quem/alloc.h"
#include "quem/errors.h"
#include "quem/ramp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  u_print = u_print_none;
  const char *path = quem::fuzz::input_file(data, size).path();
  rr_ramp_hdr_t hdr;
  uint16_t *samples = nullptr;
  // On success the header is filled and samples points at the point data.
  int code = rr_read_ramp_file(path, &hdr, &samples);
  if (code != 0) {
    // A failed read must leave samples null.
    if (samples != nullptr) __builtin_trap();
    return 0;
  }
  // A header that announces points must come with their samples.
  if (hdr.nPoints > 0 && samples == nullptr) __builtin_trap();
  // The trigger window must lie within the points read: start at 0 or above, end at nPoints or
  // below.
  if (hdr.trigStartAddr < 0 || hdr.trigEndAddr > hdr.nPoints || hdr.grabSkip < 0)
    __builtin_trap();
  const char *name = nullptr;
  // The name is read on the next line either way, so the lookup must always set it; a failed
  // lookup must leave it empty.
  if (rr_get_std_ramp_filename(&hdr, &name) != 0 && name[0] != '\0') __builtin_trap();
  if (std::strlen(name) >= 128) __builtin_trap();
  // Dumping to /dev/null runs the printer on everything read without output; size & 1 picks its
  // last argument from the input length, so 5 bytes pass 1.
  if (std::FILE *null = std::fopen("/dev/null", "w")) {
    rr_dump_ramp(null, &hdr, samples, static_cast<int>(size & 1));
    std::fclose(null);
  }
  // Only a SWLI ramp with samples is derived again.
  if (samples != nullptr && hdr.rampType == RR_TYPE_SWLI) {
    rr_ramp_cfg cfg{};
    cfg.rampType = RR_TYPE_SWLI;
    cfg.fileName[0] = '+';
    // Half the scan length read, so the derivation always works on a shorter scan.
    cfg.scanLen = hdr.scanLen / 2;
    cfg.cameraRate = hdr.cameraRate;
    cfg.grabSkip = hdr.grabSkip;
    cfg.fringesPerFrame = 0.25f;
    cfg.rampSlope = hdr.rampSlope;
    cfg.scanCal = 1;
    rr_ramp_hdr_t derived;
    uint16_t *out = nullptr;
    int rc = rr_derive_ramp(&hdr, samples, &derived, &out, &cfg);
    // A zero result and an output buffer must go together.
    if ((rc == 0) != (out != nullptr)) __builtin_trap();
    // The derived update rate must fit in 0 to 65535.
    if (rc == 0 && (derived.updateRate < 0 || derived.updateRate > 65535)) __builtin_trap();
    u_free(out);
  }
  u_free(samples);
  return 0;
}
