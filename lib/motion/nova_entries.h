// The serial motion controller's back-end table: every entry works on the
// motion record (state check, axis checks, flags, stored values) and talks
// through the controller's NovaLink, which the entries keep per record from
// open_comm to close_comm.
#pragma once

#include <cstdint>

#include "motion/backend.h"

namespace quem::motion {

// The table of kind 1.
Backend nova_backend();

}  // namespace quem::motion
