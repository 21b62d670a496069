// mc_init against the fake controller and the device event manager: the
// calls in order, the record afterwards, the configuration comparison, the
// kill switch, and an open controller closed and unregistered on failure
// and before a second initialisation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_controller.h"
#include "motion/backend.h"
#include "quem/devevent.h"
#include "quem/errors.h"
#include "quem/motion.h"
#include "support/capture.h"

using quem::test::CapturePrint;
using quem::test::FakeController;
using quem::test::TempDir;
using Calls = std::vector<std::string>;

namespace {

// The CONFIG line's name and two numbers must match what the fake's get_config answers, which
// SetUp sets to "stage" 1 2. Axes 0 and 2 are named X and Z, and only axis 2 asks for CAN closed
// loop.
const char kConfig[] =
    "AXIS 0\n"
    "CONFIG stage 1 2\n"
    "NAME X\n"
    "GOT_AXIS 1\n"
    "STEPS_PER_REV 400\n"
    "AXIS 2\n"
    "NAME Z\n"
    "GOT_AXIS 1\n"
    "CAN_CLOSED_LOOP 1\n";

class MotionInit : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device event manager starts first so that mc_init can register the controller's handle
    // with it.
    ASSERT_EQ(dev_init_cntrl(1), 0);
    path_ = dir_.file("motion.cfg");
    quem::test::write_file(path_, kConfig);
    std::snprintf(fake_.configName, sizeof fake_.configName, "stage");
    fake_.configVersion[0] = 1;
    fake_.configVersion[1] = 2;
    fake_.supportsExternalClosedLoop = 1;
    // The closed-loop start reads this object on node 20; the expected calls then show it writing
    // 15 and 143.
    fake_.objects[{20, 0x6040}] = 0x0F;
  }
  void TearDown() override {
    // mc_done runs while the device event manager is still up, and it is also run on a record a
    // failed init left behind.
    mc_done(&sip_);
    dev_close_cntrl();
  }
  int init(const char *device = "COM3") {
    // Clearing calls and capture makes each check see only this init's calls and output.
    fake_.clear();
    capture_.clear();
    return mc_init(&sip_, path_.c_str(), device, 0, 1);
  }
  TempDir dir_;
  std::string path_;
  CapturePrint capture_;
  FakeController fake_;
  sysInfo sip_{};
};

TEST_F(MotionInit, BringsTheControllerToItsStartingState) {
  ASSERT_EQ(init(), 0) << capture_.text();
  const std::string sdo = "sdo_";
  // SDO transfers appear between back-end calls in the order they happened, because recording a
  // call first takes in the pending transfers. get_error 9 asks about the controller (status index
  // 9).
  EXPECT_EQ(fake_.calls,
            Calls({"open_comm COM3 0 1", "get_error 9", "enable_joy 8", "get_config", "get_revision",
                   "enable_joy 8", "disable_fkey", "disable_pos_report", "home_state 0", "home_state 2",
                   "set_mode 0 0", "set_mode 2 0", "sdo_read 20 0x6040 2", "sdo_write 20 0x6040 2 15",
                   "sdo_write 20 0x6040 2 143", "sdo_write 20 0x6063 4 0",
                   "get_supports_external_closed_loop 2"}));
  const mci *m = sip_.motionCtrlInfo;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->kind, MC_KIND_SERIAL);
  EXPECT_EQ(m->settleTime, 5);
  EXPECT_EQ(m->handle, fake_.readFd);
  EXPECT_TRUE(dev_is_registered(static_cast<quem_handle>(m->handle)));
  EXPECT_EQ(m->x_axis, 0);
  EXPECT_EQ(m->z_axis, 2);
  EXPECT_EQ(m->y_axis, MC_AXIS_NOT_FOUND);
  EXPECT_EQ(m->fwRevision[0], 2);
  EXPECT_EQ(m->fwRevision[1], 3);
  EXPECT_EQ(m->axis[0].homeFound, 1);
  EXPECT_EQ(m->axis[0].mode, 0);
  EXPECT_EQ(m->axis[0].joyOn, 1);
  EXPECT_EQ(m->joyMask, MC_JOY_ALL);
  EXPECT_EQ(m->joyStackTop, -1);
  EXPECT_EQ(m->posReportStackTop, -1);
  // Set because the fake answers get_supports_external_closed_loop with 1 for the closed-loop Z
  // axis.
  EXPECT_EQ(sip_.zExternalClosedLoop, 1);
}

// An amplifier node that refuses the reset fails the start with the
// closed-loop failure code.
TEST_F(MotionInit, RefusingAmplifierFailsTheStart) {
  // Every amplifier object refuses, so the first read fails and init returns the closed-loop
  // failure code.
  fake_.fail["sdo_read"] = 1;
  EXPECT_EQ(init(), ERR_CAN_SDO_CLM_ERROR);
}

TEST_F(MotionInit, FailuresCloseAndUnregisterTheController) {
  struct Case {
    const char *what;
    void (*setup)(FakeController &);
    int code;
    const char *text;
  };
  // The name differs only in case ('S' against "stage") and the version in its second number.
  // Setting the controller's error entry to 21 gives ERR_MC_KILL_SWITCH.
  const Case cases[] = {
      {"name", [](FakeController &f) { f.configName[0] = 'S'; }, ERR_MC_CONFIG,
       "file name\nmc_init failed: ERR_MC_CONFIG\n"},
      {"version", [](FakeController &f) { f.configVersion[1] = 3; }, ERR_MC_CONFIG,
       "vers number\nmc_init failed: ERR_MC_CONFIG\n"},
      {"kill switch", [](FakeController &f) { f.error[MC_CONTROLLER] = 21; }, ERR_MC_KILL_SWITCH,
       "mc_init failed: ERR_MC_KILL_SWITCH\n"},
  };
  for (const Case &c : cases) {
    SetUp();
    c.setup(fake_);
    EXPECT_EQ(init(), c.code) << c.what;
    EXPECT_EQ(capture_.text(), c.text) << c.what;
    ASSERT_FALSE(fake_.calls.empty());
    // Every failure after the open must end with the close of the pipe handle and leave it
    // unregistered.
    EXPECT_EQ(fake_.calls.back(), "close_comm " + std::to_string(fake_.readFd)) << c.what;
    EXPECT_EQ(sip_.motionCtrlInfo->handle, -1);
    EXPECT_FALSE(dev_is_registered(static_cast<quem_handle>(fake_.readFd))) << c.what;
    if (c.code == ERR_MC_KILL_SWITCH) {
      EXPECT_EQ(sip_.motionCtrlInfo->ctrlState, MC_STATE_KILL_SWITCH);
    }
    fake_.error[MC_CONTROLLER] = 0;
  }
}

TEST_F(MotionInit, MissingConfigurationOpensNothing) {
  path_ = dir_.file("none.cfg");
  // The file is read before the controller is opened, so a missing file leaves no calls.
  EXPECT_EQ(init(), ERR_MC_CONFIG);
  EXPECT_EQ(capture_.text(), "-***- ERROR: Can't open file " + path_ + " -***-\nmc_init failed: ERR_MC_CONFIG\n");
  EXPECT_TRUE(fake_.calls.empty());
}

TEST_F(MotionInit, SecondInitClosesTheOpenControllerFirst) {
  ASSERT_EQ(init(), 0);
  const quem_handle handle = static_cast<quem_handle>(sip_.motionCtrlInfo->handle);
  ASSERT_TRUE(dev_is_registered(handle));
  path_ = dir_.file("none.cfg");
  // The open controller is closed and unregistered even though the second init then fails on its
  // configuration.
  EXPECT_EQ(init(), ERR_MC_CONFIG);
  EXPECT_EQ(fake_.calls, Calls({"close_comm " + std::to_string(handle)}));
  EXPECT_FALSE(dev_is_registered(handle));
  EXPECT_EQ(sip_.motionCtrlInfo->handle, -1);
}

TEST_F(MotionInit, PmacAndWrapperHaveNoHardwareHere) {
  // The wrapper back end registers itself at start-up; without its tables
  // (as after reset_backends) the wrapper has no hardware here.
  quem::motion::reset_backends();
  // The device name chooses the kind even when no back end exists for it, and nothing reaches the
  // fake.
  EXPECT_EQ(init("pmac0"), ERR_MC_NOT_AVAIL);
  EXPECT_EQ(sip_.motionCtrlInfo->kind, MC_KIND_PMAC);
  EXPECT_TRUE(fake_.calls.empty());
  path_ = dir_.file("none.cfg");  // the wrapper reads no file
  EXPECT_EQ(init("VantorisX"), ERR_MC_NOT_AVAIL);
  EXPECT_EQ(sip_.motionCtrlInfo->kind, MC_KIND_WRAPPER);
  // init clears the capture, so only the second failure's line is left.
  EXPECT_EQ(capture_.text(), "mc_init failed: ERR_MC_NOT_AVAIL\n");
}

TEST_F(MotionInit, DoneFreesTheRecord) {
  ASSERT_EQ(init(), 0);
  // Pushing the joystick grows a stack that mc_done must free along with the record.
  ASSERT_EQ(mc_push_joystick(sip_.motionCtrlInfo, 1), 0);
  const quem_handle handle = static_cast<quem_handle>(sip_.motionCtrlInfo->handle);
  EXPECT_EQ(mc_done(&sip_), 0);
  EXPECT_EQ(sip_.motionCtrlInfo, nullptr);
  EXPECT_FALSE(dev_is_registered(handle));
  // A second mc_done on a record already freed returns 0, while a null sysInfo is refused.
  EXPECT_EQ(mc_done(&sip_), 0);
  EXPECT_EQ(mc_done(nullptr), ERR_INVALID_PARAM);
}

}  // namespace
