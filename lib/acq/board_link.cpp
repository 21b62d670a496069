// What the acquisition tells the instrument side about its cameras: how many
// a host may select, and the measurement geometry the board link keeps for
// the camera split and the bad-pixel table.
#include "acq/manager.h"
#include "core/boundary.h"
#include "quem/errors.h"

using namespace quem::acq;

int pl_max_camera_sel(sysInfo *rec, int *count) try {
  if (rec == nullptr || count == nullptr) return ERR_INVALID_PARAM;
  const acq_state *st = rec->acqState;
  // pl_select_camera(rec, 1) selects a camera of its own only when the
  // secondary camera has a mode.
  *count = st != nullptr && st->numSecondaryModes > 0 ? 1 : 0;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int pl_camera_geometry(sysInfo *rec) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  const acq_state *st = rec->acqState;
  const int index = st != nullptr ? st->measModeIndex : -1;
  if (st == nullptr || index < 0 || index >= ACQ_MAX_MODES || index >= st->numPrimaryModes) {
    u_print("%s: no measurement mode enumerated\n", "pl_camera_geometry");
    return ERR_ACQ_INVALID_MODE;
  }
  sb_instr_bd_link &link = rec->instrBdLink;
  link.grabMode = index;
  link.grabUnder = st->measSubsample > 1 ? st->measSubsample : 1;
  link.imageWidth = st->modeSize[index].width;
  link.imageHeight = st->modeSize[index].height;
  link.grabRate = static_cast<float>(st->modeRate[index]);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)
