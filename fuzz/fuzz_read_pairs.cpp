// Fuzz target: the coordinate-pair reader on arbitrary file contents, then
// the writer and the reader again on what it read.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "quem/dirs.h"
#include "quem/errors.h"

namespace {

// The input as a file without touching the disk.
std::string memory_file(const std::uint8_t *data, std::size_t size, int &fd) {
  fd = memfd_create("pairs", 0);
  if (fd < 0) return {};
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) return {};
    done += static_cast<std::size_t>(n);
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  u_print = u_print_none;
  int fd = -1;
  std::string path = memory_file(data, size, fd);
  if (!path.empty()) {
    list8 pairs;
    list8_init(&pairs);
    int code = u_read_pairs(path.c_str(), &pairs);
    if (code == 0) {
      if (pairs.count < 1 || pairs.data == nullptr) __builtin_trap();
      const auto *p = static_cast<const u_pair *>(pairs.data);
      for (int32_t i = 0; i < pairs.count; ++i)
        if (!std::isfinite(p[i].x) || !std::isfinite(p[i].y)) __builtin_trap();
      // What was read writes and reads back to the same count.
      char out[] = "/tmp/fuzz_pairs_XXXXXX";
      int out_fd = mkstemp(out);
      if (out_fd >= 0) {
        close(out_fd);
        list8 again;
        list8_init(&again);
        if (u_write_pairs(out, &pairs) != 0 || u_read_pairs(out, &again) != 0 || again.count != pairs.count)
          __builtin_trap();
        list8_free(&again);
        unlink(out);
      }
    } else if (pairs.data != nullptr || pairs.count != 0) {
      __builtin_trap();  // an error frees the list
    }
    list8_free(&pairs);
  }
  if (fd >= 0) close(fd);
  return 0;
}
