// The serial motion controller's back-end table: every entry works on the
// motion record (state check, axis checks, flags, stored values) and talks
// through the controller's NovaLink, which the entries keep per record from
// open_comm to close_comm.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "motion/backend.h"

namespace quem::motion {

// The table of kind 1.
Backend nova_backend();

// The lock of a record's serial controller, under which its event reads
// write ctrlState and the axes' posReport; the controller is kept alive
// while it is held. Empty when the record has no open serial controller.
struct ControllerHold {
  std::shared_ptr<void> owner;
  std::unique_lock<std::recursive_mutex> hold;  // released before `owner`
};
ControllerHold hold_controller(const mci *m);

}  // namespace quem::motion
