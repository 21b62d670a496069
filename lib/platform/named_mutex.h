// A mutex shared by every process of the machine that uses the same name:
// an exclusive flock on a lock file. The kernel frees the lock when its
// holder ends, however it ends, so a crashed holder never blocks the others.
//
// Each NamedMutex object is one open of the lock file: two objects of the
// same name exclude each other even inside one process.
//
// Tests keep their lock files apart (ctest runs cases in parallel) by
// pointing QUEM_LOCK_DIR at a folder of their own.
#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"

namespace quem::platform {

class NamedMutex {
 public:
  // What lock() came to: the lock is held, the time-out ran out while
  // another holder kept it, or the lock could not be taken at all (see
  // error()).
  enum class LockResult { acquired, timeout, error };

  // The folder of the lock files: $QUEM_LOCK_DIR when set, else /tmp.
  static std::string lock_folder();

  // Opens (creating when needed) the lock file "<folder>/quem-<name>.lock";
  // an empty folder means lock_folder(). Null with a message in `error` when
  // the name is empty or holds a '/', or the file cannot be opened.
  static std::unique_ptr<NamedMutex> open(const std::string &name, std::string &error,
                                          const std::string &folder = "");
  ~NamedMutex();
  NamedMutex(const NamedMutex &) = delete;
  NamedMutex &operator=(const NamedMutex &) = delete;

  // Takes the lock, waiting up to `timeout` (0: try once). A timed wait
  // retries every 10 ms on clock(); with no limit (negative) the thread
  // blocks in the kernel until the holder lets go, away from the clock
  // meanwhile (ClockAway), so virtual time does not wait for it.
  LockResult lock(Nanos timeout);
  LockResult try_lock() { return lock(0); }
  // The errno of the last lock() that ended in LockResult::error.
  int error() const { return error_; }
  void unlock();
  bool held() const { return held_; }
  const std::string &path() const { return path_; }

 private:
  NamedMutex(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_;
  std::string path_;
  bool held_ = false;
  int error_ = 0;
};

}  // namespace quem::platform
