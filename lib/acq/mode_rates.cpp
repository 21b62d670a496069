// The acquisition side of the CAN module's camera-rate hook. The current
// mode is the primary-camera mode the acquisition last selected on the
// device: the live mode once pl_live(1) has set it up, the measurement mode
// after pl_live(0) or a measurement set-up. (liveRunning would not do: every
// mode change clears it before the new mode is selected, so the live mode
// would be reported as the measurement mode while it is being set up.) With
// the secondary camera selected, or nothing selected yet, there is no
// current primary mode (-1).
#include "acq/mode_rates.h"

#include <algorithm>

#include "acq/manager.h"
#include "can/state.h"

namespace quem::acq {
namespace {

int current_mode(const acq_state &st, int count) {
  const Module &m = module();
  const int32_t mode = m.selected_mode.load();
  if (mode == 0 || m.selected_input.load() != st.primaryInputId) return -1;
  for (int i = 0; i < count; ++i)
    if (st.primaryModeId[i] == mode) return i;
  return -1;
}

bool mode_rates(sysInfo *si, can::AcqModeRates *out) {
  if (si == nullptr || out == nullptr || si->acqState == nullptr) return false;
  const acq_state &st = *si->acqState;
  const int count = std::clamp<int>(st.numPrimaryModes, 0, ACQ_MAX_MODES);
  if (count == 0) return false;
  // The hook hands out a pointer: a copy per thread outlives the call.
  thread_local float rates[ACQ_MAX_MODES];
  for (int i = 0; i < count; ++i) rates[i] = static_cast<float>(st.modeRate[i]);
  out->currentMode = current_mode(st, count);
  out->modeCount = count;
  out->rates = rates;
  return true;
}

}  // namespace

void install_mode_rates() { can::g_acq_mode_rates.store(mode_rates); }

void remove_mode_rates() { can::g_acq_mode_rates.store(nullptr); }

}  // namespace quem::acq
