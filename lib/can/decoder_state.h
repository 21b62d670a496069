// The process-wide state of the PDO decoder. The decoder writes it on the
// thread that processes CAN events; the ND-wheel bytes and the last zoom
// position are also read and written by the node services (homing, zoom
// reads) on caller threads, so every field is an atomic.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace quem::can {

// Zoom position of each zoom code 0..7 reported by the brush motor (codes
// above 7 have no position).
inline constexpr std::array<std::uint8_t, 8> kZoomCodeTable = {0, 6, 5, 4, 3, 2, 1, 7};
// last_zoom and last_turret before the first report.
inline constexpr std::uint8_t kNoPosition = 255;

enum ZoomMove : std::uint8_t { kZoomIdle = 0, kZoomMoving = 1, kZoomStopping = 2 };

struct DecoderState {
  std::atomic<std::uint8_t> last_zoom{kNoPosition};
  std::atomic<std::uint8_t> zoom_move{kZoomIdle};
  std::atomic<std::uint8_t> ndw_home_status{0};  // focus node data byte 0 & 0x18
  std::atomic<std::uint8_t> ndw_moving{0};       // focus node data byte 0 & 0x02
  std::atomic<bool> ndw_was_moving{false};
  std::atomic<std::uint8_t> last_turret{kNoPosition};
};

// The one decoder state of the process.
DecoderState &decoder_state();
// Back to the state at start-up (power-on, tests).
void reset_decoder_state();

}  // namespace quem::can
