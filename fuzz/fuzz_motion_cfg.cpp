// Fuzz target: the motion configuration reader on arbitrary text. A refused
// file must leave the record untouched; an accepted one must hold only
// values the reader accepts.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "quem/errors.h"
#include "quem/motion.h"

namespace {

// A label must be zero or one of these letters.
bool label_ok(char c) { return c == 0 || std::strchr("ABPRTXYZabr", c) != nullptr; }

void check_axis(const mc_axis &a) {
  if (!label_ok(a.label)) __builtin_trap();
  if (a.active < 0 || a.active > 1 || a.limitSwitch < 0 || a.limitSwitch > 1) __builtin_trap();
  if (a.homeType < 0 || a.homeType > 6) __builtin_trap();
  // Zero steps are allowed; any other count must lie from 200 to 50000.
  if (a.steps != 0 && (a.steps < 200 || a.steps > 50000)) __builtin_trap();
  if (a.mult < 2 || a.mult > 16383) __builtin_trap();
  if (a.progAccel > 32767 || a.progRate > 16383) __builtin_trap();
  if (a.motorNum > 8) __builtin_trap();
  if (!std::isfinite(a.pitch) || !std::isfinite(a.zero) || !std::isfinite(a.min) || !std::isfinite(a.max))
    __builtin_trap();
  if (a.min > a.max) __builtin_trap();
  // These fields must hold fixed values whatever the text says: joyOn 1, the others 0.
  if (a.mode != 0 || a.homeFound != 0 || a.joyOn != 1 || a.userZero != 0 || a.backlash != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  u_print = u_print_none;
  const char *path = quem::fuzz::input_file(data, size).path();
  static mci m;
  static mci before;
  // Every byte is set to 0x5A and copied into before, so any byte a refused read writes shows up
  // in the comparison below.
  std::memset(&m, 0x5A, sizeof m);
  std::memcpy(&before, &m, sizeof m);
  const int code = mc_read_config(&m, path);
  if (code != 0) {
    // ERR_MC_CONFIG is the only refusal allowed, and the record must stay byte for byte as it was.
    if (code != ERR_MC_CONFIG || std::memcmp(&m, &before, sizeof m) != 0) __builtin_trap();
    return 0;
  }
  // The configuration name must end with a zero inside its field.
  if (std::memchr(m.configName, 0, sizeof m.configName) == nullptr) __builtin_trap();
  if (m.sclkType > 7 || m.zEncType > 3 || m.zt8Disable > 1 || m.eibDisable > 1 || m.xLcdmi > 1 ||
      m.yLcdmi > 1)
    __builtin_trap();
  // Every axis is checked, including axes the text never mentions.
  for (const mc_axis &a : m.axis) check_axis(a);
  return 0;
}
