// Registration: the handlers with the bridge, the PDO subscriptions per
// system family, and the CAN device of the device event manager.
#include <mutex>

#include "can/bridge.h"
#include "can/events.h"
#include "core/boundary.h"
#include "quem/can.h"
#include "quem/canevents.h"
#include "quem/devevent.h"
#include "quem/errors.h"
#include "quem/sysinfo.h"

namespace quem::can {

namespace {

// Brush-motor product ids compared with canInfo->brushMotorProductId in can_register_pdos: A
// enables the zoom PDO with zoomChanger 1 or 2, B only with zoomChanger 1.
constexpr uint32_t kBrushProductA = 0x267215D5;
constexpr uint32_t kBrushProductB = 0x267215D7;

// Registers a PDO record whose only set field is the COB-ID; every other field stays zero from
// value-initialisation.
void subscribe(const BridgeApi &bridge, uint32_t cob_id) {
  can_pdo_record pdo{};
  pdo.cobId = cob_id;
  bridge.RegisterPDO(&pdo);  // the result is not checked
}

// Guards g_device_handle for add_event_device, remove_event_device and event_device_handle; the
// handle is INVALID_HANDLE_VALUE whenever none is reserved.
std::mutex g_device_mutex;
quem_handle g_device_handle = INVALID_HANDLE_VALUE;

// Poll hook for the device event manager: casts the record back to sysInfo and turns the bool from
// can_process_events into 1 or 0.
int poll_can(quem_handle, void *record) {
  return can_process_events(static_cast<sysInfo *>(record)) ? 1 : 0;
}

}  // namespace

// Installs the poll hook on every call, then returns 0 at once if the device is already
// registered; a handle that is reserved but no longer registered is reused rather than reserving
// another.
int add_event_device(sysInfo *sys) {
  std::lock_guard<std::mutex> guard(g_device_mutex);
  int rc = dev_set_poll_hook(DEV_POLL_CAN, poll_can);
  if (rc != 0) return rc;
  if (g_device_handle != INVALID_HANDLE_VALUE && dev_is_registered(g_device_handle)) return 0;
  if (g_device_handle == INVALID_HANDLE_VALUE) {
    g_device_handle = dev_reserve_handle();
    if (g_device_handle == INVALID_HANDLE_VALUE) return ERR_DEV_CNTRL;
  }
  rc = dev_add_device(DEV_CAN, g_device_handle, sys);
  // After a failed add the handle is released and reset, so the next call reserves a fresh one.
  if (rc != 0) {
    dev_release_handle(g_device_handle);
    g_device_handle = INVALID_HANDLE_VALUE;
  }
  return rc;
}

int remove_event_device() {
  std::lock_guard<std::mutex> guard(g_device_mutex);
  if (g_device_handle == INVALID_HANDLE_VALUE) return 0;
  // The device is removed only while registered, but the handle is always released and reset; a
  // removal error is returned in preference to a release error.
  int rc = dev_is_registered(g_device_handle) ? dev_remove_device(g_device_handle) : 0;
  const int released = dev_release_handle(g_device_handle);
  g_device_handle = INVALID_HANDLE_VALUE;
  return rc != 0 ? rc : released;
}

quem_handle event_device_handle() {
  std::lock_guard<std::mutex> guard(g_device_mutex);
  return g_device_handle;
}

}  // namespace quem::can

// Returns 0 without subscribing for a null record or a board other than the CAN board, and returns
// 0 whatever the subscriptions answer.
extern "C" int can_register_pdos(sysInfo *sys) try {
  if (sys == nullptr || sys->instrBdType != SB_BOARD_CAN) return 0;
  const auto &bridge = quem::can::bridge_api();
  switch (sys->sysType) {
    case 11: case 13: case 22: case 29: case 31: case 35: {
      if (sys->turret == 2) quem::can::subscribe(bridge, 0x1BF);
      // Without canInfo the product is 0xFFFFFFFF, which matches neither id, so there is no zoom
      // PDO; zoomChanger 2 with product B also gets none.
      const uint32_t product = sys->canInfo != nullptr ? sys->canInfo->brushMotorProductId : 0xFFFFFFFFu;
      const bool zoom_pdo =
          (sys->zoomChanger == 2 && product == quem::can::kBrushProductA) ||
          (sys->zoomChanger == 1 &&
           (product == quem::can::kBrushProductA || product == quem::can::kBrushProductB));
      if (zoom_pdo) quem::can::subscribe(bridge, 0x2BF);
      break;
    }
    case 23: case 30: case 32: case 33:
      for (uint32_t cob : {0x1C0u, 0x1C8u, 0x1C9u, 0x2C0u, 0x2C4u}) quem::can::subscribe(bridge, cob);
      break;
    case 25:
      for (uint32_t cob : {0x1C8u, 0x1C9u, 0x2C0u, 0x2C4u}) quem::can::subscribe(bridge, cob);
      break;
    case 26:
      for (uint32_t cob : {0x1C8u, 0x1C9u, 0x2C0u}) quem::can::subscribe(bridge, cob);
      break;
    default:
      break;
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_register_events(sysInfo *sys, int on) try {
  const auto &bridge = quem::can::bridge_api();
  auto failed = [](canErr err) {
    u_print("can_register_events canErr = %d\n", static_cast<int>(err));
    return can_err_to_error(err);
  };
  if (on != 0) {
    CanCreateSyncObjects();  // a failure was printed; the handlers make a missing lock
    const canErr err = bridge.RegisterEvents(ReceivePdoHandler, ReceiveEmcyHandler);
    // A canErr of 1 counts as success; any other value is printed and mapped to the library's
    // error code.
    if (err != 1) return failed(err);
    can_register_pdos(sys);
    return 0;
  }
  // Switching off clears the handlers before dropping the PDOs; a failure there returns without
  // unregistering them.
  canErr err = bridge.RegisterEvents(nullptr, nullptr);
  if (err != 1) return failed(err);
  err = bridge.UnregisterPDOs();
  if (err != 1) return failed(err);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" void can_events_free_resources(void) try {
  const canErr err = quem::can::bridge_api().UnregisterPDOs();
  if (err != 1) u_print("can_events_free_resources canErr = %d\n", static_cast<int>(err));
  // The locks stay: a wrapper pass-through may still run after power-off.
} QUEM_CATCH_VOID
