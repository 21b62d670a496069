// Encoded zoom services on the focus and ND-wheel node (64): soft limits,
// motion mode, backlash and the magnification calibration.
#include "can/state.h"
#include "can/transfer.h"
#include "core/boundary.h"
#include "quem/can.h"
#include "quem/enczoom.h"
#include "quem/errors.h"

using quem::can::write_value;

namespace {
constexpr uint8_t kNode = CAN_NODE_ID_FOCUS_NDW;
constexpr int kFail = ERR_CAN_SDO_ENC_ZOOM_ERROR;

// Settings exist and are enabled (a non-zero configuration).
bool enabled(const sysInfo *si) { return si != nullptr && si->encZoom != nullptr && si->encZoom->config != 0; }
}  // namespace

extern "C" int hlx_enc_zoom_set_soft_limits(sysInfo *, int32_t lower, int32_t upper) try {
  static const char *const kName = "hlx_enc_zoom_set_soft_limits";
  // The lower limit goes to subindex 1 of 0x607D and the upper one to subindex 2; if the lower
  // write fails, the upper one is not tried.
  if (int err = write_value(kNode, 0x607D, 1, 4, static_cast<uint32_t>(lower), kFail, kName))
    return err;
  return write_value(kNode, 0x607D, 2, 4, static_cast<uint32_t>(upper), kFail, kName);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int hlx_enc_zoom_set_motion_mode(sysInfo *si) try {
  if (si == nullptr || si->encZoom == nullptr) return ERR_SYS_INFO_NOT_AVAIL;
  // Mode 3 is written before the soft limits from progLim, so a failed mode write leaves the
  // limits untouched.
  if (int err = write_value(kNode, 0x2002, 0, 1, 3, kFail, "hlx_enc_zoom_set_motion_mode"))
    return err;
  return hlx_enc_zoom_set_soft_limits(si, si->encZoom->progLim[0], si->encZoom->progLim[1]);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int hlx_enc_zoom_set_backlash(sysInfo *si) try {
  // With the settings absent or a zero configuration, the node is left alone and the call
  // succeeds.
  if (!enabled(si)) return 0;
  uint16_t major = 0, minor = 0;
  if (int err = can_read_version(si, kNode, &major, &minor)) return err;
  // Version 4.3 or newer is needed: 4.2 and 3.9 are refused, while 4.3 and 5.0 pass.
  if (major < 4 || (major == 4 && minor < 3)) {
    u_print("HLX encoded zoom firmware version %d.%d is old"
            "; version %d.%d or later is required\n", major, minor, 4, 3);
    return ERR_HLX_ENC_ZOOM_FIRMWARE_VERSION_OLD;
  }
  if (int err = hlx_enc_zoom_set_motion_mode(si)) return err;
  if (int err = write_value(kNode, 0x2019, 0, 4, static_cast<uint32_t>(si->encZoom->backlash),
                            kFail, "hlx_enc_zoom_set_backlash"))
    return err;
  // The calibration is loaded last, and a calibration file that cannot be opened still counts as
  // success.
  int err = hlx_enc_zoom_load_cal(si->encZoom, nullptr, 0);
  return err == ERR_HLX_ENC_ZOOM_CANT_OPEN_CAL_FILE ? 0 : err;
} QUEM_CATCH(ERR_NO_MEM)
