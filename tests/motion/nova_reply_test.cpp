// Reading the serial motion controller's replies: every field must be there
// and well formed, and the Z-home status rule.
#include <gtest/gtest.h>

#include <string>

#include "motion/nova_reply.h"
#include "quem/errors.h"

namespace qm = quem::motion;

namespace {

// parse_axis_words needs the code, then a blank, then exactly seven plain numbers separated by any
// mix of blanks and tabs; every failure gives ERR_MC_RECV_FAILED.
TEST(NovaReply, StatusWordsNeedEveryField) {
  struct Case {
    const char *text;
    int rc;
  };
  const Case cases[] = {
      {"RS 0 1 2 3 4 6 9", 0},
      {"RS 0 1 2 3 4 6 9 ", 0},        // trailing blank
      {"RS  0 1 2 3 4 6\t9", 0},       // blanks and tabs between
      {"RS 0 1 2 3 4 6", ERR_MC_RECV_FAILED},      // the controller's word missing
      {"RS", ERR_MC_RECV_FAILED},
      {"RS 0 1 2 3 4 6 9 1", ERR_MC_RECV_FAILED},  // one too many
      {"RS 0 1 2 3x 4 6 9", ERR_MC_RECV_FAILED},   // a number running into a letter
      {"RS 0 1 2 3 4 6 65536", ERR_MC_RECV_FAILED},  // out of range
      {"RS 0 1 2 -3 4 6 9", ERR_MC_RECV_FAILED},
      {"RS0 1 2 3 4 6 9 1", ERR_MC_RECV_FAILED},     // code not followed by a blank
      {"RE 0 1 2 3 4 6 9", ERR_MC_RECV_FAILED},      // another code
  };
  for (const Case &c : cases) {
    // Prefilled with 7s so that a failed parse can be seen to leave the output untouched.
    qm::AxisWords words{7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(qm::parse_axis_words(c.text, "RS", words), c.rc) << c.text;
    const qm::AxisWords want = c.rc == 0 ? qm::AxisWords{0, 1, 2, 3, 4, 6, 9} : qm::AxisWords{7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(words, want) << c.text;
  }
}

// Positions are signed 32-bit: both extremes parse, 2147483648 and a fraction fail, and 268435455
// compares equal to kUnknownSteps.
TEST(NovaReply, Positions) {
  qm::AxisSteps steps{};
  ASSERT_EQ(qm::parse_positions("RP 1 -2 268435455 2147483647 -2147483648 0", steps), 0);
  // Written as -2147483647 - 1 because the literal 2147483648 does not fit an int before negation.
  EXPECT_EQ(steps, (qm::AxisSteps{1, -2, qm::kUnknownSteps, 2147483647, -2147483647 - 1, 0}));
  EXPECT_EQ(qm::parse_positions("RP 1 2 3 4 5", steps), ERR_MC_RECV_FAILED);
  EXPECT_EQ(qm::parse_positions("RP 1 2 3 4 5 2147483648", steps), ERR_MC_RECV_FAILED);
  EXPECT_EQ(qm::parse_positions("RP 1 2 3 4 5 6.5", steps), ERR_MC_RECV_FAILED);
}

TEST(NovaReply, PairsConfigZHomeAndKeys) {
  std::uint16_t a = 9, b = 9;
  // parse_pair returns the axis and then the value; when the second number is missing, both keep
  // their earlier values.
  EXPECT_EQ(qm::parse_pair("GC 2 513 ", "GC", a, b), 0);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 513);
  a = b = 9;
  EXPECT_EQ(qm::parse_pair("HS 2 ", "HS", a, b), ERR_MC_RECV_FAILED);  // the state is missing
  EXPECT_EQ(a, 9);
  EXPECT_EQ(b, 9);

  std::string name = "old";
  std::uint16_t major = 0, minor = 0;
  EXPECT_EQ(qm::parse_config("RC STAGE.CFG 3 14 ", name, major, minor), 0);
  EXPECT_EQ(name, "STAGE.CFG");
  EXPECT_EQ(major, 3);
  EXPECT_EQ(minor, 14);
  // A reply with fewer than the three fields fails and keeps the old name.
  EXPECT_EQ(qm::parse_config("RC 3 14", name, major, minor), ERR_MC_RECV_FAILED);
  EXPECT_EQ(qm::parse_config("RC ", name, major, minor), ERR_MC_RECV_FAILED);
  EXPECT_EQ(name, "STAGE.CFG");

  std::uint16_t z = 5;
  EXPECT_EQ(qm::parse_z_home("ZH 0 ", z), 0);
  EXPECT_EQ(z, 0);
  EXPECT_EQ(qm::parse_z_home("ZH ", z), ERR_MC_RECV_FAILED);

  struct Key {
    const char *text;
    int rc;
    int key;
  };
  // Keys 1 and 3 are accepted; 0, 4, a negative or no number fail and leave key untouched at -1.
  const Key keys[] = {{"RF 1", 0, 1}, {"RF 3", 0, 3}, {"RF 0", ERR_MC_RECV_FAILED, -1},
                      {"RF 4", ERR_MC_RECV_FAILED, -1}, {"RF", ERR_MC_RECV_FAILED, -1},
                      {"RF -1", ERR_MC_RECV_FAILED, -1}};
  for (const Key &k : keys) {
    int key = -1;
    EXPECT_EQ(qm::parse_function_key(k.text, key), k.rc) << k.text;
    EXPECT_EQ(key, k.key) << k.text;
  }
}

// Only status 1 counts as moving, and only 1 and 3 succeed; every other tested status gives
// ERR_MC_CANT_FIND_Z_HOME.
TEST(NovaReply, ZHomeStatusRule) {
  struct Case {
    std::uint16_t status;
    int rc;
    bool moving;
  };
  const Case cases[] = {
      {1, 0, true},                             // still driving
      {3, 0, false},                            // stopped: read the error
      {0, ERR_MC_CANT_FIND_Z_HOME, false},      // stopped without reaching the limit
      {2, ERR_MC_CANT_FIND_Z_HOME, false},
      {4, ERR_MC_CANT_FIND_Z_HOME, false},
      {6, ERR_MC_CANT_FIND_Z_HOME, false},      // under joystick
      {254, ERR_MC_CANT_FIND_Z_HOME, false},
  };
  for (const Case &c : cases) {
    // Starts moving at the opposite answer, so the call must write it every time, failures
    // included.
    bool moving = !c.moving;
    EXPECT_EQ(qm::z_home_status(c.status, moving), c.rc) << c.status;
    EXPECT_EQ(moving, c.moving) << c.status;
  }
}

}  // namespace
