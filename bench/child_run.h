// What the tool benchmarks share: each run in a child process (wall time from
// fork to exit, the child's CPU time and peak memory), the tool run by exec
// with its messages dropped, medians, and the common command line
// `[--runs N] [--sizes A,B] [--dir FOLDER]` with a temporary folder.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quem_bench {

struct Sample {
  double seconds;      // wall time
  double cpu_seconds;  // user + system time of the child
  long maxrss_kib;
};

inline double seconds_of(const timeval &t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs `body` in a child process (on processor `cpu` alone when it is 0 or
// more); its result is the child's exit status, which must be 0. Ends the
// benchmark (status 2) when the child cannot run or fails.
inline Sample measure(const char *bench, const std::function<int()> &body, int cpu = -1) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(2);
  }
  if (pid == 0) {
    if (cpu >= 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(126);
    }
    _exit(body());
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) {
    std::perror("wait4");
    std::exit(2);
  }
  auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s: a child failed (status %d)\n", bench, status);
    std::exit(2);
  }
  return {std::chrono::duration<double>(end - start).count(),
          seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime), usage.ru_maxrss};
}

// In a child: runs `program` with `args`, its messages to /dev/null.
inline int exec_tool(const char *program, std::vector<std::string> args) {
  int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 2);
  std::vector<char *> argv;
  std::string name = program;
  argv.push_back(name.data());
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(program, argv.data());
  return 127;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The common command line. False (usage printed) on anything else.
struct Options {
  Options(int default_runs, std::vector<int> default_sizes)
      : runs(default_runs), sizes(std::move(default_sizes)) {}
  Options(const Options &) = delete;
  Options &operator=(const Options &) = delete;

  int runs;
  std::vector<int> sizes;
  std::string folder;
  bool own_folder = false;

  bool parse(const char *bench, int argc, char **argv, int max_size) {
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
        std::fprintf(stderr, "usage: %s [--runs N] [--sizes 4096,8192] [--dir FOLDER]\n", bench);
        return false;
      }
    }
    for (int s : sizes) {
      if (s < 16 || s > max_size) {
        std::fprintf(stderr, "%s: sizes must lie in 16..%d\n", bench, max_size);
        return false;
      }
    }
    if (folder.empty()) {
      std::string pattern =
          (std::filesystem::temp_directory_path() / (std::string(bench) + "-XXXXXX")).string();
      if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return false;
      }
      folder = pattern;
      own_folder = true;
    }
    return true;
  }

  ~Options() {
    if (own_folder) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  }
};

}  // namespace quem_bench
