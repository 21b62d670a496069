// Switching the laser with its wait: one-second rounds on the virtual
// clock, success when the LO? bit follows, the time-out after ten rounds,
// the abort hook, and failures of the exchange passed up.
#include <gtest/gtest.h>

#include <string>

#include "support/capture.h"
#include "wavemon_fixture.h"

namespace qs = quem::sim;
using quem::test::CapturePrint;
using quem::test::WaveMonTest;

namespace {

int g_abort_calls = 0;
int g_abort_on_call = 0;  // the call that answers "abort" (0: never)

int counting_abort_check(int) {
  ++g_abort_calls;
  return g_abort_calls == g_abort_on_call ? 1 : 0;
}

class AbortHook {
 public:
  explicit AbortHook(int on_call) : saved_(u_abort_check) {
    g_abort_calls = 0;
    g_abort_on_call = on_call;
    u_abort_check = counting_abort_check;
  }
  ~AbortHook() { u_abort_check = saved_; }
  AbortHook(const AbortHook &) = delete;
  AbortHook &operator=(const AbortHook &) = delete;

 private:
  int (*saved_)(int);
};

struct Row {
  const char *name;
  bool laser_before;
  int flag;
  int delay;        // LO? reads until the laser follows (-1: never)
  int abort_on;     // abort hook call that answers abort (0: never)
  int code;
  int reads;        // LO? reads made
  int abort_calls;  // calls of the hook
  double seconds;   // virtual time taken
  const char *message;
};

TEST_F(WaveMonTest, LaserSwitchWaitsInOneSecondRounds) {
  const Row rows[] = {
      {"on after three reads", false, 1, 3, 0, 0, 3, 2, 3.0, ""},
      {"off at the first read", true, 0, 0, 0, 0, 1, 0, 1.0, ""},
      {"on at the tenth read", false, 1, 10, 0, 0, 10, 9, 10.0, ""},
      {"never on", false, 1, -1, 0, ERR_WM_LASER_CONTROL_TIMEOUT, 10, 10, 10.0,
       "wm_set_laser_with_wait: timeout waiting for laser to switch ON\n"},
      {"never off", true, 0, -1, 0, ERR_WM_LASER_CONTROL_TIMEOUT, 10, 10, 10.0,
       "wm_set_laser_with_wait: timeout waiting for laser to switch OFF\n"},
      {"aborted in the second round", false, 1, -1, 2, ERR_RIZEVAZA_ABORTED, 2, 2, 2.0, ""},
      {"the laser state is checked before the hook", false, 1, 2, 2, 0, 2, 1, 2.0, ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    qs::WaveMonSim dev;
    qs::MemoryLink link(dev, "/sim/laser");
    quem_handle h = INVALID_HANDLE_VALUE;
    ASSERT_EQ(wm_comm_open_fd(&h, link.name().c_str()), 0);
    dev.set_laser(r.laser_before, 0x0101);
    dev.set_laser_delay(r.delay);
    AbortHook hook(r.abort_on);
    CapturePrint cap;
    const double before = elapsed_s();
    EXPECT_EQ(wm_set_laser_with_wait(&h, r.flag), r.code);
    EXPECT_DOUBLE_EQ(elapsed_s() - before, r.seconds);
    EXPECT_EQ(dev.laser_reads(), r.reads);
    EXPECT_EQ(g_abort_calls, r.abort_calls);
    EXPECT_EQ(cap.text(), r.message);
    EXPECT_EQ(dev.commands().front(), r.flag == 1 ? "LO=1" : "LO=0");
    EXPECT_EQ(wm_comm_close(&h), 0);
  }
}

TEST_F(WaveMonTest, LaserSwitchRefusedOrSilentPassesTheFailureUp) {
  // A NAK to LO=: no round is waited.
  sim_.nak(1);
  {
    CapturePrint cap;
    EXPECT_EQ(wm_set_laser_with_wait(&h_, 1), ERR_WM_NAK);
    EXPECT_NE(cap.text().find(std::string(" wm_comm_read: ") + err_name(ERR_WM_NAK) +
                              ": WM_RESP_ACK: received NAK\n"),
              std::string::npos);
    EXPECT_EQ(elapsed_s(), 0.0);
    EXPECT_EQ(sim_.laser_reads(), 0);
  }
  // The second LO? unanswered: its time-out ends the wait.
  sim_.set_laser(false);  // the refused LO=1 was carried out all the same
  sim_.set_laser_delay(-1);
  sim_.script(qs::Fault::delay_first(0));  // LO=
  sim_.script(qs::Fault::delay_first(0));  // first LO?
  sim_.script(qs::Fault::silence());       // second LO?
  CapturePrint cap;
  const double before = elapsed_s();
  EXPECT_EQ(wm_set_laser_with_wait(&h_, 1), ERR_WM_TIMEOUT);
  EXPECT_EQ(sim_.laser_reads(), 2);
  // Two rounds and the 10-second wait for the first byte.
  EXPECT_NEAR(elapsed_s() - before, 12.0, 0.01);
  EXPECT_EQ(wm_set_laser_with_wait(nullptr, 1), ERR_INVALID_PARAM);
}

}  // namespace
