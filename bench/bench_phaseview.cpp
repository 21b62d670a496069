// Benchmark of phaseview on large measurements.
//
//   build/bench/bench_phaseview [--runs N] [--sizes 4096,8192] [--dir FOLDER]
//
// For each size it makes a size x size measurement (the example's circular
// aperture with a no-data border, values beyond 16 bits, and one intensity
// frame of the same size) in a temporary folder, then runs the built tool,
// each run in its own child process, N times in turn:
//   phaseview        the phase map and its colour bar;
//   phaseview -i 0   the same with the intensity frame in grey beside it
//                    (twice the pixels; for information, no target).
// It prints the median wall and CPU (user + system) times, the PNG's size
// and the peak memory of the child, and checks the target: a 4096 x 4096 map
// drawn in well under a second, taken as a median wall time of at most
// 0.5 s per 4096 x 4096 cells (scaled by the cell count for other sizes).
// Exit status 0 when every target is met, 1 when one is missed, 2 on an error.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/child_run.h"
#include "examples/sample_data.h"

namespace {

namespace fs = std::filesystem;

using quem_bench::median;
using quem_bench::Sample;

// Runs phaseview with `args` in a child process.
Sample run_phaseview(const std::vector<std::string> &args) {
  return quem_bench::measure("bench_phaseview",
                             [&] { return quem_bench::exec_tool(QUEM_PHASEVIEW, args); });
}

// An intensity frame: a smooth ramp with a little texture, 12 bits.
std::vector<std::uint16_t> intensity_frame(int size) {
  std::vector<std::uint16_t> cells(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
  std::size_t i = 0;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) cells[i++] = static_cast<std::uint16_t>((x + y) * 4095 / (2 * size) + (x * 3 + y) % 7);
  return cells;
}

}  // namespace

int main(int argc, char **argv) {
  quem_bench::Options options{5, {4096}};
  if (!options.parse("bench_phaseview", argc, argv, 16384)) return 2;
  const int runs = options.runs;
  const std::string &folder = options.folder;

  bool all_met = true;
  std::printf("phaseview benchmark: %d runs each, medians; folder %s\n", runs, folder.c_str());
  for (int size : options.sizes) {
    const std::string in = folder + "/in_" + std::to_string(size) + ".dat";
    const std::string out = folder + "/out.png";
    {
      auto builder = quem::example::sample_builder(size, size, 300000);
      const auto side = static_cast<std::int16_t>(size);
      builder.intensity(wn_window{0, 0, side, side}, 1, 0, intensity_frame(size));
      if (!builder.write(in)) {
        std::fprintf(stderr, "bench_phaseview: cannot write %s\n", in.c_str());
        return 2;
      }
    }
    const double target = 0.5 * (static_cast<double>(size) * size) / (4096.0 * 4096.0);
    std::printf("\n%d x %d: input %.0f MiB; target: median wall time <= %.3f s\n", size, size,
                static_cast<double>(fs::file_size(in)) / (1 << 20), target);
    struct Variant {
      const char *name;
      std::vector<std::string> args;
      bool has_target;
    };
    const Variant variants[] = {{"phaseview     ", {"-f", in, out}, true},
                                {"phaseview -i 0", {"-f", "-i", "0", in, out}, false}};
    for (const Variant &v : variants) {
      run_phaseview(v.args);  // warms the cache
      std::vector<double> wall, cpu;
      long rss = 0;
      for (int r = 0; r < runs; ++r) {
        std::remove(out.c_str());  // every run writes a new file
        Sample s = run_phaseview(v.args);
        wall.push_back(s.seconds);
        cpu.push_back(s.cpu_seconds);
        rss = std::max(rss, s.maxrss_kib);
      }
      const double w = median(wall);
      const bool met = w <= target;
      if (v.has_target) all_met = all_met && met;
      std::printf("  %s %7.3f s (CPU %6.3f s)  PNG %5.1f MiB  peak memory %6.1f MiB  target: %s\n", v.name, w,
                  median(cpu), static_cast<double>(fs::file_size(out)) / (1 << 20),
                  static_cast<double>(rss) / 1024, !v.has_target ? "none" : met ? "met" : "MISSED");
      std::fflush(stdout);
    }
    for (const std::string &p : {in, out}) std::remove(p.c_str());
  }
  return all_met ? 0 : 1;
}
