// Threads that help one operation along (a second grid formatter, a second
// reader) and take no part in the program's signal handling: they block the
// asynchronous signals, so that a program's handlers (SIGINT, SIGTERM, ...)
// run on the program's own threads, and leave deliverable the signals a
// thread raises by its own doing (SIGXFSZ and SIGPIPE from a write, faults),
// as the caller's thread would get them. The thread is an ordinary
// std::thread: its owner joins it on every path.
#pragma once

#include <signal.h>

#include <functional>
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

// Runs body(0) on this thread and body(1) on a worker thread at once, and
// returns when both have ended. When the system starts no thread
// (std::system_error), body(1) runs on this thread after body(0); no memory
// for the thread's record throws std::bad_alloc before either part ran.
// `body` must not throw.
void run_on_two_threads(const std::function<void(int)> &body);

}  // namespace quem::platform
