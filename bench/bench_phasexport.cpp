// Benchmark of phasexport on large measurements.
//
//   build/bench/bench_phasexport [--runs N] [--sizes 4096,8192] [--dir FOLDER]
//
// For each size it makes a size x size measurement (circular aperture with a
// no-data border, values beyond 16 bits) in a temporary folder, then measures
// in the same run, each in its own child process, N times in turn:
//   phasexport  the built tool converting the measurement;
//   reference   the same reader, then each value written with one
//               fprintf("%7d") (the plain way); once more with phasexport's
//               huge-page allocator, for information;
//   floor       reading the input and writing as many bytes as the grid file
//               holds, without any formatting (the I/O floor).
// It prints the median times, the ratios against the targets (reference at
// least 10x slower than phasexport, phasexport within 3x of the floor) and the
// peak memory of the phasexport child (getrusage ru_maxrss) against the phase
// section's size + 32 MiB, and checks that reference and phasexport wrote the
// same bytes. Exit status 0 when all targets are met, 1 when one is missed,
// 2 on an error.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/gridtext.h"
#include "examples/sample_data.h"
#include "quem/datafile.h"
#include "quem/matrix.h"
#include "tools/common/large_alloc.h"

namespace {

namespace fs = std::filesystem;

struct Sample {
  double seconds;      // wall time
  double cpu_seconds;  // user + system time of the child
  long maxrss_kib;
};

double seconds_of(const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// Runs `body` in a child process; wall time from fork to exit, and the
// child's peak resident memory.
Sample measure(const std::function<int()> &body) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(2);
  }
  if (pid == 0) _exit(body());
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) {
    std::perror("wait4");
    std::exit(2);
  }
  auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_phasexport: a child failed (status %d)\n", status);
    std::exit(2);
  }
  return {std::chrono::duration<double>(end - start).count(),
          seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime), usage.ru_maxrss};
}

int run_phasexport(const std::string &in, const std::string &out) {
  int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 2);
  execl(QUEM_PHASEXPORT, "phasexport", "-f", in.c_str(), out.c_str(), static_cast<char *>(nullptr));
  return 127;
}

// The plain converter: the library's reader and head, one fprintf a value.
// With huge_pages it also takes phasexport's allocator, which shows how much
// of the difference is formatting alone.
int run_reference(const std::string &in, const std::string &out, bool huge_pages) {
  if (huge_pages) u_malloc = quem_tools::large_malloc;
  df_sw_info sw{};
  df_header header{};
  phase_matrix phase{};
  if (df_read_file(in.c_str(), &sw, &header, nullptr, &phase) != 0) return 3;
  std::int32_t min = 0, max = 0;
  if (phase_matrix_min_max(&phase, &min, &max) != 0) return 4;
  float scale = quem::data::to_float(quem::data::counts_per_fringe(header.phase_res) /
                                     static_cast<double>(header.scale_factor));
  int shift = quem::data::grid_shift(&min, &max, &scale);
  std::string head;
  quem::data::append_grid_head(head, header, sw, phase.window.width, phase.window.height, shift,
                               scale);
  FILE *f = std::fopen(out.c_str(), "wb");
  if (f == nullptr) return 5;
  std::fwrite(head.data(), 1, head.size(), f);
  std::size_t n = static_cast<std::size_t>(phase.window.width) * phase.window.height;
  for (std::size_t i = 0; i < n; ++i) {
    std::int32_t v = phase.matrix[i];
    std::fprintf(f, "%7d", v >= PM_INVALID ? -32768 : (v >> shift));
    if (i % 10 == 9) std::fputs("\r\n", f);
  }
  std::fputs("\r\n", f);
  bool ok = !std::ferror(f);
  if (std::fclose(f) != 0) ok = false;
  phase_matrix_free(&phase);
  return ok ? 0 : 6;
}

// The I/O floor: read the input, write `bytes` unformatted bytes.
int run_floor(const std::string &in, const std::string &out, std::uint64_t bytes) {
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  int fd = ::open(in.c_str(), O_RDONLY);
  if (fd < 0) return 3;
  while (::read(fd, buffer.get(), kChunk) > 0) {
  }
  ::close(fd);
  std::memset(buffer.get(), ' ', kChunk);
  fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 4;
  while (bytes > 0) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kChunk));
    if (::write(fd, buffer.get(), n) != static_cast<ssize_t>(n)) return 5;
    bytes -= n;
  }
  return ::close(fd) == 0 ? 0 : 6;
}

bool same_bytes(const std::string &a, const std::string &b) {
  FILE *fa = std::fopen(a.c_str(), "rb");
  FILE *fb = std::fopen(b.c_str(), "rb");
  bool same = fa != nullptr && fb != nullptr;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (same) {
    std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) same = false;
    if (na == 0) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
  int runs = 5;
  std::vector<int> sizes = {4096, 8192};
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
      std::fprintf(stderr, "usage: bench_phasexport [--runs N] [--sizes 4096,8192] [--dir FOLDER]\n");
      return 2;
    }
  }
  for (int s : sizes) {
    if (s < 16 || s > 32767) {
      std::fprintf(stderr, "bench_phasexport: sizes must lie in 16..32767\n");
      return 2;
    }
  }
  bool own_folder = folder.empty();
  if (own_folder) {
    std::string pattern = (fs::temp_directory_path() / "bench-phasexport-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      return 2;
    }
    folder = pattern;
  }

  bool all_met = true;
  std::printf("phasexport benchmark: %d runs each, medians; folder %s\n", runs, folder.c_str());
  for (int size : sizes) {
    std::string in = folder + "/in_" + std::to_string(size) + ".dat";
    std::string out_px = folder + "/px.grd", out_ref = folder + "/ref.grd", out_floor = folder + "/floor.grd";
    {
      auto builder = quem::example::sample_builder(size, size, 300000);
      if (!builder.write(in)) {
        std::fprintf(stderr, "bench_phasexport: cannot write %s\n", in.c_str());
        return 2;
      }
    }
    // The grid's size, for the floor: one conversion first (also warms the cache).
    measure([&] { return run_phasexport(in, out_px); });
    std::uint64_t grid_bytes = fs::file_size(out_px);

    std::vector<double> t_px, t_ref, t_floor, c_px, c_ref, c_floor, t_ref_huge, c_ref_huge;
    long rss_px = 0;
    // Every run writes a new file: the previous output is removed before the
    // clock starts, so no run pays for dropping an earlier run's pages.
    auto fresh = [](const std::string &path) { std::remove(path.c_str()); };
    for (int r = 0; r < runs; ++r) {
      fresh(out_px);
      Sample s = measure([&] { return run_phasexport(in, out_px); });
      t_px.push_back(s.seconds);
      c_px.push_back(s.cpu_seconds);
      rss_px = std::max(rss_px, s.maxrss_kib);
      fresh(out_ref);
      s = measure([&] { return run_reference(in, out_ref, false); });
      t_ref.push_back(s.seconds);
      c_ref.push_back(s.cpu_seconds);
      fresh(out_ref);
      s = measure([&] { return run_reference(in, out_ref, true); });
      t_ref_huge.push_back(s.seconds);
      c_ref_huge.push_back(s.cpu_seconds);
      fresh(out_floor);
      s = measure([&] { return run_floor(in, out_floor, grid_bytes); });
      t_floor.push_back(s.seconds);
      c_floor.push_back(s.cpu_seconds);
    }
    bool same = same_bytes(out_px, out_ref);
    double px = median(t_px), ref = median(t_ref), floor = median(t_floor);
    double section_mib = static_cast<double>(size) * size * 4 / (1 << 20);
    double rss_mib = static_cast<double>(rss_px) / 1024;
    bool speed_ok = ref / px >= 10, floor_ok = px / floor <= 3, memory_ok = rss_mib <= section_mib + 32;
    all_met = all_met && same && speed_ok && floor_ok && memory_ok;
    std::printf("\n%d x %d: input %.0f MiB, grid %.0f MiB\n", size, size,
                static_cast<double>(fs::file_size(in)) / (1 << 20),
                static_cast<double>(grid_bytes) / (1 << 20));
    std::printf("  wall time (CPU time)\n");
    std::printf("  phasexport %8.3f s (%6.3f s)\n", px, median(c_px));
    std::printf("  reference  %8.3f s (%6.3f s)   reference / phasexport = %5.1f (CPU %5.1f)  target >= 10: %s\n",
                ref, median(c_ref), ref / px, median(c_ref) / median(c_px), speed_ok ? "met" : "MISSED");
    std::printf("  reference with phasexport's allocator %8.3f s (%6.3f s)   ratio %5.1f (CPU %5.1f)\n",
                median(t_ref_huge), median(c_ref_huge), median(t_ref_huge) / px,
                median(c_ref_huge) / median(c_px));
    std::printf("  floor      %8.3f s (%6.3f s)   phasexport / floor     = %5.2f (CPU %5.2f)  target <= 3: %s\n",
                floor, median(c_floor), px / floor, median(c_px) / median(c_floor), floor_ok ? "met" : "MISSED");
    std::printf("  peak memory of phasexport %.1f MiB; phase section %.0f MiB + 32 MiB = %.0f MiB (%s)\n",
                rss_mib, section_mib, section_mib + 32, memory_ok ? "met" : "MISSED");
    std::printf("  reference and phasexport outputs identical: %s\n", same ? "yes" : "NO");
    std::fflush(stdout);
    for (const std::string &p : {in, out_px, out_ref, out_floor}) std::remove(p.c_str());
  }
  if (own_folder) fs::remove_all(folder);
  return all_met ? 0 : 1;
}
