#include "platform/worker_thread.h"

#include <pthread.h>

#include <system_error>

namespace quem::platform {

namespace {

// The signals a thread raises by its own doing.
constexpr int kOwnSignals[] = {SIGXFSZ, SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

}  // namespace

WorkerSignalMask::WorkerSignalMask() {
  sigset_t blocked;
  sigfillset(&blocked);
  for (int sig : kOwnSignals) sigdelset(&blocked, sig);
  masked_ = pthread_sigmask(SIG_BLOCK, &blocked, &saved_) == 0;
}

WorkerSignalMask::~WorkerSignalMask() {
  if (masked_) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

void run_on_two_threads(const std::function<void(int)> &body) {
  std::thread helper;
  try {
    helper = worker_thread([&body] { body(1); });
  } catch (const std::system_error &) {
    // No second thread: this one does both parts. (No memory for the
    // thread's record is std::bad_alloc, thrown before either part ran.)
  }
  body(0);
  if (helper.joinable()) {
    helper.join();
  } else {
    body(1);
  }
}

}  // namespace quem::platform
