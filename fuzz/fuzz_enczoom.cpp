// Fuzz target: the zoom calibration file reader on arbitrary file contents,
// once with a full message buffer and, on failure, once more with a short
// one that must receive the same message cut to its size.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "quem/enczoom.h"
#include "quem/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  u_print = u_print_none;
  const char *path = quem::fuzz::input_file(data, size).path();
  list12 table;
  list12_init(&table);
  static char msg[HLX_ENC_ZOOM_MSG_SIZE];
  std::memset(msg, 'x', sizeof msg);
  int code = hlx_enc_zoom_read_cal(path, &table, msg, sizeof msg);
  if (std::memchr(msg, 0, sizeof msg) == nullptr) __builtin_trap();
  if (code == 0) {
    // 2 to 100 pairs, both columns strictly increasing and within range.
    if (msg[0] != '\0' || table.count < 2 || table.count > 100 || table.data == nullptr) __builtin_trap();
    const auto *p = static_cast<const zoom_cal_point *>(table.data);
    for (int32_t i = 0; i < table.count; ++i) {
      if (!(p[i].position >= 0) || !(p[i].mag >= 0.5f) || !(p[i].mag <= 6.0f)) __builtin_trap();
      if (i > 0 && (p[i].position <= p[i - 1].position || p[i].mag <= p[i - 1].mag)) __builtin_trap();
    }
  } else {
    if (table.count != 0 || msg[0] == '\0') __builtin_trap();  // emptied, and told why
    char short_msg[17];
    std::memset(short_msg, 'x', sizeof short_msg);
    std::size_t short_size = 1 + size % 16;
    list12 again;
    list12_init(&again);
    if (hlx_enc_zoom_read_cal(path, &again, short_msg, short_size) != code) __builtin_trap();
    if (std::strlen(short_msg) != std::min(std::strlen(msg), short_size - 1) ||
        std::strncmp(short_msg, msg, short_size - 1) != 0 || short_msg[short_size] != 'x')
      __builtin_trap();
    list12_free(&again);
  }
  list12_free(&table);
  return 0;
}
