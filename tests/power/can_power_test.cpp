// CAN power-on of the TX, TX-P and HLX families against the simulated bridge.
#include "can_power_fixture.h"

namespace quem::test {
namespace {

TEST_F(CanPowerTest, Smoke) {
  si.sysType = 22;
  ASSERT_EQ(sb_ensurePifocInfo(&si), 0);
  add_ramp_node();
  add_led_node();
  CapturePrint cap;
  EXPECT_EQ(inst_on(&si, 0), 0);
  for (auto &l : sim.transcript()) printf("%s\n", l.c_str());
  printf("%s\n", cap.text().c_str());
}

}  // namespace
}  // namespace quem::test
