// Finding a ramp by its scan parameters, and the small conversions of the
// scan code: frame-rate rounding and the fringes-per-frame codes.
#include <cmath>
#include <string>

#include "core/boundary.h"
#include "core/format.h"
#include "quem/errors.h"
#include "ramp/registry_internal.h"

namespace qr = quem::ramp;

namespace {

// The ramp type names of the reasons.
const char *type_name(int type) {
  // Used only for message text. PMI is recognised by two fixed ranges of type numbers.
  if (type == RR_TYPE_SWLI) return "SWLI";
  if ((type >= 1 && type <= 5) || (type >= 11 && type <= 15)) return "PMI";
  if (type == RR_TYPE_BTW) return "BTW";
  if (type == 19) return "FR";
  return "?";
}

bool valid_type(int type) { return type >= 0 && type <= 20; }

// The first failing test, "" when the ramp fits.
std::string mismatch(sysInfo *rec, int index, int type, int buckets, double scanLen, int mux, double rate,
                     int skip) {
  using quem::format;
  // Tests run in order and the first failure is returned. A zero or negative nBuckets, scanLen or
  // cameraRate, and a negative rampMux or grabSkip, skips that test. scanLen may differ by up to 1
  // and cameraRate by up to 0.1.
  if (rec == nullptr) return "invalid sysInfo";
  const qr::RegistryEntry *e = qr::entry_at(rec, index);
  if (e == nullptr) return "invalid rampIndex";
  const rr_ramp_hdr_t &h = e->hdr;
  if (!valid_type(type)) return format("expected rampType = %d is invalid", type);
  if (!valid_type(h.rampType)) return format("ramp rampType = %d is invalid", h.rampType);
  // A PMI ramp also matches a request for the generic RR_TYPE_PMI, so any PMI subtype answers it.
  // Other types must match exactly.
  const bool type_fits = qr::is_pmi(h.rampType) ? (type == RR_TYPE_PMI || type == h.rampType) : type == h.rampType;
  if (!type_fits)
    return format("ramp rampType = %d (%s)  expected %d (%s)", h.rampType, type_name(h.rampType), type,
                  type_name(type));
  if (buckets > 0 && buckets != h.nBuckets)
    return format("ramp nBuckets = %d  expected nBuckets = %d", h.nBuckets, buckets);
  if (scanLen > 0 && std::fabs(scanLen - h.scanLen) > 1)
    return format("ramp scanLen = %g  expected scanLen = %g", static_cast<double>(h.scanLen), scanLen);
  if (mux >= 0 && mux != h.rampMux) return format("ramp rampMux = %d  expected rampMux = %d", h.rampMux, mux);
  if (rate > 0 && std::fabs(rate - h.cameraRate) > 0.1)
    return format("ramp cameraRate = %g  expected cameraRate = %g", static_cast<double>(h.cameraRate), rate);
  if (skip >= 0 && skip != h.grabSkip) return format("ramp grabSkip = %d  expected grabSkip = %d", h.grabSkip, skip);
  if (!qr::board_accepts(rec->instrBdType, h.instrBdType))
    return format("ramp instrBdType = %d  expected instrBdType = %d", h.instrBdType, rec->instrBdType);
  return "";
}

}  // namespace

namespace quem::ramp {

int find_ramp(sysInfo *rec, int rampType, int nBuckets, double scanLen, int rampMux, double cameraRate,
              int grabSkip) {
  // Returns the first fitting index in registry order, which is name-sorted then key-sorted in
  // directory mode and file order in config mode. A record without a registry gives -1.
  const rr_registry *reg = registry_of(rec);
  if (reg == nullptr) return -1;
  for (int i = 0; i < static_cast<int>(reg->entries.size()); ++i)
    if (mismatch(rec, i, rampType, nBuckets, scanLen, rampMux, cameraRate, grabSkip).empty()) return i;
  return -1;
}

}  // namespace quem::ramp

extern "C" int rr_ramp_matches(sysInfo *rec, int index, int rampType, int nBuckets, double scanLen, int rampMux,
                               double cameraRate, int grabSkip, char *reason, size_t reasonSize) try {
  const std::string why = mismatch(rec, index, rampType, nBuckets, scanLen, rampMux, cameraRate, grabSkip);
  qr::copy_reason(reason, reasonSize, why);
  // Returns 1 with an empty reason on a match, otherwise 0 with the first failing test as the
  // reason.
  return why.empty() ? 1 : 0;
} QUEM_CATCH(0)

extern "C" int rr_find_ramp(sysInfo *rec, int rampType, int nBuckets, double scanLen, int rampMux,
                            double cameraRate, int grabSkip) try {
  return qr::find_ramp(rec, rampType, nBuckets, scanLen, rampMux, cameraRate, grabSkip);
} QUEM_CATCH(-1)

extern "C" int rr_round_frame_rate(double rate) try {
  // Non-finite or huge rates give 0. Only 95 and 145 are moved after rounding, so 94.6 rounds to
  // 95 and becomes 100.
  if (!std::isfinite(rate) || std::fabs(rate) > 2e9) return 0;
  const long r = std::lround(rate);
  if (r == 95) return 100;
  if (r == 145) return 150;
  return static_cast<int>(r);
} QUEM_CATCH(0)

namespace {

struct FpfCode {
  double fpf;
  int code;
};
// The first table maps fringes per frame to a code, matched within 0.001, so 0.75 gives 3. The
// second maps scan type codes back exactly, so 5 gives 0.75.
constexpr FpfCode kFpfCodes[] = {{0.25, 1}, {0.75, 3}, {1.25, 5}, {1.75, 7}, {2.25, 9}, {2.75, 11}, {5.25, 21}};
constexpr FpfCode kScanTypes[] = {{0.25, 1}, {0.75, 5}, {1.25, 9}, {1.75, 17}, {2.25, 33}, {2.75, 65}};

}  // namespace

// The first table entry within 0.001 is taken. With a null code pointer the value is only
// validated.
extern "C" int rr_fringes_per_frame_to_code(double fringesPerFrame, int *code) try {
  for (const FpfCode &c : kFpfCodes)
    if (std::fabs(fringesPerFrame - c.fpf) <= 0.001) {
      if (code != nullptr) *code = c.code;
      return 0;
    }
  u_print("Invalid fringesPerFrame %g\n", fringesPerFrame);
  return ERR_INTERNAL_TQ;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int rr_scan_type_to_fringes_per_frame(int scanType, double *fringesPerFrame) try {
  // Only the exact codes in kScanTypes are accepted. A null output pointer only validates the
  // code.
  for (const FpfCode &c : kScanTypes)
    if (scanType == c.code) {
      if (fringesPerFrame != nullptr) *fringesPerFrame = c.fpf;
      return 0;
    }
  u_print("Internal error: invalid scanType %d\n", scanType);
  return ERR_INTERNAL_TQ;
} QUEM_CATCH(ERR_NO_MEM)
