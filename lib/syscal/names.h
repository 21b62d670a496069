// The name tables of the system information record: for each code its text
// and the lower-case words by which the calibration file names it.
#pragma once

#include <span>
#include <string_view>

#include "quem/sysinfo.h"

namespace quem::syscal {

struct NameEntry {
  const char *name;
  const char *keyword1;  // nullptr: the calibration file has no word for it
  const char *keyword2;
};

// The entries of one table, indexed by code.
std::span<const NameEntry> name_table(sb_name_table table);

// Entry 0 for a code outside the table.
const char *name_of(sb_name_table table, int code);

// Code whose keyword equals the lower-case word, or -1.
int code_of_keyword(sb_name_table table, std::string_view lower_word);

}  // namespace quem::syscal
