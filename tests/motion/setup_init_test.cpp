// mc_setup against the fake controller and the device event manager: the
// homing and position-report calls after the controller is opened, the Z
// axis left for the smart Z home, and every failure path, which leaves the
// controller unregistered before it is closed and no record behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fake_controller.h"
#include "quem/devevent.h"
#include "quem/errors.h"
#include "quem/motion.h"
#include "support/capture.h"

using quem::test::CapturePrint;
using quem::test::FakeController;
using quem::test::TempDir;
using Calls = std::vector<std::string>;

namespace {

// X and Z home by themselves (home type 5); 'a' is an auxiliary axis.
const char kConfig[] =
    "AXIS 0\n"
    "CONFIG stage 1 2\n"
    "NAME X\n"
    "GOT_AXIS 1\n"
    "STEPS_PER_REV 400\n"
    "PITCH_GEARRATIO 4 REVS_PER_IN\n"
    "MICROSTEP 1\n"
    "HOME_TYPE 5\n"
    "AXIS 2\n"
    "NAME Z\n"
    "GOT_AXIS 1\n"
    "STEPS_PER_REV 400\n"
    "PITCH_GEARRATIO 4 REVS_PER_IN\n"
    "MICROSTEP 1\n"
    "HOME_TYPE 5\n"
    "AXIS 3\n"
    "NAME a\n"
    "GOT_AXIS 1\n";

// Starts the device event manager and writes the configuration into a temporary directory; the
// fake reports the same configuration name and version as the file's CONFIG line, and no axis
// homed.
class MotionSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The event manager must be up before mc_setup, which registers the opened controller with it.
    ASSERT_EQ(dev_init_cntrl(1), 0);
    path_ = dir_.file("motion.cfg");
    quem::test::write_file(path_, kConfig);
    std::snprintf(fake_.configName, sizeof fake_.configName, "stage");
    fake_.configVersion[0] = 1;
    fake_.configVersion[1] = 2;
    fake_.homed = 0;
    device_ = "COM3";
    // motionCtrl holds raw pointers into path_ and device_, so both strings must outlive every
    // setup call.
    sip_.motionCtrl[0] = path_.data();
    sip_.motionCtrl[1] = device_.data();
  }
  void TearDown() override {
    // mc_done runs while the event manager is still open; only then is the manager closed.
    mc_done(&sip_);
    dev_close_cntrl();
  }
  int setup() {
    // Clears the fake's log and the capture first, so each check sees only this run.
    fake_.clear();
    capture_.clear();
    return mc_setup(&sip_, 0);
  }
  // The calls after the controller was brought to its starting state.
  Calls after_init() const {
    // The closed-loop support query on axis 2 is the last call of initialisation; if it never
    // comes, the marker entry makes any comparison fail visibly.
    const std::string last = "get_supports_external_closed_loop 2";
    for (std::size_t i = 0; i < fake_.calls.size(); ++i)
      if (fake_.calls[i] == last) return Calls(fake_.calls.begin() + static_cast<long>(i) + 1, fake_.calls.end());
    return {"(initialisation did not finish)"};
  }
  TempDir dir_;
  std::string path_, device_;
  CapturePrint capture_;
  FakeController fake_;
  sysInfo sip_{};
};

TEST_F(MotionSetup, HomesZerosAndSwitchesOffAuxiliaryReports) {
  fake_.ipos[2] = 800;  // Z at 0.5 inch after its home search
  sip_.zAxisCal = 2.0f;
  ASSERT_EQ(setup(), 0) << capture_.text();
  EXPECT_EQ(fake_.calls.front(), "open_comm COM3 1 0");
  // X and Z find home, the joystick is disabled around reading Z's position, and position reports
  // are switched off for auxiliary axis 3.
  EXPECT_EQ(after_init(), Calls({"find_home 0", "find_home 2", "disable_joy 8", "get_ipos 2", "enable_joy 8",
                                 "axis_pos_report 3 0"}));
  EXPECT_EQ(capture_.text(), "Initializing motion controller\n\tConfig file: " + path_ + "\n\tDevice file: COM3\n");
  const mci *m = sip_.motionCtrlInfo;
  ASSERT_NE(m, nullptr);
  // After success, the opened controller stays registered with the event manager.
  EXPECT_TRUE(dev_is_registered(static_cast<quem_handle>(m->handle)));
  EXPECT_FLOAT_EQ(m->axis[2].pitch, 2.0f);  // divided by zAxisCal
  EXPECT_FLOAT_EQ(m->axis[0].pitch, 4.0f);
  EXPECT_FLOAT_EQ(m->axis[2].userZero, 1.0f);  // 800 steps / (400 x 2) per inch
  EXPECT_EQ(m->axis[2].userZeroSet, 1);
  // The joystick stack is back at -1 once the disable and enable have balanced.
  EXPECT_EQ(m->joyStackTop, -1);
}

TEST_F(MotionSetup, ZAxisIsLeftForTheSmartHomeOnlyWhereTheSystemHasOne) {
  struct Case {
    int sysType;
    int serial;
    Calls homing;
  };
  const Case cases[] = {
      {5, 50000, {"find_home 0"}},                 // smart Z system, first-group stage
      {5, 65000, {"find_home 0"}},                 // second group is smart too
      {5, 12345, {"find_home 0", "find_home 2"}},  // no smart Z stage
      {4, 50000, {"find_home 0", "find_home 2"}},  // system type homes Z here
  };
  for (const Case &c : cases) {
    // Closes the previous case's controller so every setup starts without one open.
    mc_done(&sip_);
    sip_.sysType = c.sysType;
    sip_.serialNumber = c.serial;
    ASSERT_EQ(setup(), 0) << c.sysType << " " << c.serial << capture_.text();
    // Only the homing calls are compared; the rest of initialisation is not at issue here.
    EXPECT_EQ(fake_.only({"find_home", "z_home"}), c.homing) << c.sysType << " " << c.serial;
  }
}

TEST_F(MotionSetup, MissingNamesAndUnreadableFileOpenNothing) {
  struct Case {
    const char *config;
    const char *device;
    int code;
    const char *text;
  };
  const Case cases[] = {
      {nullptr, "COM3", ERR_INVALID_PARAM,
       "Missing motion controller config file or device file name\nmc_setup failed: ERR_INVALID_PARAM\n"},
      {"motion.cfg", "", ERR_INVALID_PARAM,
       "Missing motion controller config file or device file name\nmc_setup failed: ERR_INVALID_PARAM\n"},
      {"no-such-motion.cfg", "COM3", ERR_CANT_READ_FILE,
       "Cannot access motion controller config file no-such-motion.cfg\nmc_setup failed: ERR_CANT_READ_FILE\n"},
  };
  for (const Case &c : cases) {
    // Writable copies back the record's raw pointers; a null config name is passed as a null
    // pointer, not as an empty string.
    std::string config = c.config == nullptr ? "" : c.config, device = c.device;
    sip_.motionCtrl[0] = c.config == nullptr ? nullptr : config.data();
    sip_.motionCtrl[1] = device.data();
    EXPECT_EQ(setup(), c.code) << c.text;
    // The file search may first say where it looks (once per process).
    EXPECT_TRUE(capture_.text().ends_with(c.text)) << capture_.text();
    // Each failure comes before the controller is opened, so the fake sees no call and no record
    // is kept.
    EXPECT_TRUE(fake_.calls.empty()) << c.text;
    EXPECT_EQ(sip_.motionCtrlInfo, nullptr) << c.text;
  }
}

TEST_F(MotionSetup, FailureAfterOpeningUnregistersThenClosesAndFrees) {
  struct Case {
    const char *what;
    const char *fail;  // the call that fails
    int code;
    bool after_init = true;  // mc_init's own failure closes in its own order
  };
  // One case per step after the open, plus the configuration read that fails inside mc_init
  // itself.
  const Case cases[] = {
      {"X home search", "find_home 0", ERR_MC_CANT_FIND_HOME},
      {"Z home search", "find_home 2", ERR_MC_CANT_FIND_HOME},
      {"focus zero read", "get_ipos", ERR_MC_COMM},
      {"auxiliary report", "axis_pos_report", ERR_MC_NAK},
      {"configuration", "get_config", ERR_MC_COMM, false},
  };
  for (const Case &c : cases) {
    fake_.fail.clear();
    fake_.fail[c.fail] = c.code;
    // Set to true so that false afterwards shows the fake found the controller unregistered when
    // close_comm came.
    fake_.registeredAtClose = true;
    EXPECT_EQ(setup(), c.code) << c.what;
    ASSERT_FALSE(fake_.calls.empty());
    // The close is the last call, made exactly once, on the descriptor the fake handed out.
    EXPECT_EQ(fake_.calls.back(), "close_comm " + std::to_string(fake_.readFd)) << c.what;
    EXPECT_EQ(fake_.only({"close_comm"}).size(), 1u) << c.what;
    if (c.after_init) {
      EXPECT_FALSE(fake_.registeredAtClose) << c.what;
    }
    EXPECT_FALSE(dev_is_registered(static_cast<quem_handle>(fake_.readFd))) << c.what;
    EXPECT_EQ(sip_.motionCtrlInfo, nullptr) << c.what;
    // Whatever else is printed, the run must end with the name of the failing code.
    const std::string tail = std::string("mc_setup failed: ") + err_name(c.code) + "\n";
    EXPECT_TRUE(capture_.text().ends_with(tail)) << c.what << ": " << capture_.text();
  }
}

TEST_F(MotionSetup, SecondSetupClosesTheOpenControllerFirst) {
  ASSERT_EQ(setup(), 0) << capture_.text();
  const auto handle = static_cast<quem_handle>(sip_.motionCtrlInfo->handle);
  device_.clear();
  sip_.motionCtrl[1] = device_.data();
  // Preset for the same unregister-before-close check as in the failure cases.
  fake_.registeredAtClose = true;
  // An empty device name on a second setup still closes and unregisters the first controller
  // before failing, with no other call.
  EXPECT_EQ(setup(), ERR_INVALID_PARAM);
  EXPECT_EQ(fake_.calls, Calls({"close_comm " + std::to_string(handle)}));
  EXPECT_FALSE(fake_.registeredAtClose);
  EXPECT_FALSE(dev_is_registered(handle));
  EXPECT_EQ(sip_.motionCtrlInfo, nullptr);
}

TEST_F(MotionSetup, RelativeConfigurationNameIsSearchedFor) {
  const std::filesystem::path home = std::filesystem::current_path();
  // Runs from the temporary directory so the bare name must be found by searching; the old
  // directory is restored before asserting, so a failed setup does not leave it changed.
  std::filesystem::current_path(dir_.path());
  std::string name = "motion.cfg";
  sip_.motionCtrl[0] = name.data();
  const int code = setup();
  std::filesystem::current_path(home);
  ASSERT_EQ(code, 0) << capture_.text();
  // The search reports the file it found with a ./ prefix.
  EXPECT_NE(capture_.text().find("\tConfig file: ./motion.cfg\n"), std::string::npos) << capture_.text();
  EXPECT_EQ(fake_.calls.front(), "open_comm COM3 1 0");
}

TEST_F(MotionSetup, NoSystemRecord) {
  // A null system record fails at once with only the summary line.
  EXPECT_EQ(mc_setup(nullptr, 0), ERR_INVALID_PARAM);
  EXPECT_EQ(capture_.text(), "mc_setup failed: ERR_INVALID_PARAM\n");
}

}  // namespace
