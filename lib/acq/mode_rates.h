// Installs the acquisition's answer to the CAN module's camera-rate question
// (the per-mode rates and the current mode, which the zoom diffuser disk's
// velocity follows), and takes it back.
#pragma once

namespace quem::acq {

void install_mode_rates();
void remove_mode_rates();

}  // namespace quem::acq
