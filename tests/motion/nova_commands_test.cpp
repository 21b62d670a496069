// The serial motion controller's command names: mc_cmd_name and the command
// numbering, checked against the simulator's own transcription.
#include <gtest/gtest.h>

#include <string>

#include "motion/nova_commands.h"
#include "motion_serial_sim.h"
#include "quem/motionserial.h"

namespace qm = quem::motion;

namespace {

TEST(NovaCommands, NamesByCode) {
  struct Case {
    const char *code;
    const char *name;
  };
  const Case cases[] = {
      {"AA", "MC_AXIS_ACCEL_CMD"},        // the first
      {"RS", "MC_GET_STATUS_CMD"},
      {"RP", "MC_GET_AXES_POS_CMD"},
      {"ZH", "MC_Z_AXIS_HOME_CMD"},
      {"AP", "MC_SET_AXIS_POSREP_CMD"},   // the last
      {"RS 1 2", "MC_GET_STATUS_CMD"},    // a received line: its code counts
      {"EP", "MC_INVALID_CMD"},           // the controller's own lines are no commands
      {"ZZ", "MC_INVALID_CMD"},
      {"rs", "MC_INVALID_CMD"},
      {"R", "MC_INVALID_CMD"},
      {"", "MC_INVALID_CMD"},
      {nullptr, "MC_INVALID_CMD"},
  };
  for (const Case &c : cases) EXPECT_STREQ(mc_cmd_name(c.code), c.name) << (c.code ? c.code : "(null)");
}

TEST(NovaCommands, NumberingAgreesWithTheController) {
  const auto ours = qm::nova_commands();
  const auto theirs = quem::sim::motion_serial_commands();
  ASSERT_EQ(ours.size(), theirs.size() + 1);
  EXPECT_STREQ(ours[0].name, "MC_INVALID_CMD");
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    EXPECT_EQ(qm::nova_command_number(theirs[i].code), number) << theirs[i].code;
    EXPECT_STREQ(ours[static_cast<std::size_t>(number)].code, theirs[i].code);
    EXPECT_STREQ(mc_cmd_name(theirs[i].code), theirs[i].name);
  }
  // Numbers the controller's documents use.
  EXPECT_EQ(qm::nova_command_number("MV"), 11);
  EXPECT_EQ(qm::nova_command_number("RS"), 15);
  EXPECT_EQ(qm::nova_command_number("AP"), 67);
  EXPECT_EQ(qm::nova_command_number("??"), 0);
}

}  // namespace
