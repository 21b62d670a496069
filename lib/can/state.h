// The CAN module's working state behind sysInfo::canState, and the hooks the
// later CAN parts (power-on, event queues, light level) fill in.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/events.h"
#include "quem/sysinfo.h"

struct can_state {
  // Node-present flags, set by power-on when the node answered.
  std::atomic<bool> ringSpotPresent{false};     // node 68
  std::atomic<bool> zoomDdPresent{false};       // node 70
  std::atomic<bool> focusNdwPresent{false};     // node 64
  std::atomic<bool> auxMotorPresent{false};     // node 66
  std::atomic<bool> wandPresent{false};         // node 72
  std::atomic<bool> wand2Present{false};        // node 73
  std::atomic<bool> brushMotorPresent{false};   // node 63
  // The system's mode flag behind the auxiliary-motor mode of systems 23,
  // 25, 30, 32 and 33 (the mode is its inverse); kept here until its owner
  // moves it into the system record.
  std::atomic<uint8_t> avModeFlag{0};
  // ND wheel: home-status and moving bytes, written by can_home_ndw and by
  // the PDO decoder on another thread.
  std::atomic<uint8_t> ndwHomeStatus{0};
  std::atomic<uint8_t> ndwMoving{0};
  // Last zoom position known; 255 until read (power-on sets 255).
  std::atomic<int> lastZoomPosition{255};
  // Zoom positions of the zoom changer (brush-motor configuration).
  std::atomic<int> zoomPositionCount{0};
  // The current light-level channel of sysInfo::llc (0 or 1).
  std::atomic<int> llcChannel{0};
  // Zoom diffuser-disk velocity last written.
  std::atomic<float> zoomDdVelocity{0.0f};
};

namespace quem::can {

// The record's state, made on first use; null only when si is null.
can_state *state(sysInfo *si);

// Hooks of later parts; each may be left unset.
// Processes pending CAN events (the event queues set it).
extern std::atomic<void (*)(sysInfo *)> g_process_events;
// The sleep-mode activity event; the SDO wrappers set it for a user-driven
// transfer (the sleep-mode module installs it).
extern std::atomic<platform::Event *> g_activity_event;
// True while the automatic-gain thread runs (light-level module).
extern std::atomic<bool> g_auto_gain_running;

// The node-present check of the board wrappers for node 68, 70 or 64: 0, or
// the "node is not available" message under `name` and ERR_CAN_NODE_NOT_AVAIL.
int require_node(sysInfo *si, uint8_t node, const char *name);

// The acquisition settings' current mode and per-mode rate values (the
// acquisition module installs the hook): false when it has no settings.
struct AcqModeRates {
  int currentMode = -1;
  int modeCount = 0;
  const float *rates = nullptr;  // modeCount values
};
extern std::atomic<bool (*)(sysInfo *, AcqModeRates *)> g_acq_mode_rates;

// Runs the event hook when one is installed.
void process_pending_events(sysInfo *si);

// True for a record on a CAN instrument board.
inline bool on_can_board(const sysInfo *si) { return si != nullptr && si->instrBdType == SB_BOARD_CAN; }

// Little-endian packing of transfer buffers.
inline void put_le(uint8_t *out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline uint32_t get_le(const uint8_t *in, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(in[i]) << (8 * i);
  return value;
}

}  // namespace quem::can
