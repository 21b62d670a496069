// Start-up, enumeration and close of the acquisition system against the
// device library simulator.
#include <algorithm>
#include <cmath>

#include "acq_fixture.h"
#include "platform/named_mutex.h"
#include "quem/errors.h"

namespace quem::test {
namespace {

// True when `want` occurs in `calls` in this order (other calls between).
bool in_order(const std::vector<std::string> &calls, const std::vector<std::string> &want) {
  // Tests start-up, enumeration, mode choice, error translation, device setup and close of the
  // acquisition system against the device library simulator. Each test configures the simulator
  // with devices, inputs, modes, settings and injected failures, and then calls the fixture's
  // start(). It then checks the shared acq_state through st(), the calls and trace that the
  // simulator records, and the text captured by CapturePrint. in_order matches the wanted calls as
  // a subsequence, so unrelated calls in between do not matter. Start-up takes a process-wide
  // named lock and loads the library, and several tests open that lock from outside to check when
  // it is held.
  size_t at = 0;
  for (const auto &c : calls)
    if (at < want.size() && c == want[at]) ++at;
  return at == want.size();
}

// The sequence covers enumeration of devices, inputs and modes with a query of each mode, then
// selection of the chosen input and mode, opening, and a final setting.
TEST_F(AcqTest, StartUpCallsTheDeviceLibraryInOrderAndFillsTheRecord) {
  standard();
  CapturePrint sink;
  ASSERT_EQ(start(), 0) << sink.text();
  EXPECT_TRUE(in_order(sim.calls(),
                       {"InitDeviceMgr", "GetNumAcqDevices", "GetFirstAcqDeviceName",
                        "GetAcqDeviceId", "SetCurrentAcqDevice", "GetNumInputDevices",
                        "GetFirstInputDeviceName", "GetInputDeviceId", "SetCurrentAcqDevice",
                        "SetCurrentInputDevice", "GetNumInputModes", "GetFirstInputModeName",
                        "GetInputModeId", "SetCurrentInputMode", "AcqInputModeQuery",
                        "GetNextInputModeName", "AcqDeviceQuery", "SetCurrentAcqDevice",
                        "AcqDeviceSet", "SetCurrentInputDevice", "SetCurrentInputMode",
                        "GetCurrentInputDevice", "GetCurrentInputMode", "OpenDevice",
                        "AcqDeviceSet"}))
      << sim.trace();
  EXPECT_NE(sim.trace().find("InitDeviceMgr(VtAcq.ini) -> 1"), std::string::npos);
  EXPECT_NE(sim.trace().find("AcqDeviceSet(TRIGGER MODE=1) -> 1"), std::string::npos);
  // The configuration path given to the device is the fixture's cfg folder.
  EXPECT_EQ(sim.last_set("CFG FILE PATH"), dir_.file("cfg"));
  EXPECT_TRUE(sim.is_open());

  const acq_state &s = st();
  EXPECT_EQ(s.acqInitialised, 1);
  EXPECT_EQ(rec().sysInfoAvail, 1);
  EXPECT_EQ(s.primarySelected, 1);
  EXPECT_EQ(s.numDevices, 1);
  EXPECT_EQ(s.numCameras, 1);
  EXPECT_EQ(s.numPrimaryModes, 2);
  EXPECT_EQ(s.numSecondaryModes, 0);
  EXPECT_EQ(s.lastModeIndex, 1);
  // TM6705: live and measurement on mode 1, flag 1.
  EXPECT_EQ(s.liveModeIndex, 1);
  EXPECT_EQ(s.measModeIndex, 1);
  EXPECT_EQ(s.modeFlag, 1);
  // The device is opened on input 201 with mode id 302, the second mode, matching measModeIndex 1.
  EXPECT_EQ(s.openInputId, 201);
  EXPECT_EQ(s.openModeId, 302);
  EXPECT_EQ(s.primaryModeId[0], 301);
  EXPECT_EQ(s.primaryModeId[1], 302);
  EXPECT_EQ(s.modeSize[0].width, 640);
  EXPECT_EQ(s.modeSize[1].height, 1024);
  EXPECT_EQ(s.modeIntegration[0], 33);  // 1000 / 30
  EXPECT_EQ(s.liveSize.width, 1024);
  EXPECT_EQ(s.measSize.width, 1024);
  EXPECT_EQ(s.dataRate, 60);
  EXPECT_EQ(s.camResCache, -1);
  EXPECT_EQ(s.grabBuffers, -1);
  EXPECT_NE(sink.text().find("Num acquisition devices    = 1\n"
                             "Num cameras                = 1\n"
                             "Num primary camera modes   = 2\n"
                             "Num secondary camera modes = 0\n"
                             "Primary camera type        = TM6705\n"),
            std::string::npos)
      << sink.text();
  // The live-display module of VtAcq.ini was loaded with its five functions.
  EXPECT_NE(vt_ld_function("RunLDCommand"), nullptr);
  EXPECT_NE(vt_ld_function("SetLDMinArea"), nullptr);
}

// The camera type in the start-up string picks live and measurement mode indices and modeFlag.
// With only one mode, the same camera type falls back to index 0 for both. openModeId is 10 plus
// the live index, which shows that the device was opened in the live mode.
TEST_F(AcqTest, CameraTableChoosesLiveAndMeasurementModes) {
  struct Case {
    const char *camera;
    int modes;
    int live, meas, flag;
  } cases[] = {
      {"+Camera Type tm6705", 2, 1, 1, 1},
      {"+Camera Type p62505", 2, 1, 0, 0},
      {"+Camera Type tm6705", 1, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.camera) + " modes " + std::to_string(c.modes));
    // The reset clears devices from the previous case, so each case enumerates only its own
    // device.
    sim.reset();
    int d = sim.device("g", 1);
    int i = sim.input(d, "c", 2);
    for (int m = 0; m < c.modes; ++m)
      sim.mode(d, i, ("m" + std::to_string(m)).c_str(), 10 + m, 25, 100, 100, 8);
    CapturePrint sink;
    ASSERT_EQ(start(c.camera), 0) << sink.text();
    EXPECT_EQ(st().liveModeIndex, c.live);
    EXPECT_EQ(st().measModeIndex, c.meas);
    EXPECT_EQ(st().modeFlag, c.flag);
    EXPECT_EQ(st().openModeId, 10 + c.live);
    acq_close(&rec());
  }
}

// Of five devices only three are kept: the third keeps id 102 and gives the third camera. Six
// modes on one input are accepted.
TEST_F(AcqTest, FiveDevicesKeepThreeAndSevenModesAreRefused) {
  for (int i = 0; i < 5; ++i) {
    int d = sim.device(("g" + std::to_string(i)).c_str(), 100 + i);
    sim.input(d, ("c" + std::to_string(i)).c_str(), 200 + i);
  }
  for (int m = 0; m < 6; ++m)
    sim.mode(0, 0, ("m" + std::to_string(m)).c_str(), 300 + m, 30, 64, 64, 8);
  {
    CapturePrint sink;
    ASSERT_EQ(start(), 0) << sink.text();
    EXPECT_NE(sink.text().find("Num acquisition devices    = 3\n"), std::string::npos);
    EXPECT_EQ(st().numDevices, 3);
    EXPECT_EQ(st().deviceId[2], 102);
    EXPECT_EQ(st().numCameras, 3);
    EXPECT_EQ(st().numPrimaryModes, 6);
    acq_close(&rec());
  }
  // The simulator now reports seven modes, one more than the six accepted above. Start-up
  // therefore fails with ERR_ACQ_INVALID_DEVICE and leaves the system uninitialised.
  sim.report_modes(0, 0, 7);
  CapturePrint sink;
  EXPECT_EQ(start(), ERR_ACQ_INVALID_DEVICE);
  EXPECT_NE(sink.text().find("acq_getinputmodes: Number of input modes exceeds maximum\n"),
            std::string::npos)
      << sink.text();
  EXPECT_EQ(st().acqInitialised, 0);
}

TEST_F(AcqTest, FourInputsOnADeviceKeepThree) {
  int d = sim.device("g", 1);
  for (int i = 0; i < 4; ++i) sim.input(d, ("c" + std::to_string(i)).c_str(), 20 + i);
  sim.mode(d, 0, "m", 30, 25, 64, 64, 8);
  CapturePrint sink;
  ASSERT_EQ(start(), 0) << sink.text();
  EXPECT_EQ(st().numCameras, 3);
  EXPECT_EQ(st().inputId[0][2], 22);
  // The fourth input is never even asked for its id.
  EXPECT_EQ(sim.trace().find("GetInputDeviceId(c3)"), std::string::npos);
}

// With two devices the secondary camera is the second device's input (250). With one device it is
// the second input (21). In both cases the secondary mode list holds the one mode with id 40.
TEST_F(AcqTest, SecondaryCameraIsTheSecondDevicesInputElseTheSecondInput) {
  struct Case {
    const char *what;
    bool two_devices;
    int32_t secondary;
  } cases[] = {{"two devices", true, 250}, {"one device, two inputs", false, 21}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sim.reset();
    int d = sim.device("g", 1);
    sim.input(d, "c0", 20);
    sim.mode(d, 0, "m", 30, 25, 64, 64, 8);
    if (c.two_devices) {
      int e = sim.device("h", 2);
      sim.input(e, "x0", 250);
      sim.mode(e, 0, "s", 40, 25, 32, 32, 8);
    } else {
      sim.input(d, "c1", 21);
      sim.mode(d, 1, "s", 40, 25, 32, 32, 8);
    }
    CapturePrint sink;
    ASSERT_EQ(start(), 0) << sink.text();
    EXPECT_EQ(st().numCameras, 2);
    EXPECT_EQ(st().primaryInputId, 20);
    EXPECT_EQ(st().secondaryInputId, c.secondary);
    EXPECT_EQ(st().secondaryModeId[0], 40);
    EXPECT_EQ(st().numSecondaryModes, 1);
    acq_close(&rec());
  }
}

// Bits are rounded up to whole bytes: 17 bits give 3 bytes. No answer or a negative answer gives 8
// bits in 1 byte. 1e300 clamps to 2147483647 bits, and rounding up 2147483647 / 8 gives 268435456
// bytes.
TEST_F(AcqTest, ResolutionGivesBitsAndWholeBytes) {
  struct Case {
    double bits;  // 0: not answered
    int32_t want_bits, want_bytes;
  } cases[] = {{12, 12, 2}, {16, 16, 2}, {17, 17, 3}, {0, 8, 1}, {-4, 8, 1}, {1e300, 2147483647, 268435456}};
  int d = sim.device("g", 1);
  sim.input(d, "c", 2);
  int m = 0;
  // The comma operator advances m with each mode, so names and ids differ and modeBits[i] lines up
  // with cases[i].
  for (const Case &c : cases) sim.mode(d, 0, ("m" + std::to_string(m)).c_str(), 10 + m, 25, 8, 8, c.bits), ++m;
  CapturePrint sink;
  ASSERT_EQ(start("+Camera Type xc77ce"), 0) << sink.text();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].bits);
    EXPECT_EQ(st().modeBits[i], cases[i].want_bits);
    EXPECT_EQ(st().modeBytes[i], cases[i].want_bytes);
  }
}

TEST_F(AcqTest, ZeroScaleAndRateNeverDivideAndSizesClampTo16Bits) {
  int d = sim.device("g", 1);
  sim.input(d, "c", 2);
  // Mode 0 has rate 0 and an X scale of 0, so its width stays 640 and its integration is 0 with no
  // division. Mode 1's width of 1e9 clamps to 32767, its height 100 divided by the Y scale 4 gives
  // 25, and 1000 / 25 gives an integration of 40.
  sim.mode(d, 0, "zero", 10, 0, 640, 480, 8);
  sim.mode(d, 0, "huge", 11, 25, 1e9, 100, 8);
  sim.setting(2, d, 0, 0, "X DATA SCALE", 0);
  sim.setting(2, d, 0, 1, "Y DATA SCALE", 4);
  CapturePrint sink;
  ASSERT_EQ(start("+Camera Type xc77ce"), 0) << sink.text();
  EXPECT_EQ(st().modeSize[0].width, 640);
  EXPECT_EQ(st().modeIntegration[0], 0);
  EXPECT_EQ(st().modeSize[1].width, 32767);
  EXPECT_EQ(st().modeSize[1].height, 25);
  EXPECT_EQ(st().modeIntegration[1], 40);
}

// The first run fills six mode slots and the second fills two. Slots 2 to 5 must read zero, so
// start-up clears the whole table instead of only overwriting the modes it finds.
TEST_F(AcqTest, RestartClearsEveryModeSlot) {
  int d = sim.device("g", 1);
  sim.input(d, "c", 2);
  for (int m = 0; m < 6; ++m) sim.mode(d, 0, ("m" + std::to_string(m)).c_str(), 10 + m, 25, 64, 64, 8);
  CapturePrint sink;
  ASSERT_EQ(start(), 0) << sink.text();
  EXPECT_EQ(st().primaryModeId[5], 15);
  acq_close(&rec());
  sim.reset();
  d = sim.device("g", 1);
  sim.input(d, "c", 2);
  sim.mode(d, 0, "a", 10, 25, 64, 64, 8);
  sim.mode(d, 0, "b", 11, 25, 64, 64, 8);
  ASSERT_EQ(start(), 0) << sink.text();
  for (int m = 2; m < 6; ++m) {
    EXPECT_EQ(st().primaryModeId[m], 0) << m;
    EXPECT_EQ(st().modeRate[m], 0) << m;
  }
}

TEST_F(AcqTest, ErrorNumbersTranslateToCodesAndTexts) {
  struct Case {
    int32_t number;
    int code;
    const char *text;
  } cases[] = {
      {17, ERR_LOST_FRAME, "Frame Buffer Overflow\n"},
      {30, ERR_UNKNOWN, "Unknown\n"},
      {1, ERR_ACQ_DEVICE_OPEN, "Device Open\n"},
      {10, ERR_ACQ_INVALID_MODE, "Invalid Device Mode Specified\n"},
      {16, ERR_ACQ_TIMEOUT, "Timed Out Waiting for Frames\n"},
      {23, ERR_ACQ_CFGFILE_INVALID, "Configuration File Invalid\n"},
      {24, ERR_CANT_OPEN_FILE, "Cannot Find File\n"},
      {26, ERR_ACQ_CMD, "Attempt to use unsupported functionality\n"},
  };
  standard();
  {
    CapturePrint sink;
    ASSERT_EQ(start(), 0) << sink.text();
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.number);
    // The failure is injected only on the TRIGGER MODE setting, so pl_set_trig sees it, and its
    // message names the requested value 2.
    sim.fail("AcqDeviceSet:TRIGGER MODE", c.number);
    CapturePrint sink;
    EXPECT_EQ(pl_set_trig(&rec(), 2.0), c.code);
    std::string text = sink.text();
    EXPECT_NE(text.find("pl_set_trig: error setting trigger mode = 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("Acq Error: ") + c.text), std::string::npos) << text;
  }
  // A failure the library does not explain: invalid parameter, no "Acq Error".
  sim.fail("AcqDeviceSet:TRIGGER MODE", 0);
  CapturePrint sink;
  EXPECT_EQ(pl_set_trig(&rec(), 2.0), ERR_INVALID_PARAM);
  EXPECT_EQ(sink.text().find("Acq Error"), std::string::npos);
}

TEST_F(AcqTest, DisplayOffsetCentresTheImageOnALargerDisplay) {
  standard();
  sim.setting(0, 0, 0, 0, "DISPLAY TYPE", 2);
  sim.setting(0, 0, 0, 0, "MAX DISPLAY WIDTH", 1024);
  sim.setting(0, 0, 0, 0, "MAX DISPLAY HEIGHT", 768);
  CapturePrint sink;
  ASSERT_EQ(start("+Camera Type p62505"), 0) << sink.text();
  // P62505: live on mode 1 (1024 x 1024); move live to the 640 x 480 mode.
  ASSERT_EQ(pl_device_setup(&rec(), 201, 301, 1), 0) << sink.text();
  struct Case {
    int8_t subsample;
    int16_t x, y;
  } cases[] = {{1, 192, 144}, {2, 352, 264}};
  for (const Case &c : cases) {
    st().liveSubsample = c.subsample;
    ASSERT_EQ(pl_update_sysinfo(&rec(), 1), 0);
    EXPECT_EQ(st().liveSize.width, 640);
    EXPECT_EQ(st().displayOffset.x, c.x) << int(c.subsample);
    EXPECT_EQ(st().displayOffset.y, c.y) << int(c.subsample);
  }
}

TEST_F(AcqTest, ModeSetupWritesSubsamplingFrameSkipAndAoi) {
  standard();
  sim.setting(2, 0, 0, 1, "X DATA SCALE", 1.5);
  CapturePrint sink;
  ASSERT_EQ(start("+Camera Type smd4m15"), 0) << sink.text();
  st().liveSubsample = 2;
  st().measSubsample = 4;
  st().frameSkip = 3;
  st().aoiOrigin = {12, 34};
  // The X scale written is the mode's 1.5 times the subsample: 3 for live and 6 for measurement.
  // Live always writes DATA SKIP 1, while measurement writes frameSkip + 1 = 4.
  ASSERT_EQ(pl_mode_setup(&rec(), 1), 0) << sink.text();
  EXPECT_EQ(sim.last_set("X DATA SCALE"), "3");
  EXPECT_EQ(sim.last_set("Y DATA SCALE"), "2");
  EXPECT_EQ(sim.last_set("DATA SKIP"), "1");
  EXPECT_EQ(sim.last_set("AOI ORIGIN X"), "12");
  EXPECT_EQ(sim.last_set("AOI ORIGIN Y"), "34");
  ASSERT_EQ(pl_mode_setup(&rec(), 0), 0) << sink.text();
  EXPECT_EQ(sim.last_set("X DATA SCALE"), "6");
  EXPECT_EQ(sim.last_set("DATA SKIP"), "4");
  // Host values out of range are refused before anything is sent.
  st().measSubsample = 0;
  EXPECT_EQ(pl_mode_setup(&rec(), 0), ERR_PARAM_OUT_OF_RANGE);
  st().measSubsample = 1;
  st().frameSkip = -1;
  EXPECT_EQ(pl_mode_setup(&rec(), 0), ERR_PARAM_OUT_OF_RANGE);
  // A refused setting reports its value.
  st().frameSkip = 0;
  // Failure number 12 on the AOI Y setting becomes ERR_ACQ_CMD, and the message carries
  // aoiOrigin.y, which is 34.
  sim.fail("AcqDeviceSet:AOI ORIGIN Y", 12);
  // The sink still holds earlier output, so it is cleared before the message is searched for.
  sink.clear();
  EXPECT_EQ(pl_mode_setup(&rec(), 0), ERR_ACQ_CMD);
  EXPECT_NE(sink.text().find("pl_mode_setup: error setting AOI origin Y = 34\n"), std::string::npos)
      << sink.text();
}

TEST_F(AcqTest, DeviceSetupClosesOnModeChangeAndReportsAFailedClose) {
  standard();
  CapturePrint sink;
  ASSERT_EQ(start("+Camera Type p62505"), 0) << sink.text();
  EXPECT_EQ(st().openModeId, 302);
  st().liveRunning = 1;
  sim.trace(true);
  ASSERT_EQ(pl_device_setup(&rec(), 201, 302, 1), 0);
  EXPECT_EQ(sim.trace(), "");  // same input and mode: nothing to do
  // Changing the mode stops acquisition, closes the device, selects the mode and reopens it.
  // openModeId is updated and liveRunning is cleared.
  ASSERT_EQ(pl_device_setup(&rec(), 201, 301, 1), 0);
  EXPECT_TRUE(in_order(sim.calls(), {"AcquireStop", "CloseDevice", "SetCurrentInputMode", "OpenDevice"}))
      << sim.trace();
  EXPECT_EQ(st().openModeId, 301);
  EXPECT_EQ(st().liveRunning, 0);
  // Number 6 on CloseDevice becomes ERR_ACQ_DEVICE_CLOSE and prints two messages.
  sim.fail("CloseDevice", 6);
  sink.clear();
  EXPECT_EQ(pl_device_setup(&rec(), 201, 302, 1), ERR_ACQ_DEVICE_CLOSE);
  EXPECT_NE(sink.text().find("pl_device_setup: could not close the device\n"), std::string::npos);
  EXPECT_NE(sink.text().find("pl_device_setup: ERR_ACQ_DEVICE_CLOSE\n"), std::string::npos) << sink.text();
}

// A missing library, a library lacking functions and a failing initialisation each give their own
// code from acq_mgropen and leave acq::api() null. start() reports all three as ERR_ACQ_INIT_DEV,
// and another handle can still take the named lock afterwards.
TEST_F(AcqTest, MissingIncompleteAndFailingLibrariesGiveTheirCodes) {
  standard();
  struct Case {
    const char *what;
    std::string library;
    const char *fail;
    int open_code;
    const char *message;
  } cases[] = {
      {"missing", dir_.file("absent.so"), nullptr, ERR_ACQ_MISSING_DLL, "acq_mgropen: VtAcq.dll missing\n"},
      {"incomplete", QUEM_SIM_ACQ_INCOMPLETE, nullptr, ERR_ACQ_INVALID_DLL,
       "acq_mgropen: VtAcq.dll invalid or corrupted\n"},
      {"init fails", QUEM_SIM_ACQ, "InitDeviceMgr", ERR_ACQ_INIT_DEV,
       "acq_mgropen: VtAcq.dll initialization failed - verify that VtAcq.ini is correct\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The environment variable names the device library file that acq_mgropen loads.
    ASSERT_EQ(setenv(acq::kDeviceLibraryEnv, c.library.c_str(), 1), 0);
    if (c.fail) sim.fail(c.fail, 0);
    CapturePrint sink;
    EXPECT_EQ(acq_mgropen("VtAcq.ini"), c.open_code);
    EXPECT_NE(sink.text().find(c.message), std::string::npos) << sink.text();
    EXPECT_EQ(acq::api(), nullptr);
    // Start-up reports every one of them as an initialisation failure and
    // leaves the lock free.
    EXPECT_EQ(start(), ERR_ACQ_INIT_DEV);
    std::string error;
    auto other = platform::NamedMutex::open(acq::kProcessLockName, error);
    ASSERT_TRUE(other) << error;
    EXPECT_EQ(other->try_lock(), platform::NamedMutex::LockResult::acquired);
    // -1 removes the injected failure before the next case.
    if (c.fail) sim.fail(c.fail, -1);
  }
}

TEST_F(AcqTest, AFailureAfterTheLockGivesBackLockAndLibrary) {
  standard();
  // Failure number 5 on OpenDevice becomes ERR_ACQ_DEVICE_BUSY. The test then checks that the
  // state was reset, that the library was released (FreeDeviceResources was traced and api() is
  // null) and that the lock is free.
  sim.fail("OpenDevice", 5);
  CapturePrint sink;
  EXPECT_EQ(start(), ERR_ACQ_DEVICE_BUSY);
  EXPECT_NE(sink.text().find("pl_device_open: Could not open the device in the selected mode\n"),
            std::string::npos)
      << sink.text();
  EXPECT_EQ(st().acqInitialised, 0);
  EXPECT_EQ(st().openModeId, 0);
  EXPECT_EQ(acq::api(), nullptr);
  EXPECT_NE(sim.trace().find("FreeDeviceResources()"), std::string::npos);
  std::string error;
  auto other = platform::NamedMutex::open(acq::kProcessLockName, error);
  ASSERT_TRUE(other) << error;
  EXPECT_EQ(other->try_lock(), platform::NamedMutex::LockResult::acquired);
}

TEST_F(AcqTest, ARepeatedStartUpReusesTheLockAndCloseReleasesIt) {
  standard();
  CapturePrint sink;
  ASSERT_EQ(start(), 0) << sink.text();
  std::string error;
  auto other = platform::NamedMutex::open(acq::kProcessLockName, error);
  ASSERT_TRUE(other) << error;
  // While the system is up, another handle cannot take the lock. A second start() in the same
  // process still succeeds, and only close makes the lock available again.
  EXPECT_EQ(other->try_lock(), platform::NamedMutex::LockResult::timeout);
  ASSERT_EQ(start(), 0) << sink.text();
  EXPECT_EQ(st().acqInitialised, 1);
  acq_close(&rec());
  EXPECT_EQ(st().acqInitialised, 0);
  EXPECT_EQ(other->try_lock(), platform::NamedMutex::LockResult::acquired);
}

TEST_F(AcqTest, WithoutSystemRootTheLibraryStillStartsAndAMissingModuleIsNoError) {
  standard();
  ASSERT_EQ(unsetenv("SystemRoot"), 0);
  // The profile is then looked for in the configuration folder: a module
  // that cannot be loaded.
  write_file(dir_.file("cfg/VtAcq.ini"), "[acqdevice1]\nmodule=" + dir_.file("nothing.so") + "\n");
  CapturePrint sink;
  ASSERT_EQ(start(), 0) << sink.text();
  std::string text = sink.text();
  EXPECT_NE(text.find("INI file = VtAcq.ini\nCannot access SystemRoot environment variable\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("vt_ld_init: unable to access frame grabber DLL"
                      "Vantoris control of live display settings is not enabled.\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(vt_ld_function("RunLDCommand"), nullptr);
  EXPECT_EQ(st().acqInitialised, 1);
}

TEST_F(AcqTest, ConfigurationFolderGoesIntoTheEnvironmentOnlyWhenUnset) {
  standard();
  ASSERT_EQ(unsetenv("PULSARRES"), 0);
  CapturePrint sink;
  ASSERT_EQ(start(), 0) << sink.text();
  // Once start-up has run, each of the three variables holds the cfg folder.
  for (const char *var : {"PULSARRES", "PULSARVCF", "PULSARDCF"}) {
    const char *value = std::getenv(var);
    ASSERT_NE(value, nullptr) << var;
    EXPECT_EQ(std::string(value), dir_.file("cfg")) << var;
  }
  acq_close(&rec());
  ASSERT_EQ(setenv("PULSARRES", "/elsewhere", 1), 0);
  ASSERT_EQ(setenv("PULSARVCF", "/elsewhere", 1), 0);
  // Values that are already set are kept: PULSARVCF stays /elsewhere after the second start.
  ASSERT_EQ(start(), 0) << sink.text();
  EXPECT_EQ(std::string(std::getenv("PULSARVCF")), "/elsewhere");
}

}  // namespace
}  // namespace quem::test

namespace quem::test {
namespace {

TEST_F(AcqTest, NoLockFileOrNoCalibrationStopsStartUpBeforeTheLibrary) {
  standard();
  {
    // A lock folder that does not exist fails start-up before the library is touched.
    ASSERT_EQ(setenv("QUEM_LOCK_DIR", dir_.file("no/such/folder").c_str(), 1), 0);
    CapturePrint sink;
    EXPECT_EQ(start(), ERR_ACQ_INIT_DEV);
    EXPECT_NE(sink.text().find("acq_mgrinit: Cannot create system resource\n"), std::string::npos)
        << sink.text();
  }
  ASSERT_EQ(setenv("QUEM_LOCK_DIR", dir_.path().c_str(), 1), 0);
  CapturePrint sink;
  // A calibration file that does not exist makes acq_mgrinit fail before InitDeviceMgr is ever
  // called. The start() that follows shows that this failure does not block a later start-up.
  EXPECT_NE(acq_mgrinit(1, dir_.file("absent.cal").c_str(), 0), 0);
  EXPECT_EQ(sim.trace().find("InitDeviceMgr"), std::string::npos) << sim.trace();
  EXPECT_EQ(st().acqInitialised, 0);
  ASSERT_EQ(start(), 0) << sink.text();
}

}  // namespace
}  // namespace quem::test
