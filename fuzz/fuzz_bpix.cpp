// Fuzz target: the camera bad-pixel file reader on arbitrary file contents.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "quem/badpixel.h"
#include "quem/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const char *path = quem::fuzz::input_file(data, size).path();

  // Zeroed for each input so that every section's point list starts empty, and the free loop at
  // the end only releases what this read filled in.
  static bpix_section table[SB_BPIX_MAX_SECTIONS];
  std::memset(static_cast<void *>(table), 0, sizeof table);
  // Starts at -1 so that a failed read can be seen to reset it: any code other than 0 with a count
  // other than 0 traps below.
  int32_t count = -1;
  char msg[BPIX_MSG_SIZE];
  int code = bpix_read_file(path, table, &count, msg, sizeof msg);
  // The message must end with a zero inside the buffer, whether the read succeeds or fails.
  if (std::memchr(msg, 0, sizeof msg) == nullptr) __builtin_trap();
  if (code == 0) {
    if (count < 0 || count > SB_BPIX_MAX_SECTIONS) __builtin_trap();
    if (bpix_sort_unique(table, count) != 0) __builtin_trap();
    for (int32_t i = 0; i < count; ++i) {
      const bpix_section &s = table[i];
      if (s.points.count > BPIX_MAX_POINTS) __builtin_trap();
      const auto *p = static_cast<const bpix_point *>(s.points.data);
      for (int32_t k = 0; k < s.points.count; ++k) {
        if (p[k].x < 0 || p[k].x >= s.sizeX || p[k].y < 0 || p[k].y >= s.sizeY) __builtin_trap();
        // Points must rise strictly by x, then by y, so a repeated point such as (3,5) followed by
        // (3,5) traps.
        if (k > 0 && (p[k - 1].x > p[k].x || (p[k - 1].x == p[k].x && p[k - 1].y >= p[k].y)))
          __builtin_trap();
      }
    }
  } else if (count != 0) {
    __builtin_trap();
  }
  // Every section is freed, including the unused zeroed ones.
  for (bpix_section &s : table) list12_free(&s.points);
  return 0;
}
