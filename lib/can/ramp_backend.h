// The CAN entry of the ramp back-end table (lib/ramp/backend.h).
#pragma once

namespace quem::can {

// Installs the CAN entry (replacing any earlier one). Done once when the
// bridge layer starts (the first bridge_api()); power-on may call it again.
void register_ramp_backend();

}  // namespace quem::can
