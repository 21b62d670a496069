// Writes the bundled example measurement: make_sample [path] (default
// examples/sample.dat). See examples/README.md.
#include <cstdio>

#include "sample_data.h"

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : "examples/sample.dat";
  if (!quem::example::sample_builder().write(path)) {
    std::fprintf(stderr, "make_sample: cannot write %s\n", path);
    return 1;
  }
  return 0;
}
