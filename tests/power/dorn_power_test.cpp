// Dorn power-on and power-off through a fake hardware table that records
// its calls: the order of the steps, the faults and their messages, the
// tolerant flag, the hardware shut down after a failure, and the Dorn ramp
// back end registered by the power-on.
#include <map>
#include <string>
#include <vector>

#include "power_fixture.h"
#include "quem/dornhw.h"

namespace quem::test {
namespace {

using Names = std::vector<std::string>;

// True when `part` occurs anywhere in `text`; an empty `part` always matches, so every expected
// message in the tables below is non-empty.
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The fake hardware: every call is recorded ("zoom 0"); `status` gives an
// operation's hardware status (0 when absent), `value` what a read reports.
struct FakeDorn {
  // Each fake operation appends its name here, with any arguments after a space ("zoom 0"), so
  // tests compare the whole call order.
  static inline Names calls;
  // Keyed by the first word of a call name only, so an entry "zoom" gives its status to "zoom 0"
  // and to any other position alike.
  static inline std::map<std::string, int> status;
  // Keyed by the full name ("ctrlr", "inst", "stack", "ground", "trip", "board"); an absent key
  // reads as 0, which the power-on treats as no fault.
  static inline std::map<std::string, int> value;

  // Records the call first, so a failing step still shows up as the last step. It then returns the
  // status of the text before the first space: "shutter 1" looks up "shutter", while "init" has no
  // space and looks up "init" whole.
  static int op(const std::string &name) {
    calls.push_back(name);
    auto it = status.find(name.substr(0, name.find(' ')));
    return it == status.end() ? 0 : it->second;
  }
  static int32_t val(const std::string &name) {
    auto it = value.find(name);
    return it == value.end() ? 0 : it->second;
  }
  static int init(void *) { return op("init"); }
  static int shutdown(void *) { return op("shutdown"); }
  static int ruskel(void *) { return op("ruskel_llc"); }
  // With no "board" entry this reports SB_BOARD_DORN. An explicit entry, even 0, is used as given;
  // the "another board type" row relies on this.
  static int board_type(void *, int32_t *t) {
    *t = value.count("board") != 0 ? val("board") : SB_BOARD_DORN;
    return op("board_type");
  }
  // Fixed versions; the software one, 9, is what the power-on stores in instrBdSwVersion.
  static int versions(void *, int32_t *h, int32_t *s) {
    *h = 2;
    *s = 9;
    return op("versions");
  }
  static int start(void *) { return op("start"); }
  static int stop(void *) { return op("stop"); }
  // Every fault read fills its output from `value` and returns its status from `status`
  // separately. A row can therefore make the read itself fail (status) or make it succeed and
  // report a fault (value), and these two cases give different messages.
  static int ctrlr(void *, int32_t *f) {
    *f = val("ctrlr");
    return op("ctrlr_fault");
  }
  static int inst(void *, int32_t *f) {
    *f = val("inst");
    return op("inst_fault");
  }
  static int pzt(void *, int32_t *s, int32_t *g) {
    *s = val("stack");
    *g = val("ground");
    return op("pzt_faults");
  }
  static int trip(void *, int32_t *t) {
    *t = val("trip");
    return op("zoom_trip");
  }
  // The requested position becomes part of the call name, so the sequences can check which
  // position the power-on moved the zoom to.
  static int zoom(void *, int32_t p) { return op("zoom " + std::to_string(p)); }
  static int shutter(void *, int32_t o) { return op("shutter " + std::to_string(o)); }
  static int set_pzt(void *, int32_t v) { return op("pzt " + std::to_string(v)); }
  // Records gain, update rate and point count only; the samples are never read.
  static int ramp_load(void *, int32_t gain, int32_t rate, int32_t n, const uint16_t *) {
    return op("ramp_load " + std::to_string(gain) + " " + std::to_string(rate) + " " + std::to_string(n));
  }
  static int ramp_start(void *) { return op("ramp_start"); }
  // Always reports the ramp as finished.
  static int ramp_done(void *, int32_t *d) {
    *d = 1;
    return op("ramp_done");
  }

  // Clears all three tables before registering, so each test starts with no recorded calls, no
  // failing statuses and no fault readings.
  static void install() {
    calls.clear();
    status.clear();
    value.clear();
    dorn_hw_ops ops{};
    ops.init = init;
    ops.shutdown = shutdown;
    ops.init_ruskel_llc = ruskel;
    ops.read_board_type = board_type;
    ops.read_board_versions = versions;
    ops.start = start;
    ops.stop = stop;
    ops.read_ctrlr_fault = ctrlr;
    ops.read_inst_fault = inst;
    ops.read_pzt_faults = pzt;
    ops.read_zoom_trip = trip;
    ops.zoom_ctrl = zoom;
    ops.shutter = shutter;
    ops.set_pzt = set_pzt;
    ops.ramp_load = ramp_load;
    ops.ramp_start = ramp_start;
    ops.ramp_done = ramp_done;
    dorn_set_hw(&ops);
  }
};

class DornPower : public PowerTest {
 public:
  // The fake is installed and record 0 is saved before the record is changed, so that TearDown can
  // restore the untouched copy.
  void SetUp() override {
    PowerTest::SetUp();
    FakeDorn::install();
    saved_ = sb_sysInfoTable[0];
    sysInfo &r = sb_sysInfoTable[0];
    r.instrBdType = SB_BOARD_DORN;
    r.sysType = 4;
    r.lightType = 1;
    r.pztPwr = -1;
    r.sysInfoAvail = 1;
    // Null state pointers make the first power-on count as a fresh one: no open hardware to shut
    // down and no registered ramp back end.
    r.instState = nullptr;
    r.rampRegistry = nullptr;
    r.rampConfig = nullptr;
    r.scannerKind = 0;
  }
  void TearDown() override {
    // The state that the power-on allocated on the record is released before the saved copy
    // overwrites the pointers to it.
    rr_free_ramp_info(&dorn());
    inst_free_state(&dorn());
    sb_sysInfoTable[0] = saved_;
    // Removes the fake ops so that the next test's power-on cannot reach them.
    dorn_set_hw(nullptr);
    PowerTest::TearDown();
  }
  sysInfo &dorn() { return sb_sysInfoTable[0]; }

  sysInfo saved_{};
};

// The full power-on for system type 4 with light type 1: no "ruskel_llc" call and no light level
// written. The shutter opens (1) and the zoom moves to position 0 last.
const Names kDornOn = {"init",       "board_type", "versions",   "start",    "ctrlr_fault", "inst_fault",
                       "pzt_faults", "zoom_trip",  "shutter 1", "zoom 0"};

TEST_F(DornPower, PowerOnRunsEveryStepAndRegistersTheRampBackEnd) {
  sysInfo &r = dorn();
  // A nonzero starting value, so that the check after the power-on shows that the power-on wrote
  // 0.
  r.llc[0].work[0] = 2;  // an automatic light-level mode before
  CapturePrint cap;
  ASSERT_EQ(dorn_inst_on(&r, 0), 0) << cap.text();
  EXPECT_EQ(FakeDorn::calls, kDornOn);  // no level written
  EXPECT_EQ(r.llc[0].work[0], 0);       // manual light-level mode
  EXPECT_EQ(r.scannerKind, INST_SCANNER_PZT);
  EXPECT_EQ(r.instrBdSwVersion, 9);
  // The fixture's ramp folder is empty, so the ramp lookup prints this error and the power-on
  // still succeeds.
  EXPECT_TRUE(has(cap.text(), "rr_get_ramp_info: ERR_NO_RAMP_INFO\n")) << cap.text();
  EXPECT_TRUE(has(cap.text(), "Instrument on at ")) << cap.text();

  // The ramp back end of the Dorn board goes to its hardware.
  const ramp::Backend b = ramp::backend(ramp::BackendKind::dorn);
  int n = 0;
  EXPECT_EQ(b.slot_count(&r, &n), 0);
  // Four slots, so slots 0 to 3 are valid: slot 2 loads below and slot 4 is rejected.
  EXPECT_EQ(n, 4);
  const uint16_t samples[3] = {1, 2, 3};
  ramp::RampLoad load;
  load.gain = 2048;
  load.updateRate = 150;
  load.nPoints = 3;
  load.samples = samples;
  // Cleared so that only the ramp back end's own calls are compared.
  FakeDorn::calls.clear();
  EXPECT_EQ(b.load(&r, 2, load), 0);
  EXPECT_EQ(b.start(&r, 2), 0);
  int done = 0;
  EXPECT_EQ(b.done(&r, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(FakeDorn::calls, (Names{"ramp_load 2048 150 3", "ramp_start", "ramp_done"}));
  EXPECT_EQ(b.load(&r, 4, load), ERR_INVALID_PARAM);
  // Any nonzero hardware status from the ramp start is reported as ERR_HW_FAIL; 3 is just a
  // nonzero value.
  FakeDorn::status["ramp_start"] = 3;
  EXPECT_EQ(b.start(&r, 0), ERR_HW_FAIL);

  // A second power-on shuts the open hardware down first; the zoom stays.
  FakeDorn::calls.clear();
  // The ramp_start failure must not carry over into the second power-on.
  FakeDorn::status.clear();
  CapturePrint again;
  ASSERT_EQ(dorn_inst_on(&r, 0), 0) << again.text();
  Names expected = {"shutdown"};
  // The first power-on left the hardware open, so "shutdown" comes first. The expected list drops
  // the final "zoom 0" because the zoom position is already known.
  expected.insert(expected.end(), kDornOn.begin(), kDornOn.end() - 1);
  EXPECT_EQ(FakeDorn::calls, expected);
}

TEST_F(DornPower, RuskelStartsItsLightLevelControlUnlessItsLightIsKind3) {
  sysInfo &r = dorn();
  // With system type 17, the light-level control initialisation runs right after "init".
  r.sysType = 17;
  CapturePrint cap;
  ASSERT_EQ(dorn_inst_on(&r, 0), 0) << cap.text();
  ASSERT_GE(FakeDorn::calls.size(), 2u);
  EXPECT_EQ(FakeDorn::calls[1], "ruskel_llc");
  // Frees the first power-on's state, so the second call starts fresh: no leading "shutdown", and
  // the zoom moves again.
  inst_free_state(&r);
  FakeDorn::calls.clear();
  // Light type 3 skips that step, giving the plain sequence again.
  r.lightType = 3;
  ASSERT_EQ(dorn_inst_on(&r, 0), 0) << cap.text();
  EXPECT_EQ(FakeDorn::calls, kDornOn);
}

// One failing power-on: `status` makes a call fail, `value` makes a read report a fault, and
// `lines` must appear in the printed text.
struct DornFailRow {
  const char *what;
  std::map<std::string, int> status, value;
  int rc;
  const char *lines;
  const char *last_step;  // the last call before the shut-down
};

// "Another board type" stops after the versions read because the board type is compared only then,
// and its message has no "dorn_inst_on:" line. In the shutter and zoom rows the flag is 0, so
// those failures are fatal.
const DornFailRow kDornFailRows[] = {
    {"init", {{"init", 1}}, {}, ERR_HW_FAIL, "dorn_inst_on: ERR_HW_FAIL\n", "init"},
    {"board type read", {{"board_type", 1}}, {}, ERR_HW_FAIL,
     "Error reading instrument board type\ndorn_inst_on: ERR_HW_FAIL\n", "board_type"},
    {"versions read", {{"versions", 1}}, {}, ERR_HW_FAIL,
     "Error reading instrument board versions\ndorn_inst_on: ERR_HW_FAIL\n", "versions"},
    {"another board type", {}, {{"board", 3}}, ERR_SB_INST_CONFIG, "Instrument board type mismatch\n", "versions"},
    {"start steps", {{"start", 1}}, {}, ERR_HW_FAIL, "dorn_inst_on: ERR_HW_FAIL\n", "start"},
    {"controller read", {{"ctrlr_fault", 7}}, {}, ERR_HW_FAIL,
     "dornReadCtrlrFault returned 7\ndorn_inst_on: ERR_HW_FAIL\n", "ctrlr_fault"},
    {"controller supply", {}, {{"ctrlr", 1}}, ERR_INST_POWER,
     "Controller board power supply fault\ndorn_inst_on: ERR_INST_POWER\n", "ctrlr_fault"},
    {"instrument read", {{"inst_fault", 9}}, {}, ERR_HW_FAIL,
     "dornReadInstFault returned 9\ndorn_inst_on: ERR_HW_FAIL\n", "inst_fault"},
    {"instrument supply", {}, {{"inst", 1}}, ERR_INST_POWER,
     "Instrument board power supply fault\ndorn_inst_on: ERR_INST_POWER\n", "inst_fault"},
    {"zoom over-current trip", {}, {{"trip", 1}}, ERR_HW_FAIL,
     "Dorn zoom motor over current trip\ndorn_inst_on: ERR_HW_FAIL\n", "zoom_trip"},
    {"shutter, not tolerant", {{"shutter", 4}}, {}, ERR_HW_FAIL, "dorn_inst_on: ERR_HW_FAIL\n", "shutter 1"},
    {"zoom time-out, not tolerant", {{"zoom", DORN_ZOOM_TIMEOUT}}, {}, ERR_HW_FAIL,
     "dorn_change_zoom: time out error\ndorn_inst_on: ERR_HW_FAIL\n", "zoom 0"},
};

TEST_F(DornPower, EachFailureShutsTheHardwareDown) {
  for (const DornFailRow &row : kDornFailRows) {
    SCOPED_TRACE(row.what);
    sysInfo &r = dorn();
    // Assigned whole, which replaces the previous row's maps rather than merging into them.
    FakeDorn::status = row.status;
    FakeDorn::value = row.value;
    FakeDorn::calls.clear();
    CapturePrint cap;
    EXPECT_EQ(dorn_inst_on(&r, 0), row.rc);
    EXPECT_TRUE(has(cap.text(), row.lines)) << cap.text();
    EXPECT_FALSE(has(cap.text(), "Instrument on at")) << cap.text();
    ASSERT_GE(FakeDorn::calls.size(), 2u);
    EXPECT_EQ(FakeDorn::calls.back(), "shutdown");
    // The failing step directly precedes "shutdown": nothing else runs after a failure.
    EXPECT_EQ(FakeDorn::calls[FakeDorn::calls.size() - 2], row.last_step);
    // The next power-on does not shut it down again: it is marked closed.
    FakeDorn::status.clear();
    FakeDorn::value.clear();
    FakeDorn::calls.clear();
    CapturePrint again;
    EXPECT_EQ(dorn_inst_on(&r, 0), 0) << again.text();
    EXPECT_EQ(FakeDorn::calls.front(), "init");
    // Frees the successful power-on's state, so the next row starts as a fresh power-on.
    inst_free_state(&r);
  }
}

// Stack and ground faults are printed in that order, yet the power-on returns 0 and runs every
// step.
TEST_F(DornPower, PztFaultsArePrintedOnly) {
  sysInfo &r = dorn();
  FakeDorn::value = {{"stack", 1}, {"ground", 1}};
  CapturePrint cap;
  ASSERT_EQ(dorn_inst_on(&r, 0), 0) << cap.text();
  EXPECT_TRUE(has(cap.text(), "Dorn pzt stack fault\nDorn pzt ground fault\n")) << cap.text();
  EXPECT_EQ(FakeDorn::calls, kDornOn);
}

TEST_F(DornPower, TheTolerantFlagIgnoresShutterAndZoomFailures) {
  struct Row {
    int zoom_status;
    const char *zoom_line;
  } rows[] = {{DORN_ZOOM_TIMEOUT, "dorn_change_zoom: time out error\n"},
              {DORN_ZOOM_OVER_CURRENT, "dorn_change_zoom: over current error\n"},
              {5, "dorn_change_zoom: dornZoomCtrl returned 5\n"}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.zoom_status);
    sysInfo &r = dorn();
    // The keys are first words, so these entries fail "shutter 1" and "zoom 0". The third row's 5
    // is neither named zoom status and gives the generic message.
    FakeDorn::status = {{"shutter", 2}, {"zoom", row.zoom_status}};
    FakeDorn::calls.clear();
    CapturePrint cap;
    // The second argument 1 makes the shutter and zoom failures non-fatal: each is printed and the
    // power-on returns 0.
    ASSERT_EQ(dorn_inst_on(&r, 1), 0) << cap.text();
    EXPECT_TRUE(has(cap.text(), std::string("dorn_inst_on: dorn_change_shutter failed: ERR_HW_FAIL\n") +
                                    row.zoom_line + "dorn_inst_on: dorn_change_zoom failed: ERR_HW_FAIL\n"))
        << cap.text();
    // The sequence is unchanged and has no "shutdown", because the tolerated failures do not close
    // the hardware.
    EXPECT_EQ(FakeDorn::calls, kDornOn);
    // The zoom move failed: its position is still unknown, so the next power-on tries again.
    FakeDorn::status.clear();
    FakeDorn::calls.clear();
    CapturePrint again;
    ASSERT_EQ(dorn_inst_on(&r, 1), 0) << again.text();
    EXPECT_EQ(FakeDorn::calls.back(), "zoom 0");
    inst_free_state(&r);
  }
}

TEST_F(DornPower, PowerOffRunsEveryStep) {
  struct Row {
    // Rows: only system type 17 with a set pztPwr (150) writes that value; type 4, or pztPwr -1,
    // writes 0. A failing "stop" or "pzt" gives ERR_HW_FAIL.
    int sys_type, pzt_pwr;
    std::map<std::string, int> status;
    const char *rest;
    int rc;
  } rows[] = {
      {4, 150, {}, "pzt 0", 0},
      {17, 150, {}, "pzt 150", 0},
      {17, -1, {}, "pzt 0", 0},
      {4, -1, {{"stop", 1}}, "pzt 0", ERR_HW_FAIL},
      {4, -1, {{"pzt", 1}}, "pzt 0", ERR_HW_FAIL},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.rest) + " " + std::to_string(row.rc));
    sysInfo &r = dorn();
    r.sysType = row.sys_type;
    r.pztPwr = row.pzt_pwr;
    FakeDorn::status = row.status;
    FakeDorn::calls.clear();
    CapturePrint cap;
    EXPECT_EQ(dorn_inst_off(&r), row.rc);
    // The four steps run in every row, even when "stop" or the pzt write fails; the error is only
    // returned at the end.
    EXPECT_EQ(FakeDorn::calls, (Names{"stop", row.rest, "shutter 0", "shutdown"}));
    EXPECT_TRUE(has(cap.text(), "Instrument off at ")) << cap.text();
  }
}

TEST_F(DornPower, WithoutAHardwareLayerThePowerOnFailsCleanly) {
  dorn_set_hw(nullptr);
  sysInfo &r = dorn();
  CapturePrint cap;
  // With no ops registered, only this one line is printed and nothing is recorded.
  EXPECT_EQ(dorn_inst_on(&r, 1), ERR_HW_FAIL);
  EXPECT_EQ(cap.text(), "dorn_inst_on: ERR_HW_FAIL\n");
  r.instrBdType = SB_BOARD_HLX;
  // This runs with no hardware layer, so the board type must be checked before the layer; the
  // power-off checks it too.
  EXPECT_EQ(dorn_inst_on(&r, 1), ERR_WRONG_INSTR_BOARD);
  EXPECT_EQ(dorn_inst_off(&r), ERR_WRONG_INSTR_BOARD);
}

}  // namespace
}  // namespace quem::test
