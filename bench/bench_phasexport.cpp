// Benchmark of phasexport on large measurements.
//
//   build/bench/bench_phasexport [--runs N] [--sizes 4096,8192] [--dir FOLDER]
//
// For each size it makes a size x size measurement (circular aperture with a
// no-data border, values beyond 16 bits) in a temporary folder, then measures
// in the same run, each in its own child process, N times in turn (7 by
// default):
//   phasexport  the built tool converting the measurement; once more held to
//               one processor (the first), which shows what it costs where
//               its threads cannot run side by side;
//   reference   the same reader, then each value written with one
//               fprintf("%7d") (the plain way); once more with phasexport's
//               huge-page allocator, for information;
//   floor       reading the input and writing as many bytes as the grid file
//               holds, without any formatting (the I/O floor).
// Each run's output file is removed, and what earlier runs left to write
// back is written (sync), before its clock starts. It prints the
// median wall and CPU (user + system) times, the ratios against the targets
// (reference at least 25x slower than phasexport, phasexport within 1.4x of
// the floor) and the peak memory of the phasexport child (getrusage
// ru_maxrss) against the phase section's size + 32 MiB, and checks that
// reference and phasexport wrote the same bytes. Exit status 0 when all
// targets are met, 1 when one is missed, 2 on an error.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/child_run.h"
#include "data/gridtext.h"
#include "examples/sample_data.h"
#include "quem/datafile.h"
#include "quem/matrix.h"
#include "tools/common/large_alloc.h"

namespace {

namespace fs = std::filesystem;

using quem_bench::measure;
using quem_bench::median;
using quem_bench::Sample;

constexpr char kBench[] = "bench_phasexport";
constexpr double kReferenceTarget = 25;  // reference / phasexport at least
constexpr double kFloorTarget = 1.4;     // phasexport / floor at most

int run_phasexport(const std::string &in, const std::string &out) {
  return quem_bench::exec_tool(QUEM_PHASEXPORT, {"-f", in, out});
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

}  // namespace

// The medians of one program's runs.
struct Runs {
  std::vector<double> wall, cpu;
  long rss_kib = 0;
  void add(const Sample &s) {
    wall.push_back(s.seconds);
    cpu.push_back(s.cpu_seconds);
    rss_kib = std::max(rss_kib, s.maxrss_kib);
  }
  double w() const { return median(wall); }
  double c() const { return median(cpu); }
};

int main(int argc, char **argv) {
  quem_bench::Options options{7, {4096, 8192}};
  if (!options.parse(kBench, argc, argv, 32767)) return 2;
  const std::string &folder = options.folder;

  bool all_met = true;
  std::printf("phasexport benchmark: %d runs each, medians; folder %s\n", options.runs, folder.c_str());
  for (int size : options.sizes) {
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
    measure(kBench, [&] { return run_phasexport(in, out_px); });
    std::uint64_t grid_bytes = fs::file_size(out_px);

    // Every run writes a new file: the previous output is removed before the
    // clock starts, so no run pays for dropping an earlier run's pages, and
    // what earlier runs left to write back is written first (sync), so that
    // no run shares the processors with the kernel writing another's file.
    auto fresh = [](const std::string &path) {
      std::remove(path.c_str());
      ::sync();
    };
    Runs px, px_one, ref, ref_huge, floor;
    for (int r = 0; r < options.runs; ++r) {
      fresh(out_px);
      px.add(measure(kBench, [&] { return run_phasexport(in, out_px); }));
      fresh(out_px);
      px_one.add(measure(kBench, [&] { return run_phasexport(in, out_px); }, 0));
      fresh(out_ref);
      ref.add(measure(kBench, [&] { return run_reference(in, out_ref, false); }));
      fresh(out_ref);
      ref_huge.add(measure(kBench, [&] { return run_reference(in, out_ref, true); }));
      fresh(out_floor);
      floor.add(measure(kBench, [&] { return run_floor(in, out_floor, grid_bytes); }));
    }
    bool same = same_bytes(out_px, out_ref);
    double section_mib = static_cast<double>(size) * size * 4 / (1 << 20);
    double rss_mib = static_cast<double>(std::max(px.rss_kib, px_one.rss_kib)) / 1024;
    bool speed_ok = ref.w() / px.w() >= kReferenceTarget;
    bool floor_ok = px.w() / floor.w() <= kFloorTarget;
    bool memory_ok = rss_mib <= section_mib + 32;
    all_met = all_met && same && speed_ok && floor_ok && memory_ok;
    std::printf("\n%d x %d: input %.0f MiB, grid %.0f MiB\n", size, size,
                static_cast<double>(fs::file_size(in)) / (1 << 20),
                static_cast<double>(grid_bytes) / (1 << 20));
    std::printf("  wall time (CPU time)\n");
    std::printf("  phasexport %8.3f s (%6.3f s)\n", px.w(), px.c());
    std::printf("  phasexport on one processor %8.3f s (%6.3f s)\n", px_one.w(), px_one.c());
    std::printf("  reference  %8.3f s (%6.3f s)   reference / phasexport = %5.1f (CPU %5.1f)  target >= %.0f: %s\n",
                ref.w(), ref.c(), ref.w() / px.w(), ref.c() / px.c(), kReferenceTarget,
                speed_ok ? "met" : "MISSED");
    std::printf("  reference with phasexport's allocator %8.3f s (%6.3f s)   ratio %5.1f (CPU %5.1f)\n",
                ref_huge.w(), ref_huge.c(), ref_huge.w() / px.w(), ref_huge.c() / px.c());
    std::printf("  floor      %8.3f s (%6.3f s)   phasexport / floor     = %5.2f (CPU %5.2f)  target <= %.1f: %s\n",
                floor.w(), floor.c(), px.w() / floor.w(), px.c() / floor.c(), kFloorTarget,
                floor_ok ? "met" : "MISSED");
    std::printf("  peak memory of phasexport %.1f MiB; phase section %.0f MiB + 32 MiB = %.0f MiB (%s)\n",
                rss_mib, section_mib, section_mib + 32, memory_ok ? "met" : "MISSED");
    std::printf("  reference and phasexport outputs identical: %s\n", same ? "yes" : "NO");
    std::fflush(stdout);
    for (const std::string &p : {in, out_px, out_ref, out_floor}) std::remove(p.c_str());
  }
  return all_met ? 0 : 1;
}
