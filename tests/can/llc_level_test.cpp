// The light-level operations: level and percent arithmetic, the board
// dispatch, and the stored levels.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "can/llc.h"
#include "llc_fixture.h"
#include "quem/dornhw.h"
#include "quem/errors.h"

namespace qt = quem::test;
namespace qc = quem::can;

namespace {

using LlcLevel = qt::LlcTest;

// Levels run inverted: level = hi - round((hi - lo) * p / 100), with p clamped to 0..100. For
// example, 25 percent of 1000..5000 gives 5000 - 1000 = 4000.
TEST(LlcArithmetic, PercentToLevelRoundsHalvesAwayFromZero) {
  struct Row {
    int lo, hi;
    double percent;
    int level;
  } rows[] = {
      {1000, 5000, 100.0, 1000},  // all light: the minimum
      {1000, 5000, 0.0, 5000},    // no light: the maximum
      {1000, 5000, 25.0, 4000},
      {1000, 5000, 150.0, 1000},  // clamped to 100
      {1000, 5000, -3.0, 5000},   // clamped to 0
      {0, 3, 50.0, 1},            // 3 - round(1.5) = 3 - 2
      {0, 5, 10.0, 4},            // 5 - round(0.5)
      {0, 1, 50.0, 0},            // 1 - round(0.5) = 0
      {7, 7, 40.0, 7},            // empty range: the one level
  };
  for (const Row &r : rows) {
    qc::LevelRange range{r.lo, r.hi};
    EXPECT_EQ(qc::level_for_percent(range, r.percent), r.level)
        << r.lo << ".." << r.hi << " at " << r.percent;
  }
  // Rounding is symmetric about zero: -2.5 goes to -3, just as 1.5 goes to 2 in the rows above.
  EXPECT_EQ(qc::round_half_away(-2.5), -3);
  // The inverse is (hi - level) * 100 / (hi - lo) = 1000 * 100 / 4000 = 25.
  EXPECT_DOUBLE_EQ(qc::percent_for_level({1000, 5000}, 4000), 25.0);
  EXPECT_DOUBLE_EQ(qc::percent_for_level({0, 3}, 2), 100.0 / 3.0);  // real division
  EXPECT_DOUBLE_EQ(qc::percent_for_level({7, 7}, 7), 0.0);         // guarded
}

// The fixture range is 1000..5000. A value maps linearly and ascending from low..high onto it and
// is clamped: 0.5 of 0..1 gives 1000 + 0.5 * 4000 = 3000, and 0.00025 of 0..2 is 0.000125 * 4000 =
// 0.5 steps, rounded to 1, so 1001. An empty or reversed value range fails, and the output still
// reads 1000, the range's low end.
TEST_F(LlcLevel, ValueMapsAndGuardedRanges) {
  struct Row {
    double value, low, high;
    int rc, level;
  } to_level[] = {
      {0.5, 0.0, 1.0, 0, 3000},
      {-1.0, 0.0, 1.0, 0, 1000},
      {9.0, 0.0, 1.0, 0, 5000},
      {0.00025, 0.0, 2.0, 0, 1001},  // 0.5 step rounds away from zero
      {1.0, 2.0, 2.0, ERR_INVALID_PARAM, 1000},
      {1.0, 3.0, 2.0, ERR_INVALID_PARAM, 1000},
  };
  for (const Row &r : to_level) {
    int level = -1;
    qt::CapturePrint capture;
    EXPECT_EQ(ac_llc_level_from_value(&si, r.value, r.low, r.high, &level), r.rc) << r.value;
    EXPECT_EQ(level, r.level) << r.value;
  }
  struct Back {
    int level;
    double low, high, value;
  } to_value[] = {{3000, 0.0, 1.0, 0.5}, {9999, 0.0, 1.0, 1.0}, {0, 10.0, 20.0, 10.0}, {2000, 1.0, 0.0, 0.75}};
  // The reverse mapping clamps the level into the range first (9999 gives high) and accepts
  // reversed bounds: 2000 is a quarter of the way into the range, so 1.0 + 0.25 * (0.0 - 1.0) =
  // 0.75.
  for (const Back &b : to_value) {
    double value = -1.0;
    EXPECT_EQ(ac_llc_value_from_level(&si, b.level, b.low, b.high, &value), 0);
    EXPECT_DOUBLE_EQ(value, b.value) << b.level;
  }
  double step = 0.0;
  EXPECT_EQ(ac_llc_percent_per_step(&si, &step), 0);
  // One step is 100 percent spread over the 4000 steps of the range.
  EXPECT_DOUBLE_EQ(step, 100.0 / 4000.0);

  // With an empty range, each call that divides by the range's width refuses with
  // ERR_INVALID_PARAM, and the percent output is set to 0.
  si.llc[0].rangeHi = si.llc[0].rangeLo;
  qt::CapturePrint capture;
  double value = -1.0, percent = -1.0;
  EXPECT_EQ(ac_llc_value_from_level(&si, 1000, 0.0, 1.0, &value), ERR_INVALID_PARAM);
  EXPECT_EQ(ac_llc_percent_per_step(&si, &step), ERR_INVALID_PARAM);
  EXPECT_EQ(ac_llc_get_percent(&si, &percent), ERR_INVALID_PARAM);
  EXPECT_EQ(percent, 0.0);
  EXPECT_NE(capture.text().find("ac_llc_get_percent: empty light-level range"), std::string::npos);
}

TEST_F(LlcLevel, StepSizeBySystem) {
  struct Row {
    int sys, coarse;
    double step;
  } rows[] = {{22, 1, 0.5}, {22, 0, 0.01}, {35, 1, 0.5}, {23, 1, 1.0}, {23, 0, 0.2}, {6, 0, 0.2}};
  for (const Row &r : rows) {
    si.sysType = r.sys;
    double step = 0.0;
    EXPECT_EQ(ac_llc_step_size(&si, r.coarse, &step), 0);
    EXPECT_DOUBLE_EQ(step, r.step) << r.sys << " coarse " << r.coarse;
  }
}

// CAN writes go inverted to the LED node or the ND wheel; above the maximum
// the maximum is written; an ND-wheel system without its node writes nothing.
TEST_F(LlcLevel, CanDispatchClampsAndInverts) {
  // led_writes and ndw_writes count writes to the LED object 0x2001 and the ND-wheel object
  // 0x2028; written is the level expected in the record and, inverted, on the wire. Below the
  // minimum, 3 clamps to 1000; system 25 without the wheel writes nothing.
  struct Row {
    const char *name;
    int sys;
    uint8_t focusNdw;
    int level;
    int led_writes, ndw_writes;
    int written;
  } rows[] = {
      {"LED node", 22, 0, 2000, 1, 0, 2000},
      {"LED node above the maximum", 22, 0, 70000, 1, 0, 5000},
      {"LED node below the minimum", 24, 0, 3, 1, 0, 1000},
      {"ND wheel", 23, 1, 4321, 0, 1, 4321},
      {"ND wheel not expected", 25, 0, 4321, 0, 0, 4321},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // Counts are taken before each row because the simulator's counters keep running across rows.
    const int led_before = sim.writes(CAN_NODE_ID_LED, 0x2001, 0);
    const int ndw_before = sim.writes(CAN_NODE_ID_FOCUS_NDW, 0x2028, 0);
    si.sysType = r.sys;
    si.useFocusNdw = r.focusNdw;
    // Seeding 1500 shows that work[1] takes the level from before the call.
    si.llc[0].level = 1500;
    EXPECT_EQ(ac_llc_set_level(&si, r.level), 0);
    EXPECT_EQ(sim.writes(CAN_NODE_ID_LED, 0x2001, 0) - led_before, r.led_writes);
    EXPECT_EQ(sim.writes(CAN_NODE_ID_FOCUS_NDW, 0x2028, 0) - ndw_before, r.ndw_writes);
    if (r.led_writes) {
      // The wire holds the bitwise complement of the level, truncated to 16 bits.
      EXPECT_EQ(raw(CAN_NODE_ID_LED, 0x2001), static_cast<uint16_t>(~r.written));
    }
    if (r.ndw_writes) {
      EXPECT_EQ(raw(CAN_NODE_ID_FOCUS_NDW, 0x2028), static_cast<uint16_t>(~r.written));
    }
    int level = 0;
    EXPECT_EQ(ac_llc_get_level(&si, &level), 0);
    // The stored level is updated even when no node is written, so the last row reads back 4321.
    EXPECT_EQ(level, r.written);
    EXPECT_EQ(si.llc[0].work[1], 1500);  // the previous level
    EXPECT_EQ(si.llc[0].work[0], 0);     // manual mode
  }
}

// Boards with no level path fail both set and read with the row's code; the read output is 0 and
// the stored level stays 1234.
TEST_F(LlcLevel, BoardsWithoutALevel) {
  struct Row {
    int board, sys, rc;
  } rows[] = {{SB_BOARD_NOTNEEDED, 20, ERR_WRONG_SYSTEM_TYPE},
              {SB_BOARD_ZQ, 6, ERR_WRONG_INSTR_BOARD},
              {SB_BOARD_GLINT, 6, ERR_WRONG_INSTR_BOARD}};
  for (const Row &r : rows) {
    si.instrBdType = r.board;
    si.sysType = r.sys;
    si.llc[0].level = 1234;
    EXPECT_EQ(ac_llc_set_level(&si, 2000), r.rc) << r.board;
    int level = -1;
    EXPECT_EQ(ac_llc_read_level(&si, &level), r.rc) << r.board;
    EXPECT_EQ(level, 0);
    EXPECT_EQ(si.llc[0].level, 1234);
  }
}

// Levels handed to the Dorn hardware layer, in call order; g_dorn_status is the status the fake
// returns.
std::vector<int> g_dorn_levels;
int g_dorn_status = 0;
// Stands in for the layer's set_llc_level and ignores its first argument.
int dorn_level(void *, int32_t level) {
  g_dorn_levels.push_back(level);
  return g_dorn_status;
}

TEST_F(LlcLevel, DornLevelThroughTheHardwareLayer) {
  // Value-initialized, so every other operation pointer is null and only the level setter is
  // installed.
  dorn_hw_ops ops{};
  ops.set_llc_level = dorn_level;
  dorn_set_hw(&ops);
  g_dorn_levels.clear();
  si.instrBdType = SB_BOARD_DORN;
  // 50 percent of 1000..5000 is 5000 - 2000 = 3000, passed once through the hook.
  EXPECT_EQ(ac_llc_set_percent(&si, 50.0, 1), 0);
  EXPECT_EQ(g_dorn_levels, std::vector<int>{3000});
  // A nonzero status from the layer becomes ERR_HW_FAIL with a log line.
  g_dorn_status = 3;
  {
    qt::CapturePrint capture;
    EXPECT_EQ(ac_llc_set_level(&si, 4000), ERR_HW_FAIL);
    EXPECT_NE(capture.text().find("ac_llc_set_level:"), std::string::npos);
  }
  // Reset so that the shared global does not leak into later tests.
  g_dorn_status = 0;
  EXPECT_EQ(si.llc[0].level, 3000);  // unchanged by the failed write
  // ops is a local, so the layer is detached before ops goes out of scope.
  dorn_set_hw(nullptr);
}

// One percent is 40 levels here. Relative mode adds to the current percent and then clamps: 50 -
// 20 = 30 percent gives 5000 - 30 * 40 = 3800, and 95 + 10 clamps to 100, giving 1000. A relative
// 0 from 50 writes 3000 again.
TEST_F(LlcLevel, PercentAbsoluteAndRelative) {
  led_system();
  struct Row {
    double start_percent;
    double percent;
    int absolute;
    int level;
  } rows[] = {
      {0.0, 100.0, 1, 1000},
      {50.0, 0.0, 1, 5000},
      {95.0, 10.0, 0, 1000},   // +10 from 95 clamps to 100
      {50.0, -20.0, 0, 3800},  // 30 percent
      {50.0, 0.0, 0, 3000},
  };
  for (const Row &r : rows) {
    // Seeds the stored level for the row's starting percent; for example, 50 percent gives 3000.
    si.llc[0].level = static_cast<uint16_t>(5000 - r.start_percent * 40);
    EXPECT_EQ(ac_llc_set_percent(&si, r.percent, r.absolute), 0);
    EXPECT_EQ(raw(CAN_NODE_ID_LED, 0x2001), static_cast<uint16_t>(~r.level))
        << r.start_percent << " " << r.percent;
    double percent = -1.0;
    EXPECT_EQ(ac_llc_get_percent(&si, &percent), 0);
    // The percent read back is (5000 - level) / 40.
    EXPECT_NEAR(percent, (5000 - r.level) / 40.0, 1e-9);
  }
}

TEST_F(LlcLevel, FailedWriteKeepsStoredLevelsAndRestoreGoesBack) {
  led_system();
  ASSERT_EQ(ac_llc_set_level(&si, 2000), 0);
  ASSERT_EQ(ac_llc_set_level(&si, 3000), 0);
  // An SDO abort on the LED object makes the next write fail.
  sim.abort_on(CAN_NODE_ID_LED, 0x2001, 0, 0x08000020);
  {
    qt::CapturePrint capture;
    EXPECT_EQ(ac_llc_set_level(&si, 4000), ERR_CAN_SDO_LED_ERROR);
  }
  // The failed write leaves the stored level at 3000 and the previous level at 2000, so restore
  // then writes 2000, the level from before 3000.
  EXPECT_EQ(si.llc[0].level, 3000);
  EXPECT_EQ(si.llc[0].work[1], 2000);
  // Abort code 0 clears the injected failure.
  sim.abort_on(CAN_NODE_ID_LED, 0x2001, 0, 0);
  EXPECT_EQ(ac_llc_restore_level(&si), 0);
  EXPECT_EQ(raw(CAN_NODE_ID_LED, 0x2001), static_cast<uint16_t>(~2000));
  EXPECT_EQ(si.llc[0].level, 2000);
}

// Reads are inverted the same way as writes: the object holds ~2500, and the read returns and
// stores 2500. On an ND-wheel system the level comes from the ND-wheel object and the mode reads
// 0.
TEST_F(LlcLevel, ReadLevelInvertsAndStores) {
  led_system();
  set_raw(CAN_NODE_ID_LED, 0x2001, static_cast<uint16_t>(~2500));
  int level = 0;
  EXPECT_EQ(ac_llc_read_level(&si, &level), 0);
  EXPECT_EQ(level, 2500);
  EXPECT_EQ(si.llc[0].level, 2500);
  ndw_system();
  set_raw(CAN_NODE_ID_FOCUS_NDW, 0x2028, static_cast<uint16_t>(~4100));
  int mode = -1;
  EXPECT_EQ(ac_llc_get_level_mode(&si, &level, &mode), 0);
  EXPECT_EQ(level, 4100);
  EXPECT_EQ(mode, 0);
  si.useFocusNdw = 0;  // no node expected: 0 without a transfer
  EXPECT_EQ(ac_llc_read_level(&si, &level), 0);
  EXPECT_EQ(level, 0);
}

// Mode 0 reads the level back from the ND wheel. When that read aborts, the call fails with the
// ND-wheel SDO error, and the level, mode and previous level all keep their values.
TEST_F(LlcLevel, ModeReadFailureChangesNothing) {
  ndw_system();
  si.llc[0].level = 1700;
  si.llc[0].work[0] = 2;
  si.llc[0].work[1] = 1600;
  sim.abort_on(CAN_NODE_ID_FOCUS_NDW, 0x2028, 0, 0x08000020);
  qt::CapturePrint capture;
  EXPECT_EQ(ac_llc_mode(&si, 0), ERR_CAN_SDO_NDW_ERROR);
  EXPECT_NE(capture.text().find("ac_llc_mode:"), std::string::npos);
  EXPECT_EQ(si.llc[0].level, 1700);
  EXPECT_EQ(si.llc[0].work[0], 2);
  EXPECT_EQ(si.llc[0].work[1], 1600);
}

TEST_F(LlcLevel, ModeTakesTargetOrReadLevel) {
  struct Row {
    int sys, mode, rc, level, stored_mode;
  } rows[] = {
      {23, 1, 0, 127, 1},                     // ND-wheel: the target
      {23, 0, 0, 4100, 0},                    // manual: the level read back
      {23, 3, ERR_INVALID_PARAM, 1700, 0},    // no such mode
      {22, 1, 0, 1700, 0},                    // LED system: no automatic mode
  };
  // The ND-wheel object holds ~4100 for every row.
  set_raw(CAN_NODE_ID_FOCUS_NDW, 0x2028, static_cast<uint16_t>(~4100));
  for (const Row &r : rows) {
    si.sysType = r.sys;
    si.useFocusNdw = 1;
    si.llc[0].level = 1700;
    si.llc[0].work[0] = 0;
    qt::CapturePrint capture;
    EXPECT_EQ(ac_llc_mode(&si, r.mode), r.rc) << r.sys << " mode " << r.mode;
    EXPECT_EQ(si.llc[0].level, r.level) << r.sys << " mode " << r.mode;
    EXPECT_EQ(si.llc[0].work[0], r.stored_mode);
    EXPECT_EQ(can_agc_running(), 0);  // no live frame buffer: no gain thread
  }
}

// How long each board waits for a level change, on the virtual clock.
TEST_F(LlcLevel, WaitTimesByBoard) {
  // ms is the virtual time each wait takes. A CAN ND wheel without its stopped event waits 1300
  // ms. System 21 waits only with camera 17. XRHX in an automatic mode fails at once, without
  // waiting.
  struct Row {
    const char *name;
    int board, sys, camera, mode, rc;
    long long ms;
  } rows[] = {
      {"CAN LED", SB_BOARD_CAN, 22, 5, 0, 0, 250},
      {"CAN ND wheel without its event", SB_BOARD_CAN, 23, 5, 0, 0, 1300},
      {"XRHX", SB_BOARD_XRHX, 6, 5, 0, 0, 700},
      {"XRHX automatic", SB_BOARD_XRHX, 6, 5, 1, ERR_INVALID_PARAM, 0},
      {"FTP", SB_BOARD_FTP, 6, 5, 0, 0, 1000},
      {"Dorn", SB_BOARD_DORN, 6, 5, 0, 0, 50},
      {"system 21, camera 17", SB_BOARD_NOTNEEDED, 21, 17, 0, 0, 200},
      {"system 21, camera 5", SB_BOARD_NOTNEEDED, 21, 5, 0, 0, 0},
  };
  for (const Row &r : rows) {
    si.instrBdType = r.board;
    si.sysType = r.sys;
    si.cameraType = r.camera;
    si.llc[0].work[0] = r.mode;
    const auto start = clock_.now();
    EXPECT_EQ(ac_llc_wait(&si), r.rc) << r.name;
    EXPECT_EQ((clock_.now() - start) / quem::platform::kNanosPerMilli, r.ms) << r.name;
  }
}

// The stopped event is manual-reset and created set, so the first wait returns with no time
// passing; once the event is reset, the wait runs 3000 ms and fails with ERR_HW_FAIL.
TEST_F(LlcLevel, WaitForTheNdWheelEvent) {
  ndw_system();
  auto stopped = quem::platform::create_named_event("CAN_NDWHEEL_STOPPED",
                                                    quem::platform::Event::Reset::manual, true);
  auto start = clock_.now();
  EXPECT_EQ(ac_llc_wait(&si), 0);
  EXPECT_EQ(clock_.now(), start);
  stopped->reset();
  qt::CapturePrint capture;
  EXPECT_EQ(ac_llc_wait(&si), ERR_HW_FAIL);
  EXPECT_EQ((clock_.now() - start) / quem::platform::kNanosPerMilli, 3000);
}

}  // namespace
