// The fuzzer's bytes as something a reader takes: an anonymous in-memory file
// (memfd) that a path-taking reader opens through "/proc/self/fd/N" and a
// stream-taking one reads through a FILE*. Nothing touches the disk, so a
// target leaves no scratch file behind even when the fuzzer stops it in the
// middle of an input. Every target under fuzz/ goes through this header.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace quem::fuzz {

// One in-memory file for the whole run, refilled for every input (a new
// memfd per input would cost a descriptor and a path per call).
class MemoryFile {
 public:
  explicit MemoryFile(const char *name) : fd_(memfd_create(name, MFD_CLOEXEC)) {
    if (fd_ < 0) std::abort();  // without it the target cannot run at all
    std::snprintf(path_, sizeof path_, "/proc/self/fd/%d", fd_);
  }
  MemoryFile(const MemoryFile &) = delete;
  MemoryFile &operator=(const MemoryFile &) = delete;

  // Replaces the contents by the bytes (the file then holds exactly them).
  void fill(const std::uint8_t *data, std::size_t size) {
    if (ftruncate(fd_, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
  }

  // The contents as they are now, for a target that checks a writer's output.
  std::string contents() const {
    std::string out;
    char buffer[4096];
    for (off_t at = 0;;) {
      ssize_t n = pread(fd_, buffer, sizeof buffer, at);
      if (n < 0) std::abort();
      if (n == 0) return out;
      out.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
  }

  // A path that opens this file anew (its own offset) for reading or writing.
  const char *path() const { return path_; }

  // A stream on the file from its first byte; the caller closes it. Opened
  // through the path, so reading it moves no offset that path() shares.
  std::FILE *open_stream(const char *mode = "rb") const { return std::fopen(path_, mode); }

 private:
  int fd_;
  char path_[40];
};

// The input file of a target: one per process, filled with each input.
inline MemoryFile &input_file(const std::uint8_t *data, std::size_t size) {
  static MemoryFile file("fuzz_input");
  file.fill(data, size);
  return file;
}

// A second in-memory file for a writer's output, emptied before each use.
inline MemoryFile &output_file() {
  static MemoryFile file("fuzz_output");
  file.fill(nullptr, 0);
  return file;
}

// A private folder for a writer that must make a real file (a save goes to a
// temporary file beside its destination, which an in-memory file has not):
// made once under $TMPDIR or /tmp, removed with what is left in it when the
// process exits. A target removes its files after each input.
inline const std::string &scratch_folder() {
  static const std::string folder = [] {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quem_fuzz_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  static const bool registered = [] {
    return std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_folder(), ignored);
    }) == 0;
  }();
  (void)registered;
  return folder;
}

// The input as a zero-terminated text (a C caller's text stops at the first
// zero byte, as the readers of such texts do).
inline std::string input_text(const std::uint8_t *data, std::size_t size) {
  return std::string(reinterpret_cast<const char *>(data), size);
}

}  // namespace quem::fuzz
