// The serial motion controller link on a pseudo-terminal: the same bytes
// pass a real terminal unchanged both ways, refusals are sent again, and the
// controller's own lines are handled, in real time.
#include <gtest/gtest.h>

#include <string>

#include "motion/nova_link.h"
#include "motion_serial_sim.h"
#include "quem/errors.h"
#include "quem/serial.h"

namespace qm = quem::motion;
namespace qs = quem::sim;

namespace {

// Runs the link against the simulator across a real pseudo-terminal instead of an in-memory link,
// so every byte passes a terminal driver; the hook keeps the last controller state the link
// reports.
class NovaPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    ASSERT_EQ(sio_open(pty_.path().c_str(), &h_), 0);
    ASSERT_EQ(sio_init(h_, nullptr, 0), 0);
    link_.set_handle(h_);
    qm::NovaHooks hooks;
    hooks.controller_state = [this](int s) { state_ = s; };
    link_.set_hooks(std::move(hooks));
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped before the open, so a handle that is still invalid is
    // not closed.
    if (h_ != INVALID_HANDLE_VALUE) {
      EXPECT_EQ(sio_close(&h_), 0);
    }
  }

  qs::MotionSerialSim sim_;
  qs::PtyLink pty_{sim_};
  quem_handle h_ = INVALID_HANDLE_VALUE;
  qm::NovaLink link_;
  int state_ = 0;
};

TEST_F(NovaPty, QueryWithRefusalAndEstopBetween) {
  // Two refusals and then acceptance mean three writes of the query; the line injected ahead of
  // the reply must be handled as a state change, not taken as the reply.
  sim_.nak(2);
  sim_.inject_before_reply("EP");
  std::string reply;
  ASSERT_EQ(link_.query("RS ", "RS", reply), 0);
  EXPECT_EQ(reply, "RS 2 2 2 2 2 2 0");
  EXPECT_EQ(state_, qm::kStateKillSwitch);
  const qs::Bytes once{0x52, 0x53, 0x20, 0x45, 0x0A};
  qs::Bytes thrice;
  // The expected transcript is the single query line, repeated once per attempt.
  for (int i = 0; i < 3; ++i) thrice.insert(thrice.end(), once.begin(), once.end());
  EXPECT_EQ(sim_.received(), thrice);
}

TEST_F(NovaPty, MoveThenPositionsAndAnEvent) {
  ASSERT_EQ(link_.send_command("MV 3 -1200"), 0);
  std::string reply;
  ASSERT_EQ(link_.query("RP ", "RP", reply), 0);
  qm::AxisSteps steps{};
  ASSERT_EQ(qm::parse_positions(reply, steps), 0);
  EXPECT_EQ(steps, (qm::AxisSteps{0, 0, 0, -1200, 0, 0}));
  sim_.send_function_key(2);
  qm::NovaEvent e;
  ASSERT_EQ(link_.read_event(e), 0);
  EXPECT_EQ(e.kind, qm::kEventFunctionKey);
  EXPECT_EQ(e.value, 2);
}

}  // namespace
