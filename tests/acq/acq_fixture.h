// Shared set-up of the acquisition tests: the device library simulator
// (loaded here too, so its scenario outlives the library's unloads), a
// folder for the lock files, SystemRoot with a VtAcq.ini naming the
// live-display simulator, and the configuration folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "acq/manager.h"
#include "platform/dynlib.h"
#include "quem/acq.h"
#include "quem/calfile.h"
#include "support/capture.h"

namespace quem::test {

// SimAcq opens the device library simulator and calls its exported sim_acq_* functions by name to
// build scenarios, inject failures and read back what the acquisition did. AcqTest uses it as the
// base fixture for the acquisition tests. Before each test, its environment variables point the
// device library at the simulator and give the lock files, SystemRoot and the configuration folder
// their own temporary paths. It also writes a VtAcq.ini naming the live-display simulator and
// clears the simulator's scenario. After each test it closes record slot 0 and then clears the
// scenario again.
class SimAcq {
 public:
  SimAcq() {
    std::string error;
    lib_ = platform::DynLib::open(QUEM_SIM_ACQ, error);
    if (!lib_) ADD_FAILURE() << error;
  }
  template <typename F>
  F fn(const char *name) const {
    std::string error;
    // A library that failed to open or a missing symbol records a test failure and yields nullptr.
    F f = lib_ ? lib_->function<F>(name, error) : nullptr;
    if (f == nullptr) ADD_FAILURE() << error;
    return f;
  }
  void reset() const { fn<void (*)()>("sim_acq_reset")(); }
  int device(const char *name, int32_t id) const {
    return fn<int (*)(const char *, int32_t)>("sim_acq_add_device")(name, id);
  }
  int input(int dev, const char *name, int32_t id) const {
    return fn<int (*)(int, const char *, int32_t)>("sim_acq_add_input")(dev, name, id);
  }
  int mode(int dev, int in, const char *name, int32_t id, double rate, double w, double h,
           double bits) const {
    return fn<int (*)(int, int, const char *, int32_t, double, double, double, double)>(
        "sim_acq_add_mode")(dev, in, name, id, rate, w, h, bits);
  }
  // scope 0 device, 1 input, 2 mode
  void setting(int scope, int dev, int in, int mode, const char *name, double value) const {
    EXPECT_EQ(fn<int (*)(int, int, int, int, const char *, double)>("sim_acq_set_setting")(
                  scope, dev, in, mode, name, value),
              1);
  }
  void report_devices(int32_t n) const { fn<void (*)(int32_t)>("sim_acq_report_devices")(n); }
  void report_modes(int dev, int in, int32_t n) const {
    EXPECT_EQ(fn<int (*)(int, int, int32_t)>("sim_acq_report_modes")(dev, in, n), 1);
  }
  void fail(const char *function, int32_t error) const {
    fn<void (*)(const char *, int32_t)>("sim_acq_fail")(function, error);
  }
  std::string trace(bool clear = false) const {
    auto f = fn<size_t (*)(char *, size_t, int)>("sim_acq_trace");
    // The first call, with no buffer, only reports the trace length n. The second call fills n + 1
    // bytes, leaving room for the terminator, and the resize then drops it.
    size_t n = f(nullptr, 0, 0);
    std::string out(n + 1, '\0');
    f(out.data(), out.size(), clear ? 1 : 0);
    out.resize(n);
    return out;
  }
  // The names of the functions called, in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> names;
    std::istringstream in(trace());
    // Each line's function name is the text before its first '('; a line without one is kept
    // whole.
    for (std::string line; std::getline(in, line);) names.push_back(line.substr(0, line.find('(')));
    return names;
  }
  std::string last_set(const char *name) const {
    char buf[256] = {};
    // The simulator answers 0 when the setting was never written.
    if (fn<int (*)(const char *, char *, size_t)>("sim_acq_last_set")(name, buf, sizeof buf) == 0)
      return "(never)";
    return buf;
  }
  bool is_open() const { return fn<int (*)()>("sim_acq_is_open")() != 0; }

 private:
  std::unique_ptr<platform::DynLib> lib_;
};

class AcqTest : public ::testing::Test {
 public:
  void SetUp() override {
    // These variables are set before any start-up so that acq_mgrinit loads the simulator and
    // writes its locks under the temporary folder.
    ASSERT_EQ(setenv(acq::kDeviceLibraryEnv, QUEM_SIM_ACQ, 1), 0);
    ASSERT_EQ(setenv("QUEM_LOCK_DIR", dir_.path().c_str(), 1), 0);
    ASSERT_EQ(setenv("SystemRoot", dir_.path().c_str(), 1), 0);
    std::filesystem::create_directory(dir_.path() / "cfg");
    ASSERT_EQ(setenv("TQ_CONFIG_DIR", dir_.file("cfg").c_str(), 1), 0);
    // The ini uses CRLF line ends; the live display is ACQDEVICE1.
    write_file(dir_.file("VtAcq.ini"),
               "; live display\r\n[ACQDEVICE1]\r\nMODULE = " + std::string(QUEM_SIM_LIVE) + "\r\n");
    // Clears devices, settings and failures left in the simulator by an earlier test.
    sim.reset();
  }
  void TearDown() override {
    // The record is closed before the scenario is cleared.
    acq_close(&rec());
    sim.reset();
  }

  static sysInfo &rec() { return sb_sysInfoTable[0]; }
  static acq_state &st() { return *acq_state_of(&rec()); }

  // One device with one camera of two modes: 301 (30 Hz 640x480 8 bit) and
  // 302 (60 Hz 1024x1024 12 bit).
  void standard() const {
    // The simulator returns indices: the first device and input are 0, and m1 is mode index 1,
    // which the setting calls below address as (2, 0, 0, 1).
    int d = sim.device("grabber0", 101);
    int i = sim.input(d, "cam0", 201);
    sim.mode(d, i, "m0", 301, 30, 640, 480, 8);
    sim.mode(d, i, "m1", 302, 60, 1024, 1024, 12);
  }

  // Start-up with a camera type given as a calibration statement.
  static int start(const char *camera = "+Camera Type tm6705") {
    return acq_mgrinit(1, camera, 0);
  }

  SimAcq sim;
  TempDir dir_;
};

}  // namespace quem::test
