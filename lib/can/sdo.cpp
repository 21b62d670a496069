// The two SDO transfer wrappers and the canErr mapping.
#include "can/bridge.h"
#include "can/state.h"
#include "core/boundary.h"
#include "quem/can.h"
#include "quem/errors.h"

namespace {

// Every user-driven transfer restarts the sleep-mode timer.
void note_activity(int activity) {
  // Transfers with activity 0 leave the countdown alone; the event pointer is set only while the
  // sleep-mode thread runs.
  if (!activity) return;
  if (auto *event = quem::can::g_activity_event.load()) event->set();
}

// Logging gets a printable name when the caller passed none.
const char *caller_name(const char *caller) { return caller != nullptr ? caller : "(unknown)"; }

}  // namespace

// The bridge reports 1 for success and negative values for transport failures; any other value
// maps to ERR_UNKNOWN.
extern "C" int can_err_to_error(int32_t canErr) try {
  switch (canErr) {
    case 1: return 0;
    case -1: return ERR_CAN_ERROR;
    case -2: return ERR_CAN_NOT_CONNECTED;
    case -3: return ERR_CAN_TIMEOUT;
    case -4: return ERR_CAN_TCP_TRANSMISSION_ERROR;
    case -5: return ERR_CAN_BUFFER_TOO_SMALL;
    case -6: return ERR_CAN_NO_PDO;
    default: return ERR_UNKNOWN;
  }
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_sdo_read2(uint8_t node, uint16_t index, uint8_t subIndex, void *buffer,
                             uint32_t count, int activity, int nodeFailCode,
                             const char *caller) try {
  can_sdo_status status{};
  canErr err = quem::can::bridge_api().SDORead(node, index, subIndex, buffer, count, &status);
  // Activity is noted after the transfer whatever its outcome, so a failed transfer still restarts
  // the countdown.
  note_activity(activity);
  // A transport failure returns the mapped bridge error; only a completed transfer that the node
  // rejects returns the caller's nodeFailCode, with the abort code in hex.
  if (err != 1) {
    int code = can_err_to_error(err);
    u_print("can_sdo_read2 called by %s: err=%s\n", caller_name(caller), err_name(code));
    return code;
  }
  if (status.result == 1) return 0;
  u_print("can_sdo_read2 called by %s: err=%s, result=%d, abortcode=%8.8lX\n", caller_name(caller),
          err_name(nodeFailCode), static_cast<int>(status.result),
          static_cast<unsigned long>(status.abortCode));
  return nodeFailCode;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_sdo_write2(uint8_t node, uint16_t index, uint8_t subIndex, const void *buffer,
                              uint32_t count, int activity, int nodeFailCode,
                              const char *caller) try {
  can_sdo_status status{};
  // The write mirrors the read step for step but logs with a time stamp.
  canErr err = quem::can::bridge_api().SDOWrite(node, index, subIndex, buffer, count, &status);
  note_activity(activity);
  if (err != 1) {
    int code = can_err_to_error(err);
    u_print_timed("can_sdo_write2 called by %s: err=%s\n", caller_name(caller), err_name(code));
    return code;
  }
  if (status.result == 1) return 0;
  u_print_timed("can_sdo_write2 called by %s: err=%s, result=%d, abortcode=%8.8lX\n",
                caller_name(caller), err_name(nodeFailCode), static_cast<int>(status.result),
                static_cast<unsigned long>(status.abortCode));
  return nodeFailCode;
} QUEM_CATCH(ERR_NO_MEM)
