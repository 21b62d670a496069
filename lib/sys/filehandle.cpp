/*
 * Implements the two whole-block writers declared in the header: each loops on write or pwrite and
 * moves the data pointer on by what each call took, so a first write that takes 4096 of 10000
 * bytes is followed by one for the remaining 5904.
 */
#include "sys/filehandle.h"

#include <cerrno>

namespace quem {

bool write_all(int fd, const void *data, std::size_t size) {
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Keeps the promise of "false with errno set" even when the write failed without setting
      // errno.
      if (errno == 0) errno = EIO;
      return false;
    }
    if (n == 0) {  // no progress: a device that takes no more
      errno = ENOSPC;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all_at(int fd, const void *data, std::size_t size, off_t offset) {
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(fd, p, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == 0) errno = EIO;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    p += n;
    // pwrite does not move the descriptor's offset, so the loop moves its own copy on to continue
    // where the last piece ended.
    offset += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace quem
