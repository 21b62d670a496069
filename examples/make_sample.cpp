// Writes the bundled example measurement: make_sample [path] (default
// examples/sample.dat). See examples/README.md. With a width and a height
// (make_sample path 4096 4096) it writes a measurement of that size in the
// same pattern, as the benchmarks use.
#include <cstdio>
#include <cstdlib>

#include "sample_data.h"

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : "examples/sample.dat";
  int width = argc > 3 ? std::atoi(argv[2]) : 0;
  int height = argc > 3 ? std::atoi(argv[3]) : 0;
  if (argc > 3 && (width < 16 || width > 32767 || height < 16 || height > 32767)) {
    std::fprintf(stderr, "make_sample: width and height must lie in 16..32767\n");
    return 1;
  }
  auto builder = argc > 3 ? quem::example::sample_builder(width, height, 300000)
                          : quem::example::sample_builder();
  if (!builder.write(path)) {
    std::fprintf(stderr, "make_sample: cannot write %s\n", path);
    return 1;
  }
  return 0;
}
