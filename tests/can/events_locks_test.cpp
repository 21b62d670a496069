// The lock order of the queues, and the queues under handlers on several
// threads while a consumer takes events.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "can/events.h"
#include "can_fixture.h"
#include "platform/events.h"
#include "quem/canevents.h"

namespace {

using quem::can::LockId;
using quem::can::QueueStep;

struct Step {
  std::thread::id thread;
  QueueStep step;
  LockId lock;
};

std::mutex g_trace_mutex;
std::vector<Step> g_trace;

void record_step(QueueStep step, LockId lock) {
  std::lock_guard<std::mutex> guard(g_trace_mutex);
  g_trace.push_back({std::this_thread::get_id(), step, lock});
}

// Checks one thread's steps against the lock rules; returns the first
// violation ("" when none).
std::string check_order(const std::vector<Step> &steps) {
  bool held[quem::can::kLockCount] = {};
  auto inbound_held = [&] { return held[1] || held[2]; };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step &s = steps[i];
    const int id = static_cast<int>(s.lock);
    const std::string at = " at step " + std::to_string(i);
    switch (s.step) {
      case QueueStep::take:
        if (held[id]) return "lock taken twice" + at;
        if (s.lock == LockId::can_event && inbound_held()) return "CAN event lock after an inbound lock" + at;
        if (s.lock != LockId::can_event && inbound_held()) return "two inbound locks" + at;
        held[id] = true;
        break;
      case QueueStep::give:
        if (!held[id]) return "lock given back but not held" + at;
        held[id] = false;
        break;
      case QueueStep::append_outbound:
        if (!held[0]) return "outbound append without the CAN event lock" + at;
        if (inbound_held()) return "outbound append under an inbound lock" + at;
        break;
    }
  }
  if (held[0] || held[1] || held[2]) return "a lock still held at the end";
  return "";
}

can_pdo_record wand_pdo(uint8_t producer, uint32_t seq) {
  can_pdo_record p{};
  p.cobId = 0x1C8;
  p.data[0] = 1;  // key 1: one decoded event per PDO
  p.data[1] = producer;
  std::memcpy(&p.data[2], &seq, sizeof seq);
  return p;
}

sysInfo wand_system() {
  sysInfo sys{};
  sys.instrBdType = SB_BOARD_CAN;
  sys.sysType = 23;
  return sys;
}

// The simulated bridge connected; `si` a CAN system of type 23 (wand keys
// decoded), its handlers registered.
class CanEventThreads : public quem::test::CanTest {
 protected:
  void SetUp() override {
    CanTest::SetUp();
    ASSERT_EQ(can_register_events(&si, 1), 0);
    // Records an earlier test of the same process left in the queues.
    can_process_events(&si);
    can_event_record r;
    while (can_take_event(&r)) {
    }
    can_decoded_event d;
    while (can_take_decoded_event(&d)) {
    }
  }
  void send_pdo(const can_pdo_record &p) { sim.fn<void (*)(const can_pdo_record *)>("sim_can_send_pdo")(&p); }
  void send_emcy(uint32_t a, uint32_t b) {
    const uint8_t block[12] = {};
    sim.fn<void (*)(uint32_t, uint32_t, const uint8_t *, uint8_t)>("sim_can_send_emcy")(a, b, block, 0);
  }
  void flush() { sim.fn<void (*)()>("sim_can_flush")(); }
};

TEST_F(CanEventThreads, OrderOfEveryThreadFollowsTheRules) {
  quem::can::set_queue_observer(record_step);
  // Producers: this test's thread on the pass-through path, the bridge's
  // thread, a sleep-mode append; the consumer is the main thread.
  std::thread producer([this] {
    for (uint32_t i = 0; i < 50; ++i) {
      mc_vtx_emcy_passthrough(1, i, 0, 0, nullptr, 0);
      const can_pdo_record p = wand_pdo(1, i);
      mc_vtx_pdo_passthrough(p.cobId, 0, p.data);
    }
    for (uint32_t i = 0; i < 3; ++i) send_pdo(wand_pdo(9, i));
    send_emcy(2, 0);
  });
  std::thread sleeper([] { quem::can::append_decoded_event(CAN_EV_SLEEP, nullptr); });
  for (int round = 0; round < 20; ++round) can_process_events(&si);
  producer.join();
  sleeper.join();
  flush();
  can_process_events(&si);
  can_event_record r;
  while (can_take_event(&r)) {
  }
  quem::can::set_queue_observer(nullptr);

  std::map<std::thread::id, std::vector<Step>> per_thread;
  for (const Step &s : g_trace) per_thread[s.thread].push_back(s);
  ASSERT_EQ(per_thread.size(), 4u);
  for (const auto &[thread, steps] : per_thread) EXPECT_EQ(check_order(steps), "");

  // Every outbound append of the processing was made on this thread.
  const auto &main_steps = per_thread[std::this_thread::get_id()];
  std::size_t appends = 0;
  for (const Step &s : main_steps) appends += s.step == QueueStep::append_outbound;
  // 51 emergencies and 53 wand PDOs went out, and nothing else (the CAN
  // event takes are the consumer's own); the sleeper appended its own.
  EXPECT_EQ(appends, 51u + 53u);
  EXPECT_EQ(main_steps.front().lock, LockId::can_event);

  // The checker itself refuses the faults it is there to find.
  const std::thread::id t;
  EXPECT_NE(check_order({{t, QueueStep::take, LockId::pdo_queue}, {t, QueueStep::take, LockId::can_event}}), "");
  EXPECT_NE(check_order({{t, QueueStep::take, LockId::pdo_queue}, {t, QueueStep::take, LockId::emcy_queue}}), "");
  EXPECT_NE(check_order({{t, QueueStep::take, LockId::can_event}, {t, QueueStep::take, LockId::pdo_queue},
                         {t, QueueStep::append_outbound, LockId::can_event}}),
            "");
  EXPECT_NE(check_order({{t, QueueStep::append_outbound, LockId::can_event}}), "");
  EXPECT_NE(check_order({{t, QueueStep::take, LockId::can_event}}), "");
}

TEST(CanEventLocks, PassThroughHandlersDoNotWaitBehindTheConsumer) {
  sysInfo sys = wand_system();
  ASSERT_EQ(CanCreateSyncObjects(), 0);
  auto can_lock = quem::platform::open_named_event(quem::can::kLockNames[0]);
  ASSERT_NE(can_lock, nullptr);
  ASSERT_TRUE(can_lock->wait(0));  // the consumer's lock is taken

  quem::platform::Event done(quem::platform::Event::Reset::manual, false);
  std::thread handler([&done] {
    const uint8_t key[8] = {2};
    mc_vtx_pdo_passthrough(0x1C9, 0, key);
    mc_vtx_emcy_passthrough(5, 0, 0, 0, nullptr, 0);
    done.set();
  });
  const bool finished = done.wait(5 * quem::platform::kNanosPerSecond);
  can_lock->set();
  handler.join();
  EXPECT_TRUE(finished) << "a handler waited for the CAN event lock";

  EXPECT_TRUE(can_process_events(&sys));
  can_decoded_event d;
  ASSERT_TRUE(can_take_decoded_event(&d));
  EXPECT_EQ(d.code, CAN_EV_WAND_KEY2);
  can_event_record r;
  ASSERT_TRUE(can_take_event(&r));
  EXPECT_EQ(r.emcy.valueA, 5u);
}

TEST_F(CanEventThreads, StressEveryRecordOnceInOrderPerProducer) {
  constexpr uint32_t kRecords = 1500;
  // Producers: the bridge's thread delivers emergencies of id 0 and PDOs of
  // id 10 (announced in batches as they pile up); the pass-through path
  // emergencies of id 1 and PDOs of id 11, each from its own thread; the
  // sleep-mode path code 10.
  std::vector<std::thread> producers;
  producers.emplace_back([this] {
    for (uint32_t i = 0; i < kRecords; ++i) {
      send_pdo(wand_pdo(10, i));
      send_emcy(0, i);
    }
  });
  producers.emplace_back([] {
    for (uint32_t i = 0; i < kRecords; ++i) mc_vtx_emcy_passthrough(1, i, 0, 0, nullptr, 0);
  });
  producers.emplace_back([] {
    for (uint32_t i = 0; i < kRecords; ++i) {
      const can_pdo_record p = wand_pdo(11, i);
      mc_vtx_pdo_passthrough(p.cobId, 0, p.data);
    }
  });
  producers.emplace_back([] {
    for (uint32_t i = 0; i < 100; ++i) quem::can::append_decoded_event(CAN_EV_SLEEP, nullptr);
  });
  std::atomic<bool> produced{false};

  std::map<uint32_t, uint32_t> next_emcy;  // producer -> next sequence number
  std::map<uint32_t, uint32_t> next_pdo;
  uint32_t sleeps = 0;
  std::vector<std::string> faults;
  std::thread consumer([&] {
    bool last_round = false;
    while (true) {
      last_round = produced.load();  // everything delivered before this round
      can_process_events(&si);
      can_event_record r;
      while (can_take_event(&r)) {
        uint32_t &next = next_emcy[r.emcy.valueA];
        if (r.kind != CAN_EVENT_EMERGENCY || r.emcy.valueB != next)
          faults.push_back("emergency " + std::to_string(r.emcy.valueA) + ":" + std::to_string(r.emcy.valueB));
        next = r.emcy.valueB + 1;
      }
      can_decoded_event d;
      while (can_take_decoded_event(&d)) {
        if (d.code == CAN_EV_SLEEP) {
          ++sleeps;
          continue;
        }
        uint32_t seq;
        std::memcpy(&seq, &d.pdo.data[2], sizeof seq);
        uint32_t &next = next_pdo[d.pdo.data[1]];
        if (d.code != CAN_EV_WAND_KEY1 || seq != next)
          faults.push_back("pdo " + std::to_string(d.pdo.data[1]) + ":" + std::to_string(seq));
        next = seq + 1;
      }
      if (last_round) break;
    }
  });
  for (auto &t : producers) t.join();
  flush();
  produced = true;
  consumer.join();

  EXPECT_TRUE(faults.empty()) << faults.size() << " out of order, first " << (faults.empty() ? "" : faults.front());
  EXPECT_EQ(next_emcy, (std::map<uint32_t, uint32_t>{{0, kRecords}, {1, kRecords}}));
  EXPECT_EQ(next_pdo, (std::map<uint32_t, uint32_t>{{10, kRecords}, {11, kRecords}}));
  EXPECT_EQ(sleeps, 100u);
  EXPECT_EQ(sim.calls("CAN_GetPDO"), static_cast<int>(kRecords));
}

}  // namespace
