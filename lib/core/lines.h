// Splitting a text held in memory into lines, by the line reader's rule
// (sys/linereader.h): LF ends a line, a CR right before it belongs to the
// line end, and a text that ends with a line end has no empty last line.
#pragma once

#include <string_view>
#include <vector>

namespace quem {

std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace quem
