// The acquisition on a CAN record: the device library simulator of AcqTest
// and the CAN bridge simulator (sim/can). connect_can() turns slot 0 into a
// CAN system (system type 23) on one connected bridge, as the CAN tests set
// theirs up; call it after the acquisition has started (start_on_can does
// both).
#pragma once

#include <cstdlib>

#include "acq_fixture.h"
#include "can/bridge.h"
#include "can/can_fixture.h"
#include "can/state.h"
#include "quem/can.h"

namespace quem::test {

class AcqCanTest : public AcqTest {
 public:
  void TearDown() override {
    can_sim.reset();
    can_free_state(&rec());
    sb_freeCanInfo(&rec());
    can::reset_bridge_for_tests();
    rec().instrBdType = 0;
    AcqTest::TearDown();
  }

  void connect_can() {
    ASSERT_EQ(setenv(can::kBridgeLibraryEnv, QUEM_SIM_CAN, 1), 0);
    can::reset_bridge_for_tests();
    ASSERT_EQ(can::load_bridge(), can::BridgeSource::library);
    can_sim.reset();
    can_sim.add_bridge({192, 168, 1, 20}, {0x00, 0x50, 0xC2, 0x8A, 0x0B, 0x1C});
    ASSERT_EQ(can::bridge_api().Connect(192u | 168u << 8 | 1u << 16 | 20u << 24), 1);
    rec().instrBdType = SB_BOARD_CAN;
    rec().sysType = 23;
    ASSERT_EQ(sb_ensureCanInfo(&rec()), 0);
  }

  // Start-up on the standard scenario (live and measurement both on mode m1),
  // live acquisition started when `live` is set, then connect_can().
  void start_on_can(bool live) {
    standard();
    {
      CapturePrint sink;
      ASSERT_EQ(start(), 0) << sink.text();
      if (live) {
        ASSERT_EQ(pl_live(&rec(), 1), 0) << sink.text();
      }
    }
    connect_can();
  }

  // The SDO transfers the bridge saw since the last call.
  std::vector<std::string> new_sdo_lines() {
    std::vector<std::string> all = can_sim.sdo_lines();
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_ < all.size() ? seen_ : all.size()),
                                   all.end());
    seen_ = all.size();
    return fresh;
  }

  SimCan can_sim;

 private:
  std::size_t seen_ = 0;
};

}  // namespace quem::test
