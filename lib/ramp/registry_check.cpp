// Checks of a ramp for this system: the ramp file's header against the
// board and drives, fringes per frame, the crossing of the offset, and the
// external profile ramps of a CAN scanner.
#include <cmath>
#include <string>

#include "core/boundary.h"
#include "core/format.h"
#include "core/numscan.h"
#include "quem/errors.h"
#include "ramp/registry_internal.h"

namespace qr = quem::ramp;

namespace {

// Absolute tolerance of 1e-6, used for the PMI fringes-per-frame values.
bool near(double a, double b) { return std::fabs(a - b) < 1e-6; }

// An odd multiple of 0.25.
bool odd_quarter(double f) {
  // Example: 0.75 / 0.25 = 3, which is odd, so true; 0.5 gives 2, which is even, so false. Zero
  // and negative values are rejected by f > 0.
  const double q = f / 0.25;
  const double r = std::round(q);
  return f > 0 && std::fabs(q - r) < 1e-6 && std::fmod(r, 2.0) == 1.0;
}

constexpr const char *kExtPrefix = "extprofile";
// The length of kExtPrefix, used to skip past the prefix to the index digits.
constexpr std::size_t kExtPrefixLength = 10;

}  // namespace

// A PMI ramp with more than 13 buckets passes unchanged. Otherwise 5 or 7 buckets require 0.25 and
// 11 or 13 require 0.125; a zero value is filled in, and any other bucket count fails. SWLI and
// BTW ramps either get a zero value filled in from the slope or must be an odd quarter. Ramps of
// any other type pass unchanged.
extern "C" int rr_fix_fringes_per_frame(rr_ramp_hdr_t *hdr, const char *name) try {
  if (hdr == nullptr) return ERR_INVALID_PARAM;
  const char *shown = name == nullptr ? "" : name;
  const double f = hdr->fringesPerFrame;
  bool ok = true;
  if (qr::is_pmi(hdr->rampType)) {
    const int n = hdr->nBuckets;
    if (n > 13) return 0;
    const bool short_seq = n == 5 || n == 7, long_seq = n == 11 || n == 13;
    if (f == 0) {
      if (short_seq) hdr->fringesPerFrame = 0.25f;
      else if (long_seq) hdr->fringesPerFrame = 0.125f;
      else ok = false;
    } else {
      ok = (short_seq && near(f, 0.25)) || (long_seq && near(f, 0.125));
    }
  } else if (qr::is_swli_or_btw(hdr->rampType)) {
    if (f == 0) {
      // From the whole part of the slope (nm per frame).
      switch (static_cast<int>(hdr->rampSlope)) {
        case 81: hdr->fringesPerFrame = 0.25f; break;
        case 243: hdr->fringesPerFrame = 0.75f; break;
        case 405: hdr->fringesPerFrame = 1.25f; break;
        case 567: hdr->fringesPerFrame = 1.75f; break;
        default: ok = false;
      }
    } else {
      ok = odd_quarter(f);
    }
  }
  if (!ok) {
    u_print("Error: invalid fringesPerFrame %g in ramp data file \"%s\"\n", f, shown);
    return ERR_INVALID_PARAM;
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int rr_check_ramp_file(rr_ramp_hdr_t *hdr, const char *name, int instrBdType, int pifocSerial,
                                  int pztSerial) try {
  // Checks run in order: board, type, drive present, serial number, fringes. A serial mismatch is
  // only a warning, and pztID is rewritten to the drive's serial for PIFOC ramps as well.
  if (hdr == nullptr) return ERR_INVALID_PARAM;
  const char *shown = name == nullptr ? "" : name;
  if (!qr::board_accepts(instrBdType, hdr->instrBdType)) {
    u_print("Error: ramp data file %s is not compatible with this instrument\n", shown);
    return ERR_WRONG_INSTR_BOARD;
  }
  int serial = 0;
  const char *drive = nullptr;
  if (qr::is_pmi(hdr->rampType)) {
    drive = "PZT";
    serial = pztSerial;
  } else if (qr::is_swli_or_btw(hdr->rampType)) {
    drive = "PIFOC";
    serial = pifocSerial;
  } else {
    u_print("Error: ramp data file \"%s\" is of unknown type %d\n", shown, hdr->rampType);
    return ERR_CORRUPT_RAMP_FILE;
  }
  if (serial < 0) {
    u_print("Error: ramp data file \"%s\" can only be used with a %s\n", shown, drive);
    return ERR_INVALID_PARAM;
  }
  if (hdr->pztID != serial) {
    u_print("Warning: ramp data file \"%s\" was generated for a different %s\n", shown, drive);
    u_print("Changing ramp S/N from %d to %d\n", hdr->pztID, serial);
    hdr->pztID = serial;
  }
  return rr_fix_fringes_per_frame(hdr, name);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int rr_calc_time_til_offset_crossing(const rr_ramp_hdr_t *hdr, const uint16_t *samples,
                                                double clockKHz, double *seconds) try {
  // Only SWLI and BTW ramps are accepted. The search starts at trigStartAddr and looks for the
  // first sample that reaches the offset in the ramp's direction. Running off the end gives
  // ERR_CORRUPT_RAMP_FILE.
  if (hdr == nullptr || seconds == nullptr || !qr::is_swli_or_btw(hdr->rampType)) return ERR_INVALID_PARAM;
  if (samples == nullptr || hdr->nPoints <= 0) return ERR_NO_RAMP_INFO;
  if (!(clockKHz > 0) || !std::isfinite(clockKHz) || !(hdr->cameraRate > 0)) return ERR_INVALID_PARAM;
  const int start = hdr->trigStartAddr, n = hdr->nPoints;
  if (start < 0 || start >= n) return ERR_CORRUPT_RAMP_FILE;
  const double offset = hdr->offset;
  const bool upwards = hdr->direction == 1;
  auto reached = [&](int i) { return upwards ? samples[i] >= offset : samples[i] <= offset; };
  int i = start;
  while (i < n && !reached(i)) ++i;
  if (i == n) return ERR_CORRUPT_RAMP_FILE;
  // Interpolated between the sample before (not yet reached) and this one;
  // at the first sample looked at, or between equal samples, the crossing
  // is the sample itself.
  double position = i;
  if (i > start && samples[i - 1] != samples[i]) {
    const double before = samples[i - 1], at = samples[i];
    // Example (upwards): offset 32768, sample 9 = 32700, sample 10 = 32800 gives position 9 + (-68
    // / -100) = 9.68.
    position = i - 1 + (before - offset) / (before - at);
  }
  // a is the start address in camera frames, rounded up. Example: start 100 at 5 kHz is 0.02 s; at
  // 60 frames/s that is 1.2 frames, so a = 2. The result is the crossing time minus 2/60 s.
  const double a = std::ceil(start / (1000.0 * clockKHz) * hdr->cameraRate);
  *seconds = position / (1000.0 * clockKHz) - a / hdr->cameraRate;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int rr_load_ext_profile(sysInfo *rec, const rr_ramp_cfg *cfg, rr_ramp_hdr_t *hdr, char *reason,
                                   size_t reasonSize) try {
  qr::copy_reason(reason, reasonSize, "");
  if (rec == nullptr || cfg == nullptr || hdr == nullptr) {
    qr::copy_reason(reason, reasonSize, "invalid parameter");
    return ERR_INVALID_PARAM;
  }
  const std::string name = cfg->fileName;
  const std::size_t at = name.find(kExtPrefix);
  // The dot is searched for from the prefix onwards, so a dot earlier in the name is not taken.
  const std::size_t dot = name.find('.', at == std::string::npos ? 0 : at);
  if (at == std::string::npos || dot == std::string::npos || dot + 2 >= name.size()) {
    qr::copy_reason(reason, reasonSize, quem::format("Invalid external profile ramp name %s", name.c_str()));
    return ERR_INVALID_PARAM;
  }
  // The profile index between the prefix and the dot: a whole number >= 1.
  const std::string_view digits = std::string_view(name).substr(at + kExtPrefixLength, dot - at - kExtPrefixLength);
  std::size_t pos = 0;
  std::int64_t index = 0;
  if (digits.empty() || digits.front() < '0' || digits.front() > '9' ||
      quem::scan_strict_integer(digits, pos, index) != quem::NumberScan::ok || pos != digits.size() ||
      index < 1) {
    qr::copy_reason(reason, reasonSize, quem::format("Invalid external profile ramp name %s", name.c_str()));
    return ERR_INVALID_PARAM;
  }
  const int most = rr_get_max_num_instr_ramps(rec);
  if (index > most) {
    qr::copy_reason(reason, reasonSize,
                    quem::format("External profile ramp index %d is greater than maximum %d",
                                 static_cast<int>(std::min<std::int64_t>(index, 1 << 30)), most));
    return ERR_INVALID_PARAM;
  }
  if (!(cfg->rampSlope > 0) || !(cfg->cameraRate > 0)) {
    qr::copy_reason(reason, reasonSize,
                    quem::format("External profile ramp %s needs a slope and a camera rate above 0", name.c_str()));
    return ERR_INVALID_PARAM;
  }
  rr_ramp_hdr_t h{};
  h.magicNumber = RR_RAMP_MAGIC;
  h.rampType = cfg->rampType;
  h.wavelenSelect = cfg->wavelenSelect;
  h.cameraRate = cfg->cameraRate;
  h.cameraInterlace = cfg->cameraInterlace;
  h.grabSkip = cfg->grabSkip;
  h.rampSlope = cfg->rampSlope;
  h.scanLen = cfg->scanLen;
  h.fringesPerFrame = cfg->fringesPerFrame;
  h.scanCal = cfg->scanCal;
  h.objMag = cfg->objMag;
  h.sampleClkFreq = 5.0f;
  // This is the same update-rate formula rr_adjust_ramp_slope uses, at a 5 kHz clock: 65536 - 800
  // = 64736.
  h.updateRate = static_cast<int>(std::lround(65536.0 - 4000.0 / 5.0));
  h.offset = 32768;
  h.polar = static_cast<unsigned char>(name[dot + 1]);
  h.direction = name[dot + 2] == 'n' ? 0 : 1;
  h.instrBdType = rec->instrBdType;
  // Example: scanLen 100 and slope 243 give 100000 / 243 = 411.5, rounded up to 412 buckets. At 60
  // frames/s, nPoints = 412 / 60 * 5000 = 34333 after truncation.
  h.nBuckets = static_cast<int>(std::ceil(cfg->scanLen * 1000.0 / cfg->rampSlope));
  h.nPoints = static_cast<int>(h.nBuckets / static_cast<double>(cfg->cameraRate) * 5000.0);
  h.trigEndAddr = h.nPoints;
  h.rampID = static_cast<int>(index);
  *hdr = h;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int rr_check_pi_ramp(sysInfo *rec, int index) try {
  // Amplitude and velocity are read from the CAN back end for the entry's slot. Expected velocity
  // is slope * cameraRate / 1000, for example 243 * 60 / 1000 = 14.58, negated for direction 0.
  // Each value must be within 1. Both mismatches are printed, but one code is returned.
  const qr::RegistryEntry *e = qr::entry_at(rec, index);
  if (e == nullptr) return ERR_INVALID_RAMP_INDEX;
  double amplitude = 0, velocity = 0;
  const int rc = qr::backend(qr::BackendKind::can).profile_motion(rec, e->slot, &amplitude, &velocity);
  if (rc != 0) return rc;
  const rr_ramp_hdr_t &h = e->hdr;
  double expected_velocity = h.rampSlope * h.cameraRate / 1000.0;
  if (h.direction == 0) expected_velocity = -expected_velocity;
  int result = 0;
  if (std::fabs(amplitude - h.scanLen) > 1) {
    u_print("PI ramp %s amplitude = %g, expected %g um\n", e->name.c_str(), amplitude, static_cast<double>(h.scanLen));
    result = ERR_MISMATCHED_PI_DIG_RAMP_PARAMS;
  }
  if (std::fabs(velocity - expected_velocity) > 1) {
    u_print("PI ramp %s velocity = %g, expected %g nm/s\n", e->name.c_str(), velocity, expected_velocity);
    result = ERR_MISMATCHED_PI_DIG_RAMP_PARAMS;
  }
  return result;
} QUEM_CATCH(ERR_NO_MEM)
