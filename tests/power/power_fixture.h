// The power-on tests' fixture: a virtual clock, an empty ramp folder
// (TQ_RAMPS_DIR), the acquisition device library simulator with a primary
// and (unless a test asks for the primary alone) a secondary camera
// enumerated on the record (the camera operations are the acquisition's
// own), and helpers for a simulated board whose EEPROM and supplies agree
// with the record.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "acq/acq_fixture.h"
#include "board_device.h"
#include "platform/clock.h"
#include "quem/devevent.h"
#include "quem/errors.h"
#include "quem/poweron.h"
#include "quem/ramp.h"
#include "ramp/backend.h"
#include "support/board_fixture.h"
#include "support/capture.h"
#include "support/shared_folder.h"

namespace quem::test {

// The acquisition's camera inputs in the simulator.
inline constexpr int32_t kPrimaryInput = 201;
inline constexpr int32_t kSecondaryInput = 202;

class PowerTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_EQ(setenv("TQ_RAMPS_DIR", dir_.path().c_str(), 1), 0);
    // The configuration folder too: whichever test first asks for it fixes
    // it for the whole program.
    ASSERT_EQ(setenv("TQ_CONFIG_DIR", dir_.path().c_str(), 1), 0);
    ASSERT_EQ(setenv(acq::kDeviceLibraryEnv, QUEM_SIM_ACQ, 1), 0);
  }
  void TearDown() override {
    if (board_) {
      rr_free_ramp_info(&rec());
      inst_free_state(&rec());
      acq_mgrclose(nullptr);
      delete rec().acqState;
      rec().acqState = nullptr;
    }
    acq_sim_.reset();
    board_.reset();
    ramp::reset_backends();
  }

  // A board of the given type whose EEPROM says what the record says, its
  // supplies and +200 V inside every window, software version `version`;
  // the cameras as start_acquisition enumerates them.
  sysInfo &start_board(int type, int sys_type, int version, bool secondary = true) {
    board_ = std::make_unique<SimBoard>(type, "/sim/power");
    sysInfo &r = rec();
    r.sysInfoAvail = 1;
    r.sysType = sys_type;
    r.cameraType = 5;
    r.lightType = 1;
    r.serialNumber = 4711;
    r.mfgDate = 2312;
    r.pztPwr = -1;
    r.rampConfig = nullptr;
    r.rampRegistry = nullptr;
    r.instState = nullptr;
    r.pifocInfo = nullptr;
    r.turret = 0;
    r.zoomChanger = 0;
    // A light-level range inside each board's count, and a target.
    r.llc[0].rangeLo = 0;
    r.llc[0].rangeHi = type == SB_BOARD_XRHX ? 4000 : type == SB_BOARD_FTP ? 3600 : type == SB_BOARD_HLX ? 150 : 250;
    r.llc[0].target = 100;
    r.llc[0].level = 0;
    r.llc[0].work[0] = 0;
    sim::BoardDevice &d = board_->dev();
    d.set_eeprom({4711, 5, 1, static_cast<std::uint8_t>(sys_type), static_cast<std::uint8_t>(type), 2312});
    d.set_status("SW_VERSION_CMD", static_cast<std::uint8_t>(version));
    d.set_status("ADC_P12_READ_CMD", 203);
    d.set_status("ADC_P15_READ_CMD", 220);
    d.set_status("ADC_N15_READ_CMD", 15);
    d.set_status("ADC_P200_READ_CMD", 190);
    start_acquisition(secondary);
    return r;
  }
  // The device library loaded and the cameras enumerated on the record (one
  // device, a primary camera of one mode, 30 Hz 640 x 480, and with
  // `secondary` a secondary camera of one mode), the primary selected; the
  // simulator's trace cleared.
  void start_acquisition(bool secondary = true) {
    acq_sim_.reset();
    int d = acq_sim_.device("grabber0", 101);
    acq_sim_.mode(d, acq_sim_.input(d, "primary", kPrimaryInput), "p0", 301, 30, 640, 480, 8);
    if (secondary)
      acq_sim_.mode(d, acq_sim_.input(d, "secondary", kSecondaryInput), "s0", 311, 30, 320, 240, 8);
    CapturePrint quiet;
    sysInfo &r = rec();
    ASSERT_EQ(acq_mgropen("VtAcq.ini"), 0) << quiet.text();
    ASSERT_EQ(acq_getdevices(&r), 0) << quiet.text();
    ASSERT_EQ(acq_getinputdev(&r), 0) << quiet.text();
    ASSERT_EQ(acq_getinputmodes(&r), 0) << quiet.text();
    ASSERT_EQ(acq_state_of(&r)->numSecondaryModes, secondary ? 1 : 0);
    acq_state_of(&r)->primarySelected = 1;
    acq_sim_.trace(true);
  }
  // The camera work done since start_board: the device library's calls.
  std::vector<std::string> camera_work() const { return acq_sim_.calls(); }
  void clear_camera_work() { acq_sim_.trace(true); }
  // Whether the secondary camera was selected and runs live.
  bool secondary_live() {
    const acq_state *st = acq_state_of(&rec());
    return st->primarySelected == 0 && st->openInputId == kSecondaryInput && st->liveRunning != 0 &&
           acq_sim_.fn<int (*)()>("sim_acq_is_live")() != 0;
  }
  sysInfo &rec() { return board_->rec(); }
  sim::BoardDevice &dev() { return board_->dev(); }
  bool link_open() { return rec().instrBdLink.handle != INVALID_HANDLE_VALUE; }

  // The commands the board received from frame `from` on, by the board's own
  // names without the set's prefix ("SYSERR_CMD").
  std::vector<std::string> transcript(std::size_t from = 0) {
    std::vector<std::string> names;
    const auto frames = board_->frames();
    const auto set = sim::board_commands(board_->dev().board_type());
    for (std::size_t i = from; i < frames.size(); ++i) {
      std::string name = "?";
      for (const auto &c : set)
        if (frames[i].size() > 1 && c.code == frames[i][1]) name = c.name;
      const auto at = name.find('_');
      names.push_back(at == std::string::npos ? name : name.substr(at + 1));
    }
    return names;
  }
  // The data bytes of the first frame with that name.
  sim::Bytes data_of(const std::string &name) {
    const auto names = transcript();
    const auto frames = board_->frames();
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return sim::Bytes(frames[i].begin() + 2, frames[i].end() - 1);
    return {};
  }
  double elapsed_ms() {
    return static_cast<double>(vc_.elapsed()) / static_cast<double>(platform::kNanosPerMilli);
  }

  platform::VirtualClock vc_;
  platform::ScopedClock use_{vc_};
  SharedTestFolder dir_;  // emptied for this test
  SimAcq acq_sim_;
  std::unique_ptr<SimBoard> board_;
};

// The common start as the board sees it (the EEPROM compared, then the version).
inline const std::vector<std::string> kCommonStart = {
    "SYSERR_CMD",        "EE_SYSTEM_READ_CMD", "EE_CAMERA_READ_CMD", "EE_LIGHT_READ_CMD",
    "EE_INSTRBD_READ_CMD", "EE_SERIAL_READ_CMD", "EE_SYSDATE_READ_CMD", "SW_VERSION_CMD"};

inline std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace quem::test
