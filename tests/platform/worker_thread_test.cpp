// Worker threads: the two parts run at once on two threads, the second with
// the asynchronous signals blocked and the ones a write raises left open;
// when the system starts no thread, both run on the caller's thread in
// order; without memory for the thread nothing runs.
#include "platform/worker_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <thread>
#include <vector>

#include "support/fail_new.h"

namespace {

struct Seen {
  std::thread::id thread;
  bool int_blocked = false;
  bool term_blocked = false;
  bool xfsz_blocked = true;
  bool pipe_blocked = true;
};

Seen look() {
  Seen s;
  s.thread = std::this_thread::get_id();
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  s.int_blocked = sigismember(&mask, SIGINT) == 1;
  s.term_blocked = sigismember(&mask, SIGTERM) == 1;
  s.xfsz_blocked = sigismember(&mask, SIGXFSZ) == 1;
  s.pipe_blocked = sigismember(&mask, SIGPIPE) == 1;
  return s;
}

TEST(WorkerThread, TwoPartsOnTwoThreadsTheSecondLeavesTheProgramsSignals) {
  Seen seen[2];
  quem::platform::run_on_two_threads([&](int k) { seen[k] = look(); });
  EXPECT_EQ(seen[0].thread, std::this_thread::get_id());
  EXPECT_NE(seen[1].thread, std::this_thread::get_id());
  EXPECT_FALSE(seen[0].int_blocked) << "the caller's mask is as it was";
  EXPECT_TRUE(seen[1].int_blocked);
  EXPECT_TRUE(seen[1].term_blocked);
  EXPECT_FALSE(seen[1].xfsz_blocked);
  EXPECT_FALSE(seen[1].pipe_blocked);
  // The caller's own mask is restored after the start.
  EXPECT_FALSE(look().int_blocked);
}

// No memory for the thread's record: std::bad_alloc before either part ran
// (an entry point's guard turns it into ERR_NO_MEM, nothing done).
TEST(WorkerThread, NoMemoryForTheThreadThrowsBeforeAnyPart) {
  std::vector<int> order;
  order.reserve(2);
  {
    quem::test::FailingNew failing(1);  // the thread's record
    EXPECT_THROW(quem::platform::run_on_two_threads([&](int k) { order.push_back(k); }),
                 std::bad_alloc);
  }
  EXPECT_TRUE(order.empty());
}

// The system starts no thread (here: the user may run no more processes):
// both parts run on the caller's thread, in order. In a child process that
// gives up root (root is not held to the limit) and lowers the limit to 0.
TEST(WorkerThread, WithoutAThreadBothPartsRunHereInOrder) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (getuid() == 0) {
      uid_t unmapped = 3999999;
      while (getpwuid(unmapped) != nullptr) --unmapped;
      if (setgid(unmapped) != 0 || setuid(unmapped) != 0) _exit(3);
    }
    rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(4);
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    order.reserve(2);
    threads.reserve(2);
    quem::platform::run_on_two_threads([&](int k) {
      order.push_back(k);
      threads.push_back(std::this_thread::get_id());
    });
    bool ok = order == std::vector<int>{0, 1} && threads.size() == 2 &&
              threads[0] == std::this_thread::get_id() && threads[1] == std::this_thread::get_id();
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
