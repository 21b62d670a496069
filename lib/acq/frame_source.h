// Installs the acquisition's operations as the automatic-gain thread's frame
// source (settings, grab, copies), and puts the defaults back.
#pragma once

namespace quem::acq {

void install_frame_source();
void remove_frame_source();

}  // namespace quem::acq
