#include "platform/worker_thread.h"

#include <pthread.h>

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

}  // namespace quem::platform
