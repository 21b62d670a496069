// Fuzz target: the calibration file reader (sb_readCal) on arbitrary file
// contents, and on arbitrary text-form updates (inputs beginning with '+').
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "quem/calfile.h"
#include "quem/errors.h"
#include "quem/sysinfo.h"
#include "syscal/calread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  u_print = u_print_none;
  std::string input = quem::fuzz::input_text(data, size);
  if (!input.empty() && input[0] == '+') {
    sb_readCal(1, input.c_str());  // stops at the first zero byte, as a C caller's text would
    return 0;
  }
  // Most inputs go to the reader in memory (fast); one in eight goes through
  // a real file and sb_readCal, so that opening and reading are covered too.
  if (size % 8 != 0) {
    quem::syscal::read_cal_text(sb_sysInfoTable[0], input);
    return 0;
  }
  sb_readCal(0, quem::fuzz::input_file(data, size).path());
  return 0;
}
