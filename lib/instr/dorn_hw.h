// The Dorn board's hardware layer as the library calls it: the host's table
// (quem/dornhw.h) or the stand-in, every operation callable.
#pragma once

#include "quem/dornhw.h"

namespace quem::instr {

// A copy of the table in force, every operation filled in (ERR_HW_FAIL for
// those the host left out). The copy is taken under a lock, so a host may
// install its table while another thread calls.
dorn_hw_ops dorn_hw();

}  // namespace quem::instr
