// Fuzz target: the FTP materials file reader on arbitrary file contents.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "quem/errors.h"
#include "quem/materials.h"

namespace {

// HUGE_VAL is accepted, and so is any value from lo to hi: in_range(HUGE_VAL, 0, 100) is true,
// in_range(-1, 0, 100) is false.
bool in_range(double v, double lo, double hi) { return v == HUGE_VAL || (v >= lo && v <= hi); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  u_print = u_print_none;
  const char *path = quem::fuzz::input_file(data, size).path();

  // Starts null so that a failed read can be checked to leave no table behind.
  ftp_material *table = nullptr;
  int code = ftp_read_materials(path, &table);
  if (code == 0) {
    int n = ftp_materials_count(table);
    if (n < 1) __builtin_trap();
    for (int i = 0; i < n; ++i) {
      const ftp_material &m = table[i];
      if (std::memchr(m.name, 0, sizeof m.name) == nullptr ||
          std::memchr(m.comment, 0, sizeof m.comment) == nullptr)
        __builtin_trap();
      // Only entries with a non-negative index have their values checked: n and k within 0 to 100,
      // pcor within -6.3 to 6.3.
      if (m.index >= 0 && (!in_range(m.n, 0, 100) || !in_range(m.k, 0, 100) ||
                           !in_range(m.pcor, -6.3, 6.3)))
        __builtin_trap();
    }
  } else if (table != nullptr) {
    __builtin_trap();
  }
  // Freed on both paths, through the pointer's address.
  ftp_free_materials(&table);
  return 0;
}
