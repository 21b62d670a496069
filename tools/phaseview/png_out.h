// Writes a Picture as an 8-bit RGBA PNG through the library's save (a
// temporary file renamed over the destination only when everything was
// written), with tEXt chunks naming the program and the map's range in waves
// ("Software", "Phase minimum (waves)", "Phase maximum (waves)": the
// shortest decimal text that reads back as the same double).
#pragma once

#include <string>

#include "picture.h"

namespace phaseview {

// 0, ERR_CANT_CREATE_FILE (the save could not begin), ERR_CANT_WRITE_FILE
// (a write, the encoder or the commit failed) or ERR_NO_MEM. Nothing of
// the destination changes unless it returns 0.
int write_png(const std::string &path, const Picture &picture);

// The text of a tEXt value: the shortest decimal form of `value`.
std::string exact_text(double value);

}  // namespace phaseview
