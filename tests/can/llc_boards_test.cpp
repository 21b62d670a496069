// The light level on the serial boards: which command each board gets for a
// level, the mode command of the HLX board, and the settle wait.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_sim.h"
#include "platform/clock.h"
#include "quem/errors.h"
#include "quem/lightlevel.h"
#include "support/board_fixture.h"
#include "support/capture.h"

namespace qt = quem::test;
namespace qp = quem::platform;
namespace sim = quem::sim;

namespace {

// Fixture for the serial-board tests; it adds only a frame decoder and a virtual clock, and each
// test builds its own simulated board.
class LlcBoards : public ::testing::Test {
 protected:
  // The board's name and data bytes of the last frame the board received.
  std::pair<std::string, sim::Bytes> last(qt::SimBoard &board) {
    // The frame is read as a command code in byte 1 followed by data from byte 2 up to, but not
    // including, the last byte, so it is taken to be at least three bytes long.
    const sim::Bytes f = board.last();
    std::string name = "?";
    // The code is looked up in the table for this board type; the last matching entry wins, and an
    // unmatched code leaves "?".
    for (const auto &c : sim::board_commands(board.dev().board_type()))
      if (f.size() > 1 && c.code == f[1]) name = c.name;
    // Everything up to the first underscore is dropped so that rows can name commands the same way
    // for every board. With no underscore, find returns npos, npos + 1 wraps to 0, and the whole
    // name stays.
    name = name.substr(name.find('_') + 1);
    return {name, sim::Bytes(f.begin() + 2, f.end() - 1)};
  }

  qp::VirtualClock clock_;
  // Declared after clock_, so it is constructed after it; while it lives, waits in the code under
  // test advance virtual time instead of sleeping.
  qp::ScopedClock scoped_{clock_};
};

// Each row sets a fresh board's range and mode, sets one level and checks the single frame sent.
// XRHX sends 4095 minus the clamped level, high byte first: 4095 - 3000 = 1095 = 0x0447, and 9000
// clamps to 4000, giving 95 = 0x5F. FTP sends 3685 - 100 = 3585 = 0x0E01. ARV and manual HLX send
// the level as one byte.
TEST_F(LlcBoards, LevelCommandByBoard) {
  struct Row {
    const char *name;
    int board;
    int range_hi;
    int mode;  // the entry's mode before
    int level;
    const char *command;
    sim::Bytes data;
  } rows[] = {
      {"XRHX counts down from 4095", SB_BOARD_XRHX, 4000, 0, 3000, "LLC_SET_CMD", {0x04, 0x47}},
      {"XRHX above the range", SB_BOARD_XRHX, 4000, 0, 9000, "LLC_SET_CMD", {0x00, 0x5F}},
      {"ARV", SB_BOARD_ARV, 250, 0, 200, "LLC_SET_CMD", {200}},
      {"FTP counts down from 3685", SB_BOARD_FTP, 3600, 0, 100, "LLC_SET_CMD", {0x0E, 0x01}},
      {"HLX in manual mode", SB_BOARD_HLX, 150, 0, 100, "LLC_SET_CMD", {100}},
      {"HLX in an automatic mode", SB_BOARD_HLX, 150, 2, 100, "LLC_MODE_SET_CMD", {2, 100}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    qt::SimBoard board(r.board, "/sim/llc");
    sysInfo &rec = board.rec();
    rec.llc[0].rangeLo = 0;
    rec.llc[0].rangeHi = static_cast<uint16_t>(r.range_hi);
    // work[0] holds the entry's mode; on HLX a nonzero mode makes the level go out as a mode-set
    // command carrying both the mode and the level.
    rec.llc[0].work[0] = r.mode;
    const std::size_t before = board.sent();
    ASSERT_EQ(ac_llc_set_level(&rec, r.level), 0);
    ASSERT_EQ(board.sent(), before + 1);
    const auto [command, data] = last(board);
    EXPECT_EQ(command, r.command);
    EXPECT_EQ(data, r.data);
    // Setting a level always leaves the entry in manual mode 0, whatever the mode was before.
    EXPECT_EQ(rec.llc[0].work[0], 0);
    int level = -1;
    EXPECT_EQ(ac_llc_get_level(&rec, &level), 0);
    // The level read back is the clamped one, so the 9000 row reads 4000.
    EXPECT_EQ(level, r.level > r.range_hi ? r.range_hi : r.level);
  }
}

// Entering mode 1 sends the mode with the target (77), not with the current level. The stored
// level becomes the target and work[1] keeps the level from before (20). A refused mode command
// returns an error, logs a line and leaves the mode at 1.
TEST_F(LlcBoards, HlxModeSendsTheTargetAndRefusalChangesNothing) {
  qt::SimBoard board(SB_BOARD_HLX, "/sim/llc");
  sysInfo &rec = board.rec();
  rec.llc[0].rangeHi = 150;
  rec.llc[0].target = 77;
  rec.llc[0].level = 20;
  ASSERT_EQ(ac_llc_mode(&rec, 1), 0);
  auto [command, data] = last(board);
  EXPECT_EQ(command, "LLC_MODE_SET_CMD");
  EXPECT_EQ(data, (sim::Bytes{1, 77}));
  EXPECT_EQ(rec.llc[0].level, 77);
  EXPECT_EQ(rec.llc[0].work[0], 1);
  EXPECT_EQ(rec.llc[0].work[1], 20);
  int level = 0, mode = -1;
  EXPECT_EQ(ac_llc_get_level_mode(&rec, &level, &mode), 0);
  EXPECT_EQ(mode, 1);  // the board's own mode

  board.dev().refuse_command("LLC_MODE_SET_CMD");
  qt::CapturePrint capture;
  EXPECT_NE(ac_llc_mode(&rec, 2), 0);
  EXPECT_NE(capture.text().find("ac_llc_mode: uz_write_llcMode failed\n"), std::string::npos);
  EXPECT_EQ(rec.llc[0].work[0], 1);
}

// Manual mode asks the board whether the level is stable, every 250 ms, for
// at most 80 rounds.
TEST_F(LlcBoards, WaitAsksTheBoardUntilStable) {
  // stable is the status byte the board gives to the stable query. A stable board ends after the
  // first 250 ms round; an unstable one runs all 80 rounds, 20000 ms, and fails with ERR_HW_FAIL.
  struct Row {
    int stable;
    int rc;
    long long ms;
  } rows[] = {{1, 0, 250}, {0, ERR_HW_FAIL, 80 * 250}};
  for (const Row &r : rows) {
    qt::SimBoard board(SB_BOARD_HLX, "/sim/llc");
    board.dev().set_status("LLC_STABLE_CMD", static_cast<std::uint8_t>(r.stable));
    qt::CapturePrint capture;
    const auto start = clock_.now();
    EXPECT_EQ(ac_llc_wait(&board.rec()), r.rc) << capture.text();
    EXPECT_EQ((clock_.now() - start) / qp::kNanosPerMilli, r.ms);
    // The "unstable" line is logged only when the wait fails.
    EXPECT_EQ(capture.text().find("ac_llc_wait: LLC unstable\n") != std::string::npos, r.rc != 0);
  }
}

}  // namespace
