// The wrapper back end's forwarders against the simulated library: the axis
// check on every entry, axis configuration, moves in both modes and through a
// correction table, the joystick refusal, status and error, positions in both
// position forms, failures with the library's text, the kill switch after a
// number of moves, homing, and the fixed answers.
#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <string>

#include "motion/vtx.h"
#include "quem/errors.h"
#include "quem/motion.h"
#include "support/capture.h"
#include "vtx_fixture.h"

using quem::test::CapturePrint;
using quem::test::SimMwi;

namespace {

// Each test starts from a connection opened on "stage.cfg" with every axis's configuration already
// read. SetUp then empties the library transcript and the print capture, so each test sees only
// its own calls and messages. Members are built in declaration order, so sim_ exists before the
// record m_ is made.
class VtxOps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mc_open_comm(&m_, "stage.cfg", 0, 0), 0);
    // The ASSERT inside the loop ends SetUp at the first axis whose configuration cannot be read,
    // and the test body then does not run.
    for (int axis = 0; axis < MWI_AXES; ++axis) ASSERT_EQ(mc_get_axis_config(&m_, axis), 0);
    sim_.clear_transcript();
    capture_.clear();
  }
  // MovesInBothModesAndPositionsInBothForms closes m_ itself before it opens its own records, so
  // this close may run on a connection that is already closed.
  void TearDown() override { mc_close_comm(&m_); }
  SimMwi sim_{QUEM_SIM_MWI};
  mci m_ = quem::test::wrapper_record();
  CapturePrint capture_;
};

// Pairs a label, used in failure messages, with a forwarder that takes the record and an axis
// number.
struct Entry {
  const char *name;
  std::function<int(mci *, int)> call;
};

// Every forwarder must reject axis 6 with ERR_MC_INVALID_AXIS and print the failure line. Axis 5
// only has to get past the axis check, so any other result, success or failure, is accepted for
// it.
TEST_F(VtxOps, AxisSixIsInvalidOnEveryForwarder) {
  // Shared out-parameters for the forwarders that report a value. The lambdas capture them by
  // reference.
  int i = 0;
  std::int32_t s = 0;
  // mc_z_home takes its axis from m->z_axis, so that entry stores the axis there first. The
  // home_multiple entry puts -1 ahead of the axis, so the axis check must also reach the second
  // entry of the list.
  const Entry entries[] = {
      {"axis_config", [](mci *m, int a) { return mc_get_axis_config(m, a); }},
      {"accel", [](mci *m, int a) { return mc_set_accel(m, a, 10); }},
      {"velocity", [](mci *m, int a) { return mc_set_velocity(m, a, 10); }},
      {"mode", [](mci *m, int a) { return mc_set_mode(m, a, 1); }},
      {"enable_joy", [](mci *m, int a) { return mc_enable_joy(m, a); }},
      {"disable_joy", [](mci *m, int a) { return mc_disable_joy(m, a); }},
      {"move", [](mci *m, int a) { return mc_move(m, a, 5); }},
      {"stop", [](mci *m, int a) { return mc_stop(m, a); }},
      {"status", [&](mci *m, int a) { return mc_get_status(m, a, &i); }},
      {"error", [&](mci *m, int a) { return mc_get_error(m, a, &i); }},
      {"ipos", [&](mci *m, int a) { return mc_get_ipos(m, a, &s); }},
      {"z_home", [](mci *m, int a) { m->z_axis = static_cast<std::int16_t>(a); return mc_z_home(m, 0); }},
      {"home_multiple", [](mci *m, int a) { const int axes[2] = {-1, a}; return mc_home_multiple_axes(m, axes, 2, 0); }},
      {"find_home", [](mci *m, int a) { return mc_find_home(m, a); }},
      {"home_state", [&](mci *m, int a) { return mc_home_state(m, a, &i); }},
      {"axis_pos_report", [](mci *m, int a) { return mc_axis_pos_report(m, a, 1); }},
      {"ecl_supported", [&](mci *m, int a) { return mc_get_supports_external_closed_loop(m, a, &i); }},
      {"ecl_enabled", [&](mci *m, int a) { return mc_get_external_closed_loop_enabled(m, a, &i); }},
      {"ecl_set", [](mci *m, int a) { return mc_set_external_closed_loop_enabled(m, a, 1); }},
      {"ecl_fault", [&](mci *m, int a) { return mc_get_external_closed_loop_amp_fault(m, a, &i); }},
  };
  for (const Entry &e : entries) {
    capture_.clear();
    // The entry's name tags any failure, so a broken forwarder is named in the output.
    EXPECT_EQ(e.call(&m_, 6), ERR_MC_INVALID_AXIS) << e.name;
    EXPECT_NE(capture_.text().find(" failed: ERR_MC_INVALID_AXIS; \n"), std::string::npos)
        << e.name << ": " << capture_.text();
    EXPECT_EQ(e.call(&m_, 5) == ERR_MC_INVALID_AXIS, false) << e.name;
  }
  // Transcript lines list the arguments separated by spaces, so finding no " 6" shows that no
  // rejected call reached the library.
  EXPECT_EQ(sim_.transcript().find(" 6"), std::string::npos) << sim_.transcript();
}

// sim_.axis takes the axis, label, min, max, pitch and home type, in the order the assertions read
// them back. Axis 3 is given a blank label and all zeros, and reading it returns
// ERR_MC_AXIS_INACTIVE with active cleared.
TEST_F(VtxOps, AxisConfigurationComesFromTheLibrary) {
  sim_.axis(1, 'Y', -2.5, 4.0, 2000.0, 3);
  sim_.axis(3, ' ', 0, 0, 0, 0);
  ASSERT_EQ(mc_get_axis_config(&m_, 1), 0);
  EXPECT_EQ(m_.axis[1].label, 'Y');
  EXPECT_EQ(m_.axis[1].active, 1);
  EXPECT_FLOAT_EQ(m_.axis[1].min, -2.5f);
  EXPECT_FLOAT_EQ(m_.axis[1].max, 4.0f);
  EXPECT_FLOAT_EQ(m_.axis[1].pitch, 2000.0f);
  EXPECT_EQ(m_.axis[1].homeType, 3);
  // The axis scale equals the pitch read from the library: 2000 here.
  EXPECT_DOUBLE_EQ(mc_axis_scale(&m_, 1), 2000.0);
  EXPECT_EQ(mc_get_axis_config(&m_, 3), ERR_MC_AXIS_INACTIVE);
  EXPECT_EQ(m_.axis[3].active, 0);
}

// Runs once with each simulated library. After the library is set to actual 10 and commanded 20,
// the plain library reports the actual value and the split library the commanded one.
TEST_F(VtxOps, MovesInBothModesAndPositionsInBothForms) {
  struct Case {
    const char *path;
    std::int32_t expected_ipos;  // after the library holds actual 10, commanded 20
  };
  for (const Case &c : {Case{QUEM_SIM_MWI, 10}, Case{QUEM_SIM_MWI_SPLIT, 20}}) {
    SCOPED_TRACE(c.path);
    // Closes the fixture's connection and unloads the library, so that the open below loads the
    // library at this case's path.
    mc_close_comm(&m_);
    quem::motion::vtx::unload_library();
    SimMwi sim(c.path);
    mci m = quem::test::wrapper_record();
    ASSERT_EQ(mc_open_comm(&m, "stage.cfg", 0, 0), 0);
    ASSERT_EQ(mc_get_axis_config(&m, 0), 0);
    // An absolute move to 500 gives 500 steps, and a relative move of -125 then gives 375.
    ASSERT_EQ(mc_set_mode(&m, 0, MC_MODE_ABSOLUTE), 0);
    ASSERT_EQ(mc_move(&m, 0, 500), 0);
    std::int32_t steps = 0;
    ASSERT_EQ(mc_get_ipos(&m, 0, &steps), 0);
    EXPECT_EQ(steps, 500);
    // mc_move marks the axis as moved.
    EXPECT_EQ(m.axis[0].moved, 1);
    ASSERT_EQ(mc_set_mode(&m, 0, MC_MODE_RELATIVE), 0);
    ASSERT_EQ(mc_move(&m, 0, -125), 0);
    ASSERT_EQ(mc_get_ipos(&m, 0, &steps), 0);
    EXPECT_EQ(steps, 375);
    EXPECT_TRUE(sim.saw("SetMoveMode_MWI 0 1 7")) << sim.transcript();
    EXPECT_TRUE(sim.saw("Move_MWI 0 500 7"));
    EXPECT_TRUE(sim.saw("Move_MWI 0 -125 7"));
    // Arguments are axis, status, error, actual and commanded, as the Case comment gives.
    sim.axis_state(0, MC_STAT_NOT_MOVING, 0, 10, 20);
    ASSERT_EQ(mc_get_ipos(&m, 0, &steps), 0);
    EXPECT_EQ(steps, c.expected_ipos);
    double pos = 0;
    m.axis[0].homeFound = 1;
    ASSERT_EQ(mc_get_pos(&m, 0, &pos), 0);
    // The position in units is the step count divided by 1000: 10 steps gives 0.010 and 20 steps
    // gives 0.020.
    EXPECT_NEAR(pos, c.expected_ipos / 1000.0, 1e-9);
    EXPECT_EQ(mc_close_comm(&m), 0);
  }
}

// Adds 0.1 travel units to every position.
int shift(void *, int, double *position) {
  *position += 0.1;
  // Always succeeds, so only the shifted value reaches the move.
  return 0;
}
// Refuses every position, so the move must return ERR_MC_RANGE unchanged.
int refuse(void *, int, double *) { return ERR_MC_RANGE; }

// An absolute 1000 steps is 1.0 unit, which the table shifts to 1.1, sent as 1100. A relative 200
// is a difference of two corrected positions, so the constant 0.1 drops out and 200 is sent.
TEST_F(VtxOps, MovesGoThroughTheCorrectionTable) {
  mc_corr_table table{shift, nullptr};
  m_.axis[0].corrTable = &table;
  ASSERT_EQ(mc_set_mode(&m_, 0, MC_MODE_ABSOLUTE), 0);
  ASSERT_EQ(mc_move(&m_, 0, 1000), 0);  // 1.0 -> 1.1
  EXPECT_TRUE(sim_.saw("Move_MWI 0 1100 7")) << sim_.transcript();
  ASSERT_EQ(mc_set_mode(&m_, 0, MC_MODE_RELATIVE), 0);
  ASSERT_EQ(mc_move(&m_, 0, 200), 0);  // a shift cancels out of a difference
  EXPECT_TRUE(sim_.saw("Move_MWI 0 200 7")) << sim_.transcript() << capture_.text();
  mc_corr_table bad{refuse, nullptr};
  m_.axis[0].corrTable = &bad;
  EXPECT_EQ(mc_move(&m_, 0, 5), ERR_MC_RANGE);
  // The tables live on this test's stack, so the pointer is cleared before the record outlives
  // them in TearDown.
  m_.axis[0].corrTable = nullptr;
}

// Enabling the joystick also asks the library whether it took effect. While it is on, mc_move
// refuses with ERR_MC_MISC before any Move_MWI call. Disabling for MC_ALL_AXES uses the library
// call that takes no axis.
TEST_F(VtxOps, JoystickAxisRefusesMoves) {
  ASSERT_EQ(mc_enable_joy(&m_, 2), 0);
  EXPECT_TRUE(sim_.saw("EnableAxisJoystick_MWI 2 7"));
  EXPECT_TRUE(sim_.saw("GetIsJoystickEnabled_MWI 2 7"));
  capture_.clear();
  EXPECT_EQ(mc_move(&m_, 2, 10), ERR_MC_MISC);
  EXPECT_EQ(capture_.text(), "mc_move_vtx failed: joy_on\n");
  EXPECT_EQ(sim_.saw("Move_MWI 2 10 7"), false);
  ASSERT_EQ(mc_disable_joy(&m_, MC_ALL_AXES), 0);
  EXPECT_TRUE(sim_.saw("DisableJoystick_MWI 7"));
  EXPECT_EQ(mc_move(&m_, 2, 10), 0);
}

// The status and error come from the simulated axis state. Each fault makes one library function
// fail with a library code and checks which quem code it becomes: 18, 256, 12 and 271 each map to
// their own code, and 999 falls to ERR_MC_MISC. mc_stop uses Stop_MWI for MC_ALL_AXES and
// StopAxis_MWI for a single axis.
TEST_F(VtxOps, StatusErrorAndFailuresWithTheLibraryText) {
  sim_.axis_state(1, MC_STAT_MOVING, 17, 0, 0);
  int value = 0;
  ASSERT_EQ(mc_get_status(&m_, 1, &value), 0);
  EXPECT_EQ(value, MC_STAT_MOVING);
  ASSERT_EQ(mc_get_status(&m_, MC_CONTROLLER, &value), 0);
  EXPECT_EQ(value, MC_STAT_NOT_MOVING);
  ASSERT_EQ(mc_get_error(&m_, 1, &value), 0);
  EXPECT_EQ(value, 17);
  struct Fault {
    const char *function;
    int library;
    std::function<int()> call;
    const char *operation;
    int code;
  };
  const Fault faults[] = {
      {"Move_MWI", 18, [&] { return mc_move(&m_, 0, 1); }, "mc_move_vtx", ERR_MC_AXIS_AT_LIMIT},
      {"Stop_MWI", 256, [&] { return mc_stop(&m_, MC_ALL_AXES); }, "mc_stop_vtx", ERR_MC_COMM},
      {"StopAxis_MWI", 12, [&] { return mc_stop(&m_, 2); }, "mc_stop_vtx", ERR_MC_AXIS_BUSY},
      {"GetAxisStatus_MWI", 271, [&] { return mc_get_status(&m_, 0, &value); },
       "mc_get_status_vtx", ERR_MC_NEEDS_RESET},
      {"SetVelocity_MWI", 999, [&] { return mc_set_velocity(&m_, 0, 3); }, "mc_set_velocity_vtx",
       ERR_MC_MISC},
  };
  for (const Fault &f : faults) {
    sim_.fail(f.function, f.library);
    capture_.clear();
    EXPECT_EQ(f.call(), f.code) << f.function;
    // The printed failure ends with the operation, the quem code's name, the library function and
    // the library's number.
    const std::string tail = std::string(f.operation) + " failed: " + err_name(f.code) + "; " +
                             f.function + " failed with code " + std::to_string(f.library) + "\n";
    const std::string text = capture_.text();
    ASSERT_GE(text.size(), tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_NE(text, tail);  // the time stamp comes first
    // Clears the failure, so the next case has only its own function failing.
    sim_.fail(f.function, 0);
  }
}

// After two moves the simulated kill switch trips, so the third move returns ERR_MC_KILL_SWITCH.
// The controller error then reads MC_ERR_KILL_SWITCH.
TEST_F(VtxOps, KillSwitchAfterTwoMoves) {
  sim_.estop_after(2);
  EXPECT_EQ(mc_move(&m_, 0, 1), 0);
  EXPECT_EQ(mc_move(&m_, 1, 1), 0);
  EXPECT_EQ(mc_move(&m_, 0, 1), ERR_MC_KILL_SWITCH);
  int error = 0;
  ASSERT_EQ(mc_get_error(&m_, MC_CONTROLLER, &error), 0);
  EXPECT_EQ(error, MC_ERR_KILL_SWITCH);
}

// The -1 in the list is skipped and the other axes home in the listed order, each getting
// homeFound set. A failing FindHome_MWI gives ERR_MC_NO_HOME. mc_z_home homes z_axis, and its
// first library call is FindHome_MWI on axis 2. The rfind at position 0 tests that the transcript
// starts with it.
TEST_F(VtxOps, Homing) {
  int homed = -1;
  ASSERT_EQ(mc_home_state(&m_, 2, &homed), 0);
  EXPECT_EQ(homed, 0);
  const int axes[3] = {2, -1, 0};
  ASSERT_EQ(mc_home_multiple_axes(&m_, axes, 3, 0), 0);
  const std::string t = sim_.transcript();
  ASSERT_NE(t.find("FindHome_MWI 2 7"), std::string::npos) << t;
  EXPECT_LT(t.find("FindHome_MWI 2 7"), t.find("FindHome_MWI 0 7"));  // in the listed order
  EXPECT_FALSE(sim_.saw("FindHome_MWI 1 7"));
  EXPECT_EQ(m_.axis[0].homeFound, 1);
  EXPECT_EQ(m_.axis[2].homeFound, 1);
  EXPECT_EQ(m_.axis[1].homeFound, 0);
  ASSERT_EQ(mc_home_state(&m_, 2, &homed), 0);
  EXPECT_EQ(homed, 1);
  sim_.fail("FindHome_MWI", 17);
  EXPECT_EQ(mc_find_home(&m_, 1), ERR_MC_NO_HOME);
  m_.z_axis = 2;
  sim_.fail("FindHome_MWI", 0);
  sim_.clear_transcript();
  EXPECT_EQ(mc_z_home(&m_, 12345), 0);
  EXPECT_EQ(sim_.transcript().rfind("FindHome_MWI 2 7\n", 0), 0u) << sim_.transcript();
  // An invalid entry anywhere in the list: nothing homes.
  sim_.clear_transcript();
  // Axis 6 is second in the list, yet axis 1 is not homed either, so the list is checked in full
  // before any homing starts.
  const int bad[2] = {1, 6};
  EXPECT_EQ(mc_home_multiple_axes(&m_, bad, 2, 0), ERR_MC_INVALID_AXIS);
  EXPECT_EQ(sim_.transcript().find("FindHome_MWI"), std::string::npos);
}

// The kind, the axis count of 6 and the name "file.cfg" are fixed answers. The revision is printed
// from fwRevision. The four calls after it return 0 without touching the library. The last four
// each make exactly one library call, and the transcript records their arguments in the order
// shown, including 7 before 1 for the align view indicator.
TEST_F(VtxOps, FixedAnswersAndReports) {
  int value = 0;
  ASSERT_EQ(mc_controller_kind(&m_, &value), 0);
  EXPECT_EQ(value, MC_KIND_WRAPPER);
  ASSERT_EQ(mc_axis_count(&m_, &value), 0);
  EXPECT_EQ(value, 6);
  char name[MC_CONFIG_NAME_SIZE];
  std::uint16_t version[2] = {9, 9};
  ASSERT_EQ(mc_get_config(&m_, name, version), 0);
  EXPECT_STREQ(name, "file.cfg");
  m_.fwRevision[0] = 3;
  m_.fwRevision[1] = 14;
  ASSERT_EQ(mc_get_revision(&m_), 0);
  EXPECT_EQ(capture_.text(), "Motion Controller Firmware version: major = 3\tminor = 14\n");
  EXPECT_EQ(mc_set_ss_vel(&m_, 0, 5), 0);
  EXPECT_EQ(mc_enable_fkey(&m_), 0);
  EXPECT_EQ(mc_disable_fkey(&m_), 0);
  EXPECT_EQ(mc_flush_input(&m_), 0);
  EXPECT_EQ(sim_.transcript(), "");  // none of these reach the library
  ASSERT_EQ(mc_enable_pos_report(&m_), 0);
  ASSERT_EQ(mc_axis_pos_report(&m_, 4, 1), 0);
  ASSERT_EQ(mc_set_align_view_indicator(&m_, 1), 0);
  ASSERT_EQ(mc_set_external_closed_loop_enabled(&m_, 2, 1), 0);
  EXPECT_EQ(sim_.transcript(),
            "EnablePositionReports_MWI 7\nSetPositionReport_MWI 4 1 7\n"
            "SetAlignViewIndicator_MWI 7 1\nSetExternalClosedLoopEnabled_MWI 2 1 7\n");
}

// A record in the kill-switch state makes mc_move fail before any library call.
TEST_F(VtxOps, ControllerStateIsCheckedFirst) {
  m_.ctrlState = MC_STATE_KILL_SWITCH;
  EXPECT_EQ(mc_move(&m_, 0, 1), ERR_MC_KILL_SWITCH);
  EXPECT_EQ(sim_.transcript().find("Move_MWI"), std::string::npos) << sim_.transcript();
}

}  // namespace
