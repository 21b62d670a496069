// Reading the small configuration texts of this subsystem whole, as Windows
// wrote them or as Linux does: LF or CR LF line ends, and a Ctrl-Z ends the
// text.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace quem::syscal {

// Reads the rest of the stream into text, up to a Ctrl-Z. False when the
// stream reports a read error (a read error is never taken for the end).
bool read_text_stream(std::FILE *stream, std::string &text);

// The lines of a text without their line ends (LF, and a CR before it). A
// text that ends with a line end has no empty last line.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace quem::syscal
