// A mutex shared by every process of the machine that uses the same name:
// an exclusive flock on a lock file. The kernel frees the lock when its
// holder ends, however it ends, so a crashed holder never blocks the others.
//
// Each NamedMutex object is one open of the lock file: two objects of the
// same name exclude each other even inside one process.
#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"

namespace quem::platform {

class NamedMutex {
 public:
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

  // Takes the lock, waiting up to `timeout` (negative: no limit, 0: try
  // once); true when held. Waiting retries every 10 ms on clock().
  bool lock(Nanos timeout);
  bool try_lock() { return lock(0); }
  void unlock();
  bool held() const { return held_; }
  const std::string &path() const { return path_; }

 private:
  NamedMutex(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_;
  std::string path_;
  bool held_ = false;
};

}  // namespace quem::platform
