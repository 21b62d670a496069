// Internals of the wave-monitor module shared by its sources, its tests and
// its fuzz target: the working state and the reply parsers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "quem/wavemon.h"

// Working state behind sysInfo.wmState.
struct wm_state {
  quem_handle handle = INVALID_HANDLE_VALUE;
  wm_calibration cal{};
};

namespace quem::instr::wm {

constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;

// Reply lengths of the commands.
constexpr int kLaserReply = 4;
constexpr int kStatusReply = 36;
constexpr int kShortCalReply = 4;
constexpr int kLongCalReply = 40;
constexpr int kRampPairReply = 8;

// Little-endian values inside replies.
std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint16_t u16_at(std::span<const std::uint8_t> bytes, std::size_t at);
float f32_at(std::span<const std::uint8_t> bytes, std::size_t at);

// Factor from unit code `from` to hertz-based unit `to` (1101 Hz .. 1105,
// each step a factor of 1000): the value in `from` times the factor is the
// value in `to`. HUGE_VAL for a code outside 1101..1105.
double unit_factor(int from, int to);
constexpr int kUnitHz = 1101;
constexpr int kUnitMHz = 1103;

// Parses an MS? reply (36 bytes; false for another length).
bool parse_status(std::span<const std::uint8_t> reply, wm_status &out);
// Parses a CC? reply: 4 bytes (system gain alone; gains, offsets and phase
// offsets become 0) or 40 bytes (the full calibration). False for another
// length.
bool parse_calibration(std::span<const std::uint8_t> reply, wm_calibration &cal, float &sys_gain);
// Fills the status part of a calibration from an MS? status: status word,
// kind bits, calibrated bit, status values, monitor limits (MHz to Hz); the
// calibration time from `now` and word 6 (0 when not calibrated).
void apply_status(const wm_status &st, std::int64_t now, wm_calibration &cal);

// The working state of a record, created on first use (throws bad_alloc).
wm_state &state_of(sysInfo &rec);

}  // namespace quem::instr::wm
