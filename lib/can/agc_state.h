// The automatic gain's process-wide state, shared by its operations and its
// thread.
#pragma once

#include "platform/events.h"
#include "quem/sysinfo.h"

namespace quem::can {

// The thread's work: runs until `stop` is set or ten failures in a row;
// returns the last error (0 when it ended cleanly).
int agc_thread_body(sysInfo *si, platform::Event *stop);

// The exit code of the last gain thread that ended (0 before any).
int agc_last_exit_code();

}  // namespace quem::can
