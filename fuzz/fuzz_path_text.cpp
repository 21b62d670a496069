// Fuzz target: the path-text helpers (root, relative name, internal name) on
// an arbitrary path and destination size. The first input byte chooses the
// size; every result stays terminated within it and the bytes past it are
// never written.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "quem/sysutil.h"

namespace {

constexpr std::size_t kGuard = 8;

// A destination of `size` bytes followed by guard bytes that must survive.
struct Dest {
  explicit Dest(std::size_t size) : size(size), bytes(size + kGuard, '#') {}
  char *data() { return bytes.data(); }
  bool intact() const { return bytes.compare(size, kGuard, std::string(kGuard, '#')) == 0; }
  bool terminated() const { return size > 0 && std::memchr(bytes.data(), 0, size) != nullptr; }
  std::size_t size;
  std::string bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t dest_size = data[0] % 64;  // small sizes reach the cut paths
  std::string path = quem::fuzz::input_text(data + 1, size - 1);
  const std::size_t length = std::strlen(path.c_str());

  {
    Dest d(dest_size);
    int r = u_path_root(path.c_str(), d.data(), d.size);
    bool expected = length > 0 && dest_size >= 2;
    if (r != (expected ? 1 : 0) || !d.intact()) __builtin_trap();
    if (r == 1 && std::strcmp(d.data(), "/") != 0) __builtin_trap();
  }
  {
    Dest d(dest_size);
    int r = u_relative_file_name(path.c_str(), d.data(), d.size);
    if ((r != 0 && r != 1) || !d.intact()) __builtin_trap();
    if (r == 1) {
      if (!d.terminated() || d.data()[0] == '\0') __builtin_trap();
      // Never longer than the path it names; a bare name stays as it is.
      if (std::strlen(d.data()) > length) __builtin_trap();
      if (path.find('/') == std::string::npos && std::strcmp(d.data(), path.c_str()) != 0) __builtin_trap();
    }
  }
  {
    Dest d(dest_size);
    if (u_file_internal_name(path.c_str(), d.data(), d.size) != 1 || !d.intact()) __builtin_trap();
    if (dest_size > 0 && d.data()[0] != '\0') __builtin_trap();
  }
  return 0;
}
