// Motor-driver services: one object of a motor-driver board whose node the
// caller names (ring/spot, zoom, focus and ND wheel, auxiliary motor).
#include <bit>
#include <cstring>

#include "can/state.h"
#include "can/transfer.h"
#include "core/boundary.h"
#include "platform/clock.h"
#include "quem/can.h"
#include "quem/errors.h"

using quem::can::read_value;
using quem::can::write_value;

namespace quem::can {
// Sleeps on the platform clock and then runs u_idle when set; it lives in quem::can so other CAN
// services, such as the interferometer reset, wait the same way.
void sleep_idle(int ms) {
  platform::clock().sleep(static_cast<platform::Nanos>(ms) * platform::kNanosPerMilli);
  if (u_idle != nullptr) u_idle();
}
}  // namespace quem::can

namespace {
// Every failed motor-driver transfer reports this one code.
constexpr int kFail = ERR_CAN_SDO_DMD_ERROR;
}

// Each service starts with this guard: when the system is not on a CAN board it returns
// ERR_INVALID_PARAM before any pointer check or bus traffic.
#define DMD_GUARD(si) \
  if (!quem::can::on_can_board(si)) return ERR_INVALID_PARAM

extern "C" int can_read_dmd_motor1_control(sysInfo *si, uint8_t node, uint8_t *value) try {
  DMD_GUARD(si);
  if (value == nullptr) return ERR_INVALID_PARAM;
  uint32_t v = 0;
  // Reads one byte from object 0x2000 subindex 0; the output is written only on success, so a
  // failure leaves the caller's value as it was.
  int err = read_value(node, 0x2000, 0, 1, v, kFail, "can_read_dmd_motor1_control");
  if (err == 0) *value = static_cast<uint8_t>(v);
  return err;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_dmd_motor1_control(sysInfo *si, uint8_t node, uint8_t value) try {
  DMD_GUARD(si);
  return write_value(node, 0x2000, 0, 1, value, kFail, "can_write_dmd_motor1_control");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_dmd_motor1_mode(sysInfo *si, uint8_t node, int mode) try {
  DMD_GUARD(si);
  // Modes 0 to 4 are accepted; anything else is logged and rejected without a write.
  if (mode < 0 || mode > 4) {
    u_print("%s: invalid mode=%d\n", "can_write_dmd_motor1_mode", mode);
    return ERR_INVALID_PARAM;
  }
  return write_value(node, 0x2002, 0, 1, static_cast<uint32_t>(mode), kFail,
                     "can_write_dmd_motor1_mode");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_dmd_motor1_targetVel(sysInfo *si, uint8_t node, float velocity) try {
  DMD_GUARD(si);
  // The negated range test also rejects NaN, which fails both comparisons; the float's bit pattern
  // is then sent as four bytes.
  if (!(velocity >= 10.0f && velocity <= 10000.0f)) return ERR_INVALID_PARAM;
  return write_value(node, 0x2004, 0, 4, std::bit_cast<uint32_t>(velocity), kFail,
                     "can_write_dmd_motor1_targetVel");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_dmd_motor2_control(sysInfo *si, uint8_t node, uint8_t value) try {
  DMD_GUARD(si);
  return write_value(node, 0x2020, 0, 1, value, kFail, "can_write_dmd_motor2_control");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_dmd_motor2_status(sysInfo *si, uint8_t node, uint8_t *status) try {
  DMD_GUARD(si);
  if (status == nullptr) return ERR_INVALID_PARAM;
  uint32_t v = 0;
  int err = read_value(node, 0x2021, 0, 1, v, kFail, "can_read_dmd_motor2_status");
  if (err == 0) *status = static_cast<uint8_t>(v);
  return err;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_dmd_motor2_llcLevel(sysInfo *si, uint8_t node, uint16_t *level,
                                            int invert) try {
  DMD_GUARD(si);
  if (level == nullptr) return ERR_INVALID_PARAM;
  uint32_t v = 0;
  int err = read_value(node, 0x2028, 0, 2, v, kFail, "can_read_dmd_motor2_llcLevel");
  // With invert set, the raw value is complemented and cut to 16 bits: a raw 0x0010 reads back as
  // 0xFFEF.
  if (err == 0) *level = static_cast<uint16_t>(invert ? ~v : v);
  return err;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_dmd_motor2_llcLevel(sysInfo *si, uint8_t node, uint16_t level,
                                             int invert) try {
  DMD_GUARD(si);
  // The write applies the same complement, so a level read and then written with the same invert
  // flag goes back unchanged.
  uint16_t sent = invert ? static_cast<uint16_t>(~level) : level;
  // A level set by the automatic gain is not user activity.
  int activity = quem::can::g_auto_gain_running.load() ? 0 : 1;
  return write_value(node, 0x2028, 0, 2, sent, kFail, "can_write_dmd_motor2_llcLevel", activity);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_dmd_motor2_maxCurrent(sysInfo *si, uint8_t node,
                                              uint16_t *maxCurrent) try {
  DMD_GUARD(si);
  if (maxCurrent == nullptr) return ERR_INVALID_PARAM;
  uint32_t v = 0;
  int err = read_value(node, 0x2036, 0, 2, v, kFail, "can_read_dmd_motor2_maxCurrent");
  if (err == 0) *maxCurrent = static_cast<uint16_t>(v);
  return err;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_dmd_motor2_current(sysInfo *si, uint8_t node, int16_t current) try {
  DMD_GUARD(si);
  uint16_t maxCurrent = 0;
  // The maximum current is read first, and a failed read ends the call with that error before
  // anything is written.
  if (int err = can_read_dmd_motor2_maxCurrent(si, node, &maxCurrent)) return err;
  // A negative current goes out in two's complement: -1 is sent as 0xFFFF.
  return write_value(node, 0x2034, 0, 2, static_cast<uint16_t>(current), kFail,
                     "can_write_dmd_motor2_current");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_dmd_motor2_position(sysInfo *si, uint8_t node, uint8_t *position) try {
  DMD_GUARD(si);
  if (position == nullptr) return ERR_INVALID_PARAM;
  uint32_t v = 0;
  int err = read_value(node, 0x2047, 0, 1, v, kFail, "can_read_dmd_motor2_position");
  if (err == 0) *position = static_cast<uint8_t>(v);
  return err;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_dmd_keypress_mode(sysInfo *si, uint8_t node, uint8_t *mode) try {
  DMD_GUARD(si);
  if (mode == nullptr) return ERR_INVALID_PARAM;
  uint32_t v = 0;
  // The keypress mode sits at subindex 8 of object 0x2044 and is read and written as one byte.
  int err = read_value(node, 0x2044, 8, 1, v, kFail, "can_read_dmd_keypress_mode");
  if (err == 0) *mode = static_cast<uint8_t>(v);
  return err;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_dmd_keypress_mode(sysInfo *si, uint8_t node, uint8_t mode) try {
  DMD_GUARD(si);
  return write_value(node, 0x2044, 8, 1, mode, kFail, "can_write_dmd_keypress_mode");
} QUEM_CATCH(ERR_NO_MEM)
