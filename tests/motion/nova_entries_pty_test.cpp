// The serial controller's entries over a pseudo-terminal in real time, with
// the device-event side reading the controller's own lines on a second
// thread while the host's thread runs status exchanges: the per-controller
// lock keeps every exchange and every event read whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "motion/nova_link.h"
#include "platform/serial_line.h"
#include "motion_serial_sim.h"
#include "quem/devevent.h"
#include "quem/errors.h"
#include "quem/motion.h"
#include "support/capture.h"

namespace qm = quem::motion;
namespace qs = quem::sim;
using quem::test::CapturePrint;
using quem::test::TempDir;

namespace {

const char kConfig[] =
    "AXIS 0\nCONFIG SIM.CFG 1 0\nNAME X\nGOT_AXIS 1\nSTEPS_PER_REV 200\nPITCH_GEARRATIO 1 REVS_PER_IN\n"
    "MICROSTEP 10\n";

TEST(NovaEntriesPty, EventReadsAndExchangesOnTwoThreadsStayWhole) {
  ASSERT_EQ(dev_init_cntrl(1), 0);
  CapturePrint capture;
  TempDir dir;
  const std::string path = dir.file("motion.cfg");
  quem::test::write_file(path, kConfig);
  qs::MotionSerialSim sim;
  qs::PtyLink pty(sim);
  ASSERT_TRUE(pty.ok());
  sysInfo sip{};
  ASSERT_EQ(mc_init(&sip, path.c_str(), pty.path().c_str(), 0, 0), 0) << capture.text();
  mci *m = sip.motionCtrlInfo;
  // Short read time-outs: an event read that finds its line taken by an
  // exchange gives up soon.
  const auto handle = static_cast<quem_handle>(m->handle);
  sio_timeouts t{};
  ASSERT_EQ(sio_get_timeouts(handle, &t), 0);
  t.ReadTotalTimeoutConstant = 100;
  t.ReadTotalTimeoutMultiplier = 0;
  ASSERT_EQ(sio_set_timeouts(handle, &t), 0);

  constexpr int kRounds = 20;
  std::atomic<bool> done{false};
  std::atomic<int> keys{0}, bad_events{0};
  std::thread events([&] {
    while (!done.load()) {
      // As the device-event side does: read when input waits.
      unsigned waiting = 0;
      bool line_error = false;
      if (!quem::platform::serial_input_status(handle, waiting, line_error) || waiting == 0) {
        std::this_thread::yield();
        continue;
      }
      int event = -1, axis = -1;
      std::int32_t value = -1;
      const int rc = mc_get_event(m, &event, &axis, &value);
      if (rc == 0 && event == qm::kEventFunctionKey && value == 1)
        keys.fetch_add(1);
      else if (rc != ERR_MC_RECV_TIMEOUT)
        bad_events.fetch_add(1);
    }
  });
  int failures = 0;
  int waited = 0;
  for (int i = 0; i < kRounds; ++i) {
    const int before = keys.load();
    sim.send_function_key(1);
    if (i % 2 == 0) {
      // Every other key is left to the event thread (bounded real wait).
      const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      while (keys.load() == before && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
      if (keys.load() > before) ++waited;
    }
    int status = -1;
    if (mc_get_status(m, 0, &status) != 0 || status != qs::MotionSerialSim::kJoystick) ++failures;
  }
  done.store(true);
  events.join();
  EXPECT_EQ(failures, 0) << capture.text();
  EXPECT_EQ(bad_events.load(), 0) << capture.text();
  // A key line that came in during an exchange is skipped by it; the others
  // were read as events.
  EXPECT_EQ(waited, kRounds / 2);
  EXPECT_GE(keys.load(), kRounds / 2);
  EXPECT_LE(keys.load(), kRounds);
  EXPECT_EQ(mc_done(&sip), 0);
  dev_close_cntrl();
}

}  // namespace
