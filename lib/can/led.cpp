// LED driver services (node 61): light level, current limit, forward
// voltage, PWM frequency, and the light-level ranges.
#include "can/state.h"
#include "can/transfer.h"
#include "core/boundary.h"
#include "quem/can.h"
#include "quem/errors.h"

using quem::can::read_value;
using quem::can::write_value;

namespace {
// Node and failure code passed to every transfer in this file.
constexpr uint8_t kNode = CAN_NODE_ID_LED;
constexpr int kFail = ERR_CAN_SDO_LED_ERROR;
}  // namespace

// Makes the calling function return ERR_WRONG_INSTR_BOARD when the record is not on the CAN board;
// can_set_llc_range does the same check by hand so that it can print.
#define LED_GUARD(si) \
  if (!quem::can::on_can_board(si)) return ERR_WRONG_INSTR_BOARD

extern "C" int can_write_led_setup(sysInfo *si, uint8_t setup) try {
  LED_GUARD(si);
  return write_value(kNode, 0x2000, 0, 1, setup, kFail, "can_write_led_setup");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_llc(sysInfo *si, uint16_t level, int invert) try {
  LED_GUARD(si);
  // With invert the bitwise complement is sent, e.g. level 0x0010 goes out as 0xFFEF; can_read_llc
  // with the same flag undoes it.
  uint16_t sent = invert ? static_cast<uint16_t>(~level) : level;
  return write_value(kNode, 0x2001, 0, 2, sent, kFail, "can_write_llc");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_llc(sysInfo *si, uint16_t *level, int invert) try {
  LED_GUARD(si);
  if (level == nullptr) return ERR_INVALID_PARAM;
  uint32_t v = 0;
  int err = read_value(kNode, 0x2001, 0, 2, v, kFail, "can_read_llc");
  // The complement is taken on the 32-bit value and the cast keeps the low 16 bits: v 0xFFEF gives
  // 0xFFFF0010, stored as 0x0010.
  if (err == 0) *level = static_cast<uint16_t>(invert ? ~v : v);
  return err;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_llc_avgcurlmt(sysInfo *si, uint32_t limit) try {
  LED_GUARD(si);
  // Only an upper bound is checked; the limit goes out as two bytes.
  if (limit > 1000) return ERR_PARAM_OUT_OF_RANGE;
  return write_value(kNode, 0x2002, 0, 2, limit, kFail, "can_write_llc_avgcurlmt");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_llc_fwdvlt(sysInfo *si, uint32_t voltage) try {
  LED_GUARD(si);
  if (voltage > 10000) return ERR_PARAM_OUT_OF_RANGE;
  return write_value(kNode, 0x2004, 0, 2, voltage, kFail, "can_write_llc_fwdvlt");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_llc_pwmfreq(sysInfo *si, uint32_t frequency) try {
  LED_GUARD(si);
  if (frequency > 1000000) return ERR_PARAM_OUT_OF_RANGE;
  // The frequency, unlike the other values, is sent as four bytes.
  return write_value(kNode, 0x2006, 0, 4, frequency, kFail, "can_write_llc_pwmfreq");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_set_llc_range(sysInfo *si, int range) try {
  if (!quem::can::on_can_board(si)) {
    u_print("%s failed: %s\n", "can_set_llc_range", err_name(ERR_WRONG_INSTR_BOARD));
    return ERR_WRONG_INSTR_BOARD;
  }
  // These defaults apply to any range other than 0 or 1; ranges 0 and 1 take the plain and B
  // values of the channel in use.
  uint32_t limit = 1000, voltage = 4500;
  int channel = quem::can::state(si)->llcChannel.load();
  const llc_channel &llc = si->llc[channel == 1 ? 1 : 0];
  if (range == 0) {
    limit = llc.avgCurLimit;
    voltage = llc.fwdVoltage;
  } else if (range == 1) {
    limit = llc.avgCurLimitB;
    voltage = llc.fwdVoltageB;
  }
  int err = 0;
  // A zero value skips its write, and the voltage is written only after the limit succeeded.
  if (limit != 0) err = can_write_llc_avgcurlmt(si, limit);
  if (err == 0 && voltage != 0) err = can_write_llc_fwdvlt(si, voltage);
  if (err != 0) u_print("%s failed: %s\n", "can_set_llc_range", err_name(err));
  return err;
} QUEM_CATCH(ERR_NO_MEM)
