// Messages of the calibration file reader and writer.
#include "syscal/calmsg.h"

#include "quem/errors.h"

namespace quem::syscal {

// A function-local static, created on first use, holds one message state for the whole process.
CalMessageState &cal_messages() {
  static CalMessageState state;
  return state;
}

// Zeroing the count makes the next message print the heading again.
void cal_reset_messages() { cal_messages() = CalMessageState{}; }

// The heading names the file path if one is set, otherwise the update text, otherwise plain
// "info:". Each call adds one to the count, which read_statements compares with its limit.
void cal_read_message(std::string_view text) {
  CalMessageState &s = cal_messages();
  std::string message(text);
  if (s.count == 0) {
    std::string place;
    if (s.have_path) place = "file \"" + s.path + "\":\n";
    else if (s.have_update) place = "info\n\"" + s.update + "\":\n";
    else place = "info:\n";
    u_print("%s%s%s\n", "Error(s) reading system calibration ", place.c_str(), message.c_str());
  } else {
    u_print("%s\n", message.c_str());
  }
  ++s.count;
}

}  // namespace quem::syscal
