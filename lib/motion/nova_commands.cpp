// The serial motion controller's command table and mc_cmd_name.
#include "motion/nova_commands.h"

#include <cstring>

#include "core/boundary.h"

namespace quem::motion {
namespace {

// Row i holds the code numbered i by the controller, so a row's index is its command number. For
// example, "AA" is 1 and "MV" is 11. Row 0 has an empty code and is never matched, because the
// lookup starts at 1.
const NovaCommand kCommands[] = {
    {"", "MC_INVALID_CMD"},
    {"AA", "MC_AXIS_ACCEL_CMD"},          {"AS", "MC_AXIS_SS_RATE_CMD"},
    {"AR", "MC_AXIS_RATE_CMD"},           {"MM", "MC_AXIS_MOVE_MODE_CMD"},
    {"FE", "MC_ENABLE_FKEY_CMD"},         {"FD", "MC_DISABLE_FKEY_CMD"},
    {"JE", "MC_ENABLE_JOYSTICK_CMD"},     {"JD", "MC_DISABLE_JOYSTICK_CMD"},
    {"PE", "MC_ENABLE_POS_REPORT_CMD"},   {"PD", "MC_DISABLE_POS_REPORT_CMD"},
    {"MV", "MC_MOVE_AXIS_CMD"},           {"FH", "MC_FIND_AXIS_HOME_CMD"},
    {"GH", "MC_GO_AXIS_HOME_CMD"},        {"ST", "MC_STOP_AXIS_CMD"},
    {"RS", "MC_GET_STATUS_CMD"},          {"RP", "MC_GET_AXES_POS_CMD"},
    {"RR", "MC_GET_REVISION_CMD"},        {"RE", "MC_GET_ERRNO_CMD"},
    {"JN", "MC_EE_JOY_CMD"},              {"ZD", "MC_EE_Z_DIV_CMD"},
    {"GA", "MC_EE_GOT_AXIS_CMD"},         {"GE", "MC_EE_GOT_ENC_CMD"},
    {"HT", "MC_EE_HOME_TYPE_CMD"},        {"GL", "MC_EE_GOT_LMTS_CMD"},
    {"LD", "MC_EE_LMT_DELAY_CMD"},        {"LP", "MC_EE_LMT_POL_CMD"},
    {"HD", "MC_EE_HOME_DIR_CMD"},         {"DV", "MC_EE_DR_VCC_CMD"},
    {"DR", "MC_EE_DR_REV_CMD"},           {"PR", "MC_EE_PROG_REV_CMD"},
    {"MR", "MC_EE_MAN_REV_CMD"},          {"DO", "MC_EE_DR_ON_CMD"},
    {"DF", "MC_EE_DR_OFF_CMD"},           {"DL", "MC_EE_DR_LOW_CMD"},
    {"SC", "MC_EE_STK_CROSS_CMD"},        {"SK", "MC_EE_STK_K_CMD"},
    {"MS", "MC_EE_MAN_SS_CMD"},           {"MA", "MC_EE_MAN_ACCEL_CMD"},
    {"PS", "MC_EE_PROG_SS_CMD"},          {"PA", "MC_EE_PROG_ACCEL_CMD"},
    {"AL", "MC_EE_AVOID_LO_CMD"},         {"AH", "MC_EE_AVOID_HI_CMD"},
    {"MU", "MC_EE_MULT_CMD"},             {"PT", "MC_EE_PD_TIME_CMD"},
    {"NM", "MC_EE_NAME_CMD"},             {"EK", "MC_EE_ENC_RES_CMD"},
    {"SD", "MC_EE_STK_DEAD_CMD"},         {"ER", "MC_EE_ENC_REV_CMD"},
    {"SA", "MC_EE_STOP_ACCEL_CMD"},       {"IA", "MC_EE_INIT_AXIS_CMD"},
    {"HL", "MC_EE_HOME_LOC_CMD"},         {"JZ", "MC_EE_JOY_ZERO_CMD"},
    {"PV", "MC_EE_PROG_RATE_CMD"},        {"ZR", "MC_EE_Z_RANGE_CMD"},
    {"MC", "MC_MOTION_CHIP_CMD"},         {"FR", "MC_EE_FINE_RATE_CMD"},
    {"BL", "MC_EE_BACKLASH_CMD"},         {"FK", "MC_FKEY_CMD"},
    {"RC", "MC_GET_CONFIG_CMD"},          {"CF", "MC_SET_CONFIG_CMD"},
    {"HS", "MC_AXIS_HOME_STATE_CMD"},     {"ZH", "MC_Z_AXIS_HOME_CMD"},
    {"SF", "MC_SET_AXIS_CONFIG_CMD"},     {"GC", "MC_GET_AXIS_CONFIG_CMD"},
    {"AJ", "MC_SET_AXIS_JOY_CMD"},        {"JL", "MC_SET_LEFT_JOY_CMD"},
    {"AP", "MC_SET_AXIS_POSREP_CMD"},
};
// Adding or dropping a row without keeping this count fails to compile, because doing so would
// shift every later command number.
static_assert(std::size(kCommands) == 68, "67 commands after the invalid one");

}  // namespace

// The span covers all 68 rows, including row 0, so callers can index it directly with a number
// from nova_command_number.
std::span<const NovaCommand> nova_commands() { return kCommands; }

int nova_command_number(std::string_view text) {
  // Text of fewer than two characters can never match a two-letter code, so it maps to the invalid
  // command.
  if (text.size() < 2) return 0;
  // Only the first two characters are compared, so a longer text such as "MV 3 100" still matches
  // "MV" and gives 11. The first matching row wins.
  for (std::size_t i = 1; i < std::size(kCommands); ++i)
    if (text.compare(0, 2, kCommands[i].code) == 0) return static_cast<int>(i);
  return 0;
}

}  // namespace quem::motion

// Any exception thrown while looking up the name is handled by the QUEM_CATCH clause, which is
// given "MC_INVALID_CMD".
const char *mc_cmd_name(const char *code) try {
  if (code == nullptr) return quem::motion::nova_commands()[0].name;
  // strnlen never reads past the second byte, so the code need not be terminated after two
  // letters. A one-letter code gives n = 1 and so the invalid command.
  const std::size_t n = ::strnlen(code, 2);
  // The number is always 0..67, so the index stays inside the table.
  return quem::motion::nova_commands()[static_cast<std::size_t>(
                                           quem::motion::nova_command_number(std::string_view(code, n)))]
      .name;
} QUEM_CATCH("MC_INVALID_CMD")
