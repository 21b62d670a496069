// A simulated wave monitor on a memory line under a virtual clock, its port
// opened with wm_comm_open_fd; closed again at the end of the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "quem/errors.h"
#include "quem/serial.h"
#include "quem/wavemon.h"
#include "serial_peer.h"
#include "wavemon_sim.h"

namespace quem::test {

class WaveMonTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(wm_comm_open_fd(&h_, link_.name().c_str()), 0); }
  void TearDown() override {
    if (h_ != INVALID_HANDLE_VALUE) {
      EXPECT_EQ(wm_comm_close(&h_), 0);
    }
  }
  // Virtual seconds since the clock was made.
  double elapsed_s() { return static_cast<double>(vc_.elapsed()) / static_cast<double>(platform::kNanosPerSecond); }

  platform::VirtualClock vc_;
  platform::ScopedClock use_{vc_};
  sim::WaveMonSim sim_;
  sim::MemoryLink link_{sim_, "/sim/wavemon"};
  quem_handle h_ = INVALID_HANDLE_VALUE;
};

}  // namespace quem::test
