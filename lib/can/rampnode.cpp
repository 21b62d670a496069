// Ramp and bridge node services (node 127): ramp slots, the PIFOC offset,
// bridge status and configuration, frame-grabber trigger, sync generator,
// digital outputs and the alignment diode. With a digital scanner (PIFOC
// type 1 or 2) the ramp services go to its objects instead.
#include <bit>
#include <cmath>
#include <vector>

#include "can/state.h"
#include "can/transfer.h"
#include "core/boundary.h"
#include "platform/clock.h"
#include "quem/can.h"
#include "quem/errors.h"
#include "quem/sysutil.h"

using quem::can::read_value;
using quem::can::write_value;

namespace {

// Every service in this part talks to the ramp/bridge node; kRamp and kBridge are the node-failure
// codes handed to each transfer, and a caller sees whichever one the service passes, not which
// object was touched.
constexpr uint8_t kNode = CAN_NODE_ID_RAMP;
constexpr int kRamp = ERR_CAN_SDO_RAMP_ERROR;
constexpr int kBridge = ERR_CAN_SDO_BRIDGE_ERROR;

// A null pifocInfo counts as no scanner. Only types 1 and 2 divert the ramp services to the
// scanner's objects; any other type uses the node's own slots.
bool digital_scanner(const sysInfo *si) {
  return si->pifocInfo != nullptr && (si->pifocInfo->type == 1 || si->pifocInfo->type == 2);
}

}  // namespace

namespace quem::can {

// The ramp-trigger frame number trunc(s * c / (r * 1000) + 0.5), checked in
// full against [lo, hi] before it is narrowed. `double_plus_one` sends
// 2 n + 1 (checked the same way). Prints the service's message and answers
// ERR_PARAM_OUT_OF_RANGE for a value outside, or for r <= 0.
int frame_number(const char *name, int s, double c, double r, int hi, bool with_range,
                 bool double_plus_one, uint16_t &out) {
  // The negated test also rejects a NaN rate. Example: s = 1000, c = 10, r = 20 gives 1000 * 10 /
  // 20000 = 0.5, plus 0.5 and truncated, frame 1; with double_plus_one it becomes 3.
  if (!(r > 0.0) || !std::isfinite(c)) return ERR_PARAM_OUT_OF_RANGE;
  double n = std::trunc(static_cast<double>(s) * c / (r * 1000.0) + 0.5);
  if (double_plus_one) n = 2.0 * n + 1.0;
  // The bounds are tested on the double, so a result too big for uint16_t is refused instead of
  // wrapping, and the negated form also refuses NaN.
  if (!(n >= 0.0 && n <= hi)) {
    // The printed value is clamped to the int range, so the conversion for the message cannot
    // overflow even for huge or negative results.
    int shown = n < -2147483648.0 ? INT32_MIN : n > 2147483647.0 ? INT32_MAX : static_cast<int>(n);
    if (with_range)
      u_print("%s: calculated frameNumber=%d outside of valid range [%d,%d]\n", name, shown, 0, hi);
    else
      u_print("%s: calculated frameNumber=%d outside of valid range\n", name, shown);
    return ERR_PARAM_OUT_OF_RANGE;
  }
  // n is whole and lies in [0, hi] here, so the narrowing is exact as long as hi fits in 16 bits.
  out = static_cast<uint16_t>(n);
  return 0;
}

}  // namespace quem::can

// Returns ERR_WRONG_INSTR_BOARD from the enclosing function for a non-CAN board; it expands to a
// bare if, so it must stand as its own statement.
#define RAMP_GUARD(si) \
  if (!quem::can::on_can_board(si)) return ERR_WRONG_INSTR_BOARD

extern "C" int can_read_ramp_valid(sysInfo *si, int slot, uint8_t *valid) try {
  RAMP_GUARD(si);
  uint16_t index = 0;
  // The slot is mapped to its object index first, so a bad slot is refused even on a digital
  // scanner and before the null check.
  if (!quem::can::ramp_slot_object(slot, index)) return ERR_PARAM_OUT_OF_RANGE;
  if (valid == nullptr) return ERR_INVALID_PARAM;
  // A digital scanner answers 1 without any transfer.
  if (digital_scanner(si)) {
    *valid = 1;
    return 0;
  }
  uint32_t v = 0;
  int err = read_value(kNode, index, 1, 1, v, kRamp, "can_read_ramp_valid");
  // *valid is written only on success and keeps its old value after a failed read.
  if (err == 0) *valid = static_cast<uint8_t>(v);
  return err;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_ramp_rate(sysInfo *si, int slot, float rate) try {
  RAMP_GUARD(si);
  uint16_t index = 0;
  if (!quem::can::ramp_slot_object(slot, index)) return ERR_PARAM_OUT_OF_RANGE;
  // Example: rate 2.5 goes out as the bit pattern of the float 2500.0 at subindex 4; NaN fails the
  // negated range test.
  if (!(rate >= 0.0f && rate <= 200.0f)) return ERR_PARAM_OUT_OF_RANGE;
  return write_value(kNode, index, 4, 4, std::bit_cast<uint32_t>(rate * 1000.0f), kRamp,
                     "can_write_ramp_rate");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_ramp_data(sysInfo *si, int slot, const uint16_t *samples,
                                   int nPoints) try {
  RAMP_GUARD(si);
  uint16_t index = 0;
  if (!quem::can::ramp_slot_object(slot, index)) return ERR_PARAM_OUT_OF_RANGE;
  if (nPoints < 1 || nPoints > CAN_RAMP_TABLE_SAMPLES) return ERR_PARAM_OUT_OF_RANGE;
  if (samples == nullptr) return ERR_INVALID_PARAM;
  // The node takes one whole table: a shorter ramp holds its last sample.
  std::vector<uint8_t> table(2 * CAN_RAMP_TABLE_SAMPLES);
  // Each sample is stored as 2 little-endian bytes at offset 2 * i; past nPoints the index stays
  // at nPoints - 1, so samples is never read beyond nPoints entries.
  for (int i = 0; i < CAN_RAMP_TABLE_SAMPLES; ++i)
    quem::can::put_le(&table[2 * i], samples[i < nPoints ? i : nPoints - 1], 2);
  // The whole table goes in one transfer with activity set, which restarts the sleep-mode
  // countdown.
  return can_sdo_write2(kNode, index, 5, table.data(), static_cast<uint32_t>(table.size()), 1,
                        kRamp, "can_write_ramp_data");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_ramp_trigger(sysInfo *si, int slot, int triggerSample, double cameraRate,
                                      double rampRate) try {
  RAMP_GUARD(si);
  uint16_t index = 0;
  if (!quem::can::ramp_slot_object(slot, index)) return ERR_PARAM_OUT_OF_RANGE;
  uint16_t frame = 0;
  // Range [0, 255], no range in the message and no doubling; the frame is written as 2 bytes at
  // subindex 2.
  if (int err = quem::can::frame_number("can_write_ramp_trigger", triggerSample, cameraRate,
                                        rampRate, 255, false, false, frame))
    return err;
  return write_value(kNode, index, 2, 2, frame, kRamp, "can_write_ramp_trigger");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_ramp_select(sysInfo *si, int slot) try {
  RAMP_GUARD(si);
  // With a scanner the slot is a profile number checked against 1 to 15 or 1 to 100, not the
  // node's 0 to 3.
  if (digital_scanner(si)) return can_write_pi_ramp_select(si, slot);
  if (slot < 0 || slot > 3) return ERR_PARAM_OUT_OF_RANGE;
  return write_value(kNode, 0x2001, 0, 1, static_cast<uint32_t>(slot), kRamp,
                     "can_write_ramp_select");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_ramp_start(sysInfo *si) try {
  RAMP_GUARD(si);
  if (digital_scanner(si)) return can_pi_ramp_start(si);
  // Writing 1 to 0x2000 starts the selected slot; the same object read back is the status, nonzero
  // while a ramp runs.
  return write_value(kNode, 0x2000, 0, 1, 1, kRamp, "can_ramp_start");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_ramp_status(sysInfo *si, uint8_t *status) try {
  RAMP_GUARD(si);
  if (status == nullptr) return ERR_INVALID_PARAM;
  if (digital_scanner(si)) return can_read_pi_ramp_status(si, status);
  uint32_t v = 0;
  int err = read_value(kNode, 0x2000, 0, 1, v, kRamp, "can_read_ramp_status");
  if (err == 0) *status = static_cast<uint8_t>(v);
  return err;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_pifoc_offset(sysInfo *si, int32_t offset, int wait) try {
  RAMP_GUARD(si);
  // The range is checked before the scanner test, so a scanner still refuses a bad offset but
  // otherwise returns 0 with nothing written and no wait.
  if (offset < 0 || offset > 0xFFFF) return ERR_PARAM_OUT_OF_RANGE;
  if (digital_scanner(si)) return 0;
  if (int err = write_value(kNode, 0x2009, 1, 2, static_cast<uint32_t>(offset), kRamp,
                            "can_write_pifoc_offset"))
    return err;
  // The time stamp is set only after a successful write.
  if (si->pifocInfo != nullptr) {
    int64_t seconds = 0;
    u_time_now(&seconds, nullptr);
    si->pifocInfo->lastUpdate = seconds;
  }
  if (!wait) return 0;
  static const int kWaitTypes[] = {5, 7, 11, 13, 16, 20, 22, 28, 31, 34};
  bool waits = false;
  for (int type : kWaitTypes) waits = waits || si->sysType == type;
  // The offset has already been written when a system type outside the list gets
  // ERR_WRONG_SYSTEM_TYPE.
  if (!waits) return ERR_WRONG_SYSTEM_TYPE;
  // The first status read is immediate; 20 reads 100 ms apart give about 2 s before
  // ERR_RAMP_WAIT_TIMEOUT, and a read error ends the wait at once.
  for (int read = 0; read < 20; ++read) {
    uint8_t status = 0;
    if (int err = can_read_ramp_status(si, &status)) return err;
    if (status == 0) return 0;
    quem::can::sleep_idle(100);
  }
  return ERR_RAMP_WAIT_TIMEOUT;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_bridge_status(sysInfo *si, uint8_t *status) try {
  RAMP_GUARD(si);
  if (status == nullptr) return ERR_INVALID_PARAM;
  uint32_t v = 0;
  // Subindex 1 of 0x2010 is the status byte; subindex 2 holds the 2-byte configuration used below.
  int err = read_value(kNode, 0x2010, 1, 1, v, kBridge, "can_read_bridge_status");
  if (err == 0) *status = static_cast<uint8_t>(v);
  return err;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_bridge_read_config(sysInfo *si, uint16_t *config) try {
  RAMP_GUARD(si);
  if (config == nullptr) return ERR_INVALID_PARAM;
  uint32_t v = 0;
  int err = read_value(kNode, 0x2010, 2, 2, v, kRamp, "can_bridge_read_config");
  if (err == 0) *config = static_cast<uint16_t>(v);
  return err;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_bridge_write_config(sysInfo *si, uint16_t config) try {
  RAMP_GUARD(si);
  return write_value(kNode, 0x2010, 2, 2, config, kRamp, "can_bridge_write_config");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_fg_trigger(sysInfo *si, uint16_t trigger) try {
  RAMP_GUARD(si);
  // A bridge with a configuration word takes the trigger as 2 bytes, otherwise as 1.
  int bytes = can_bridge_has_config_word(si) ? 2 : 1;
  return write_value(kNode, 0x2010, 5, bytes, trigger, kRamp, "can_write_fg_trigger");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_syncgen(sysInfo *si, float rate) try {
  RAMP_GUARD(si);
  // Unlike the ramp rate, this rate is sent as its own float bit pattern without scaling.
  if (!(rate >= 0.0f && rate <= 100000.0f)) return ERR_PARAM_OUT_OF_RANGE;
  return write_value(kNode, 0x2030, 0, 4, std::bit_cast<uint32_t>(rate), kRamp,
                     "can_write_syncgen");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_bridge_write_digitalout(sysInfo *si, uint8_t value) try {
  RAMP_GUARD(si);
  return write_value(kNode, 0x6200, 1, 1, value, kBridge, "can_bridge_write_digitalout");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_bridge_read_digitalout(sysInfo *si, uint8_t *value) try {
  RAMP_GUARD(si);
  if (value == nullptr) return ERR_INVALID_PARAM;
  uint32_t v = 0;
  int err = read_value(kNode, 0x6200, 1, 1, v, kBridge, "can_bridge_read_digitalout");
  if (err == 0) *value = static_cast<uint8_t>(v);
  return err;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_set_align_illumination_diode(sysInfo *si, int on) try {
  RAMP_GUARD(si);
  const can_bridge_info *info = si->canInfo;
  if (info == nullptr || info->fwMajor == 0) return 0;  // firmware unknown: nothing to do
  // Firmware up to 10.8 drives the diode through bit 0 of the digital outputs; the
  // read-modify-write keeps the other bits, e.g. out 0x05 with on becomes 0x04.
  if (info->fwMajor < 10 || (info->fwMajor == 10 && info->fwMinor <= 8)) {
    uint8_t out = 0;
    if (int err = can_bridge_read_digitalout(si, &out)) return err;
    out = on ? static_cast<uint8_t>(out & ~1) : static_cast<uint8_t>(out | 1);  // low = on
    return can_bridge_write_digitalout(si, out);
  }
  // Newer firmware gets two writes in this order; the second is skipped if the first fails.
  if (int err = write_value(kNode, 0x6240, 1, 1, 1, kBridge, "can_set_align_illumination_diode"))
    return err;
  return write_value(kNode, 0x6220, 1, 1, on ? 1 : 0, kBridge, "can_set_align_illumination_diode");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_pi_ramp_start(sysInfo *si) try {
  RAMP_GUARD(si);
  // The scanner services refuse instruments without a type 1 or 2 scanner.
  if (!digital_scanner(si)) return ERR_INVALID_PARAM;
  return write_value(kNode, 0x2041, 6, 1, 1, kRamp, "can_pi_ramp_start");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_write_pi_ramp_select(sysInfo *si, int ramp) try {
  RAMP_GUARD(si);
  if (!digital_scanner(si)) return ERR_INVALID_PARAM;
  // Type 1 selects profiles 1 to 15, type 2 profiles 1 to 100, the same limits slot_count reports.
  int highest = si->pifocInfo->type == 1 ? 15 : 100;
  if (ramp < 1 || ramp > highest) return ERR_PARAM_OUT_OF_RANGE;
  return write_value(kNode, 0x2041, 1, 1, static_cast<uint32_t>(ramp), kRamp,
                     "can_write_pi_ramp_select");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_pi_ramp_status(sysInfo *si, uint8_t *status) try {
  RAMP_GUARD(si);
  if (status == nullptr) return ERR_INVALID_PARAM;
  bool fresh = can_bridge_has_new_pi_status(si);
  uint32_t v = 0;
  // Bridges with the new status read 0x2040 subindex 0, others 0x2041 subindex 11; both are 2
  // bytes.
  int err = read_value(kNode, fresh ? 0x2040 : 0x2041, fresh ? 0 : 11, 2, v, kRamp,
                       "can_read_pi_ramp_status");
  // Any nonzero value collapses to 3, so callers that test status != 0 see busy.
  if (err == 0) *status = v != 0 ? 3 : 0;  // 3: busy
  return err;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_pi_ramp_amplitude(sysInfo *si, float *amplitude) try {
  RAMP_GUARD(si);
  if (amplitude == nullptr) return ERR_INVALID_PARAM;
  uint32_t v = 0;
  int err = read_value(kNode, 0x2041, 2, 4, v, kRamp, "can_read_pi_ramp_amplitude");
  // The 4 raw bytes are reinterpreted as a float; velocity below as a signed 32-bit value.
  if (err == 0) *amplitude = std::bit_cast<float>(v);
  return err;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_pi_ramp_velocity(sysInfo *si, int32_t *velocity) try {
  RAMP_GUARD(si);
  if (velocity == nullptr) return ERR_INVALID_PARAM;
  uint32_t v = 0;
  int err = read_value(kNode, 0x2041, 3, 4, v, kRamp, "can_read_pi_ramp_velocity");
  if (err == 0) *velocity = static_cast<int32_t>(v);
  return err;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_pi_load_ddl_tables(sysInfo *si, uint16_t *tables) try {
  RAMP_GUARD(si);
  if (tables == nullptr) return ERR_INVALID_PARAM;
  *tables = 0;
  // Only type 1 loads tables; *tables is already 0 when the call is refused.
  if (si->pifocInfo == nullptr || si->pifocInfo->type != 1) return ERR_INVALID_PARAM;
  if (int err = write_value(kNode, 0x2041, 19, 1, 0, kRamp, "can_pi_load_ddl_tables")) return err;
  // The count at subindex 20 is read only after a fixed 2 s pause that blocks the caller.
  quem::can::sleep_idle(2000);
  uint32_t v = 0;
  int err = read_value(kNode, 0x2041, 20, 2, v, kRamp, "can_read_pi_serial_integer");
  *tables = static_cast<uint16_t>(v);  // 0 when the read failed
  return err;
} QUEM_CATCH(ERR_NO_MEM)
