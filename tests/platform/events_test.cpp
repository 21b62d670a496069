// Events: manual and auto reset, timed waits, wait on several, named events.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/events.h"

namespace pf = quem::platform;
using pf::Event;

namespace {

TEST(Event, ManualResetStaysSetUntilReset) {
  Event e(Event::Reset::manual);
  EXPECT_FALSE(e.wait(0));
  e.set();
  EXPECT_TRUE(e.wait(0));
  EXPECT_TRUE(e.wait(0));
  EXPECT_TRUE(e.is_set());
  e.reset();
  EXPECT_FALSE(e.is_set());
  Event initially(Event::Reset::manual, true);
  EXPECT_TRUE(initially.wait(0));
}

TEST(Event, AutoResetReleasesOneWait) {
  Event e(Event::Reset::automatic);
  e.set();
  EXPECT_TRUE(e.is_set());
  EXPECT_TRUE(e.wait(0));
  EXPECT_FALSE(e.wait(0));
}

TEST(Event, TimedWaitRunsInVirtualTime) {
  pf::VirtualClock clock;
  pf::ScopedClock use(clock);
  Event e;
  auto real = std::chrono::steady_clock::now();
  EXPECT_FALSE(e.wait(125 * pf::kNanosPerSecond));
  EXPECT_EQ(clock.elapsed(), 125 * pf::kNanosPerSecond);
  EXPECT_LT(std::chrono::steady_clock::now() - real, std::chrono::seconds(1));
}

TEST(Event, WaitWakesWhenAnotherThreadSets) {
  // The setter sets the event once the main thread waits for it.
  pf::VirtualClock clock;
  pf::ScopedClock use(clock);
  Event e(Event::Reset::automatic);
  std::thread setter = pf::participant_thread([&] {
    ASSERT_TRUE(clock.await_waiters(1));
    e.set();
  });
  EXPECT_TRUE(e.wait(-1));
  setter.join();
  EXPECT_FALSE(e.is_set());  // the wait took the signal
}

TEST(Event, WaitAnyReturnsTheFirstSetAndTakesOnlyIt) {
  Event a(Event::Reset::automatic), b(Event::Reset::automatic), c(Event::Reset::manual);
  Event *list[] = {&a, &b, &c};
  EXPECT_EQ(Event::wait_any(list, 0), -1);
  b.set();
  c.set();
  EXPECT_EQ(Event::wait_any(list, 0), 1);
  EXPECT_FALSE(b.is_set());
  EXPECT_EQ(Event::wait_any(list, 0), 2);
  EXPECT_EQ(Event::wait_any(list, 0), 2);  // manual: still set
  EXPECT_EQ(Event::wait_any({}, 0), -1);
}

TEST(Event, WaitAnyTimesOutInVirtualTimeOrWakes) {
  pf::VirtualClock clock;
  pf::ScopedClock use(clock);
  Event a, b;
  Event *list[] = {&a, &b};
  EXPECT_EQ(Event::wait_any(list, 7 * pf::kNanosPerSecond), -1);
  EXPECT_EQ(clock.elapsed(), 7 * pf::kNanosPerSecond);
  // The setter takes part in virtual time, so the 60 s cannot pass while
  // it is on its way; it sets b once the main thread waits.
  std::thread setter = pf::participant_thread([&] {
    ASSERT_TRUE(clock.await_waiters(1));
    b.set();
  });
  EXPECT_EQ(Event::wait_any(list, 60 * pf::kNanosPerSecond), 1);
  EXPECT_EQ(clock.elapsed(), 7 * pf::kNanosPerSecond);
  setter.join();
}

TEST(NamedEvent, CreateIfAbsentOpenOnlyIfPresent) {
  EXPECT_EQ(pf::open_named_event("TestEventA"), nullptr);
  bool created = false;
  auto first = pf::create_named_event("TestEventA", Event::Reset::manual, false, &created);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(created);
  auto second = pf::create_named_event("TestEventA", Event::Reset::automatic, true, &created);
  EXPECT_FALSE(created);
  EXPECT_EQ(first, second);  // the same event; its kind and state stay
  EXPECT_FALSE(second->is_set());
  auto opened = pf::open_named_event("TestEventA");
  EXPECT_EQ(opened, first);
  opened->set();
  EXPECT_TRUE(first->is_set());
  EXPECT_EQ(pf::open_named_event("TestEventB"), nullptr);
  // The name is forgotten with its last holder.
  first.reset();
  second.reset();
  opened.reset();
  EXPECT_EQ(pf::open_named_event("TestEventA"), nullptr);
  auto again = pf::create_named_event("TestEventA", Event::Reset::manual, false, &created);
  EXPECT_TRUE(created);
  EXPECT_FALSE(again->is_set());
}

}  // namespace
