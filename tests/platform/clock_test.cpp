// The replaceable clock: real and virtual time, sleeps, waits and polls.
#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/clock.h"

namespace pf = quem::platform;

namespace {

TEST(Clock, RealClockByDefaultAndScopedReplacement) {
  EXPECT_NE(dynamic_cast<pf::RealClock *>(&pf::clock()), nullptr);
  {
    pf::VirtualClock v;
    pf::ScopedClock use(v);
    EXPECT_EQ(&pf::clock(), &v);
  }
  EXPECT_NE(dynamic_cast<pf::RealClock *>(&pf::clock()), nullptr);
}

TEST(Clock, RealClockMovesAndSleeps) {
  pf::RealClock c;
  pf::Nanos a = c.now();
  c.sleep(2 * pf::kNanosPerMilli);
  EXPECT_GE(c.now() - a, 2 * pf::kNanosPerMilli);
  auto wall = std::chrono::system_clock::now().time_since_epoch();
  EXPECT_NEAR(static_cast<double>(c.wall()),
              static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count()),
              1e9);
}

TEST(VirtualClock, SleepAndAdvanceMoveTimeAtOnce) {
  pf::VirtualClock v(42 * pf::kNanosPerSecond);
  EXPECT_EQ(v.wall(), 42 * pf::kNanosPerSecond);
  auto real = std::chrono::steady_clock::now();
  v.sleep(125 * pf::kNanosPerSecond);
  v.advance(-5);  // nothing
  v.sleep(0);
  EXPECT_EQ(v.elapsed(), 125 * pf::kNanosPerSecond);
  EXPECT_EQ(v.wall(), (42 + 125) * pf::kNanosPerSecond);
  EXPECT_LT(std::chrono::steady_clock::now() - real, std::chrono::seconds(1));
}

TEST(VirtualClock, LongWaitTimesOutInstantlyAtItsDeadline) {
  pf::VirtualClock v;
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(m);
  auto real = std::chrono::steady_clock::now();
  EXPECT_FALSE(v.wait(cv, lock, 125 * pf::kNanosPerSecond, [] { return false; }));
  EXPECT_EQ(v.elapsed(), 125 * pf::kNanosPerSecond);
  EXPECT_LT(std::chrono::steady_clock::now() - real, std::chrono::seconds(1));
}

TEST(VirtualClock, WaitSeesANotifyBeforeTheDeadline) {
  pf::VirtualClock v;
  v.set_grace(10 * pf::kNanosPerSecond);  // no jump while the peer is on its way
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  std::thread peer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
      std::lock_guard<std::mutex> g(m);
      ready = true;
    }
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(m);
  EXPECT_TRUE(v.wait(cv, lock, 60 * pf::kNanosPerSecond, [&] { return ready; }));
  EXPECT_LT(v.elapsed(), 60 * pf::kNanosPerSecond);
  lock.unlock();
  peer.join();
}

TEST(VirtualClock, WithoutAutoAdvanceAnotherThreadMovesTheTime) {
  pf::VirtualClock v;
  v.set_auto_advance(false);
  std::mutex m;
  std::condition_variable cv;
  // The mover waits until the waiter has taken its deadline (the predicate is
  // first asked after that), so a slow start cannot move the time too early.
  std::atomic<bool> waiting{false};
  std::thread mover([&] {
    while (!waiting.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    v.advance(30 * pf::kNanosPerSecond);
  });
  std::unique_lock<std::mutex> lock(m);
  EXPECT_FALSE(v.wait(cv, lock, 30 * pf::kNanosPerSecond, [&] {
    waiting.store(true);
    return false;
  }));
  EXPECT_EQ(v.elapsed(), 30 * pf::kNanosPerSecond);
  lock.unlock();
  mover.join();
}

TEST(VirtualClock, PollReportsDataOrTimesOutInVirtualTime) {
  pf::VirtualClock v;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pollfd p{fds[0], POLLIN, 0};
  EXPECT_EQ(v.poll(&p, 1, 90 * pf::kNanosPerSecond), 0);
  EXPECT_EQ(v.elapsed(), 90 * pf::kNanosPerSecond);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  p.revents = 0;
  EXPECT_EQ(v.poll(&p, 1, 90 * pf::kNanosPerSecond), 1);
  EXPECT_TRUE(p.revents & POLLIN);
  EXPECT_EQ(v.elapsed(), 90 * pf::kNanosPerSecond);
  close(fds[0]);
  close(fds[1]);
}

TEST(RealClock, PollAndWaitHonourShortTimeouts) {
  pf::RealClock c;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pollfd p{fds[0], POLLIN, 0};
  pf::Nanos start = c.now();
  EXPECT_EQ(c.poll(&p, 1, 3 * pf::kNanosPerMilli), 0);
  EXPECT_GE(c.now() - start, 3 * pf::kNanosPerMilli);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_EQ(c.poll(&p, 1, -1), 1);
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(m);
  EXPECT_FALSE(c.wait(cv, lock, 1 * pf::kNanosPerMilli, [] { return false; }));
  EXPECT_TRUE(c.wait(cv, lock, -1, [] { return true; }));
  close(fds[0]);
  close(fds[1]);
}

}  // namespace

namespace {

TEST(Clock, SaturatingAddHoldsAtTheEnds) {
  EXPECT_EQ(pf::saturating_add(5, 7), 12);
  EXPECT_EQ(pf::saturating_add(INT64_MAX - 1, 5), INT64_MAX);
  EXPECT_EQ(pf::saturating_add(INT64_MIN + 1, -5), INT64_MIN);
  EXPECT_EQ(pf::saturating_add(-5, 3), -2);
}

TEST(RealClock, AVeryLongTimeoutIsNotCutShort) {
  // now + INT64_MAX would overflow into the past and end the wait at once.
  pf::RealClock c;
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  std::thread peer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
      std::lock_guard<std::mutex> g(m);
      ready = true;
    }
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(m);
  EXPECT_TRUE(c.wait(cv, lock, INT64_MAX, [&] { return ready; }));
  lock.unlock();
  peer.join();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  pollfd p{fds[0], POLLIN, 0};
  EXPECT_EQ(c.poll(&p, 1, INT64_MAX), 1);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
