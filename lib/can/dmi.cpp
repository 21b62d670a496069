// Distance-measuring interferometer node (48) services.
#include <vector>

#include "can/state.h"
#include "can/transfer.h"
#include "core/boundary.h"
#include "quem/can.h"
#include "quem/errors.h"
#include "quem/sysutil.h"

using quem::can::read_value;
using quem::can::write_value;

namespace {
// Every interferometer service talks to this one node; the axis argument only picks a subindex.
constexpr uint8_t kNode = CAN_NODE_ID_DMI;
constexpr int kFail = ERR_CAN_SDO_DMI_ERROR;
}  // namespace

extern "C" int can_dmi_read_pos(sysInfo *, int axis, int32_t *position) try {
  if (position == nullptr) return ERR_INVALID_PARAM;
  *position = 0;
  uint32_t v = 0;
  // Axis 1 reads subindex 1, and any other axis value, 0 or 3 included, reads subindex 2; because
  // the output was zeroed above, a failed read leaves 0.
  int err = read_value(kNode, 0x6020, axis == 1 ? 1 : 2, 4, v, kFail, "can_dmi_read_pos");
  if (err == 0) *position = static_cast<int32_t>(v);
  return err;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_dmi_preset_pos(sysInfo *, int axis, int32_t position) try {
  return write_value(kNode, 0x6010, axis == 1 ? 1 : 2, 4, static_cast<uint32_t>(position), kFail,
                     "can_dmi_preset_pos");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_dmi_read_all_status(sysInfo *, uint32_t *status) try {
  if (status == nullptr) return ERR_INVALID_PARAM;
  // Reads straight into the caller's word.
  return read_value(kNode, 0x1002, 0, 4, *status, kFail, "can_dmi_read_all_status");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_dmi_get_home_required(sysInfo *si) try {
  uint32_t status = 0;
  // A failed status read returns 1, so an unreadable node counts as still needing a home;
  // otherwise bit 22 of the status is returned as 0 or 1.
  if (can_dmi_read_all_status(si, &status) != 0) return 1;
  return (status >> 22) & 1;
} QUEM_CATCH(1)

extern "C" int can_dmi_reset_home_required(sysInfo *) try {
  return write_value(kNode, 0x2100, 0, 2, 0x0040, kFail, "can_dmi_reset_home_required");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_dmi_reset(sysInfo *) try {
  static const char *const kName = "can_dmi_reset";
  // After the reset write the node is polled every 50 ms, up to ten times (about half a second).
  // It is ready once bit 0 of object 0x2000 is clear, and a read error also ends the wait with
  // that error.
  if (int err = write_value(kNode, 0x2100, 0, 2, 0x8000, kFail, kName)) return err;
  const int kTries = 10;
  for (int i = 0; i < kTries; ++i) {
    quem::can::sleep_idle(50);
    uint32_t state = 0;
    int err = read_value(kNode, 0x2000, 0, 1, state, kFail, kName);
    if (err != 0 || (state & 1) == 0) return err;
  }
  char now[U_TIME_TEXT_SIZE];
  u_print("%s %s: not ready after %d iterations\n", u_time_text(now), kName, kTries);
  return ERR_HW_FAIL;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_dmi_read_capture_buffer_count(sysInfo *, uint32_t *count) try {
  if (count == nullptr) return ERR_INVALID_PARAM;
  return read_value(kNode, 0x2002, 3, 4, *count, kFail, "can_dmi_read_capture_buffer_count");
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_dmi_read_capture_buffer_array(sysInfo *, int32_t *values, int n) try {
  // At most 16384 values, that is 65536 bytes, are fetched in a single SDO read of object 0x2002
  // subindex 4.
  if (n < 1 || n > 16384) return ERR_PARAM_OUT_OF_RANGE;
  if (values == nullptr) return ERR_INVALID_PARAM;
  std::vector<uint8_t> bytes(4 * static_cast<size_t>(n));
  int err = can_sdo_read2(kNode, 0x2002, 4, bytes.data(), static_cast<uint32_t>(bytes.size()), 0,
                          kFail, "can_dmi_read_capture_buffer_array");
  if (err != 0) return err;
  // Each value arrives most significant byte first.
  for (int i = 0; i < n; ++i) {
    const uint8_t *b = &bytes[4 * static_cast<size_t>(i)];
    // For example, the bytes FF FF FF FE give -2 and the bytes 00 00 01 02 give 258.
    values[i] = static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 24 |
                                     static_cast<uint32_t>(b[1]) << 16 |
                                     static_cast<uint32_t>(b[2]) << 8 | b[3]);
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)
