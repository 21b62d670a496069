// Fuzz target: the grid file reader on arbitrary bytes, read through the
// in-memory input file's path, so that the public function runs whole: open,
// size check, header block, grid line and values.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "quem/errors.h"
#include "quem/fringefile.h"

namespace {

bool terminated(const char *text, std::size_t size) { return std::memchr(text, 0, size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const char *path = quem::fuzz::input_file(data, size).path();

  df_header header;
  df_sw_info sw_info;
  phase_matrix phase;
  std::memset(&phase, 0, sizeof phase);
  int code = grd_read_file(path, &header, &phase, &sw_info);
  if (code == 0) {
    // A matrix that holds its window; texts terminated within their fields;
    // a scale factor and cells as the reader promises.
    std::int64_t cells = static_cast<std::int64_t>(phase.window.width) * phase.window.height;
    if (phase.matrix == nullptr || cells <= 0 || phase.size < cells || phase.window.width < 0)
      __builtin_trap();
    if (!terminated(header.comment, sizeof header.comment) ||
        !terminated(sw_info.sw_text, sizeof sw_info.sw_text) ||
        !terminated(header.psn, sizeof header.psn))
      __builtin_trap();
    volatile std::int64_t sum = 0;
    for (std::int64_t i = 0; i < cells; ++i) sum = sum + phase.matrix[i];  // every cell written
  } else if (phase.matrix != nullptr) {
    __builtin_trap();  // a failed read frees what it allocated
  }
  if (code == 0) phase_matrix_free(&phase);
  return 0;
}
