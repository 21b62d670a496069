// Fuzz target: the fringe file reader on arbitrary bytes, read through the
// in-memory input file's path.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "quem/errors.h"
#include "quem/fringefile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const char *path = quem::fuzz::input_file(data, size).path();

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
