// Registration with the bridge, the PDO subscriptions per system family, the
// locks' life and the CAN device of the device event manager.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "can/events.h"
#include "can_fixture.h"
#include "platform/events.h"
#include "quem/canevents.h"
#include "quem/devevent.h"
#include "quem/errors.h"
#include "support/capture.h"
#include "support/fail_new.h"

namespace {

using quem::test::CapturePrint;

// The simulated bridge connected; `si` a CAN system record.
class CanEventBridgeRegister : public quem::test::CanTest {
 protected:
  // Checks how the CAN event code registers with the simulated bridge: which COB-IDs it subscribes
  // for each board, system type, turret, zoom changer and brush-motor product, and the order of
  // bridge calls when events are switched on and off. It also covers how bridge error codes are
  // printed and mapped, what freeing resources leaves behind, the life of the three named locks
  // and the CAN device of the device event manager. The fixture reads the bridge transcript
  // through one cursor, so subscriptions() and calls_since() return only lines after whatever
  // either consumed last. Lock creation runs in a fresh process because the locks outlive any
  // single test.
  void SetUp() override {
    CanTest::SetUp();
    // Consuming the connection's lines here lets a test's first read see only its own calls.
    calls_since();  // the connection
  }
  // The COB-IDs asked for since the last call, from the bridge's transcript.
  std::vector<uint32_t> subscriptions() {
    std::vector<uint32_t> out;
    const auto lines = sim.transcript();
    // Only lines starting with the prefix count; the hex after its 20 characters is the COB-ID, so
    // "CAN_RegisterPDO cob=1C8" gives 0x1C8.
    for (std::size_t i = seen_; i < lines.size(); ++i)
      if (lines[i].rfind("CAN_RegisterPDO cob=", 0) == 0)
        out.push_back(static_cast<uint32_t>(std::stoul(lines[i].substr(20), nullptr, 16)));
    // The cursor moves past every line read, subscription or not.
    seen_ = lines.size();
    return out;
  }
  // The transcript lines since the last call.
  std::vector<std::string> calls_since() {
    const auto lines = sim.transcript();
    std::vector<std::string> out(lines.begin() + static_cast<std::ptrdiff_t>(seen_), lines.end());
    seen_ = lines.size();
    return out;
  }

 private:
  std::size_t seen_ = 0;
};

TEST_F(CanEventBridgeRegister, SubscriptionsPerSystemType) {
  struct Case {
    int board;
    int sys_type;
    int turret;
    int zoom;
    uint32_t brush_product;  // 0: no bridge record
    std::vector<uint32_t> cob_ids;
  };
  // Turret 2 adds 0x1BF for brush-motor types. 0x2BF appears only with a bridge record and depends
  // on zoom changer and product: 29 with zoom 2 gets none, 31 with zoom 1 gets it, and an unknown
  // product or no record gets none. Focus types 23, 30, 32 and 33 take five IDs whatever their
  // turret and zoom; 25 drops 0x1C0, 26 also drops 0x2C4. Type 28, type 0 and a non-CAN board
  // subscribe nothing.
  const Case cases[] = {
      {SB_BOARD_CAN, 11, 2, 0, 0, {0x1BF}},
      {SB_BOARD_CAN, 13, 2, 2, 0x267215D5, {0x1BF, 0x2BF}},
      {SB_BOARD_CAN, 22, 0, 2, 0x267215D5, {0x2BF}},
      {SB_BOARD_CAN, 29, 0, 2, 0x267215D7, {}},
      {SB_BOARD_CAN, 31, 0, 1, 0x267215D7, {0x2BF}},
      {SB_BOARD_CAN, 35, 1, 1, 0x267215D5, {0x2BF}},
      {SB_BOARD_CAN, 11, 0, 1, 0x12345678, {}},
      {SB_BOARD_CAN, 11, 2, 2, 0, {0x1BF}},
      {SB_BOARD_CAN, 23, 0, 0, 0, {0x1C0, 0x1C8, 0x1C9, 0x2C0, 0x2C4}},
      {SB_BOARD_CAN, 30, 2, 2, 0x267215D5, {0x1C0, 0x1C8, 0x1C9, 0x2C0, 0x2C4}},
      {SB_BOARD_CAN, 32, 0, 0, 0, {0x1C0, 0x1C8, 0x1C9, 0x2C0, 0x2C4}},
      {SB_BOARD_CAN, 33, 0, 0, 0, {0x1C0, 0x1C8, 0x1C9, 0x2C0, 0x2C4}},
      {SB_BOARD_CAN, 25, 0, 0, 0, {0x1C8, 0x1C9, 0x2C0, 0x2C4}},
      {SB_BOARD_CAN, 26, 0, 0, 0, {0x1C8, 0x1C9, 0x2C0}},
      {SB_BOARD_CAN, 28, 2, 2, 0x267215D5, {}},
      {SB_BOARD_CAN, 0, 2, 2, 0x267215D5, {}},
      {1, 23, 0, 0, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "board " << c.board << " system " << c.sys_type << " turret "
                                    << c.turret << " zoom " << c.zoom << " product " << c.brush_product);
    can_bridge_info info{};
    info.brushMotorProductId = c.brush_product;
    sysInfo sys{};
    sys.instrBdType = c.board;
    sys.sysType = c.sys_type;
    sys.turret = c.turret;
    sys.zoomChanger = c.zoom;
    // A zero product stands for no bridge record at all, not for a record with product 0.
    sys.canInfo = c.brush_product != 0 ? &info : nullptr;
    EXPECT_EQ(can_register_pdos(&sys), 0);
    EXPECT_EQ(subscriptions(), c.cob_ids);
  }
  // A null system subscribes nothing and still returns 0.
  EXPECT_EQ(can_register_pdos(nullptr), 0);
  EXPECT_TRUE(subscriptions().empty());
  // Refused subscriptions are not checked.
  sim.fail_next("CAN_RegisterPDO", -1, -1);
  si.sysType = 26;
  // The refusals leave the result 0, and all three IDs are still requested.
  EXPECT_EQ(can_register_pdos(&si), 0);
  EXPECT_EQ(subscriptions(), (std::vector<uint32_t>{0x1C8, 0x1C9, 0x2C0}));
}

TEST_F(CanEventBridgeRegister, OnRegistersHandlersThenSubscriptionsOffUnregisters) {
  si.sysType = 26;
  ASSERT_EQ(can_register_events(&si, 1), 0);
  // Handlers are registered with the bridge before any subscription is made.
  EXPECT_EQ(calls_since(), (std::vector<std::string>{"CAN_RegisterEvents set", "CAN_RegisterPDO cob=1C8",
                                                     "CAN_RegisterPDO cob=1C9", "CAN_RegisterPDO cob=2C0"}));
  for (const char *name : quem::can::kLockNames) {
    auto lock = quem::platform::open_named_event(name);
    ASSERT_NE(lock, nullptr) << name;
    EXPECT_TRUE(lock->is_set()) << name << " is free";
  }
  // The registered handlers are the queues' own: what the bridge delivers
  // arrives.
  can_pdo_record key{};
  key.cobId = 0x1C8;
  key.data[0] = 2;
  // A key-2 wand PDO and an emergency whose last argument is 5 go through the bridge to the
  // registered handlers.
  sim.fn<void (*)(const can_pdo_record *)>("sim_can_send_pdo")(&key);
  const uint8_t block[12] = {};
  sim.fn<void (*)(uint32_t, uint32_t, const uint8_t *, uint8_t)>("sim_can_send_emcy")(3, 4, block, 5);
  sim.fn<void (*)()>("sim_can_flush")();
  EXPECT_TRUE(can_process_events(&si));
  can_decoded_event d;
  ASSERT_TRUE(can_take_decoded_event(&d));
  EXPECT_EQ(d.code, CAN_EV_WAND_KEY2);
  can_event_record r;
  ASSERT_TRUE(can_take_event(&r));
  EXPECT_EQ(r.emcy.valueE, 5);
  // Discards these lines so the switch-off check sees only its own calls.
  calls_since();

  ASSERT_EQ(can_register_events(&si, 0), 0);
  // Switching off clears the handlers first, then drops the subscriptions.
  EXPECT_EQ(calls_since(), (std::vector<std::string>{"CAN_RegisterEvents clear", "CAN_UnregisterPDOs"}));
}

TEST_F(CanEventBridgeRegister, BridgeFailuresPrintedAndMapped) {
  struct Case {
    int on;
    const char *function;
    canErr err;
    int code;
    const char *message;
    std::vector<std::string> calls;
  };
  // A failed RegisterEvents ends the call before any other bridge call, so nothing is subscribed
  // or unregistered after it. A failed unregister comes after the handlers were already cleared.
  // Bridge codes map as -2 not connected, -4 TCP transmission error, -3 timeout and -1 general
  // error, while any other code (7 here) maps to unknown.
  const Case cases[] = {
      {1, "CAN_RegisterEvents", -2, ERR_CAN_NOT_CONNECTED, "can_register_events canErr = -2\n",
       {"CAN_RegisterEvents set"}},
      {1, "CAN_RegisterEvents", -4, ERR_CAN_TCP_TRANSMISSION_ERROR, "can_register_events canErr = -4\n",
       {"CAN_RegisterEvents set"}},
      {0, "CAN_RegisterEvents", -3, ERR_CAN_TIMEOUT, "can_register_events canErr = -3\n",
       {"CAN_RegisterEvents clear"}},
      {0, "CAN_UnregisterPDOs", -1, ERR_CAN_ERROR, "can_register_events canErr = -1\n",
       {"CAN_RegisterEvents clear", "CAN_UnregisterPDOs"}},
      {0, "CAN_UnregisterPDOs", 7, ERR_UNKNOWN, "can_register_events canErr = 7\n",
       {"CAN_RegisterEvents clear", "CAN_UnregisterPDOs"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    // Fails only the next call of that bridge function.
    sim.fail_next(c.function, c.err, 1);
    CapturePrint capture;
    EXPECT_EQ(can_register_events(&si, c.on), c.code);
    EXPECT_EQ(capture.text(), c.message);
    EXPECT_EQ(calls_since(), c.calls);
  }
}

TEST_F(CanEventBridgeRegister, FreeResourcesUnregistersAndKeepsLocksAndRecords) {
  ASSERT_EQ(CanCreateSyncObjects(), 0);
  // An emergency queued before freeing, to check it survives.
  mc_vtx_emcy_passthrough(7, 0, 0, 0, nullptr, 0);
  {
    CapturePrint capture;
    // A successful free prints nothing.
    can_events_free_resources();
    EXPECT_EQ(capture.text(), "");
  }
  sim.fail_next("CAN_UnregisterPDOs", -2, 1);
  {
    CapturePrint capture;
    can_events_free_resources();
    EXPECT_EQ(capture.text(), "can_events_free_resources canErr = -2\n");
  }
  // Each free tried to unregister, the failing one included.
  EXPECT_EQ(sim.calls("CAN_UnregisterPDOs"), 2);
  // The locks stay open after freeing.
  for (const char *name : quem::can::kLockNames) EXPECT_NE(quem::platform::open_named_event(name), nullptr);
  // The queued emergency is still there to be taken.
  EXPECT_TRUE(can_process_events(nullptr));
  can_event_record r;
  ASSERT_TRUE(can_take_event(&r));
  EXPECT_EQ(r.emcy.valueA, 7u);
}

// The three locks live for the life of the process, so the two tests that
// watch them being made run in a process of their own in which none was made
// yet: a new run of this program ("threadsafe" death-test style) that runs
// only the test's body and ends with its verdict.
void in_a_fresh_process(void (*body)()) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Any failed expectation in the body becomes exit code 1, which fails the check on the parent
  // side.
  EXPECT_EXIT(
      {
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

void creating_twice_keeps_the_locks() {
  // No lock exists yet in this fresh process.
  for (const char *name : quem::can::kLockNames) EXPECT_EQ(quem::platform::open_named_event(name), nullptr);
  ASSERT_EQ(CanCreateSyncObjects(), 0);
  auto can_lock = quem::platform::open_named_event(quem::can::kLockNames[0]);
  auto pdo_lock = quem::platform::open_named_event(quem::can::kLockNames[1]);
  ASSERT_NE(can_lock, nullptr);
  ASSERT_NE(pdo_lock, nullptr);
  // Auto-reset: one wait takes the lock, a second finds it taken.
  ASSERT_TRUE(can_lock->wait(0));
  EXPECT_FALSE(can_lock->wait(0));

  // A second creation must reuse the existing events, not replace or reset them.
  ASSERT_EQ(CanCreateSyncObjects(), 0);
  EXPECT_EQ(quem::platform::open_named_event(quem::can::kLockNames[0]), can_lock);
  EXPECT_EQ(quem::platform::open_named_event(quem::can::kLockNames[1]), pdo_lock);
  EXPECT_FALSE(can_lock->is_set()) << "the lock held across the second creation stays held";
  can_lock->set();
  // The PDO queue lock was never taken, so it is still free.
  EXPECT_TRUE(pdo_lock->is_set());
}

TEST(CanEventRegister, CreatingTwiceKeepsTheLocksAndTheirState) {
  in_a_fresh_process(creating_twice_keeps_the_locks);
}

TEST(CanEventRegister, CanDeviceReportedByTheDeviceEventManager) {
  sysInfo sys{};
  sys.instrBdType = SB_BOARD_CAN;
  sys.sysType = 23;
  // No device handle exists until add_event_device succeeds.
  EXPECT_EQ(quem::can::event_device_handle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(quem::can::add_event_device(&sys), ERR_DEV_CNTRL) << "manager not initialised";
  EXPECT_EQ(quem::can::event_device_handle(), INVALID_HANDLE_VALUE);

  ASSERT_EQ(dev_init_cntrl(1), 0);
  ASSERT_EQ(quem::can::add_event_device(&sys), 0);
  const quem_handle handle = quem::can::event_device_handle();
  EXPECT_NE(handle, INVALID_HANDLE_VALUE);
  // The handle lies in the reserved range above HIGH - COUNT and at most HIGH.
  EXPECT_LE(handle, DEV_RESERVED_HANDLE_HIGH);
  EXPECT_GT(handle, DEV_RESERVED_HANDLE_HIGH - DEV_RESERVED_HANDLE_COUNT);
  EXPECT_TRUE(dev_is_registered(handle));
  // A second add keeps the existing device and its handle.
  ASSERT_EQ(quem::can::add_event_device(&sys), 0);
  EXPECT_EQ(quem::can::event_device_handle(), handle) << "one device";

  dev_event ev{};
  // No CAN input and a zero wait, so the read reports no input.
  EXPECT_EQ(dev_data_read(DEV_CAN, &ev, 0), DEV_NO_INPUT);

  // A wand key arrives: the poller decodes it for the device's record.
  const uint8_t key[8] = {3};
  mc_vtx_pdo_passthrough(0x1C8, 0, key);
  // With a wait of 1 the poller finds the queued PDO; the event carries the device handle and the
  // system record given to add.
  EXPECT_EQ(dev_data_read(DEV_CAN, &ev, 1), DEV_CAN);
  EXPECT_EQ(ev.handle, handle);
  EXPECT_EQ(ev.record, &sys);
  can_decoded_event d;
  // Reading the device event leaves the decoded event queued for the consumer.
  ASSERT_TRUE(can_take_decoded_event(&d));
  EXPECT_EQ(d.code, CAN_EV_WAND_KEY3);

  EXPECT_EQ(quem::can::remove_event_device(), 0);
  EXPECT_FALSE(dev_is_registered(handle));
  EXPECT_EQ(quem::can::event_device_handle(), INVALID_HANDLE_VALUE);
  // Removing again with nothing registered also returns 0.
  EXPECT_EQ(quem::can::remove_event_device(), 0);
  EXPECT_EQ(dev_close_cntrl(), 0);
}

}  // namespace

namespace {

void creation_failure_keeps_those_made() {
  // One expected message per lock in creation order; the matching index tells which lock failed.
  const std::string messages[] = {"CanCreateSyncObjects: Cannot create CanEventMutex\n",
                                  "CanCreateSyncObjects: Cannot create PdoQueueMutex\n",
                                  "CanCreateSyncObjects: Cannot create EmcyQueueMutex\n"};
  // The lock objects seen after the previous round, used to detect replacement.
  std::shared_ptr<quem::platform::Event> made[3];
  int last_failed = 0;
  bool seen[3] = {};
  int rc = -1;
  // Each round fails one allocation later; the locks made in earlier rounds
  // stay and are not made again.
  for (int fail_at = 1; fail_at < 200 && rc != 0; ++fail_at) {
    SCOPED_TRACE(fail_at);
    CapturePrint capture;
    {
      // The allocation failure is scoped to this one creation call.
      quem::test::FailingNew failing(fail_at);
      rc = CanCreateSyncObjects();
    }
    if (rc != 0) {
      // Every allocation failure maps to ERR_UNKNOWN.
      EXPECT_EQ(rc, ERR_UNKNOWN);
      int which = -1;
      for (int i = 0; i < 3; ++i)
        if (capture.text() == messages[i]) which = i;
      // Failures must move forward through the locks; an unmatched message leaves which at -1 and
      // stops the test here.
      ASSERT_GE(which, last_failed) << capture.text();
      last_failed = which;
      seen[which] = true;
    } else {
      EXPECT_EQ(capture.text(), "");
    }
    for (int i = 0; i < 3; ++i) {
      auto lock = quem::platform::open_named_event(quem::can::kLockNames[i]);
      if (made[i] != nullptr) {
        EXPECT_EQ(lock, made[i]) << "lock " << i << " was replaced";
      }
      // Locks before the failing one exist; the failing lock and those after it do not.
      if (rc != 0 && i < last_failed) {
        EXPECT_NE(lock, nullptr) << "lock " << i << " made before the failure";
      }
      if (rc != 0 && i >= last_failed) {
        EXPECT_EQ(lock, nullptr) << "lock " << i << " not made yet";
      }
      // This round's objects become the reference for the next round.
      made[i] = lock;
    }
  }
  // Within the round limit creation must succeed, after having failed once at each lock.
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
  for (const auto &lock : made) {
    ASSERT_NE(lock, nullptr);
    // Every lock is free once creation succeeds.
    EXPECT_TRUE(lock->is_set());
  }
}

TEST(CanEventRegister, CreationFailureNamesTheLockAndKeepsThoseMade) {
  in_a_fresh_process(creation_failure_keeps_those_made);
}

}  // namespace
