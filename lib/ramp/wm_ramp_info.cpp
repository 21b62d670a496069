// wm_init_ramp_info: the ramp registry of a wave-monitor system.
#include <utility>

#include "core/boundary.h"
#include "quem/errors.h"
#include "quem/wavemon.h"
#include "ramp/registry.h"

namespace {

// The scan constants of a tunable source by the monitor's kind bits.
struct ScanConstants {
  int nBuckets;
  int updateRate;
  int nPoints;
  float scanLen;
};
constexpr ScanConstants kFullCal{80, 4000, 19000, 1250.0f};
constexpr ScanConstants kOtherKind{240, 1000, 30000, 1.625f};

bool no_monitor_gain_word(int sys_type) { return sys_type == 27 || sys_type == 32 || sys_type == 33; }

}  // namespace

int wm_init_ramp_info(sysInfo *rec) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  if (!wm_has_monitor(rec)) {
    u_print("wm_init_ramp_info: invalid system type\n");
    return ERR_UNKNOWN;
  }
  // Without ramp files there is no registry: nothing to set up, but a
  // tunable source still gets its scan entries.
  rr_registry *reg = quem::ramp::registry_of(rec);
  if (reg == nullptr && !wm_has_tunable_source(rec)) return 0;
  if (reg == nullptr) reg = &quem::ramp::ensure_registry(*rec);
  const int word = no_monitor_gain_word(rec->sysType) ? 0 : 1;
  int slot = 0;
  for (quem::ramp::RegistryEntry &e : reg->entries) {
    e.slot = slot++;
    e.hdr.unused189[0] = word;
    e.hdr.unused189[1] = 1;
  }
  if (!wm_has_tunable_source(rec)) return 0;

  wm_calibration cal{};
  const bool have_cal = wm_get_calibration(rec, &cal) == 0;
  const ScanConstants *c = nullptr;
  if (have_cal && (cal.kindBits & WM_STATUS_OTHER_KIND) != 0)
    c = &kOtherKind;
  else if (have_cal && (cal.kindBits & WM_STATUS_FULL_CAL) != 0)
    c = &kFullCal;
  std::vector<quem::ramp::RegistryEntry> scans(2);
  for (int i = 0; i < 2; ++i) {
    quem::ramp::RegistryEntry &e = scans[static_cast<std::size_t>(i)];
    e.slot = i;
    if (c != nullptr) {
      e.hdr.nBuckets = c->nBuckets;
      e.hdr.updateRate = c->updateRate;
      e.hdr.nPoints = c->nPoints;
      e.hdr.scanLen = c->scanLen;
    }
  }
  reg->setAside = std::move(reg->entries);
  reg->entries = std::move(scans);
  reg->current = -1;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)
