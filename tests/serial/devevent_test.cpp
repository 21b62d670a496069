// Device event manager with pipes as devices: which device is reported,
// masks, waits, table limits, messages, hooks, close and exit.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/events.h"
#include "quem/devevent.h"
#include "quem/errors.h"
#include "support/capture.h"

namespace pf = quem::platform;
using quem::test::CapturePrint;

namespace {

// A pipe whose read end is the device handle; "input" is written at the
// write end.
struct PipeDevice {
  int fds[2] = {-1, -1};
  PipeDevice() { EXPECT_EQ(pipe(fds), 0); }
  ~PipeDevice() {
    close(fds[0]);
    close(fds[1]);
  }
  quem_handle handle() const { return fds[0]; }
  void give_input() { EXPECT_EQ(write(fds[1], "x", 1), 1); }
  void take_input() {
    char c;
    EXPECT_EQ(read(fds[0], &c, 1), 1);
  }
};

// A fake motion controller record: its back-end kind and, for the wrapper
// kind, whether it has an event.
struct MotionRecord {
  int kind;
  std::atomic<bool> has_event{false};
};

int kind_of(const void *record) { return static_cast<const MotionRecord *>(record)->kind; }
int wrapper_poll(quem_handle, void *record) {
  return static_cast<MotionRecord *>(record)->has_event.load() ? 1 : 0;
}
std::atomic<int> g_can_events{0};
int can_poll(quem_handle, void *) { return g_can_events.load() > 0 ? 1 : 0; }
// A CAN hook that tells when the polling thread has looked: a read is then
// under way.
pf::Event g_polled;
int polled_poll(quem_handle, void *) {
  g_polled.set();
  return 0;
}

class DevEvent : public ::testing::Test {
 protected:
  void SetUp() override {
    dev_set_motion_kind_hook(kind_of);
    ASSERT_EQ(dev_set_poll_hook(DEV_POLL_WRAPPER, wrapper_poll), 0);
    ASSERT_EQ(dev_set_poll_hook(DEV_POLL_CAN, can_poll), 0);
    ASSERT_EQ(dev_init_cntrl(1), 0);
  }
  void TearDown() override {
    dev_close_cntrl();
    dev_set_motion_kind_hook(nullptr);
    dev_set_poll_hook(DEV_POLL_WRAPPER, nullptr);
    dev_set_poll_hook(DEV_POLL_CAN, nullptr);
  }
};

// The manager on a virtual clock, installed before its polling thread starts
// (the thread takes part in virtual time). The test's own thread takes part
// too, so time moves only while both wait.
class DevEventVirtual : public DevEvent {
 protected:
  pf::VirtualClock clock;
  pf::ScopedClock use{clock};
  pf::ClockParticipant me;
};

// Waits on the virtual clock for `duration` (a timer no one sets).
void wait_virtual(pf::Nanos duration) {
  pf::Event never;
  EXPECT_FALSE(never.wait(duration));
}

TEST(DevTypeValid, ExactlyTheSevenTypes) {
  for (int t : {1, 2, 4, 8, 16, 32, 64}) EXPECT_TRUE(dev_type_valid(t)) << t;
  CapturePrint capture;
  for (int t : {0, 3, 6, 128, 0xFFFF, -1}) EXPECT_FALSE(dev_type_valid(t)) << t;
  std::string expected;
  for (int t : {0, 3, 6, 128, 0xFFFF, -1}) expected += "dev_type_valid: dev_type=" + std::to_string(t) + " is invalid\n";
  EXPECT_EQ(capture.text(), expected);
}

TEST(DevNotInitialised, EveryCallFailsWithItsMessage) {
  CapturePrint capture;
  dev_event ev{};
  EXPECT_EQ(dev_add_device(DEV_INSTR_PORT, 5, nullptr), ERR_DEV_CNTRL);
  EXPECT_EQ(dev_remove_device(5), ERR_DEV_CNTRL);
  EXPECT_EQ(dev_set_event_state(5, 1), ERR_DEV_CNTRL);
  EXPECT_FALSE(dev_is_registered(5));
  EXPECT_EQ(dev_data_read(DEV_ANY_TYPE, &ev, 0), 0);
  EXPECT_EQ(capture.text(),
            "dev_add_device failed: err=ERR_DEV_CNTRL\n"
            "dev_remove_device failed: err=ERR_DEV_CNTRL\n"
            "dev_set_event_state failed: err=ERR_DEV_CNTRL\n"
            "dev_data_read: ERR_DEV_CNTRL\n");
}

TEST_F(DevEvent, InvalidTypeAndMaskPrintTheirMessages) {
  CapturePrint capture;
  EXPECT_EQ(dev_add_device(3, 5, nullptr), ERR_DEV_CNTRL);
  EXPECT_EQ(capture.text(), "dev_type_valid: dev_type=3 is invalid\ndev_add_device failed: err=ERR_DEV_CNTRL\n");
  capture.clear();
  dev_event ev{};
  EXPECT_EQ(dev_data_read(6, &ev, 0), 0);
  EXPECT_EQ(capture.text(), "dev_type_valid: dev_type=6 is invalid\ndev_data_read: ERR_DEV_CNTRL\n");
}

TEST_F(DevEvent, EleventhAddIsRefusedAndAFreedEntryIsReused) {
  std::vector<PipeDevice> devices(DEV_MAX_DEVICES);
  for (auto &d : devices) ASSERT_EQ(dev_add_device(DEV_SERIAL_4, d.handle(), nullptr), 0);
  PipeDevice extra;
  {
    CapturePrint capture;
    EXPECT_EQ(dev_add_device(DEV_SERIAL_4, extra.handle(), nullptr), ERR_DEV_CNTRL);
    EXPECT_EQ(capture.text(), "gl_DevInfo table is full\ndev_add_device failed: err=ERR_DEV_CNTRL\n");
  }
  EXPECT_FALSE(dev_is_registered(extra.handle()));
  // Free entry 3; the next device takes it, below entry 5 which has input.
  ASSERT_EQ(dev_remove_device(devices[3].handle()), 0);
  ASSERT_EQ(dev_add_device(DEV_SERIAL_4, extra.handle(), nullptr), 0);
  EXPECT_TRUE(dev_is_registered(extra.handle()));
  devices[5].give_input();
  extra.give_input();
  dev_event ev{};
  EXPECT_EQ(dev_data_read(DEV_ANY_TYPE, &ev, 0), DEV_SERIAL_4);
  EXPECT_EQ(ev.handle, extra.handle());
  EXPECT_EQ(ev.inUse, 1);
}

TEST_F(DevEvent, LowestMatchingEntryWinsAndMasksSelect) {
  PipeDevice port, s8, s16;
  ASSERT_EQ(dev_add_device(DEV_INSTR_PORT, port.handle(), nullptr), 0);
  ASSERT_EQ(dev_add_device(DEV_SERIAL_8, s8.handle(), nullptr), 0);
  ASSERT_EQ(dev_add_device(DEV_SERIAL_16, s16.handle(), nullptr), 0);
  port.give_input();
  s8.give_input();
  s16.give_input();
  struct Case { int mask; int type; quem_handle handle; } cases[] = {
      {DEV_ANY_TYPE, DEV_INSTR_PORT, port.handle()},
      {DEV_INSTR_PORT, DEV_INSTR_PORT, port.handle()},
      {DEV_SERIAL_8, DEV_SERIAL_8, s8.handle()},
      {DEV_SERIAL_16, DEV_SERIAL_16, s16.handle()},
      {DEV_SERIAL_4, DEV_NO_INPUT, -2},
      {DEV_CAN, DEV_NO_INPUT, -2},
  };
  for (const auto &c : cases) {
    dev_event ev{-2, 0, 0, nullptr};
    EXPECT_EQ(dev_data_read(c.mask, &ev, 0), c.type) << c.mask;
    EXPECT_EQ(ev.handle, c.handle) << c.mask;
  }
  // Switching a device's polling off hides it.
  ASSERT_EQ(dev_set_event_state(port.handle(), 0), 0);
  EXPECT_EQ(dev_data_read(DEV_ANY_TYPE, nullptr, 0), DEV_SERIAL_8);
  ASSERT_EQ(dev_set_event_state(port.handle(), 1), 0);
  EXPECT_EQ(dev_data_read(DEV_ANY_TYPE, nullptr, 0), DEV_INSTR_PORT);
}

TEST_F(DevEvent, MotionControllersByBackEndKind) {
  PipeDevice serial_ctrl, port;
  MotionRecord serial_rec{1}, wrapper_rec{3}, odd_rec{7};
  ASSERT_EQ(dev_add_device(DEV_MOTION, serial_ctrl.handle(), &serial_rec), 0);
  ASSERT_EQ(dev_add_device(DEV_INSTR_PORT, port.handle(), nullptr), 0);
  ASSERT_EQ(dev_add_device(DEV_MOTION, 77, &wrapper_rec), 0);
  serial_ctrl.give_input();
  // Mask 2 ignores the motion controller that has input; any type finds it.
  EXPECT_EQ(dev_data_read(DEV_INSTR_PORT, nullptr, 0), DEV_NO_INPUT);
  dev_event ev{};
  EXPECT_EQ(dev_data_read(DEV_ANY_TYPE, &ev, 0), DEV_MOTION);
  EXPECT_EQ(ev.handle, serial_ctrl.handle());
  EXPECT_EQ(ev.record, &serial_rec);
  serial_ctrl.take_input();
  wrapper_rec.has_event = true;
  EXPECT_EQ(dev_data_read(DEV_MOTION, &ev, 0), DEV_MOTION);
  EXPECT_EQ(ev.handle, 77);
  EXPECT_EQ(ev.record, &wrapper_rec);

  CapturePrint capture;
  EXPECT_EQ(dev_add_device(DEV_MOTION, 78, nullptr), ERR_INVALID_PARAM);
  EXPECT_EQ(dev_add_device(DEV_MOTION, 79, &odd_rec), ERR_MC_NOT_AVAIL);
  dev_set_motion_kind_hook(nullptr);
  EXPECT_EQ(dev_add_device(DEV_MOTION, 80, &serial_rec), ERR_MC_NOT_AVAIL);
  EXPECT_EQ(capture.text(),
            "dev_add_device failed: err=ERR_INVALID_PARAM\n"
            "dev_add_device failed: err=ERR_MC_NOT_AVAIL\n"
            "dev_add_device failed: err=ERR_MC_NOT_AVAIL\n");
}

TEST_F(DevEvent, CanHookAndKeyboardThatIsNeverReported) {
  ASSERT_EQ(dev_add_device(DEV_KEYBOARD, 0, nullptr), 0);
  ASSERT_EQ(dev_add_device(DEV_CAN, 100, nullptr), 0);
  EXPECT_EQ(dev_data_read(DEV_KEYBOARD, nullptr, 0), DEV_NO_INPUT);
  EXPECT_EQ(dev_data_read(DEV_ANY_TYPE, nullptr, 0), DEV_NO_INPUT);
  g_can_events = 1;
  dev_event ev{};
  EXPECT_EQ(dev_data_read(DEV_ANY_TYPE, &ev, 0), DEV_CAN);
  EXPECT_EQ(ev.handle, 100);
  g_can_events = 0;
  EXPECT_EQ(dev_set_poll_hook(9, can_poll), ERR_INVALID_PARAM);
}

TEST_F(DevEventVirtual, WaitZeroReturnsAtOnceWithNoInput) {
  PipeDevice quiet;
  ASSERT_EQ(dev_add_device(DEV_INSTR_PORT, quiet.handle(), nullptr), 0);
  dev_event ev{-2, 0, 0, nullptr};
  EXPECT_EQ(dev_data_read(DEV_ANY_TYPE, &ev, 0), DEV_NO_INPUT);
  EXPECT_EQ(ev.handle, -2);  // untouched
  EXPECT_EQ(clock.elapsed(), 0);
  // No device at all: still one pass and an answer.
  ASSERT_EQ(dev_remove_device(quiet.handle()), 0);
  EXPECT_EQ(dev_data_read(DEV_ANY_TYPE, &ev, 0), DEV_NO_INPUT);
  EXPECT_EQ(clock.elapsed(), 0);
}

TEST_F(DevEventVirtual, WaitOneReturnsWhenDataArrives) {
  PipeDevice port;
  ASSERT_EQ(dev_add_device(DEV_INSTR_PORT, port.handle(), nullptr), 0);
  std::thread writer = pf::participant_thread([&] {
    // Let the reader go round a few times first (virtual time moves only
    // while it and the polling thread wait).
    wait_virtual(300 * pf::kNanosPerMilli);
    port.give_input();
  });
  dev_event ev{};
  EXPECT_EQ(dev_data_read(DEV_INSTR_PORT, &ev, 1), DEV_INSTR_PORT);
  EXPECT_EQ(ev.handle, port.handle());
  EXPECT_GE(clock.elapsed(), 300 * pf::kNanosPerMilli);
  pf::join_thread(writer);
}

TEST_F(DevEventVirtual, WaitOneKeepsWaitingUntilADisabledDeviceIsEnabled) {
  PipeDevice port;
  ASSERT_EQ(dev_add_device(DEV_INSTR_PORT, port.handle(), nullptr), 0);
  port.give_input();
  ASSERT_EQ(dev_set_event_state(port.handle(), 0), 0);
  std::thread enabler = pf::participant_thread([&] {
    wait_virtual(500 * pf::kNanosPerMilli);
    dev_set_event_state(port.handle(), 1);  // during the read: safe here
  });
  EXPECT_EQ(dev_data_read(DEV_ANY_TYPE, nullptr, 1), DEV_INSTR_PORT);
  EXPECT_GE(clock.elapsed(), 500 * pf::kNanosPerMilli);
  // Rounds of 100 ms: the read ended at the end of a round.
  EXPECT_EQ(clock.elapsed() % (100 * pf::kNanosPerMilli), 0);
  pf::join_thread(enabler);
}

TEST_F(DevEvent, AThousandReadsInARowDoNotDeadlock) {
  PipeDevice a, b;
  ASSERT_EQ(dev_add_device(DEV_SERIAL_4, a.handle(), nullptr), 0);
  ASSERT_EQ(dev_add_device(DEV_SERIAL_8, b.handle(), nullptr), 0);
  b.give_input();
  int found = 0, none = 0;
  for (int i = 0; i < 1000; ++i) {
    int mask = i % 3 == 0 ? DEV_SERIAL_4 : DEV_ANY_TYPE;
    int r = dev_data_read(mask, nullptr, 0);
    if (r == DEV_SERIAL_8) ++found;
    if (r == DEV_NO_INPUT) ++none;
  }
  EXPECT_EQ(none, 334);
  EXPECT_EQ(found, 666);
}

TEST_F(DevEvent, RemoveAndSetStateErrors) {
  PipeDevice d;
  ASSERT_EQ(dev_add_device(DEV_SERIAL_16, d.handle(), nullptr), 0);
  CapturePrint capture;
  EXPECT_EQ(dev_remove_device(INVALID_HANDLE_VALUE), ERR_INVALID_PARAM);
  EXPECT_EQ(dev_remove_device(12345), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(dev_set_event_state(d.handle(), 2), ERR_INVALID_PARAM);
  EXPECT_EQ(dev_set_event_state(INVALID_HANDLE_VALUE, 1), ERR_INVALID_PARAM);
  EXPECT_EQ(dev_set_event_state(12345, 1), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(capture.text(),
            "dev_remove_device failed: err=ERR_INVALID_PARAM\n"
            "dev_remove_device failed: err=ERR_PARAM_OUT_OF_RANGE\n"
            "dev_set_event_state failed: err=ERR_INVALID_PARAM\n"
            "dev_set_event_state failed: err=ERR_INVALID_PARAM\n"
            "dev_set_event_state failed: err=ERR_PARAM_OUT_OF_RANGE\n");
  EXPECT_TRUE(dev_is_registered(d.handle()));
  EXPECT_FALSE(dev_is_registered(INVALID_HANDLE_VALUE));
  ASSERT_EQ(dev_remove_device(d.handle()), 0);
  capture.clear();
  EXPECT_EQ(dev_remove_device(d.handle()), ERR_PARAM_OUT_OF_RANGE);  // none registered
  EXPECT_FALSE(dev_is_registered(d.handle()));
}

TEST_F(DevEvent, InitKeepsOrEmptiesTheTableAndCloseAllowsAFreshStart) {
  PipeDevice d;
  ASSERT_EQ(dev_add_device(DEV_INSTR_PORT, d.handle(), nullptr), 0);
  EXPECT_EQ(dev_init_cntrl(0), 0);  // initialised: nothing done
  EXPECT_TRUE(dev_is_registered(d.handle()));
  EXPECT_EQ(dev_init_cntrl(1), 0);  // reset: empty table
  EXPECT_FALSE(dev_is_registered(d.handle()));
  ASSERT_EQ(dev_add_device(DEV_INSTR_PORT, d.handle(), nullptr), 0);
  EXPECT_EQ(dev_close_cntrl(), 0);
  EXPECT_FALSE(dev_is_registered(d.handle()));
  EXPECT_EQ(dev_close_cntrl(), 0);  // twice is harmless
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(dev_init_cntrl(0), 0);
    ASSERT_EQ(dev_add_device(DEV_INSTR_PORT, d.handle(), nullptr), 0);
    d.give_input();
    EXPECT_EQ(dev_data_read(DEV_ANY_TYPE, nullptr, 0), DEV_INSTR_PORT);
    d.take_input();
    EXPECT_EQ(dev_close_cntrl(), 0);
  }
}

TEST_F(DevEvent, CloseEndsAWaitingRead) {
  PipeDevice quiet;
  ASSERT_EQ(dev_add_device(DEV_INSTR_PORT, quiet.handle(), nullptr), 0);
  ASSERT_EQ(dev_set_poll_hook(DEV_POLL_CAN, polled_poll), 0);
  ASSERT_EQ(dev_add_device(DEV_CAN, 100, nullptr), 0);
  std::atomic<int> result{-1};
  std::thread reader([&] { result = dev_data_read(DEV_ANY_TYPE, nullptr, 1); });
  ASSERT_TRUE(g_polled.wait(10 * pf::kNanosPerSecond));  // the read is under way
  dev_close_cntrl();
  reader.join();
  EXPECT_EQ(result.load(), DEV_NO_INPUT);
}

TEST(DevExit, ThePollingThreadIsStoppedAtExit) {
  // A child that exits with the manager running and a read waiting on
  // another thread ends normally (no terminate, no hang).
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fds[2];
    if (pipe(fds) != 0 || dev_init_cntrl(0) != 0 || dev_add_device(DEV_INSTR_PORT, fds[0], nullptr) != 0 ||
        dev_set_poll_hook(DEV_POLL_CAN, polled_poll) != 0 || dev_add_device(DEV_CAN, 100, nullptr) != 0)
      _exit(10);
    std::thread([] { dev_data_read(DEV_ANY_TYPE, nullptr, 1); }).detach();
    if (!g_polled.wait(10 * pf::kNanosPerSecond)) _exit(11);  // the read is under way
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DevKeyPressed, OnlyATerminalWithInputCounts) {
  int saved = dup(0);
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  dup2(slave, 0);
  EXPECT_FALSE(dev_key_pressed());
  ASSERT_EQ(write(master, "k\n", 2), 2);
  pollfd line_in{0, POLLIN, 0};
  ASSERT_EQ(poll(&line_in, 1, 5000), 1);  // the line discipline has passed it on
  bool pressed = dev_key_pressed();
  EXPECT_TRUE(pressed);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "k\n", 2), 2);
  dup2(fds[0], 0);
  EXPECT_FALSE(dev_key_pressed());  // a pipe is no console
  dup2(saved, 0);
  for (int fd : {saved, master, slave, fds[0], fds[1]}) close(fd);
}

// --- reserved handles

TEST(DevReservedHandles, NegativeDistinctGivenInTurnAndReleased) {
  constexpr quem_handle kLow = DEV_RESERVED_HANDLE_HIGH - (DEV_RESERVED_HANDLE_COUNT - 1);
  std::set<quem_handle> held;
  for (int i = 0; i < 100; ++i) {
    const quem_handle h = dev_reserve_handle();
    EXPECT_LT(h, 0);  // no descriptor is negative
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_LE(h, DEV_RESERVED_HANDLE_HIGH);
    EXPECT_GE(h, kLow);
    EXPECT_TRUE(held.insert(h).second) << h;
  }
  // A value released is not the next one given out.
  const quem_handle first = *held.rbegin();
  ASSERT_EQ(dev_release_handle(first), 0);
  held.erase(first);
  const quem_handle next = dev_reserve_handle();
  EXPECT_NE(next, first);
  held.insert(next);

  CapturePrint capture;
  EXPECT_EQ(dev_release_handle(first), ERR_INVALID_PARAM);  // not held any more
  EXPECT_EQ(dev_release_handle(5), ERR_INVALID_PARAM);      // never reserved
  EXPECT_EQ(dev_release_handle(INVALID_HANDLE_VALUE), ERR_INVALID_PARAM);
  EXPECT_EQ(capture.text(),
            "dev_release_handle failed: err=ERR_INVALID_PARAM\n"
            "dev_release_handle failed: err=ERR_INVALID_PARAM\n"
            "dev_release_handle failed: err=ERR_INVALID_PARAM\n");

  // Every value held: the next reserve fails; a value released is found.
  while (held.size() < static_cast<std::size_t>(DEV_RESERVED_HANDLE_COUNT)) {
    const quem_handle h = dev_reserve_handle();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << held.size();
    ASSERT_TRUE(held.insert(h).second) << h;
  }
  capture.clear();
  EXPECT_EQ(dev_reserve_handle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(capture.text(), "dev_reserve_handle: no free handle\n");
  const quem_handle freed = kLow + 1234;
  ASSERT_EQ(dev_release_handle(freed), 0);
  EXPECT_EQ(dev_reserve_handle(), freed);
  for (quem_handle h : held) EXPECT_EQ(dev_release_handle(h), 0);
}

TEST_F(DevEvent, AReservedHandleNamesADeviceWithoutADescriptor) {
  const quem_handle can = dev_reserve_handle();
  ASSERT_NE(can, INVALID_HANDLE_VALUE);
  PipeDevice port;
  ASSERT_EQ(dev_add_device(DEV_CAN, can, nullptr), 0);
  ASSERT_EQ(dev_add_device(DEV_INSTR_PORT, port.handle(), nullptr), 0);
  EXPECT_TRUE(dev_is_registered(can));
  g_can_events = 1;
  port.give_input();
  dev_event ev{};
  EXPECT_EQ(dev_data_read(DEV_ANY_TYPE, &ev, 0), DEV_CAN);
  EXPECT_EQ(ev.handle, can);
  g_can_events = 0;
  // Removed by its value, the port stays.
  ASSERT_EQ(dev_remove_device(can), 0);
  EXPECT_FALSE(dev_is_registered(can));
  EXPECT_TRUE(dev_is_registered(port.handle()));
  EXPECT_EQ(dev_data_read(DEV_ANY_TYPE, &ev, 0), DEV_INSTR_PORT);
  EXPECT_EQ(ev.handle, port.handle());
  EXPECT_EQ(dev_release_handle(can), 0);
}

// --- poll hooks set after the devices

std::atomic<int> g_yes_calls{0};
std::atomic<int> g_no_calls{0};
int yes_hook(quem_handle, void *) {
  g_yes_calls.fetch_add(1);
  return 1;
}
int no_hook(quem_handle, void *) {
  g_no_calls.fetch_add(1);
  return 0;
}

TEST_F(DevEvent, PollHooksSetReplacedOrRemovedAfterTheDevicesWereAdded) {
  struct Case {
    int slot;
    int type;
    int kind;  // motion back-end kind (0: not motion)
  } cases[] = {{DEV_POLL_CAN, DEV_CAN, 0}, {DEV_POLL_WRAPPER, DEV_MOTION, 3}, {DEV_POLL_PMAC, DEV_MOTION, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.slot);
    ASSERT_EQ(dev_set_poll_hook(c.slot, nullptr), 0);
    MotionRecord record{c.kind};
    const quem_handle h = dev_reserve_handle();
    ASSERT_EQ(dev_add_device(c.type, h, c.kind != 0 ? &record : nullptr), 0);
    dev_event ev{};
    EXPECT_EQ(dev_data_read(DEV_ANY_TYPE, &ev, 0), DEV_NO_INPUT);  // no hook yet

    ASSERT_EQ(dev_set_poll_hook(c.slot, yes_hook), 0);
    EXPECT_EQ(dev_data_read(DEV_ANY_TYPE, &ev, 0), c.type);
    EXPECT_EQ(ev.handle, h);
    EXPECT_GT(g_yes_calls.load(), 0);

    ASSERT_EQ(dev_set_poll_hook(c.slot, no_hook), 0);
    const int yes_before = g_yes_calls.load();
    const int no_before = g_no_calls.load();
    EXPECT_EQ(dev_data_read(DEV_ANY_TYPE, &ev, 0), DEV_NO_INPUT);
    EXPECT_EQ(g_yes_calls.load(), yes_before);  // the replaced hook is not called
    EXPECT_GT(g_no_calls.load(), no_before);

    ASSERT_EQ(dev_set_poll_hook(c.slot, nullptr), 0);
    const int no_after = g_no_calls.load();
    EXPECT_EQ(dev_data_read(DEV_ANY_TYPE, &ev, 0), DEV_NO_INPUT);
    EXPECT_EQ(g_no_calls.load(), no_after);  // a removed hook is not called

    ASSERT_EQ(dev_remove_device(h), 0);
    ASSERT_EQ(dev_release_handle(h), 0);
  }
}

// A hook that says when it is called and can be held inside its call.
struct HeldHook {
  std::mutex mutex;
  std::condition_variable cv;
  int calls = 0;
  bool hold = false;
  std::vector<std::string> order;

  // Waits (really, up to 5 s) until the hook has been called `count` times.
  bool wait_calls(int count) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return calls >= count; });
  }
  void note(const std::string &what) {
    std::lock_guard lock(mutex);
    order.push_back(what);
  }
};
HeldHook g_held;
int held_hook(quem_handle, void *) {
  std::unique_lock lock(g_held.mutex);
  ++g_held.calls;
  g_held.cv.notify_all();
  g_held.cv.wait_for(lock, std::chrono::seconds(5), [] { return !g_held.hold; });
  g_held.order.push_back("hook returns");
  return 0;
}

// The hook is replaced while a waiting read polls with the old one: the read
// ends with the new hook's find, and the old one is not called after the
// replacement returned.
TEST_F(DevEvent, HookReplacedWhileAWaitingReadPolls) {
  const quem_handle h = dev_reserve_handle();
  ASSERT_EQ(dev_set_poll_hook(DEV_POLL_CAN, held_hook), 0);
  ASSERT_EQ(dev_add_device(DEV_CAN, h, nullptr), 0);
  std::atomic<int> result{-1};
  dev_event ev{};
  std::thread reader([&] { result = dev_data_read(DEV_CAN, &ev, 1); });
  EXPECT_TRUE(g_held.wait_calls(2));  // polled more than once: the read is waiting
  ASSERT_EQ(dev_set_poll_hook(DEV_POLL_CAN, yes_hook), 0);
  int old_calls;
  {
    std::lock_guard lock(g_held.mutex);
    old_calls = g_held.calls;
  }
  reader.join();
  EXPECT_EQ(result.load(), DEV_CAN);
  EXPECT_EQ(ev.handle, h);
  std::lock_guard lock(g_held.mutex);
  EXPECT_EQ(g_held.calls, old_calls);
  ASSERT_EQ(dev_remove_device(h), 0);
  ASSERT_EQ(dev_release_handle(h), 0);
}

// Removing a hook while the polling thread is inside it returns only after
// that call has ended.
TEST_F(DevEvent, RemovingAHookWaitsForTheCallInProgress) {
  const quem_handle h = dev_reserve_handle();
  {
    std::lock_guard lock(g_held.mutex);
    g_held.hold = true;
  }
  ASSERT_EQ(dev_set_poll_hook(DEV_POLL_CAN, held_hook), 0);
  ASSERT_EQ(dev_add_device(DEV_CAN, h, nullptr), 0);
  std::atomic<int> result{-1};
  std::thread reader([&] { result = dev_data_read(DEV_CAN, nullptr, 0); });
  EXPECT_TRUE(g_held.wait_calls(1));  // the hook is held inside its call
  std::atomic<bool> calling{false};
  std::thread remover([&] {
    calling = true;
    EXPECT_EQ(dev_set_poll_hook(DEV_POLL_CAN, nullptr), 0);
    g_held.note("removal returns");
  });
  while (!calling.load()) std::this_thread::yield();
  // A window in which a removal that did not wait would return.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  {
    std::lock_guard lock(g_held.mutex);
    g_held.hold = false;
    g_held.cv.notify_all();
  }
  remover.join();
  reader.join();
  EXPECT_EQ(result.load(), DEV_NO_INPUT);
  std::lock_guard lock(g_held.mutex);
  EXPECT_EQ(g_held.order, (std::vector<std::string>{"hook returns", "removal returns"}));
}

}  // namespace
