// The cross-process named mutex: exclusion, time-outs, and release by the
// kernel when the holder dies.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "platform/events.h"
#include "platform/named_mutex.h"
#include "support/capture.h"

namespace pf = quem::platform;
using Lock = pf::NamedMutex::LockResult;

namespace {

// Lock files of a case go to a folder of its own (cases run in parallel).
struct LockDir {
  quem::test::TempDir dir;
  LockDir() { setenv("QUEM_LOCK_DIR", dir.path().c_str(), 1); }
  ~LockDir() { unsetenv("QUEM_LOCK_DIR"); }
};

// The descriptor of this process that has `path` open, or -1.
int descriptor_of(const std::string &path) {
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int found = -1;
  while (dirent *e = readdir(d)) {
    char target[PATH_MAX];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) found = std::atoi(e->d_name);
  }
  closedir(d);
  return found;
}

TEST(NamedMutex, TwoHoldersExcludeEachOther) {
  LockDir locks;
  std::string error;
  auto a = pf::NamedMutex::open("QUEMVTCAL", error);
  auto b = pf::NamedMutex::open("QUEMVTCAL", error);
  ASSERT_NE(a, nullptr) << error;
  ASSERT_NE(b, nullptr) << error;
  EXPECT_EQ(a->path(), locks.dir.file("quem-QUEMVTCAL.lock"));
  EXPECT_EQ(a->try_lock(), Lock::acquired);
  EXPECT_EQ(b->try_lock(), Lock::timeout);
  a->unlock();
  EXPECT_EQ(b->try_lock(), Lock::acquired);
  EXPECT_TRUE(b->held());
}

TEST(NamedMutex, TimedLockWaitsInVirtualTime) {
  LockDir locks;
  pf::VirtualClock clock;
  pf::ScopedClock use(clock);
  std::string error;
  auto a = pf::NamedMutex::open("m", error);
  auto b = pf::NamedMutex::open("m", error);
  ASSERT_EQ(a->lock(-1), Lock::acquired);
  EXPECT_EQ(b->lock(125 * pf::kNanosPerSecond), Lock::timeout);
  EXPECT_EQ(clock.elapsed(), 125 * pf::kNanosPerSecond);
  a.reset();  // closing releases
  EXPECT_EQ(b->lock(pf::kNanosPerSecond), Lock::acquired);
}

TEST(NamedMutex, UnlimitedLockBlocksWithoutMovingVirtualTime) {
  // The waiting thread is attached to virtual time: the main thread's wait
  // can only move the clock because the blocked lock is away from it, and
  // the lock must not pass virtual time by retrying.
  LockDir locks;
  pf::VirtualClock clock;
  pf::ScopedClock use(clock);
  std::string error;
  auto a = pf::NamedMutex::open("m", error);
  auto b = pf::NamedMutex::open("m", error);
  ASSERT_EQ(a->lock(-1), Lock::acquired);
  pf::Event got;
  Lock result = Lock::error;
  std::thread waiter = pf::participant_thread([&] {
    result = b->lock(-1);
    got.set();
  });
  EXPECT_FALSE(got.wait(5 * pf::kNanosPerSecond));
  EXPECT_EQ(clock.elapsed(), 5 * pf::kNanosPerSecond);
  a->unlock();
  EXPECT_TRUE(got.wait(-1));
  waiter.join();
  EXPECT_EQ(result, Lock::acquired);
  EXPECT_TRUE(b->held());
  EXPECT_EQ(clock.elapsed(), 5 * pf::kNanosPerSecond);
}

TEST(NamedMutex, AnErrorIsNotATimeOut) {
  // The lock file's descriptor replaced by one that cannot be locked.
  LockDir locks;
  std::string error;
  auto m = pf::NamedMutex::open("broken", error);
  ASSERT_NE(m, nullptr) << error;
  int fd = descriptor_of(m->path());
  ASSERT_GE(fd, 0);
  int path_only = open(m->path().c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(path_only, 0);
  ASSERT_EQ(dup2(path_only, fd), fd);
  ASSERT_EQ(close(path_only), 0);
  for (pf::Nanos timeout : {pf::Nanos{0}, pf::kNanosPerSecond, pf::Nanos{-1}}) {
    EXPECT_EQ(m->lock(timeout), Lock::error) << timeout;
    EXPECT_EQ(m->error(), EBADF) << timeout;
    EXPECT_FALSE(m->held());
  }
}

TEST(NamedMutex, KernelFreesTheLockOfADeadHolder) {
  quem::test::TempDir dir;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string error;
    auto m = pf::NamedMutex::open("held", error, dir.path().string());
    bool ok = m != nullptr && m->try_lock() == pf::NamedMutex::LockResult::acquired;
    char c = ok ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    pause();  // holds the lock until killed
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  std::string error;
  auto m = pf::NamedMutex::open("held", error, dir.path().string());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->try_lock(), Lock::timeout);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(m->try_lock(), Lock::acquired);
  close(ready[0]);
  close(ready[1]);
}

TEST(NamedMutex, BadNamesAndFoldersAreRefusedWithAMessage) {
  std::string error;
  EXPECT_EQ(pf::NamedMutex::open("", error), nullptr);
  EXPECT_EQ(error, "invalid mutex name ''");
  EXPECT_EQ(pf::NamedMutex::open("a/b", error), nullptr);
  EXPECT_EQ(pf::NamedMutex::open("x", error, "/no/such/folder"), nullptr);
  EXPECT_EQ(error, "cannot open lock file '/no/such/folder/quem-x.lock': No such file or directory");
}

TEST(NamedMutex, LockFolderFromTheEnvironment) {
  setenv("QUEM_LOCK_DIR", "/var/tmp", 1);
  EXPECT_EQ(pf::NamedMutex::lock_folder(), "/var/tmp");
  unsetenv("QUEM_LOCK_DIR");
  EXPECT_EQ(pf::NamedMutex::lock_folder(), "/tmp");
}

}  // namespace
