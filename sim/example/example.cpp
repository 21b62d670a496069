// The smallest shared simulator: a pretend "gauge" library with one reading.
// The library side would call Gauge_Open / Gauge_Read / Gauge_Close; a test
// sets the reading, injects a failure and counts the calls through the
// sim_example_* control interface. The state is shared by every thread.
#include <atomic>

#include "sim_export.h"

namespace {

std::atomic<int> reading{0};
std::atomic<int> fail_code{0};
std::atomic<int> read_calls{0};
std::atomic<bool> open_now{false};

}  // namespace

// --- what the library under test calls ---------------------------------------

// 0 on success; a second open without a close fails with 1.
SIM_EXPORT int Gauge_Open(void) { return open_now.exchange(true) ? 1 : 0; }

// Stores the reading; returns 0, 2 when not open, or the injected failure.
SIM_EXPORT int Gauge_Read(int *value) {
  read_calls.fetch_add(1);
  if (!open_now.load()) return 2;
  if (int code = fail_code.load(); code != 0) return code;
  *value = reading.load();
  return 0;
}

SIM_EXPORT void Gauge_Close(void) { open_now.store(false); }

// --- control interface for tests ----------------------------------------------

// Back to the state after loading: closed, reading 0, no failure, no calls.
SIM_EXPORT void sim_example_reset(void) {
  reading.store(0);
  fail_code.store(0);
  read_calls.store(0);
  open_now.store(false);
}

// The value the next reads return.
SIM_EXPORT void sim_example_set(int value) { reading.store(value); }

// Every following read fails with `code` (0 clears the failure).
SIM_EXPORT void sim_example_fail(int code) { fail_code.store(code); }

// How many times Gauge_Read was called since the last reset.
SIM_EXPORT int sim_example_calls(void) { return read_calls.load(); }

// Whether the gauge is open.
SIM_EXPORT int sim_example_is_open(void) { return open_now.load() ? 1 : 0; }
