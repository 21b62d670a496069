// The cross-process named mutex: exclusion, time-outs, and release by the
// kernel when the holder dies.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "platform/named_mutex.h"
#include "support/capture.h"

namespace pf = quem::platform;

namespace {

TEST(NamedMutex, TwoHoldersExcludeEachOther) {
  quem::test::TempDir dir;
  std::string error;
  auto a = pf::NamedMutex::open("QUEMVTCAL", error, dir.path().string());
  auto b = pf::NamedMutex::open("QUEMVTCAL", error, dir.path().string());
  ASSERT_NE(a, nullptr) << error;
  ASSERT_NE(b, nullptr) << error;
  EXPECT_EQ(a->path(), dir.file("quem-QUEMVTCAL.lock"));
  EXPECT_TRUE(a->try_lock());
  EXPECT_FALSE(b->try_lock());
  a->unlock();
  EXPECT_TRUE(b->try_lock());
  EXPECT_TRUE(b->held());
}

TEST(NamedMutex, TimedLockWaitsInVirtualTime) {
  quem::test::TempDir dir;
  pf::VirtualClock clock;
  pf::ScopedClock use(clock);
  std::string error;
  auto a = pf::NamedMutex::open("m", error, dir.path().string());
  auto b = pf::NamedMutex::open("m", error, dir.path().string());
  ASSERT_TRUE(a->lock(-1));
  EXPECT_FALSE(b->lock(125 * pf::kNanosPerSecond));
  EXPECT_EQ(clock.elapsed(), 125 * pf::kNanosPerSecond);
  a.reset();  // closing releases
  EXPECT_TRUE(b->lock(pf::kNanosPerSecond));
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
    bool ok = m != nullptr && m->try_lock();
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
  EXPECT_FALSE(m->try_lock());
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(m->try_lock());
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
