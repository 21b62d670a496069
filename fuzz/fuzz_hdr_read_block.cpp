// Fuzz target: the header description block reader on arbitrary bytes, as a
// grid or fringe reader calls it right after the magic line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "quem/hdrblock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::FILE *stream = quem::fuzz::input_file(data, size).open_stream();
  if (stream == nullptr) std::abort();
  df_header header;
  df_sw_info sw_info;
  std::memset(&header, 0, sizeof header);
  std::memset(&sw_info, 0, sizeof sw_info);
  wn_window window{0, 0, 0, 0};
  int shift = 0;
  int line = 1;
  int code = hdr_read_block(stream, &header, &sw_info, &window, &shift, &line);
  if (code == 0) {
    // Texts are terminated within their fields; the rest of the stream reads.
    if (std::memchr(header.comment, 0, sizeof header.comment) == nullptr ||
        std::memchr(sw_info.sw_text, 0, sizeof sw_info.sw_text) == nullptr)
      __builtin_trap();
    while (std::getc(stream) != EOF) {
    }
  }
  std::fclose(stream);
  return 0;
}
