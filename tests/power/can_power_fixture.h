// The CAN power-on tests' fixture: a virtual clock, the simulated bridge
// library (sim/can) with one bridge, a CAN system record, the device event
// manager, and acquisition settings with a 60 Hz sync generator. The gain
// and sleep-mode threads a power-on starts are stopped and joined by
// TearDown, which also puts back the gain's frame source, closes the wave
// monitor and forgets the PDO decoder's positions.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "../can/can_fixture.h"
#include "can/decoder_state.h"
#include "can/events.h"
#include "can/frame_source.h"
#include "can/state.h"
#include "platform/clock.h"
#include "power/power_common.h"
#include "quem/acq.h"
#include "quem/canevents.h"
#include "quem/devevent.h"
#include "quem/errors.h"
#include "quem/lightlevel.h"
#include "quem/poweron.h"
#include "quem/ramp.h"
#include "quem/wavemon.h"
#include "support/capture.h"
#include "support/shared_folder.h"

namespace quem::test {

// The instrument-on flag of the power-on state.
inline bool instrument_on(const sysInfo &rec) {
  return rec.instState != nullptr && rec.instState->instrumentOn;
}

class CanPowerTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kRampProduct = 0x26721000U;

  void SetUp() override {
    ASSERT_EQ(setenv("TQ_RAMPS_DIR", dir_.path().c_str(), 1), 0);
    // The configuration folder too: whichever test first asks for it fixes
    // it for the whole program.
    ASSERT_EQ(setenv("TQ_CONFIG_DIR", dir_.path().c_str(), 1), 0);
    setenv(can::kBridgeLibraryEnv, QUEM_SIM_CAN, 1);
    can::reset_bridge_for_tests();
    can::reset_decoder_state();
    can::set_frame_source(nullptr);  // an acquisition of an earlier test may have left its own
    ASSERT_EQ(can::load_bridge(), can::BridgeSource::library);
    sim.reset();
    sim.add_bridge({192, 168, 1, 20}, {0x00, 0x50, 0xC2, 0x8A, 0x0B, 0x1C});
    sim.fn<void (*)(uint8_t, uint8_t)>("sim_can_set_firmware")(1, 12);
    ASSERT_EQ(dev_init_cntrl(1), 0);
    acq_state *acq = acq_state_of(&si);
    ASSERT_NE(acq, nullptr);
    acq->dataRate = 60.0;
    si.instrBdType = SB_BOARD_CAN;
    si.sysInfoAvail = 1;
    si.cameraType = 5;
    si.lightType = 1;
    si.frameGrabberType = 0;
    si.llc[0].freq = 20000;
    si.llc[0].config = 3;
    ASSERT_EQ(sb_ensureCanInfo(&si), 0);
    can_reset_bridge_info(&si);
    const uint8_t mac[6] = {0x00, 0x50, 0xC2, 0x8A, 0x0B, 0x1C};
    for (int i = 0; i < 6; ++i) si.canInfo->macAddress[i] = mac[i];
    // The event queues are process-wide: records an earlier test of the
    // same process left there (a sleep-mode signal) are dropped.
    can_process_events(&si);
    can_event_record record;
    while (can_take_event(&record)) {
    }
    can_decoded_event decoded;
    while (can_take_decoded_event(&decoded)) {
    }
  }
  void TearDown() override {
    EXPECT_EQ(can_sleep_mode_stop(), 0);
    can_agc_free();
    can::set_frame_source(nullptr);
    if (si.wmState != nullptr) {
      EXPECT_EQ(wm_free_state(&si), 0);
    }
    if (sim.connected()) can_register_events(&si, 0);
    can::remove_event_device();
    sim.reset();
    EXPECT_EQ(dev_close_cntrl(), 0);
    rr_free_ramp_info(&si);
    inst_free_state(&si);
    can_free_state(&si);
    sb_freeCanInfo(&si);
    sb_freeEncZoom(&si);
    sb_freeBadPixelTable(&si);  // the table a power-on rebuilt
    if (si.pifocInfo != nullptr) u_free(si.pifocInfo);
    si.pifocInfo = nullptr;
    delete si.acqState;  // made by acq_state_of for this record only
    si.acqState = nullptr;
    can::reset_bridge_for_tests();
  }

  // The ramp node with the objects power-on and power-off use: PIFOC
  // offset, ramp status, sync generator, bridge status (supplies good),
  // configuration word.
  void add_ramp_node(uint16_t config = 0) {
    sim.add_node(CAN_NODE_ID_RAMP, kRampProduct);
    sim.define(CAN_NODE_ID_RAMP, 0x2009, 1, 2, 3);
    sim.define(CAN_NODE_ID_RAMP, 0x2000, 0, 1, 3, 0);
    sim.define(CAN_NODE_ID_RAMP, 0x2030, 0, 4, 3);
    sim.define(CAN_NODE_ID_RAMP, 0x2010, 1, 1, 1, 0x08);
    sim.define(CAN_NODE_ID_RAMP, 0x2010, 2, 2, 3, config);
  }
  // The LED node with its level, set-up, current limit, voltage and PWM frequency.
  void add_led_node(uint32_t product = CAN_PRODUCT_LED_A) {
    sim.add_node(CAN_NODE_ID_LED, product);
    sim.define(CAN_NODE_ID_LED, 0x2000, 0, 1, 3);
    sim.define(CAN_NODE_ID_LED, 0x2001, 0, 2, 3);
    sim.define(CAN_NODE_ID_LED, 0x2002, 0, 2, 3);
    sim.define(CAN_NODE_ID_LED, 0x2004, 0, 2, 3);
    sim.define(CAN_NODE_ID_LED, 0x2006, 0, 4, 3);
  }
  // A PZT node (62 or 52) with its fault word (faults in the top byte).
  void add_pzt_node(uint8_t node, uint32_t faults = 0, int polls = 0) {
    sim.add_node(node, 0x26722000U, 0, polls);
    sim.define(node, 0x1002, 0, 4, 1, faults << 24);
  }
  // The dual brush motor (turret, zoom changer) with its configuration
  // word (zoom positions in byte 0, turret positions in byte 1), the coded
  // zoom position and the six zoom positions.
  void add_brush_motor_node(uint32_t product, uint16_t config, uint8_t zoom_code = 0,
                            std::vector<uint8_t> all_zoom = {}) {
    sim.add_node(CAN_NODE_ID_BRUSHMOTOR, product);
    sim.define(CAN_NODE_ID_BRUSHMOTOR, 0x2020, 1, 2, 1, config);
    sim.define(CAN_NODE_ID_BRUSHMOTOR, 0x2012, 0, 1, 1, zoom_code);
    sim.define(CAN_NODE_ID_BRUSHMOTOR, 0x2015, 0, 6, 1);
    if (!all_zoom.empty()) sim.set(CAN_NODE_ID_BRUSHMOTOR, 0x2015, 0, all_zoom);
  }
  // A motor-driver node (ring/spot 68, focus and ND wheel 64): motor-1
  // control and mode, motor-2 control, status, level, current, maximum
  // current and position, key-press mode.
  void add_motor_driver_node(uint8_t node, uint8_t control, uint8_t keypress, uint8_t position = 0,
                             uint16_t max_current = 0) {
    sim.add_node(node, 0x26723300U);
    sim.define(node, 0x2000, 0, 1, 3, control);
    sim.define(node, 0x2002, 0, 1, 3);
    sim.define(node, 0x2020, 0, 1, 3);
    sim.define(node, 0x2021, 0, 1, 1);
    sim.define(node, 0x2028, 0, 2, 3);
    sim.define(node, 0x2034, 0, 2, 3);
    sim.define(node, 0x2036, 0, 2, 1, max_current);
    sim.define(node, 0x2047, 0, 1, 1, position);
    sim.define(node, 0x2044, 8, 1, 3, keypress);
  }
  // The focus and ND wheel whose home search (control 3) runs for one
  // status read, then reports home found while moving, then stopped.
  void add_focus_ndw_node(uint8_t keypress = 0, std::vector<uint32_t> home = {0x08, 0x1A, 0x18}) {
    add_motor_driver_node(CAN_NODE_ID_FOCUS_NDW, 0, keypress);
    sim.script(CAN_NODE_ID_FOCUS_NDW, 0x2020, 0, 0x2021, 0, std::move(home), 1);
  }
  double elapsed_ms() {
    return static_cast<double>(vc_.elapsed()) / static_cast<double>(platform::kNanosPerMilli);
  }
  // Transcript lines that begin with `prefix`.
  std::vector<std::string> lines(const std::string &prefix) {
    std::vector<std::string> out;
    for (auto &l : sim.transcript())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

  platform::VirtualClock vc_;
  platform::ScopedClock use_{vc_};
  SharedTestFolder dir_;  // emptied for this test
  SimCan sim;
  sysInfo si{};
};

}  // namespace quem::test
