/*
 * Keeps one process-wide table of Dorn hardware operations behind a mutex. dorn_set_hw installs
 * the host's table, or an empty one when given null, after filling each operation left null with a
 * stub that returns ERR_HW_FAIL. dorn_hw hands out a copy under the same lock, so a caller never
 * finds a null operation, even before any table is installed.
 */
#include "instr/dorn_hw.h"

#include <mutex>

#include "core/boundary.h"
#include "quem/errors.h"

namespace quem::instr {
namespace {

int fail0(void *) { return ERR_HW_FAIL; }
int fail_i(void *, int32_t) { return ERR_HW_FAIL; }
int fail_p(void *, int32_t *) { return ERR_HW_FAIL; }
int fail_pp(void *, int32_t *, int32_t *) { return ERR_HW_FAIL; }
int fail_load(void *, int32_t, int32_t, int32_t, const uint16_t *) { return ERR_HW_FAIL; }

// Fills every operation the table leaves out with the stand-in.
dorn_hw_ops completed(const dorn_hw_ops &in) {
  // Starts from a copy so that fields the host set, including user, are kept as given.
  dorn_hw_ops ops = in;
  auto fill = [](auto &op, auto stand_in) {
    if (op == nullptr) op = stand_in;
  };
  fill(ops.init, fail0);
  fill(ops.shutdown, fail0);
  fill(ops.init_ruskel_llc, fail0);
  fill(ops.read_board_type, fail_p);
  fill(ops.read_board_versions, fail_pp);
  fill(ops.start, fail0);
  fill(ops.stop, fail0);
  fill(ops.read_ctrlr_fault, fail_p);
  fill(ops.read_inst_fault, fail_p);
  fill(ops.read_pzt_faults, fail_pp);
  fill(ops.read_zoom_trip, fail_p);
  fill(ops.zoom_ctrl, fail_i);
  fill(ops.shutter, fail_i);
  fill(ops.set_pzt, fail_i);
  fill(ops.set_llc_level, fail_i);
  fill(ops.ramp_load, fail_load);
  fill(ops.ramp_start, fail0);
  fill(ops.ramp_done, fail_p);
  return ops;
}

struct Table {
  std::mutex mutex;
  // All stubs until dorn_set_hw installs a host table.
  dorn_hw_ops ops = completed(dorn_hw_ops{});
};

Table &table() {
  static Table *t = new Table;  // never destroyed: calls may come late at exit
  return *t;
}

}  // namespace

dorn_hw_ops dorn_hw() {
  Table &t = table();
  std::lock_guard lock(t.mutex);
  return t.ops;
}

}  // namespace quem::instr

extern "C" {

void dorn_set_hw(const dorn_hw_ops *ops) try {
  auto &t = quem::instr::table();
  // The missing operations are filled before the lock is taken, so the lock covers only the
  // assignment.
  const dorn_hw_ops next = quem::instr::completed(ops != nullptr ? *ops : dorn_hw_ops{});
  std::lock_guard lock(t.mutex);
  t.ops = next;
} QUEM_CATCH_VOID

}  // extern "C"
