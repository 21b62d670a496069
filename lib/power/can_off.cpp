// CAN instrument power-off and the bridge's power check.
#include "can/bridge.h"
#include "can/events.h"
#include "can/state.h"
#include "core/boundary.h"
#include "power/can_power.h"
#include "power/power_common.h"
#include "quem/can.h"
#include "quem/canevents.h"
#include "quem/errors.h"
#include "quem/lightlevel.h"
#include "quem/poweron.h"

namespace qpw = quem::power;
namespace qc = quem::can;

namespace {

bool one_of(int v, std::initializer_list<int> set) {
  for (int x : set)
    if (x == v) return true;
  return false;
}

// The first fault of the PZT node that rampMux selects, or 0.
int pzt_node_faults(sysInfo &rec) {
  // A failed read returns its own code, not ERR_INST_POWER.
  uint8_t faults = 0;
  if (int rc = can_read_pztramp_errchk(&rec, &faults)) return rc;
  static const struct {
    int bit;
    const char *text;
  } kFaults[] = {
      {0, "Triple PZT node: Large aperture channel A fault\n"},
      {1, "Triple PZT node: Large aperture channel B fault\n"},
      {2, "Triple PZT node: Large aperture channel C fault\n"},
      {4, "Triple PZT node: High voltage supply under-voltage fault\n"},
      {5, "Triple PZT node: High voltage supply over-voltage fault\n"},
      {6, "Triple PZT node: VSync lost\n"},
  };
  // Bits are tested in table order and only the first set one is printed, so faults 0x30 reports
  // the under-voltage fault alone. Bits 3 and 7 have no entry and are never reported.
  for (const auto &f : kFaults) {
    if ((faults & (1U << f.bit)) != 0) {
      u_print_timed("%s", f.text);
      return ERR_INST_POWER;
    }
  }
  return 0;
}

}  // namespace

int can_check_bridge_status(sysInfo *rec, int flag) try {
  (void)flag;  // kept for the callers; it changes nothing
  if (rec == nullptr) return ERR_INVALID_PARAM;
  if (rec->instrBdType != SB_BOARD_CAN) return ERR_WRONG_INSTR_BOARD;
  uint8_t status = 0;
  if (int rc = can_read_bridge_status(rec, &status)) return rc;
  // Bit 3 set means external power is good, so a status of 0 reports the external fault. The tests
  // run in order, so 0x0C reports the -12V trip and 0x06 the external fault.
  const char *fault = (status & 0x08) == 0   ? "Bridge Status: External 12V power fault\n"
                      : (status & 0x04) != 0 ? "Bridge Status: -12V power trip\n"
                      : (status & 0x02) != 0 ? "Bridge Status: +12V power trip\n"
                                             : nullptr;
  if (fault != nullptr) {
    u_print_timed("%s", fault);
    return ERR_INST_POWER;
  }
  // The PZT node that is read depends on rampMux, which check_pzt_nodes sets before each call.
  if (rec->triplePztNode != 0 || rec->largeApPztNode != 0) return pzt_node_faults(*rec);
  return 0;
}
QUEM_CATCH(ERR_NO_MEM)

int can_inst_off(sysInfo *rec) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  if (rec->instrBdType != SB_BOARD_CAN) return ERR_WRONG_INSTR_BOARD;
  // The results of these per-family writes and stops are ignored, so power-off continues past
  // their failures.
  const int sys = rec->sysType;
  // Steps whose results do not count.
  if (one_of(sys, {11, 13, 22, 28, 31, 34})) can_write_pifoc_offset(rec, 0, 1);
  if (one_of(sys, {11, 13, 22, 28, 29, 31, 34, 35})) {
    can_write_llc(rec, 0, 0);
    can_write_led_setup(rec, 0);
  }
  if (one_of(sys, {23, 25, 26, 30, 32, 33})) {
    can_sleep_mode_stop();
    can_agc_stop(rec);
    can_agc_free();
    if (rec->instState != nullptr) rec->instState->ndwStopped.reset();
    can_enable_diffuser_disks(rec, 0);
  }
  int result = 0;
  // Only the read's result is returned; bit 8 is cleared only after a successful read, and the
  // write's result is dropped.
  if (can_bridge_has_config_word(rec)) {
    uint16_t config = 0;
    result = can_bridge_read_config(rec, &config);
    if (result == 0) can_bridge_write_config(rec, static_cast<uint16_t>(config & ~(1U << 8)));
  }
  if (rec->cameraType == 29) {
    can_bridge_write_digitalout(rec, 0);
    qpw::can_pause(100);
  }
  // The teardown of events, the bridge connection and the bridge info runs regardless of any
  // earlier result.
  if (qc::event_device_handle() != INVALID_HANDLE_VALUE) qc::remove_event_device();
  can_register_events(rec, 0);
  can_events_free_resources();
  qc::bridge_api().Disconnect();
  can_reset_bridge_info(rec);
  u_print_timed("Instrument OFF\n");
  return result;
}
QUEM_CATCH(ERR_NO_MEM)
