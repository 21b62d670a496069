// Internals of the board link layer shared by its sources and its tests.
#pragma once

#include <cstdint>

#include "quem/instrbd.h"
#include "syscal/board_table.h"

// Working state of one open board link, behind instrBdLink.linkState:
// counters of what the link has seen since ur_initUZ.
struct ur_link_state {
  std::uint32_t sends = 0;     // frames sent, resends included
  std::uint32_t resends = 0;   // sends after a refusal or a corrupt answer
  std::uint32_t dropped = 0;   // frames read and dropped (reports in place of an answer)
};

namespace quem::instr {

// The sb_sysInfoTable record whose board handle is `handle`; nullptr for
// none (INVALID_HANDLE_VALUE belongs to no record).
sysInfo *record_of(quem_handle handle);

// The command set of a board type; nullptr when it has none.
const syscal::CommandSet *command_set(int board);

// Sum of bytes modulo 256.
std::uint8_t checksum(const std::uint8_t *bytes, std::size_t count);

}  // namespace quem::instr
