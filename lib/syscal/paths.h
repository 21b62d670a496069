// Paths written in configuration files: kept as written, with '\' taken as a
// path separator only when a file is opened.
#pragma once

#include <string>
#include <string_view>

#include "quem/sysinfo.h"

namespace quem::syscal {

// The name with every backslash turned into '/'.
std::string open_name(std::string_view written);

// The identity of a file as it is now: false when it cannot be examined.
bool stamp_of_path(const char *path, sb_file_stamp &stamp);
bool stamp_of_descriptor(int fd, sb_file_stamp &stamp);
bool same_stamp(const sb_file_stamp &a, const sb_file_stamp &b);

}  // namespace quem::syscal
