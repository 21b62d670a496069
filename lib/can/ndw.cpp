// ND-wheel procedures: the level write that lets waiters see the wheel stop,
// and the home search.
#include "can/state.h"
#include "can/transfer.h"
#include "core/boundary.h"
#include "platform/events.h"
#include "quem/can.h"
#include "quem/errors.h"

extern "C" int can_write_ndw_llcLevel(sysInfo *si, uint16_t level, int invert) try {
  if (int err = quem::can::require_node(si, CAN_NODE_ID_FOCUS_NDW, "can_write_ndw_llcLevel"))
    return err;
  quem::can::process_pending_events(si);
  // Waiters block on this event until the wheel reports that it stopped.
  auto stopped = quem::platform::open_named_event("CAN_NDWHEEL_STOPPED");
  if (stopped) stopped->reset();
  int err = can_write_dmd_motor2_llcLevel(si, CAN_NODE_ID_FOCUS_NDW, level, invert);
  if (err == ERR_CAN_SDO_DMD_ERROR) err = ERR_CAN_SDO_NDW_ERROR;
  if (err != 0 && stopped) stopped->set();
  return err;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_home_ndw(sysInfo *si, int pollBySdo, int limitMs) try {
  static const char *const kName = "can_home_ndw";
  if (int err = quem::can::require_node(si, CAN_NODE_ID_FOCUS_NDW, kName)) return err;
  can_state *state = quem::can::state(si);
  auto map = [](int err) { return err == ERR_CAN_SDO_DMD_ERROR ? ERR_CAN_SDO_NDW_ERROR : err; };
  // Refreshes one of the shared bytes: over SDO, or from the event queues
  // whose ND-wheel PDO writes it.
  auto refresh = [&](std::atomic<uint8_t> &byte) {
    if (!pollBySdo) {
      quem::can::process_pending_events(si);
      return 0;
    }
    uint8_t status = 0;
    int err = can_read_ndw_status(si, &status);
    if (err == 0) byte.store(status);
    return map(err);
  };
  state->ndwHomeStatus.store(8);  // search running
  if (int err = map(can_write_ndw_control(si, 3))) return err;
  int elapsed = 0;
  while ((state->ndwHomeStatus.load() & 0x18) == 8) {
    if (elapsed >= limitMs) {
      u_print("%s: timeout waiting for home search, time=%d ms\n", kName, elapsed);
      return ERR_CAN_NDW_HOME_ERROR;
    }
    quem::can::sleep_idle(100);
    elapsed += 100;
    if (int err = refresh(state->ndwHomeStatus)) return err;
  }
  if (int home = state->ndwHomeStatus.load() & 0x18; home == 0x10) {
    u_print("%s: llcHomeStatus=%d\n", kName, home);
    return ERR_CAN_NDW_HOME_ERROR;
  }
  state->ndwMoving.store(2);
  while (elapsed < limitMs) {
    quem::can::sleep_idle(100);
    elapsed += 100;
    if (int err = refresh(state->ndwMoving)) return err;
    if ((state->ndwMoving.load() & 2) == 0) return 0;
  }
  u_print("%s: timeout waiting for move to initial position, time=%d ms\n", kName, elapsed);
  return ERR_CAN_NDW_HOME_ERROR;
} QUEM_CATCH(ERR_NO_MEM)
