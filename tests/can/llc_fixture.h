// The light-level tests' fixture: a CAN record on the simulated bridge with
// the LED node (61) and the focus and ND-wheel node (64) and their level
// objects, on a virtual clock; the gain and sleep threads are ended and the
// frame source put back after each test.
#pragma once

#include "can/frame_source.h"
#include "can_fixture.h"
#include "platform/clock.h"
#include "quem/lightlevel.h"

namespace quem::test {

class LlcTest : public CanTest {
 protected:
  void SetUp() override {
    CanTest::SetUp();
    sim.add_node(CAN_NODE_ID_LED);
    sim.add_node(CAN_NODE_ID_FOCUS_NDW);
    sim.define(CAN_NODE_ID_LED, 0x2001, 0, 2, 3, 0);
    sim.define(CAN_NODE_ID_FOCUS_NDW, 0x2028, 0, 2, 3, 0);
    si.llc[0].rangeLo = 1000;
    si.llc[0].rangeHi = 5000;
    si.llc[0].target = 127;
    can::state(&si)->focusNdwPresent = true;
  }
  void TearDown() override {
    can_agc_free();
    can_sleep_mode_stop();
    can::set_frame_source(nullptr);
    CanTest::TearDown();
  }
  // An ND-wheel system (23) with the wheel expected, or an LED system (22).
  void ndw_system() {
    si.sysType = 23;
    si.useFocusNdw = 1;
  }
  void led_system() { si.sysType = 22; }
  // The raw (inverted on the wire) values of the level objects.
  uint16_t raw(uint8_t node, uint16_t index) {
    auto bytes = sim.get(node, index, 0);
    return bytes.size() < 2 ? 0 : static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
  }
  void set_raw(uint8_t node, uint16_t index, uint16_t value) {
    sim.set(node, index, 0, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
  }

  platform::VirtualClock clock_;
  platform::ScopedClock scoped_{clock_};
};

}  // namespace quem::test
