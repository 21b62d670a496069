// Fuzz target: the coordinate-pair reader on arbitrary file contents, then
// the writer and the reader again on what it read.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "quem/dirs.h"
#include "quem/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  u_print = u_print_none;
  const char *path = quem::fuzz::input_file(data, size).path();
  list8 pairs;
  list8_init(&pairs);
  int code = u_read_pairs(path, &pairs);
  if (code == 0) {
    if (pairs.count < 1 || pairs.data == nullptr) __builtin_trap();
    const auto *p = static_cast<const u_pair *>(pairs.data);
    for (int32_t i = 0; i < pairs.count; ++i)
      if (!std::isfinite(p[i].x) || !std::isfinite(p[i].y)) __builtin_trap();
    // What was read writes and reads back to the same count. The writer
    // saves through a temporary file beside its destination, so this one
    // is a real file in the scratch folder, removed right after.
    const std::string out = quem::fuzz::scratch_folder() + "/pairs.txt";
    list8 again;
    list8_init(&again);
    if (u_write_pairs(out.c_str(), &pairs) != 0 || u_read_pairs(out.c_str(), &again) != 0 ||
        again.count != pairs.count)
      __builtin_trap();
    list8_free(&again);
    unlink(out.c_str());
  } else if (pairs.data != nullptr || pairs.count != 0) {
    __builtin_trap();  // an error frees the list
  }
  list8_free(&pairs);
  return 0;
}
