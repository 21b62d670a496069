// Benchmark of frame copies from the acquisition device library simulator.
//
//   build/bench/bench_acq_copy [--runs N] [--frames N]
//
// Two ways of getting N frames (default 1000) of 2048 x 2048 pixels of 16
// bits (8 MiB each) into a frame buffer:
//   library  pl_copy_frame of the latest live frame, through the device
//            library simulator (its ReadDevice copies a prepared frame with
//            memcpy), under the library's copy lock;
//   memcpy   a plain memcpy of the same 8 MiB from a prepared frame.
// Each run times both in turn; the report gives the median GB/s of the runs
// and the ratio of the median times (library / memcpy).
// Target: the library within 1.5x of memcpy. Exit status 0 when it is met,
// 1 when it is missed, 2 on an error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "quem/acq.h"
#include "quem/calfile.h"
#include "quem/errors.h"

namespace {

constexpr int kWidth = 2048, kHeight = 2048;
constexpr size_t kBytes = size_t{kWidth} * kHeight * 2;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  int runs = 5, frames = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (opt == "--frames") frames = std::max(1, std::atoi(argv[i + 1]));
  }
  u_print = u_print_none;
  std::string error;
  auto sim = quem::platform::DynLib::open(QUEM_SIM_ACQ, error);
  if (!sim) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  setenv("QUEM_ACQ_LIBRARY", QUEM_SIM_ACQ, 1);
  char lock_dir[] = "/tmp/bench-acq-XXXXXX";
  if (mkdtemp(lock_dir) == nullptr) return 2;
  setenv("QUEM_LOCK_DIR", lock_dir, 1);
  using AddDevice = int (*)(const char *, int32_t);
  using AddInput = int (*)(int, const char *, int32_t);
  using AddMode = int (*)(int, int, const char *, int32_t, double, double, double, double);
  int d = sim->function<AddDevice>("sim_acq_add_device", error)("grabber", 1);
  sim->function<AddInput>("sim_acq_add_input", error)(d, "camera", 2);
  sim->function<AddMode>("sim_acq_add_mode", error)(d, 0, "full", 3, 25, kWidth, kHeight, 16);
  if (int rc = acq_mgrinit(1, "+DEFAULTS", 0); rc != 0) {
    std::fprintf(stderr, "start-up failed: %s\n", err_name(rc));
    return 2;
  }
  std::vector<unsigned char> dest(kBytes), source(kBytes);
  frame_buffer fb{};
  fb.stored = {0, 0, kWidth, kHeight};
  fb.window = fb.stored;
  fb.matrix = dest.data();
  fb.n_buckets = 1;
  if (pl_copy_frame(&sb_sysInfoTable[0], &fb, -1, 1) != 0) return 2;
  std::memcpy(source.data(), dest.data(), kBytes);

  std::vector<double> lib_times, copy_times;
  for (int run = 0; run < runs; ++run) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i)
      if (pl_copy_frame(&sb_sysInfoTable[0], &fb, -1, 1) != 0) return 2;
    lib_times.push_back(seconds_since(t0));
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
      std::memcpy(dest.data(), source.data(), kBytes);
      asm volatile("" : : "r"(dest.data()) : "memory");
    }
    copy_times.push_back(seconds_since(t0));
  }
  acq_close(&sb_sysInfoTable[0]);
  double gb = static_cast<double>(kBytes) * frames / 1e9;
  double lib = median(lib_times), copy = median(copy_times);
  std::printf("frames of %d x %d x 16 bit, %d per run, %d runs (median)\n", kWidth, kHeight, frames, runs);
  std::printf("pl_copy_frame  %.2f GB/s\n", gb / lib);
  std::printf("memcpy         %.2f GB/s\n", gb / copy);
  std::printf("ratio          %.2fx (target 1.5x)\n", lib / copy);
  return lib / copy <= 1.5 ? 0 : 1;
}
