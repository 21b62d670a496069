// The registry tests' fixture: a virtual clock, the program's ramp folder
// (TQ_RAMPS_DIR, emptied for each test), and a simulated board whose record has a PIFOC
// (serial 12345) and a PZT (serial 777). Ramp files come from the byte-level
// builder; the configuration file is text the test writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "board_device.h"
#include "platform/clock.h"
#include "quem/errors.h"
#include "quem/ramp.h"
#include "ramp/backend.h"
#include "ramp/registry.h"
#include "support/board_fixture.h"
#include "support/capture.h"
#include "support/shared_folder.h"
#include "support/ramp_builder.h"

namespace quem::test {

inline constexpr int kPifocSerial = 12345;
inline constexpr int kPztSerial = 777;

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(setenv("TQ_RAMPS_DIR", dir_.path().c_str(), 1), 0);
    unsetenv(RR_KEEP_RAMPS_ENV);
  }
  void TearDown() override {
    if (board_) rr_free_ramp_info(&board_->rec());
    board_.reset();
    unsetenv(RR_KEEP_RAMPS_ENV);
    quem::ramp::reset_backends();
  }

  // A board of the given type with the record ready for a registry.
  sysInfo &start_board(int type) {
    board_ = std::make_unique<SimBoard>(type, "/sim/registry");
    sysInfo &r = board_->rec();
    r.sysInfoAvail = 1;
    pifoc_ = pifoc_info{};
    pifoc_.id = kPifocSerial;
    r.pifocInfo = &pifoc_;
    r.serialNumber = kPztSerial;
    r.sysType = 0;
    r.pifocPolarity = 0;
    r.rampConfig = nullptr;
    r.rampRegistry = nullptr;
    return r;
  }
  sysInfo &rec() { return board_->rec(); }
  SimBoard &board() { return *board_; }

  void ramp_file(const std::string &name, const RampFileBuilder &b) { write_file(dir_.file(name), b.bytes()); }
  // Writes rampcfg.txt and names it in the record.
  void config(const std::string &text) {
    write_file(dir_.file("rampcfg.txt"), text);
    config_name_ = "rampcfg.txt";
    rec().rampConfig = config_name_.data();
  }
  std::string dir() const { return dir_.path().string(); }

  quem::platform::VirtualClock vc_;
  quem::platform::ScopedClock use_{vc_};
  SharedTestFolder dir_;  // emptied for this test
  pifoc_info pifoc_{};
  std::string config_name_;
  std::unique_ptr<SimBoard> board_;
};

// A configuration line: type, name, then scan length, camera rate, slope,
// hide; interlace and grab skip 0, fringes per frame 0.25, no
// magnification, scan calibration 1 (0 for PMI).
inline std::string cfg_line(const std::string &type, const std::string &name, double scanLen, double rate,
                            double slope, int hide = 0) {
  const bool pmi = type == "PMI";
  char buf[200];
  std::snprintf(buf, sizeof buf, " %s %s %.2f %.2f 0 0 0.250 %.4f 0.00 %s %d\n", type.c_str(), name.c_str(), scanLen,
                rate, slope, pmi ? "0" : "1.00000", hide);
  return buf;
}

}  // namespace quem::test
