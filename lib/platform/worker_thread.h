// Threads that help one operation along (a background writer, a second
// reader) and take no part in the program's signal handling: they block the
// asynchronous signals, so that a program's handlers (SIGINT, SIGTERM, ...)
// run on the program's own threads, and leave deliverable the signals a
// thread raises by its own doing (SIGXFSZ and SIGPIPE from a write, faults),
// as the caller's thread would get them. The thread is an ordinary
// std::thread: its owner joins it on every path.
#pragma once

#include <signal.h>

#include <thread>
#include <utility>

namespace quem::platform {

// Blocks the asynchronous signals in the calling thread while it lives, so
// that a thread started meanwhile inherits the mask.
class WorkerSignalMask {
 public:
  WorkerSignalMask();
  ~WorkerSignalMask();
  WorkerSignalMask(const WorkerSignalMask &) = delete;
  WorkerSignalMask &operator=(const WorkerSignalMask &) = delete;

 private:
  sigset_t saved_;
  bool masked_;
};

// Starts `body` on a worker thread; throws std::system_error as std::thread
// does when no thread can be started.
template <class F>
std::thread worker_thread(F &&body) {
  WorkerSignalMask mask;
  return std::thread(std::forward<F>(body));
}

}  // namespace quem::platform
