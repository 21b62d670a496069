// Fuzz target: df_read_stream on arbitrary bytes, with every output wanted.
// Any result code is fine; crashes, leaks and overruns are not.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"
#include "quem/datafile.h"

namespace {

// A header may ask for matrices of up to 4 GB. The allocator table refuses
// blocks above 256 MB, as a host with less memory would, so that such inputs
// take the out-of-memory path instead of tripping the fuzzer's memory limit.
constexpr size_t kMaxBlock = size_t{256} << 20;
void *capped_malloc(size_t n) { return n > kMaxBlock ? nullptr : std::malloc(n); }
void *capped_calloc(size_t c, size_t n) {
  return (n != 0 && c > kMaxBlock / n) ? nullptr : std::calloc(c, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  u_malloc = capped_malloc;
  u_calloc = capped_calloc;
  std::FILE *stream = quem::fuzz::input_file(data, size).open_stream();
  if (stream == nullptr) std::abort();
  df_sw_info sw{};
  df_header header{};
  intens_matrix intens{};
  phase_matrix phase{};
  int rc = df_read_stream(stream, &sw, &header, &intens, &phase);
  std::fclose(stream);
  if (rc == 0) {
    // Touch what was read: every cell the windows describe must be readable.
    int32_t lo, hi;
    phase_matrix_min_max(&phase, &lo, &hi);
    volatile uint32_t sum = 0;
    int64_t cells = int64_t{intens.n_buckets} * intens.window.width * intens.window.height;
    for (int64_t i = 0; intens.matrix != nullptr && i < cells; ++i) sum = sum + intens.matrix[i];
  } else if (intens.matrix != nullptr || phase.matrix != nullptr) {
    std::abort();  // a failed read must leave no matrix behind
  }
  intens_matrix_free(&intens);
  phase_matrix_free(&phase);
  return 0;
}
