// The serial motion controller's command set: two-letter codes and their
// names, in the controller's numbering (1 to 67; 0 is the invalid command).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "quem/motionserial.h"

namespace quem::motion {

struct NovaCommand {
  const char *code;  // two letters
  const char *name;
};

// The whole table: index 0 is MC_INVALID_CMD (code ""), then the commands
// in the controller's numbering.
std::span<const NovaCommand> nova_commands();

// The number of the command whose code starts `text` (0 when none does).
int nova_command_number(std::string_view text);

}  // namespace quem::motion
