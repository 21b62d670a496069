// Shorthands of the node services: one object of one node read or written
// as a little-endian value of 1, 2 or 4 bytes through the SDO wrappers.
#pragma once

#include <cstdint>

#include "can/state.h"
#include "quem/can.h"

namespace quem::can {

// Reads `bytes` bytes into value (zero-extended). Reads do not count as user
// activity.
inline int read_value(uint8_t node, uint16_t index, uint8_t sub, int bytes, uint32_t &value,
                      int fail_code, const char *name) {
  uint8_t buffer[4] = {};
  int err = can_sdo_read2(node, index, sub, buffer, static_cast<uint32_t>(bytes), 0, fail_code, name);
  if (err == 0) value = get_le(buffer, bytes);
  return err;
}

// Writes the low `bytes` bytes of value; a write is user activity unless
// `activity` says otherwise.
inline int write_value(uint8_t node, uint16_t index, uint8_t sub, int bytes, uint32_t value,
                       int fail_code, const char *name, int activity = 1) {
  uint8_t buffer[4] = {};
  put_le(buffer, value, bytes);
  return can_sdo_write2(node, index, sub, buffer, static_cast<uint32_t>(bytes), activity, fail_code,
                        name);
}

// The object of a ramp slot (0..3): 0x2003 + slot; false for another slot.
inline bool ramp_slot_object(int slot, uint16_t &index) {
  if (slot < 0 || slot > 3) return false;
  index = static_cast<uint16_t>(0x2003 + slot);
  return true;
}

// The ramp-trigger frame number trunc(s * c / (r * 1000) + 0.5) (then
// 2 n + 1 with `double_plus_one`), checked in full against 0..hi before it
// is narrowed: outside, the service's message (with the range when
// `with_range`) and ERR_PARAM_OUT_OF_RANGE; r <= 0 is refused the same way.
int frame_number(const char *name, int s, double c, double r, int hi, bool with_range,
                 bool double_plus_one, uint16_t &out);

// Sleeps on the library clock, then calls the idle hook.
void sleep_idle(int ms);

}  // namespace quem::can
