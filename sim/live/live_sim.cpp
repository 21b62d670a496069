// Simulated live-display module: the five functions of quem/acqdev.h, each
// counting its calls, and sim_live_calls for a test to read the count.
#include <atomic>
#include <cstdint>

#include "quem/acqdev.h"
#include "sim_export.h"

namespace {
std::atomic<int> calls{0};
}

SIM_EXPORT int32_t SetLDNFringes(int32_t) { return ++calls, 1; }
SIM_EXPORT int32_t SetLDPhaseRes(int32_t) { return ++calls, 1; }
SIM_EXPORT int32_t SetLDQuemScale(double) { return ++calls, 1; }
SIM_EXPORT int32_t SetLDMinArea(int32_t) { return ++calls, 1; }
SIM_EXPORT int32_t RunLDCommand(const char *) { return ++calls, 1; }

// Calls of the five functions since the module was loaded.
SIM_EXPORT int sim_live_calls(void) { return calls.load(); }
