// The header description block as text, for the writers that build a whole
// file in memory before writing it (the grid and fringe writers).
#pragma once

#include <string>
#include <string_view>

#include "data/textout.h"
#include "quem/datafile.h"

namespace quem::data {

// Appends the twenty lines of the block, each ended by line_end. Width and
// height are those of the data's window.
void append_header_block(std::string &out, const df_header &header, const df_sw_info &sw_info,
                         int shift, int width, int height,
                         std::string_view line_end = text::kLineEnd);

}  // namespace quem::data
