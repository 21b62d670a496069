// Owners of an open FILE* and of a file descriptor: closed at the end of the
// scope. A writer that must know whether the close worked calls close().
// And the one checked write of a whole block to a descriptor.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <memory>

namespace quem {

struct FileCloser {
  void operator()(std::FILE *f) const {
    if (f != nullptr) std::fclose(f);
  }
};

// An open stream, closed (unchecked) when dropped.
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Closes the stream now: false when fclose reports an error (a failed write
// of buffered data). The owner is empty afterwards either way.
inline bool close_file(UniqueFile &file) {
  std::FILE *f = file.release();
  return f == nullptr || std::fclose(f) == 0;
}

// Writes all bytes to a descriptor, retrying short and interrupted writes; a
// write that makes no progress is ENOSPC. False with errno set.
bool write_all(int fd, const void *data, std::size_t size);
// The same at a file offset (pwrite), leaving the descriptor's offset alone.
bool write_all_at(int fd, const void *data, std::size_t size, off_t offset);

// An open descriptor (-1 for none), closed (unchecked) when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
  UniqueFd &operator=(UniqueFd &&other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now: false when close reports an error.
  bool close() {
    int fd = release();
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace quem
