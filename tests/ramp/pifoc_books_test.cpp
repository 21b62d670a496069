// PIFOC books: the time model as tables (gain, ageing, recovery), the state,
// the time-on report, the guards every operation shares, the level with its
// settling, and the scanner-mode switch against the simulated board.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pifoc_fixture.h"
#include "quem/errors.h"
#include "quem/pifoc.h"

using quem::test::be16_bytes;
using quem::test::CapturePrint;
using Call = quem::test::Call;

namespace {

class PifocBooks : public quem::test::PifocTest {};

// One row of the gain table: the books put in, the return code expected, and the gain expected
// afterwards. A refused gain is expected as 0.0, so a refusal must still overwrite the caller's
// value.
struct GainCase {
  const char *name;
  std::int64_t time_on;
  double factor, beta;
  int rc;
  double gain;
};

// The rows follow gain = factor + beta × log10(timeOn), with a negative term dropped and the
// result kept in [0.8, 1.15]. At 1000 s: 0.928655 + 3 × 0.0144 = 0.971855. At 1 s the log is 0,
// and at 10^8 s it adds 8 × beta. With beta −0.01 the gain stays at the factor. At 10^16 s the
// gain is 0.928655 + 16 × 0.0144 = 1.159055, which is too high. A factor of 0.7 with beta 0 is too
// low.
TEST_F(PifocBooks, TimeGainFollowsTheModelAndItsRange) {
  const GainCase cases[] = {
      {"1000 s", 1000, 0.928655, 0.0144, 0, 0.971855},
      {"1 s: log 0", 1, 0.928655, 0.0144, 0, 0.928655},
      {"10^8 s", 100000000, 0.928655, 0.0144, 0, 0.928655 + 8 * 0.0144},
      {"never below factor", 100, 0.928655, -0.01, 0, 0.928655},
      {"above 1.15", 10000000000000000, 0.928655, 0.0144, ERR_PIFOC_GAIN, 0.0},
      {"below 0.8", 1000, 0.7, 0.0, ERR_PIFOC_GAIN, 0.0},
  };
  for (const GainCase &c : cases) {
    SCOPED_TRACE(c.name);
    pifoc().timeOn = c.time_on;
    pifoc().factor = c.factor;
    pifoc().beta = c.beta;
    CapturePrint cap;
    // The start value of −1 shows whether the call wrote the gain on both paths, because every row
    // expects something other than −1.
    double gain = -1;
    EXPECT_EQ(xr_calc_pifoc_time_gain(&rec(), &gain), c.rc);
    EXPECT_NEAR(gain, c.gain, 1e-12);
    // A refusal prints its gain message, while an accepted gain prints nothing at all.
    if (c.rc != 0)
      EXPECT_NE(cap.text().find("xr_calc_pifoc_time_gain: gain = "), std::string::npos);
    else
      EXPECT_EQ(cap.text(), "");
  }
  // Repeats the 10^16 s row to check the whole message. 1.159055 is printed with six significant
  // digits as 1.15905, followed by the range.
  pifoc().factor = 0.928655;
  pifoc().beta = 0.0144;
  pifoc().timeOn = 10000000000000000;
  CapturePrint cap;
  double gain = -1;
  EXPECT_EQ(xr_calc_pifoc_time_gain(&rec(), &gain), ERR_PIFOC_GAIN);
  EXPECT_EQ(cap.text(), "xr_calc_pifoc_time_gain: gain = 1.15905 is out of range [0.8,1.15]\n");
}

// One ageing row. state 1 means driven and −1 means off. elapsed may be zero or negative to model
// a clock that lags the stored lastUpdate.
struct AgeCase {
  const char *name;
  int state;
  double beta;
  std::int64_t time_on;
  std::int64_t elapsed;  // now - lastUpdate
  std::int64_t expect;   // timeOn afterwards
};

// Driven, the elapsed seconds are added (1000 + 600 = 1600). Off with beta 0, they are subtracted
// but never below 1 (1000 − 5000 gives 1). Off with beta > 0 the recovery curve applies: 1000
// after 10^5 s gives tau0 = 10^5 and 10^8 / 2·10^5 = 500. beta only picks the curve, not its
// shape, so 0.02 gives 500 too. 400 after 5·10^4 s gives 10^8 / 3·10^5 = 333.3, truncated to 333.
// 1 after 1 s falls below 1 and is held at 1.
TEST_F(PifocBooks, TimeOnAgesWhileDrivenAndRecoversWhileOff) {
  // Off with beta > 0: tau0 = 10^8 / timeOn, new = 10^8 / (elapsed + tau0).
  const AgeCase cases[] = {
      {"driven", 1, 0.0144, 1000, 600, 1600},
      {"off 0 s", -1, 0.0144, 1000, 0, 1000},
      {"clock behind the books", -1, 0.0144, 1000, -300, 1000},
      {"driven, clock behind", 1, 0.0144, 1000, -300, 1000},
      {"off, beta 0, short", -1, 0.0, 1000, 300, 700},
      {"off, beta 0, longer than timeOn", -1, 0.0, 1000, 5000, 1},
      {"recovery 1000 s after 10^5 s", -1, 0.0144, 1000, 100000, 500},
      {"recovery other beta, same curve", -1, 0.02, 1000, 100000, 500},
      {"recovery 10^6 s after 100 s", -1, 0.0144, 1000000, 100, 500000},
      {"recovery truncates", -1, 0.0144, 400, 50000, 333},
      {"recovery to below 1 gives 1", -1, 0.0144, 1, 1, 1},
  };
  for (const AgeCase &c : cases) {
    SCOPED_TRACE(c.name);
    pifoc().state = c.state;
    pifoc().beta = c.beta;
    pifoc().timeOn = c.time_on;
    // A fixed wall time in seconds, passed explicitly as now, so the rows do not depend on the
    // virtual clock.
    const std::int64_t last = 1'600'000'000;
    pifoc().lastUpdate = last;
    EXPECT_EQ(xr_pifoc_update_time_on(&rec(), last + c.elapsed), 0);
    EXPECT_EQ(pifoc().timeOn, c.expect);
    // lastUpdate moves only when elapsed is positive. A zero or negative elapsed leaves both
    // timeOn and lastUpdate as they were, whether driven or off.
    EXPECT_EQ(pifoc().lastUpdate, c.elapsed > 0 ? last + c.elapsed : last);
  }
}

// Passing 0 as now makes the update read the library clock, which here is the fixture's virtual
// clock. Driven for 250 s, 1000 becomes 1250 and lastUpdate becomes the current second.
TEST_F(PifocBooks, TimeOnUpToNowTakesTheLibraryClock) {
  pifoc().state = 1;
  pifoc().timeOn = 1000;
  pifoc().lastUpdate = now_s() - 250;
  EXPECT_EQ(xr_pifoc_update_time_on(&rec(), 0), 0);
  EXPECT_EQ(pifoc().timeOn, 1250);
  EXPECT_EQ(pifoc().lastUpdate, now_s());
}

// state becomes 1 only for scanner kind 1 with a level at or above levelB (30000). Kind 0, kind 2
// and level 29999 all give −1. state is cleared to 0 before each call to see that it is written.
TEST_F(PifocBooks, StateIsOnOnlyForThePifocAtOrAboveLevelB) {
  struct Case {
    int kind, level, state;
  } cases[] = {{1, 30000, 1}, {1, 40000, 1}, {1, 29999, -1}, {2, 30000, -1}, {0, 30000, -1}};
  for (const Case &c : cases) {
    rec().scannerKind = c.kind;
    pifoc().level = c.level;
    pifoc().state = 0;
    EXPECT_EQ(xr_pifoc_update_state(&rec()), 0);
    EXPECT_EQ(pifoc().state, c.state) << c.kind << " " << c.level;
  }
}

// The report splits timeOn into whole days and hh:mm:ss, then repeats the seconds. 90061 = 86400 +
// 3661 gives 1 day 01:01:01. 5000000000 = 57870 × 86400 + 32000 gives 08:53:20, so values past 32
// bits are split correctly.
TEST_F(PifocBooks, ReportsTheTimeOnInDaysAndClockTime) {
  struct Case {
    std::int64_t t;
    const char *text;
  } cases[] = {
      {59, "Pifoc effective time on: 0 days, 00:00:59 (59 secs)\n"},
      {90061, "Pifoc effective time on: 1 days, 01:01:01 (90061 secs)\n"},
      {3 * 86400 + 3599, "Pifoc effective time on: 3 days, 00:59:59 (262799 secs)\n"},
      {5000000000, "Pifoc effective time on: 57870 days, 08:53:20 (5000000000 secs)\n"},
  };
  for (const Case &c : cases) {
    pifoc().timeOn = c.t;
    CapturePrint cap;
    EXPECT_EQ(xr_pifoc_report_time_on(&rec()), 0);
    EXPECT_EQ(cap.text(), c.text);
  }
}

// The guards are checked in this order for every operation: a null record gives ERR_INVALID_PARAM,
// a CAN board gives ERR_WRONG_INSTR_BOARD, and a record without pifocInfo gives ERR_INVALID_PARAM.
// The board type and the pointer are put back after each operation, so the next one sees the
// fixture's record.
TEST_F(PifocBooks, EveryOperationRefusesACanBoardAndARecordWithoutPifoc) {
  double gain = 0;
  int32_t counts = 0;
  // The lambdas that need out parameters capture gain and counts by reference. Null pointers stand
  // in for the callbacks, since a guarded call must return before using them.
  const std::vector<std::pair<const char *, std::function<int(sysInfo *)>>> ops = {
      {"set_level", [](sysInfo *r) { return xr_pifoc_set_level(r, 1, 0); }},
      {"settle", [](sysInfo *r) { return xr_pifoc_settle(r); }},
      {"set_mode", [](sysInfo *r) { return xr_pifoc_set_mode(r, 1, 1); }},
      {"update_time_on", [](sysInfo *r) { return xr_pifoc_update_time_on(r, 0); }},
      {"update_state", [](sysInfo *r) { return xr_pifoc_update_state(r); }},
      {"load", [](sysInfo *r) { return xr_load_pifoc_info(r); }},
      {"save", [](sysInfo *r) { return xr_save_pifoc_info(r); }},
      {"report", [](sysInfo *r) { return xr_pifoc_report_time_on(r); }},
      {"time_gain", [&](sysInfo *r) { return xr_calc_pifoc_time_gain(r, &gain); }},
      {"measure_leakage", [&](sysInfo *r) { return xr_pifoc_measure_leakage(r, nullptr, &counts); }},
      {"update_leakage", [](sysInfo *r) { return xr_update_pifoc_leakage(r, 1); }},
      {"cook", [](sysInfo *r) { return xr_pifoc_cook(r, nullptr, nullptr); }},
      {"log", [](sysInfo *r) { return xr_log_pifoc_diagnostic(r, "x\n"); }},
      {"init", [](sysInfo *r) { return xr_init_pifoc(r); }},
      {"comp_gain", [&](sysInfo *r) { return xr_get_pifoc_comp_gain(r, &gain); }},
      {"comp_deglitch", [](sysInfo *r) { return xr_pifoc_comp_deglitch(r); }},
      {"cycle", [](sysInfo *r) { return xr_pifoc_cycle(r, 1, nullptr, nullptr); }},
  };
  const std::size_t sent = board_.sent();
  for (const auto &[name, op] : ops) {
    SCOPED_TRACE(name);
    EXPECT_EQ(op(nullptr), ERR_INVALID_PARAM);
    rec().instrBdType = SB_BOARD_CAN;
    EXPECT_EQ(op(&rec()), ERR_WRONG_INSTR_BOARD);
    rec().instrBdType = SB_BOARD_XRHX;
    pifoc_info *p = rec().pifocInfo;
    rec().pifocInfo = nullptr;
    EXPECT_EQ(op(&rec()), ERR_INVALID_PARAM);
    rec().pifocInfo = p;
  }
  // No refused call reached the board, and none created the information file or the log.
  EXPECT_EQ(board_.sent(), sent);
  EXPECT_FALSE(std::filesystem::exists(info_file()));
  EXPECT_FALSE(std::filesystem::exists(log_file()));
}

// set_level sends command 42 with the value as two big-endian bytes and stamps levelTime with the
// current time. With wait 0 it returns at once. The settling time it leaves behind is 131 ms.
TEST_F(PifocBooks, SetLevelSendsTheLevelAndSettlesForItsTime) {
  const std::size_t first = board_.sent();
  const auto t0 = vc_.now();
  ASSERT_EQ(xr_pifoc_set_level(&rec(), 0x1234, 0), 0);
  EXPECT_DOUBLE_EQ(pifoc().levelTime, u_time_now_double());
  // set_level sends the value it is given but leaves the stored working level at 30000.
  EXPECT_EQ(pifoc().level, 30000);  // the working level is the caller's to change
  EXPECT_EQ(vc_.now(), t0);
  // 100 ms later a settle waits the remaining 31 ms.
  vc_.sleep(100 * quem::platform::kNanosPerMilli);
  // Set 100 ms earlier, the level still needs 131 − 100 = 31 ms, and settle sleeps exactly that.
  ASSERT_EQ(xr_pifoc_settle(&rec()), 0);
  EXPECT_EQ(vc_.now() - t0, 131 * quem::platform::kNanosPerMilli);
  // Settled already: no wait.
  ASSERT_EQ(xr_pifoc_settle(&rec()), 0);
  EXPECT_EQ(vc_.now() - t0, 131 * quem::platform::kNanosPerMilli);
  // With wait, the whole settling time.
  ASSERT_EQ(xr_pifoc_set_level(&rec(), 7, 1), 0);
  EXPECT_EQ(vc_.now() - t0, 262 * quem::platform::kNanosPerMilli);
  // 0x1234 goes out as bytes 0x12, 0x34, and 7 goes out as 0x00, 0x07.
  EXPECT_EQ(calls_from(first), (std::vector<Call>{{kLevelCode, {0x12, 0x34}}, {kLevelCode, {0x00, 0x07}}}));
}

// With the simulated device answering NAK, set_level returns an error, and levelTime keeps its old
// value of 5.0. The stamp is only made after an accepted exchange, so a later settle does not wait
// for a level that was never set.
TEST_F(PifocBooks, SetLevelPassesOnAFailedExchange) {
  board_.dev().nak(100);
  CapturePrint cap;
  pifoc().levelTime = 5.0;
  EXPECT_NE(xr_pifoc_set_level(&rec(), 1, 1), 0);
  EXPECT_EQ(pifoc().levelTime, 5.0);
}

// Command codes, as the board receives them, for PZT power (data 0 is off, 1 is on) and for the
// scanner type.
constexpr int kPztPower = 4, kPztType = 45;

// Switching to kind 2 first drops the level to 0. The power is then turned off, the type is set to
// 2 and the power is turned back on. The books are brought up to date only after state has become
// −1, so the 100 s since lastUpdate count as recovery, not as drive time. The file is then saved
// as timeOn, lastUpdate and leakage.
TEST_F(PifocBooks, ModeSwitchFromPifocToPztAndBackSavesTheBooks) {
  rec().scannerKind = 1;
  pifoc().state = 1;
  pifoc().timeOn = 1000;
  pifoc().lastUpdate = now_s() - 100;
  std::size_t first = board_.sent();
  ASSERT_EQ(xr_pifoc_set_mode(&rec(), 2, 0), 0);
  EXPECT_EQ(calls_from(first), (std::vector<Call>{{kLevelCode, be16_bytes(0)},
                                                  {kPztPower, {0}},
                                                  {kPztType, {2}},
                                                  {kPztPower, {1}}}));
  EXPECT_EQ(rec().scannerKind, 2);
  EXPECT_EQ(pifoc().level, 0);
  EXPECT_EQ(pifoc().mode, 0);
  EXPECT_EQ(pifoc().state, -1);
  // Brought up to date after the switch: off for 100 s along the recovery
  // curve (10^8 / (100 + 10^5) = 999).
  EXPECT_EQ(pifoc().timeOn, 999);
  EXPECT_EQ(quem::test::read_file(info_file()), "999 " + std::to_string(now_s()) + " 0\n");

  // Switching back to kind 1 with mode 2 runs the power sequence first and then sends levelU
  // (20000). Because 20000 is below levelB, state stays −1.
  vc_.sleep(50 * quem::platform::kNanosPerSecond);
  first = board_.sent();
  ASSERT_EQ(xr_pifoc_set_mode(&rec(), 1, 2), 0);
  EXPECT_EQ(calls_from(first), (std::vector<Call>{{kPztPower, {0}},
                                                  {kPztType, {1}},
                                                  {kPztPower, {1}},
                                                  {kLevelCode, be16_bytes(20000)}}));
  EXPECT_EQ(pifoc().level, 20000);
  EXPECT_EQ(pifoc().mode, 2);
  EXPECT_EQ(pifoc().state, -1);  // levelU lies below levelB
  first = board_.sent();
  // When the kind is already 1, the switch sends only the level for mode 1 (levelB 30000), and
  // state becomes 1.
  ASSERT_EQ(xr_pifoc_set_mode(&rec(), 1, 1), 0);
  EXPECT_EQ(calls_from(first), (std::vector<Call>{{kLevelCode, be16_bytes(30000)}}));
  EXPECT_EQ(pifoc().state, 1);
}

// On board software 3 a switch to kind 2 sends nothing and keeps kind 1. A switch to kind 1 with
// mode 0 sends only level 0. With noBooks set, timeOn is left alone and no information file is
// written.
TEST_F(PifocBooks, ModeSwitchOnOldBoardSoftwareOrWithoutBooks) {
  rec().instrBdSwVersion = 3;
  rec().scannerKind = 1;
  pifoc().noBooks = 1;
  const std::size_t first = board_.sent();
  const std::int64_t time_on = pifoc().timeOn;
  ASSERT_EQ(xr_pifoc_set_mode(&rec(), 2, 0), 0);
  EXPECT_TRUE(calls_from(first).empty());
  EXPECT_EQ(rec().scannerKind, 1);  // the kind stays on board software 3
  ASSERT_EQ(xr_pifoc_set_mode(&rec(), 1, 0), 0);
  EXPECT_EQ(calls_from(first), (std::vector<Call>{{kLevelCode, be16_bytes(0)}}));
  EXPECT_EQ(pifoc().mode, 0);
  EXPECT_EQ(pifoc().state, -1);
  EXPECT_EQ(pifoc().timeOn, time_on);
  EXPECT_FALSE(std::filesystem::exists(info_file()));
}

}  // namespace
