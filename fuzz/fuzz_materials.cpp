// Fuzz target: the FTP materials file reader on arbitrary file contents.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quem/errors.h"
#include "quem/materials.h"

namespace {

const std::string &scratch_path() {
  static const std::string path = [] {
    char name[] = "/tmp/fuzz_materials_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    return std::string(name);
  }();
  return path;
}

bool in_range(double v, double lo, double hi) { return v == HUGE_VAL || (v >= lo && v <= hi); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  u_print = u_print_none;
  const std::string &path = scratch_path();
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();

  ftp_material *table = nullptr;
  int code = ftp_read_materials(path.c_str(), &table);
  if (code == 0) {
    int n = ftp_materials_count(table);
    if (n < 1) __builtin_trap();
    for (int i = 0; i < n; ++i) {
      const ftp_material &m = table[i];
      if (std::memchr(m.name, 0, sizeof m.name) == nullptr ||
          std::memchr(m.comment, 0, sizeof m.comment) == nullptr)
        __builtin_trap();
      if (m.index >= 0 && (!in_range(m.n, 0, 100) || !in_range(m.k, 0, 100) ||
                           !in_range(m.pcor, -6.3, 6.3)))
        __builtin_trap();
    }
  } else if (table != nullptr) {
    __builtin_trap();
  }
  ftp_free_materials(&table);
  return 0;
}
