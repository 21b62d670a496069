// The replaceable clock: real and virtual time, sleeps, waits and polls.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/serial_line.h"
#include "serial_peer.h"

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

TEST(Clock, NestedScopedClocksRestoreThePreviousOne) {
  pf::VirtualClock outer, inner;
  {
    pf::ScopedClock use_outer(outer);
    {
      pf::ScopedClock use_inner(inner);
      EXPECT_EQ(&pf::clock(), &inner);
    }
    EXPECT_EQ(&pf::clock(), &outer);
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
  // The peer takes part in virtual time: while it runs, the waiter's
  // deadline cannot come. It notifies once the waiter is waiting.
  pf::VirtualClock v;
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  std::thread peer = pf::participant_thread([&] {
    ASSERT_TRUE(v.await_waiters(1));
    {
      std::lock_guard<std::mutex> g(m);
      ready = true;
    }
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(m);
  EXPECT_TRUE(v.wait(cv, lock, 60 * pf::kNanosPerSecond, [&] { return ready; }));
  EXPECT_LT(v.elapsed(), 60 * pf::kNanosPerSecond);
  EXPECT_EQ(v.elapsed(), 0);
  lock.unlock();
  peer.join();
}

TEST(VirtualClock, WithoutAutoAdvanceAnotherThreadMovesTheTime) {
  pf::VirtualClock v;
  v.set_auto_advance(false);
  std::mutex m;
  std::condition_variable cv;
  // The mover waits until the waiter has taken its deadline, so a slow
  // start cannot move the time too early.
  std::thread mover([&] {
    ASSERT_TRUE(v.await_waiters(1));
    v.advance(30 * pf::kNanosPerSecond);
  });
  std::unique_lock<std::mutex> lock(m);
  EXPECT_FALSE(v.wait(cv, lock, 30 * pf::kNanosPerSecond, [] { return false; }));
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
  // The peer answers only once the wait has asked its condition and let go
  // of the lock, so a wait that ended at once would be seen.
  pf::RealClock c;
  std::mutex m;
  std::condition_variable cv, asked_cv;
  bool ready = false, asked = false;
  std::thread peer([&] {
    std::unique_lock<std::mutex> g(m);
    asked_cv.wait(g, [&] { return asked; });
    ready = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(m);
  EXPECT_TRUE(c.wait(cv, lock, INT64_MAX, [&] {
    asked = true;
    asked_cv.notify_all();
    return ready;
  }));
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

// Several threads on one virtual clock.

// Waits on its own condition variable until `deadline` passes; returns the
// virtual time it woke at, from the clock's start.
pf::Nanos wait_out(pf::VirtualClock &v, pf::Nanos deadline) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(m);
  EXPECT_FALSE(v.wait(cv, lock, deadline - v.elapsed(), [] { return false; }));
  return v.elapsed();
}

TEST(VirtualClockThreads, EachWaiterWakesAtItsOwnDeadline) {
  // The main thread takes part too, and lets go while it joins.
  pf::VirtualClock v;
  pf::ClockParticipant me;
  const std::array<pf::Nanos, 3> deadlines = {3 * pf::kNanosPerSecond, pf::kNanosPerSecond,
                                              2 * pf::kNanosPerSecond};
  std::array<pf::Nanos, 3> woke{};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < deadlines.size(); ++i)
    threads.push_back(pf::participant_thread([&, i] { woke[i] = wait_out(v, deadlines[i]); }));
  for (auto &t : threads) pf::join_thread(t);
  for (std::size_t i = 0; i < deadlines.size(); ++i) EXPECT_EQ(woke[i], deadlines[i]) << i;
  EXPECT_EQ(v.elapsed(), 3 * pf::kNanosPerSecond);
}

TEST(VirtualClockThreads, TimeWaitsForARunningParticipant) {
  // A lone waiter may not move time while an attached thread runs; once that
  // thread waits too, the earliest deadline comes first.
  pf::VirtualClock v;
  pf::Nanos waiter_woke = -1;
  std::atomic<bool> go{false};
  std::mutex m;
  std::condition_variable cv;
  std::thread busy = pf::participant_thread([&] {
    std::unique_lock<std::mutex> lock(m);
    // Runs (outside the clock) until the main thread says go.
    cv.wait(lock, [&] { return go.load(); });
    lock.unlock();
    EXPECT_EQ(wait_out(v, 10 * pf::kNanosPerSecond), 10 * pf::kNanosPerSecond);
  });
  std::thread waiter = pf::participant_thread([&] { waiter_woke = wait_out(v, 4 * pf::kNanosPerSecond); });
  ASSERT_TRUE(v.await_waiters(1));
  EXPECT_EQ(v.elapsed(), 0);
  {
    std::lock_guard<std::mutex> g(m);
    go = true;
  }
  cv.notify_all();
  waiter.join();
  busy.join();
  EXPECT_EQ(waiter_woke, 4 * pf::kNanosPerSecond);
  EXPECT_EQ(v.elapsed(), 10 * pf::kNanosPerSecond);
}

TEST(VirtualClockThreads, SleepDoesNotSkipAnotherWaitersDeadline) {
  // The main thread is attached, so the other waiter cannot move time by
  // itself before the sleep begins.
  pf::VirtualClock v;
  pf::ClockParticipant me;
  pf::Nanos other_woke = -1;
  std::thread other = pf::participant_thread([&] { other_woke = wait_out(v, pf::kNanosPerSecond); });
  ASSERT_TRUE(v.await_waiters(1));
  v.sleep(5 * pf::kNanosPerSecond);
  EXPECT_EQ(v.elapsed(), 5 * pf::kNanosPerSecond);
  pf::join_thread(other);
  EXPECT_EQ(other_woke, pf::kNanosPerSecond);
}

TEST(VirtualClockThreads, AnAttachedSleepWaitsForRunningParticipants) {
  // The main thread, attached, sleeps 2 s while another attached thread
  // runs outside the clock; time stands until that thread waits too.
  pf::VirtualClock v;
  pf::ClockParticipant me;
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  pf::Nanos busy_woke = -1, seen_while_busy = -1;
  std::thread busy = pf::participant_thread([&] {
    {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return go; });
    }
    busy_woke = wait_out(v, 10 * pf::kNanosPerSecond);
  });
  std::thread releaser([&] {  // not attached: it does not hold time still
    EXPECT_TRUE(v.await_waiters(1));
    seen_while_busy = v.elapsed();
    {
      std::lock_guard<std::mutex> g(m);
      go = true;
    }
    cv.notify_all();
  });
  v.sleep(2 * pf::kNanosPerSecond);
  EXPECT_EQ(v.elapsed(), 2 * pf::kNanosPerSecond);
  pf::join_thread(releaser);
  pf::join_thread(busy);
  EXPECT_EQ(seen_while_busy, 0);
  EXPECT_EQ(busy_woke, 10 * pf::kNanosPerSecond);
}

// A terminal pair whose master end a thread answers on in real time.
struct Pty {
  int master = -1, slave = -1;
  Pty() {
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios t{};
    cfmakeraw(&t);
    EXPECT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
  }
  ~Pty() {
    EXPECT_EQ(close(master), 0);
    EXPECT_EQ(close(slave), 0);
  }
};

TEST(VirtualClockRealIo, ALateAnswerOnADescriptorIsNotTakenForSilence) {
  // The far end answers after 60 ms of real time, far past what the old
  // 20 ms grace allowed; the host waits 10 virtual seconds for it.
  pf::VirtualClock v;
  Pty pty;
  std::thread far_end([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(write(pty.master, "ok", 2), 2);
  });
  pollfd p{pty.slave, POLLIN, 0};
  EXPECT_EQ(v.poll(&p, 1, 10 * pf::kNanosPerSecond), 1);
  EXPECT_TRUE(p.revents & POLLIN);
  EXPECT_EQ(v.elapsed(), 0);
  far_end.join();
}

TEST(VirtualClockRealIo, AHeldClockWaitsForASlowAnswerThenSilenceTimesOut) {
  // With a short grace, only the hold keeps the wait from timing out while
  // the far end works on its answer.
  pf::VirtualClock v;
  v.set_grace(20 * pf::kNanosPerMilli);
  Pty pty;
  auto hold = std::make_unique<pf::ClockHold>();
  std::thread far_end([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(write(pty.master, "k", 1), 1);
    hold.reset();
  });
  pollfd p{pty.slave, POLLIN, 0};
  EXPECT_EQ(v.poll(&p, 1, 2 * pf::kNanosPerSecond), 1);
  EXPECT_EQ(v.elapsed(), 0);
  far_end.join();
  char c = 0;
  EXPECT_EQ(read(pty.slave, &c, 1), 1);
  // Nothing more comes: the wait ends at its deadline.
  p.revents = 0;
  EXPECT_EQ(v.poll(&p, 1, 2 * pf::kNanosPerSecond), 0);
  EXPECT_EQ(v.elapsed(), 2 * pf::kNanosPerSecond);
}

// Answers every request with "pong".
class PongPeer : public quem::sim::SerialPeer {
 public:
  void on_receive(std::span<const std::uint8_t>) override { reply(std::string_view("pong")); }
};

TEST(VirtualClockRealIo, APtyPeerHoldsTheClockWhileItsReplyIsOnItsWay) {
  // A grace far shorter than the peer's real delay: only the peer's hold
  // keeps the host's wait from timing out.
  pf::VirtualClock v;
  // The grace still covers the few milliseconds between the host's write
  // and the peer's thread taking the request (and its hold).
  v.set_grace(50 * pf::kNanosPerMilli);
  PongPeer peer;
  quem::sim::PtyLink link(peer);
  ASSERT_TRUE(link.ok());
  auto line = pf::open_line(link.path().c_str());
  ASSERT_TRUE(line);
  pf::ScopedClock use(v);
  peer.script(quem::sim::Fault::delay_first(300 * pf::kNanosPerMilli));
  const std::uint8_t ping[] = {'?'};
  ASSERT_EQ(line->write_some(ping), 1);
  EXPECT_EQ(line->wait_input(2 * pf::kNanosPerSecond), pf::WaitResult::ready);
  EXPECT_EQ(v.elapsed(), 0);
  // A silent peer: the wait ends at its deadline.
  peer.set_silent(true);
  std::uint8_t in[8];
  for (int i = 0; i < 4; i += static_cast<int>(line->read_some(in))) {
    ASSERT_EQ(line->wait_input(2 * pf::kNanosPerSecond), pf::WaitResult::ready);
  }
  ASSERT_EQ(line->write_some(ping), 1);
  EXPECT_EQ(line->wait_input(2 * pf::kNanosPerSecond), pf::WaitResult::timeout);
  EXPECT_EQ(v.elapsed(), 2 * pf::kNanosPerSecond);
  // The silent peer takes the second request on its own thread, which may
  // come after the host's wait has ended.
  EXPECT_TRUE(peer.wait_received(2, std::chrono::seconds(5)));
  EXPECT_EQ(peer.received(), quem::sim::bytes_of("??"));
  pf::detach_line(line->handle());
  EXPECT_TRUE(line->close());
}

}  // namespace
