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
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "examples/sample_data.h"

namespace {

namespace fs = std::filesystem;

struct Sample {
  double seconds;      // wall time
  double cpu_seconds;  // user + system time of the child
  long maxrss_kib;
};

double seconds_of(const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// Runs phaseview with `args` in a child process: wall time from fork to
// exit, the child's CPU time and peak resident memory.
Sample run_phaseview(const std::vector<std::string> &args) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(2);
  }
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    std::vector<char *> argv;
    std::string program = QUEM_PHASEVIEW;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string &a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) {
    std::perror("wait4");
    std::exit(2);
  }
  auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_phaseview: phaseview failed (status %d)\n", status);
    std::exit(2);
  }
  return {std::chrono::duration<double>(end - start).count(),
          seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime), usage.ru_maxrss};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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
  int runs = 5;
  std::vector<int> sizes = {4096};
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--sizes" && i + 1 < argc) {
      sizes.clear();
      for (char *p = argv[++i]; *p != '\0';) {
        sizes.push_back(static_cast<int>(std::strtol(p, &p, 10)));
        if (*p == ',') ++p;
      }
    } else if (arg == "--dir" && i + 1 < argc) {
      folder = argv[++i];
    } else {
      std::fprintf(stderr, "usage: bench_phaseview [--runs N] [--sizes 4096,8192] [--dir FOLDER]\n");
      return 2;
    }
  }
  for (int s : sizes) {
    if (s < 16 || s > 16384) {
      std::fprintf(stderr, "bench_phaseview: sizes must lie in 16..16384\n");
      return 2;
    }
  }
  bool own_folder = folder.empty();
  if (own_folder) {
    std::string pattern = (fs::temp_directory_path() / "bench-phaseview-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      return 2;
    }
    folder = pattern;
  }

  bool all_met = true;
  std::printf("phaseview benchmark: %d runs each, medians; folder %s\n", runs, folder.c_str());
  for (int size : sizes) {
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
  if (own_folder) fs::remove_all(folder);
  return all_met ? 0 : 1;
}
