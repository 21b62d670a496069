// Fuzz target: the calibration file reader (sb_readCal) on arbitrary file
// contents, and on arbitrary text-form updates (inputs beginning with '+').
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "quem/calfile.h"
#include "quem/errors.h"
#include "quem/sysinfo.h"
#include "syscal/calread.h"

namespace {

const std::string &file_path() {
  static const std::string path = [] {
    char pattern[] = "/tmp/fuzz_sb_read_cal-XXXXXX";
    const char *dir = mkdtemp(pattern);
    if (dir == nullptr) std::abort();
    static std::string made;
    made = dir;
    std::atexit([] {
      std::remove((made + "/system.cal").c_str());
      rmdir(made.c_str());
    });
    return made + "/system.cal";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  u_print = u_print_none;
  std::string input(reinterpret_cast<const char *>(data), size);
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
  std::FILE *f = std::fopen(file_path().c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
  sb_readCal(0, file_path().c_str());
  return 0;
}
