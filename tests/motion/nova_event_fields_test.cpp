// The record fields the serial back end's event reads write (each axis's
// last reported position, the controller state) read by the core on the
// host's thread while a second thread reads the controller's lines as the
// device-event side does: the core reads them under the controller's lock,
// so ThreadSanitizer sees no race, and every read gives a whole value.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cfloat>
#include <string>
#include <thread>

#include "motion/nova_link.h"
#include "motion_serial_sim.h"
#include "platform/serial_line.h"
#include "quem/devevent.h"
#include "quem/errors.h"
#include "quem/motion.h"
#include "support/capture.h"

namespace qs = quem::sim;
using quem::test::CapturePrint;
using quem::test::TempDir;

namespace {

const char kConfig[] =
    "AXIS 0\nCONFIG SIM.CFG 1 0\nNAME X\nGOT_AXIS 1\nSTEPS_PER_REV 200\nPITCH_GEARRATIO 1 REVS_PER_IN\n"
    "MICROSTEP 10\n";

// Bounded real wait (the peer is on a pseudo-terminal) for `done`.
template <class F>
bool within_300ms(F done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= limit) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(NovaEventFields, CoreReadsWhileEventsWriteOnAnotherThread) {
  ASSERT_EQ(dev_init_cntrl(1), 0);
  CapturePrint capture;
  TempDir dir;
  const std::string path = dir.file("motion.cfg");
  quem::test::write_file(path, kConfig);
  qs::MotionSerialSim sim;
  qs::MotionSerialSim::Axis x = sim.axis(0);
  x.home_found = true;
  sim.set_axis(0, x);
  sim.set_revision(2, 3);  // tracks the controller state
  qs::PtyLink pty(sim);
  ASSERT_TRUE(pty.ok());
  sysInfo sip{};
  ASSERT_EQ(mc_init(&sip, path.c_str(), pty.path().c_str(), 0, 0), 0) << capture.text();
  mci *m = sip.motionCtrlInfo;
  ASSERT_EQ(mc_enable_pos_report(m), 0) << capture.text();
  const auto handle = static_cast<quem_handle>(m->handle);
  // A first report taken on this thread: from now on the host's position
  // reads come from the reports and make no exchange, so every line of the
  // controller goes to the event thread.
  sim.send_position_report();
  int first = -1;
  ASSERT_TRUE(within_300ms([&] {
    unsigned waiting = 0;
    bool line_error = false;
    return quem::platform::serial_input_status(handle, waiting, line_error) && waiting > 0;
  }));
  ASSERT_EQ(mc_get_event(m, &first, nullptr, nullptr), 0);
  ASSERT_EQ(first, quem::motion::kEventPositions);

  std::atomic<bool> done{false};
  std::atomic<int> reports{0}, bad_events{0};
  std::thread events([&] {
    while (!done.load()) {
      unsigned waiting = 0;
      bool line_error = false;
      if (!quem::platform::serial_input_status(handle, waiting, line_error) || waiting == 0) {
        std::this_thread::yield();
        continue;
      }
      int event = -1, axis = -1;
      std::int32_t value = -1;
      const int rc = mc_get_event(m, &event, &axis, &value);
      if (rc == 0 && event == quem::motion::kEventPositions)
        reports.fetch_add(1);
      else if (rc == 0 && (event == quem::motion::kEventEstop || event == quem::motion::kEventNone))
        continue;
      else if (rc != ERR_MC_RECV_TIMEOUT)
        bad_events.fetch_add(1);
    }
  });

  // Each round reports a new position of X; the host reads it until the
  // report is seen. Every read is the old or the new position, never torn.
  constexpr int kRounds = 10;
  int seen = 0, torn = 0, state_failures = 0;
  double previous = mc_steps_to_travel(m, 0, 0);
  for (int i = 1; i <= kRounds; ++i) {
    const std::int32_t steps = 2000 * i;
    const double expected = mc_steps_to_travel(m, 0, steps);
    x = sim.axis(0);
    x.position = steps;
    sim.set_axis(0, x);
    sim.send_position_report();
    const bool got = within_300ms([&] {
      double pos = MC_NO_COORD;
      if (mc_check_state(m) != 0) ++state_failures;
      if (mc_get_pos(m, 0, &pos) != 0) return false;
      if (pos != expected && pos != previous) ++torn;
      return pos == expected;
    });
    if (got) ++seen;
    previous = expected;
  }
  // An emergency stop written by the event side reaches the host's state check.
  sim.send_estop();
  const bool stopped = within_300ms([&] { return mc_check_state(m) == ERR_MC_KILL_SWITCH; });
  done.store(true);
  events.join();

  EXPECT_EQ(seen, kRounds) << capture.text();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(state_failures, 0);
  EXPECT_EQ(reports.load(), kRounds);
  EXPECT_EQ(bad_events.load(), 0) << capture.text();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(mc_done(&sip), 0);
  dev_close_cntrl();
}

}  // namespace
