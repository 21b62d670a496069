// The calibration file reader applied to a text in memory, as a file read
// would apply it (reset, statements, final checks, derived settings), for
// tests and fuzzing of the statements without a file.
#pragma once

#include <string_view>

#include "quem/sysinfo.h"

namespace quem::syscal {

int read_cal_text(sysInfo &rec, std::string_view text);

}  // namespace quem::syscal
