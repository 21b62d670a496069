// Fuzz target: the conversion phasexport runs (two passes over the file)
// against the matrix reader followed by grd_write_file, on arbitrary bytes:
// both give the same code, and on success the same grid, byte for byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/convert.h"
#include "fuzz_input.h"
#include "quem/datafile.h"
#include "quem/errors.h"
#include "quem/gridfile.h"
#include "quem/matrix.h"

namespace {

// As in fuzz_df_read_stream: blocks above 256 MB are refused, as a host with
// less memory would.
constexpr size_t kMaxBlock = size_t{256} << 20;
void *capped_malloc(size_t n) { return n > kMaxBlock ? nullptr : std::malloc(n); }
void *capped_calloc(size_t c, size_t n) {
  return (n != 0 && c > kMaxBlock / n) ? nullptr : std::calloc(c, n);
}

std::string contents(const std::string &path) {
  std::string out;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
  std::fclose(f);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  u_malloc = capped_malloc;
  u_calloc = capped_calloc;
  const char *input = quem::fuzz::input_file(data, size).path();
  const std::string streamed = quem::fuzz::scratch_folder() + "/streamed.grd";
  const std::string through_matrix = quem::fuzz::scratch_folder() + "/matrix.grd";

  quem::data::ConvertStep step = quem::data::ConvertStep::reading;
  int code = quem::data::convert_to_grid(input, streamed.c_str(), &step);

  df_sw_info sw{};
  df_header header{};
  phase_matrix phase{};
  int expected = df_read_file(input, &sw, &header, nullptr, &phase);
  // A matrix too large for the capped allocator is no answer to compare.
  bool comparable = expected != ERR_NO_MEM;
  if (expected == 0) {
    expected = grd_write_file(through_matrix.c_str(), &header, &phase, &sw);
    comparable = expected != ERR_NO_MEM;
  }
  phase_matrix_free(&phase);
  if (comparable && code != expected) std::abort();
  if (code == 0 && comparable && contents(streamed) != contents(through_matrix)) std::abort();
  std::remove(streamed.c_str());
  std::remove(through_matrix.c_str());
  return 0;
}
