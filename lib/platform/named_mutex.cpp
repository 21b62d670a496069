/*
 * Gives each name a lock file and takes an exclusive flock on it, either blocking in the kernel or
 * by repeated non-blocking tries paced on clock(). open() builds the path and creates the file,
 * and lock() and unlock() keep held_ in step with the flock. The destructor lets go of a held lock
 * before it closes the descriptor.
 */
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quem::platform {

std::string NamedMutex::lock_folder() {
  const char *dir = std::getenv("QUEM_LOCK_DIR");
  // An empty QUEM_LOCK_DIR counts as unset and also falls back to /tmp.
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

std::unique_ptr<NamedMutex> NamedMutex::open(const std::string &name, std::string &error,
                                             const std::string &folder) {
  // A '/' would put the file outside the folder. With name 'bus' and folder '/x' the path is
  // '/x/quem-bus.lock'.
  if (name.empty() || name.find('/') != std::string::npos) {
    error = "invalid mutex name '" + name + "'";
    return nullptr;
  }
  std::string path = (folder.empty() ? lock_folder() : folder) + "/quem-" + name + ".lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = "cannot open lock file '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  // Every user of the machine must be able to take the lock, whatever the
  // creator's umask (a file of another owner keeps its mode).
  (void)fchmod(fd, 0666);
  return std::unique_ptr<NamedMutex>(new NamedMutex(fd, std::move(path)));
}

NamedMutex::~NamedMutex() {
  if (held_) unlock();
  ::close(fd_);
}

NamedMutex::LockResult NamedMutex::lock(Nanos timeout) {
  // A second lock() on an object that already holds the lock returns acquired without asking the
  // kernel.
  if (held_) return LockResult::acquired;
  if (timeout < 0) {
    ClockAway away;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return LockResult::error;
    }
    held_ = true;
    return LockResult::acquired;
  }
  // Each sleep is the shorter of the retry step and the time left, so the last try falls on the
  // deadline. A 25 ms timeout tries at 0, 10, 20 and 25 ms; a timeout of 0 tries once.
  constexpr Nanos kRetry = 10 * kNanosPerMilli;
  const Nanos deadline = saturating_add(clock().now(), timeout);
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return LockResult::acquired;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      error_ = errno;
      return LockResult::error;
    }
    Nanos left = deadline - clock().now();
    if (left <= 0) return LockResult::timeout;
    clock().sleep(std::min(left, kRetry));
  }
}

void NamedMutex::unlock() {
  if (!held_) return;
  ::flock(fd_, LOCK_UN);
  held_ = false;
}

}  // namespace quem::platform
