// printf-style formatting into a std::string, of any length.
#pragma once

#include <cstdarg>
#include <string>

#include "quem/common.h"

namespace quem {

// The text printf would print ("" when the format cannot be converted).
std::string format(const char *fmt, ...) QUEM_PRINTF(1, 2);
std::string vformat(const char *fmt, va_list args) QUEM_PRINTF(1, 0);

}  // namespace quem
