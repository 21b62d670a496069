// Fuzz target: the fringe file reader on arbitrary bytes, read from an
// in-memory file (memfd) through its /proc path.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "quem/errors.h"
#include "quem/fringefile.h"

namespace {

int memory_file() {
  static int fd = memfd_create("fuzz_zfr", 0);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  int fd = memory_file();
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

  df_header header;
  df_sw_info sw_info;
  zfr_coefs coefs;
  wn_window window{1, 2, 3, 4};
  int code = zfr_read_file(path, &header, &coefs, &sw_info, &window);
  if (code == 0) {
    // A count from the list, phase_res forced to LO, texts terminated.
    static const int kCounts[] = {3, 4, 9, 16, 25, 36, 37};
    bool listed = false;
    for (int n : kCounts) listed = listed || coefs.n_terms == n;
    if (!listed || header.phase_res != 0 || window.x != 1 || window.y != 2) __builtin_trap();
    if (std::memchr(header.comment, 0, sizeof header.comment) == nullptr ||
        std::memchr(sw_info.sw_text, 0, sizeof sw_info.sw_text) == nullptr)
      __builtin_trap();
  }
  return 0;
}
