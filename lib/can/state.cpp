// The CAN working state and the hooks of the later CAN parts.
#include "can/state.h"

#include <cstring>
#include <mutex>

#include "core/boundary.h"
#include "quem/can.h"
#include "quem/lightlevel.h"

namespace quem::can {

std::atomic<void (*)(sysInfo *)> g_process_events{nullptr};
std::atomic<platform::Event *> g_activity_event{nullptr};
std::atomic<bool> g_auto_gain_running{false};
std::atomic<bool (*)(sysInfo *, AcqModeRates *)> g_acq_mode_rates{nullptr};

namespace {
std::mutex g_state_mutex;  // creation and release of sysInfo::canState
}

can_state *state(sysInfo *si) {
  if (si == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_state_mutex);
  if (si->canState == nullptr) si->canState = new can_state;
  return si->canState;
}

void process_pending_events(sysInfo *si) {
  if (auto hook = g_process_events.load()) hook(si);
}

}  // namespace quem::can

extern "C" void can_free_state(sysInfo *si) try {
  if (si == nullptr) return;
  // The gain and sleep-mode threads use the state: they end first.
  can_agc_free();
  can_sleep_mode_stop();
  std::lock_guard<std::mutex> lock(quem::can::g_state_mutex);
  delete si->canState;
  si->canState = nullptr;
} QUEM_CATCH_VOID

extern "C" void can_reset_bridge_info(sysInfo *si) try {
  if (si == nullptr || si->canInfo == nullptr) return;
  can_bridge_info *info = si->canInfo;
  std::memset(info->ipAddress, 255, sizeof info->ipAddress);
  info->fwMajor = 0;
  info->fwMinor = 0;
  for (int32_t &zoom : info->zoomPositions) zoom = -2;
  info->ledProductId = 0xFFFFFFFFu;
  info->brushMotorProductId = 0xFFFFFFFFu;
  info->ringSpotKeyMode = 0;
  info->zoomKeyMode = 0;
  info->focusKeyMode = 0;
} QUEM_CATCH_VOID
