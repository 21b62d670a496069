// Old names of the whole-text helpers, kept only for the calibration reader
// until it calls them itself: sys/textopen.h (open_text_file, read_text with
// kCalibrationFileLimit) and core/lines.h (split_lines). New code includes
// those.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/lines.h"
#include "sys/textopen.h"

namespace quem::syscal {

// The rest of the stream (a trailing Ctrl-Z left out), at most
// kCalibrationFileLimit bytes. False on a read error or a longer text.
inline bool read_text_stream(std::FILE *stream, std::string &text) {
  return quem::read_text(stream, quem::kCalibrationFileLimit, text);
}

using quem::split_lines;

}  // namespace quem::syscal
