// Messages of the calibration file reader and writer. Both share one count
// and one heading place per process: the first message after a reset carries
// a heading, later ones stand alone. Texts from a file are always passed to
// the sink as "%s" arguments.
#pragma once

#include <string>
#include <string_view>

namespace quem::syscal {

struct CalMessageState {
  int count = 0;
  bool have_path = false;
  std::string path;    // the file being read
  bool have_update = false;
  std::string update;  // the text of a text-form update
};

CalMessageState &cal_messages();

// Clears the count, the path and the update text.
void cal_reset_messages();

// A counted message of a read: heading (first message only), then the text.
void cal_read_message(std::string_view text);

}  // namespace quem::syscal
