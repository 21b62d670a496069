// The Dorn hardware table: the stand-in answers ERR_HW_FAIL for every
// operation; a host's table is used for what it fills, with its user value.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "instr/dorn_hw.h"
#include "quem/errors.h"

namespace {

using quem::instr::dorn_hw;

// Every operation of a table, called once with harmless arguments.
std::vector<std::pair<std::string, std::function<int(const dorn_hw_ops &)>>> every_operation() {
  // Static storage lets the capture-free lambdas below pass these as out-parameters; whatever an
  // operation writes into them is never checked.
  static int32_t a, b;
  // Two samples, matching the count of 2 that ramp_load is given below.
  static const uint16_t samples[2] = {1, 2};
  return {
      {"init", [](const dorn_hw_ops &o) { return o.init(o.user); }},
      {"shutdown", [](const dorn_hw_ops &o) { return o.shutdown(o.user); }},
      {"init_ruskel_llc", [](const dorn_hw_ops &o) { return o.init_ruskel_llc(o.user); }},
      {"read_board_type", [](const dorn_hw_ops &o) { return o.read_board_type(o.user, &a); }},
      {"read_board_versions", [](const dorn_hw_ops &o) { return o.read_board_versions(o.user, &a, &b); }},
      {"start", [](const dorn_hw_ops &o) { return o.start(o.user); }},
      {"stop", [](const dorn_hw_ops &o) { return o.stop(o.user); }},
      {"read_ctrlr_fault", [](const dorn_hw_ops &o) { return o.read_ctrlr_fault(o.user, &a); }},
      {"read_inst_fault", [](const dorn_hw_ops &o) { return o.read_inst_fault(o.user, &a); }},
      {"read_pzt_faults", [](const dorn_hw_ops &o) { return o.read_pzt_faults(o.user, &a, &b); }},
      {"read_zoom_trip", [](const dorn_hw_ops &o) { return o.read_zoom_trip(o.user, &a); }},
      {"zoom_ctrl", [](const dorn_hw_ops &o) { return o.zoom_ctrl(o.user, 0); }},
      {"shutter", [](const dorn_hw_ops &o) { return o.shutter(o.user, 1); }},
      {"set_pzt", [](const dorn_hw_ops &o) { return o.set_pzt(o.user, 0); }},
      {"set_llc_level", [](const dorn_hw_ops &o) { return o.set_llc_level(o.user, 100); }},
      {"ramp_load", [](const dorn_hw_ops &o) { return o.ramp_load(o.user, 2048, 65000, 2, samples); }},
      {"ramp_start", [](const dorn_hw_ops &o) { return o.ramp_start(o.user); }},
      {"ramp_done", [](const dorn_hw_ops &o) { return o.ramp_done(o.user, &a); }},
  };
}

struct RestoreStandIn {
  ~RestoreStandIn() { dorn_set_hw(nullptr); }
};

TEST(DornHw, StandInFailsEveryOperation) {
  RestoreStandIn restore;
  dorn_set_hw(nullptr);
  // The table is taken once by value, and every operation is called through this copy with its own
  // user value.
  const dorn_hw_ops ops = dorn_hw();
  for (const auto &[name, call] : every_operation()) EXPECT_EQ(call(ops), ERR_HW_FAIL) << name;
}

// A host table that fills two operations: those answer from the host with its
// user value, the rest still fail; NULL puts the stand-in back.
TEST(DornHw, HostTableIsUsedForWhatItFills) {
  RestoreStandIn restore;
  // Host state is reached only through the user pointer, because the table's entries are plain
  // function pointers that cannot capture.
  struct Host {
    int inits = 0;
    int32_t type = 5;
  } host;
  dorn_hw_ops mine{};
  mine.user = &host;
  // A capture-free lambda converts to the function-pointer type of the entry.
  mine.init = [](void *user) {
    ++static_cast<Host *>(user)->inits;
    return 0;
  };
  mine.read_board_type = [](void *user, int32_t *type) {
    *type = static_cast<Host *>(user)->type;
    return 0;
  };
  dorn_set_hw(&mine);
  const dorn_hw_ops ops = dorn_hw();
  for (const auto &[name, call] : every_operation()) {
    // Only these two entries were filled in mine; every other name must still fail.
    const bool filled = name == "init" || name == "read_board_type";
    EXPECT_EQ(call(ops), filled ? 0 : ERR_HW_FAIL) << name;
  }
  // The loop called init once, and it went to the host with its user value.
  EXPECT_EQ(host.inits, 1);
  int32_t type = 0;
  // The host's type of 5 comes back through the table's user value.
  EXPECT_EQ(ops.read_board_type(ops.user, &type), 0);
  EXPECT_EQ(type, 5);
  // After NULL, init answers ERR_HW_FAIL and the host count stays at 1, so the host table is no
  // longer used.
  dorn_set_hw(nullptr);
  EXPECT_EQ(dorn_hw().init(nullptr), ERR_HW_FAIL);
  EXPECT_EQ(host.inits, 1);
}

}  // namespace
