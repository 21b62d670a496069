// Line reading for the small column files of this subsystem (materials and
// bad-pixel files): LF or CR LF line ends, a Ctrl-Z ends the text, and a
// line of any length is consumed whole while only its start is kept.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace quem::syscal {

enum class LineRead { line, end, error };

// Reads the next line into `line` without its line end (every CR before the
// LF is dropped too). `length` receives the full length of the line; at most
// `keep` characters are stored. A last line without a line end counts.
LineRead read_config_line(std::FILE *stream, std::string &line, std::size_t keep,
                          std::size_t &length);

}  // namespace quem::syscal
