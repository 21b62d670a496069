// The CAN entry of the ramp back-end table against the simulated bridge:
// loading a registry ramp into a slot (table, trigger frame, sample rate),
// starting a slot and waiting for its end on the virtual clock, the
// scanner's profile count, the profile check through the scanner's
// amplitude and velocity, and the channel gains of the PZT node.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "can_fixture.h"
#include "platform/clock.h"
#include "quem/errors.h"
#include "quem/ramp.h"
#include "ramp/backend.h"
#include "ramp/registry.h"

namespace qp = quem::platform;
namespace qr = quem::ramp;
using quem::test::CapturePrint;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes le(uint32_t v, int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

Bytes float_bytes(float f) { return le(std::bit_cast<uint32_t>(f), 4); }

class CanRamp : public quem::test::CanTest {
 protected:
  void SetUp() override {
    CanTest::SetUp();
    for (uint8_t node : {uint8_t{127}, uint8_t{62}}) {
      sim.add_node(node);
      sim.define(node, 0x2000, 0, 1, 3);
      sim.define(node, 0x2001, 0, 1, 3);
      for (uint16_t slot_object = 0x2003; slot_object <= 0x2006; ++slot_object) {
        sim.define(node, slot_object, 1, 1, 1, 1);  // valid
        sim.define(node, slot_object, 2, 2, 2);     // trigger frame
        sim.define(node, slot_object, 4, 4, 2);     // rate x 1000
        sim.define(node, slot_object, 5, 0, 2);     // table
        for (uint8_t channel = 6; channel <= 8; ++channel) sim.define(node, slot_object, channel, 2, 2);
      }
    }
    si.triplePztNode = 1;
    si.rampMux = 0;
    rr_registry &reg = qr::ensure_registry(si);
    reg.entries.resize(2);
    for (qr::RegistryEntry &e : reg.entries) {
      e.name = "r";
      e.samples = {100, 200, 300};
      e.hdr.nPoints = 3;
      e.hdr.trigStartAddr = 1000;
      e.hdr.cameraRate = 60.0f;
      e.hdr.sampleClkFreq = 5.0f;  // frame trunc(1000 * 60 / 5000 + 0.5) = 12
      e.hdr.rampID = 7;
    }
  }
  void TearDown() override {
    rr_free_ramp_info(&si);
    CanTest::TearDown();
  }
  int count_lines(const std::string &line) {
    int n = 0;
    for (const std::string &l : sim.transcript()) n += l == line ? 1 : 0;
    return n;
  }
  void scanner(int type) {
    ASSERT_EQ(sb_ensurePifocInfo(&si), 0);
    si.pifocInfo->type = type;
    sim.define(127, 0x2041, 1, 1, 3);   // profile select
    sim.define(127, 0x2041, 2, 4, 1);   // amplitude (float)
    sim.define(127, 0x2041, 3, 4, 1);   // velocity
    sim.define(127, 0x2041, 20, 2, 1);  // drive tables loaded
  }
};

// A file ramp goes to the lowest free slot of the node the system plays on:
// table (the ramp node's whole table padded with the last sample), trigger
// frame and rate; then its slot starts and the wait ends when the node goes
// idle.
TEST_F(CanRamp, LoadStartAndWaitOnTheSystemsNode) {
  struct Case {
    int sys_type;
    uint8_t node;
    size_t table_bytes;
  } cases[] = {{11, 127, 32768}, {23, 62, 6}};
  qp::VirtualClock vc;
  qp::ScopedClock use(vc);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sys_type);
    si.sysType = c.sys_type;
    rr_registry &reg = *qr::registry_of(&si);
    for (qr::RegistryEntry &e : reg.entries) e.slot = qr::kNoSlot;
    reg.slotTable.fill(255);
    reg.entries[0].slot = 0;  // slot 0 taken: the load goes to slot 1
    EXPECT_EQ(rr_get_max_num_instr_ramps(&si), 4);
    ASSERT_EQ(rr_load_ramp(&si, 1), 0);
    EXPECT_EQ(reg.entries[1].slot, 1);
    EXPECT_EQ(reg.slotTable[1], 7);
    Bytes table = sim.get(c.node, 0x2004, 5);
    ASSERT_EQ(table.size(), c.table_bytes);
    EXPECT_EQ(Bytes(table.begin(), table.begin() + 6), (Bytes{100, 0, 200, 0, 44, 1}));
    EXPECT_EQ(Bytes(table.end() - 2, table.end()), (Bytes{44, 1}));
    EXPECT_EQ(sim.get(c.node, 0x2004, 2), le(12, 2));
    EXPECT_EQ(sim.get(c.node, 0x2004, 4), float_bytes(5000.0f));
    // Loaded already: nothing is sent again.
    const int writes = sim.writes(c.node, 0x2004, 5);
    EXPECT_EQ(rr_load_ramp(&si, 1), 0);
    EXPECT_EQ(sim.writes(c.node, 0x2004, 5), writes);

    // The start runs for two status reads, then the node is idle.
    const uint32_t running[] = {1, 1, 0};
    sim.set(c.node, 0x2000, 0, {0});
    sim.script(c.node, 0x2000, 0, 0x2000, 0, {running, running + 3}, 1);
    EXPECT_EQ(rr_ramp_start_slot(&si, 1), 0);
    EXPECT_EQ(sim.get(c.node, 0x2001, 0), (Bytes{1}));
    EXPECT_GT(reg.entries[1].lastUse, 0);
    const std::string status_read = "CAN_SDORead node=" + std::to_string(c.node) + " 2000.00 n=1";
    const int before = count_lines(status_read);
    EXPECT_EQ(rr_wait_ramp_done(&si, 1), 0);
    EXPECT_EQ(count_lines(status_read) - before, 3);
  }
}

TEST_F(CanRamp, WaitTimesOutOnTheVirtualClock) {
  qp::VirtualClock vc;
  qp::ScopedClock use(vc);
  si.sysType = 11;
  sim.set(127, 0x2000, 0, {1});
  const qp::Nanos t0 = vc.elapsed();
  EXPECT_EQ(rr_wait_ramp_done(&si, 1), ERR_RAMP_WAIT_TIMEOUT);
  EXPECT_GE(vc.elapsed() - t0, qp::kNanosPerSecond - 50 * qp::kNanosPerSecond / 1000);
  EXPECT_EQ(count_lines("CAN_SDORead node=127 2000.00 n=1"), 20);
}

// A refused value leaves the ramp out of the instrument: a trigger frame
// past the ramp node's 255, a rate past 200, a node that refuses the table.
TEST_F(CanRamp, RefusedLoadLeavesTheSlotFree) {
  struct Case {
    const char *what;
    int trig_start;
    float rate;
    bool abort_table;
    int code;
  } cases[] = {
      {"frame 360", 30000, 5.0f, false, ERR_PARAM_OUT_OF_RANGE},
      {"rate 250", 1000, 250.0f, false, ERR_PARAM_OUT_OF_RANGE},
      {"table refused", 1000, 5.0f, true, ERR_CAN_SDO_RAMP_ERROR},
  };
  si.sysType = 11;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    qr::RegistryEntry &e = qr::registry_of(&si)->entries[0];
    e.slot = qr::kNoSlot;
    e.hdr.trigStartAddr = c.trig_start;
    e.hdr.sampleClkFreq = c.rate;
    sim.abort_on(127, 0x2003, 5, c.abort_table ? 0x06090030u : 0u);
    CapturePrint capture;
    EXPECT_EQ(rr_load_ramp(&si, 0), c.code);
    EXPECT_EQ(e.slot, qr::kNoSlot);
    EXPECT_EQ(qr::registry_of(&si)->slotTable[0], 255);
    EXPECT_NE(capture.text().find("rr_load_ramp failed"), std::string::npos);
  }
}

// The scanner's profile count: type 2 selects 1 to 100 and reads nothing;
// type 1 has as many profiles as drive tables loaded, at most 15; a failed
// read gives no slots.
TEST_F(CanRamp, DigitalScannerSlotCount) {
  si.sysType = 11;
  struct Case {
    int type;
    uint32_t tables;
    bool refused;
    int slots;
    int reads;
  } cases[] = {{2, 9, false, 100, 0}, {1, 9, false, 9, 1}, {1, 40, false, 15, 1}, {1, 9, true, 0, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type * 100 + static_cast<int>(c.tables));
    scanner(c.type);
    sim.set(127, 0x2041, 20, le(c.tables, 2));
    sim.abort_on(127, 0x2041, 20, c.refused ? 0x08000020u : 0u);
    const int before = count_lines("CAN_SDORead node=127 2041.14 n=2");
    CapturePrint capture;
    EXPECT_EQ(rr_get_max_num_instr_ramps(&si), c.slots);
    EXPECT_EQ(count_lines("CAN_SDORead node=127 2041.14 n=2") - before, c.reads);
    int keeps = 0;
    EXPECT_EQ(qr::backend(qr::BackendKind::can).keeps_own_ramps(&si, &keeps), 0);
    EXPECT_EQ(keeps, 1);
  }
  u_free(si.pifocInfo);
  si.pifocInfo = nullptr;
  EXPECT_EQ(rr_get_max_num_instr_ramps(&si), 4);
}

// An external profile is checked against the scanner's profile of its slot:
// amplitude against the scan length, velocity against slope x rate / 1000,
// negated for direction 0, both within 1.
TEST_F(CanRamp, ProfileCheckReadsTheSelectedProfile) {
  si.sysType = 11;
  scanner(2);
  qr::RegistryEntry &e = qr::registry_of(&si)->entries[1];
  e.name = "extprofile3.an";
  e.external = true;
  e.samples.clear();
  e.slot = 3;
  e.hdr.scanLen = 100.0f;
  e.hdr.rampSlope = 500.0f;
  e.hdr.cameraRate = 50.0f;
  struct Case {
    int direction;
    float amplitude;
    int32_t velocity;
    int code;
    const char *text;
  } cases[] = {
      {1, 100.5f, 25, 0, ""},
      {0, 99.2f, -25, 0, ""},
      {1, 102.0f, 25, ERR_MISMATCHED_PI_DIG_RAMP_PARAMS, "PI ramp extprofile3.an amplitude = 102, expected 100 um\n"},
      {0, 100.0f, 25, ERR_MISMATCHED_PI_DIG_RAMP_PARAMS, "PI ramp extprofile3.an velocity = 25, expected -25 nm/s\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    e.hdr.direction = static_cast<unsigned char>(c.direction);
    sim.set(127, 0x2041, 1, {0});
    sim.set(127, 0x2041, 2, float_bytes(c.amplitude));
    sim.set(127, 0x2041, 3, le(static_cast<uint32_t>(c.velocity), 4));
    CapturePrint capture;
    EXPECT_EQ(rr_check_pi_ramp(&si, 1), c.code);
    EXPECT_EQ(capture.text(), c.text);
    EXPECT_EQ(sim.get(127, 0x2041, 1), (Bytes{3}));  // the profile was selected
    // rr_load_ramp of the loaded profile makes the same check.
    sim.set(127, 0x2041, 1, {0});
    EXPECT_EQ(rr_load_ramp(&si, 1), c.code);
    EXPECT_EQ(sim.get(127, 0x2041, 1), (Bytes{3}));
  }
  // Without a scanner there is no profile to read.
  u_free(si.pifocInfo);
  si.pifocInfo = nullptr;
  EXPECT_EQ(rr_check_pi_ramp(&si, 1), ERR_INVALID_PARAM);
}

// Gains go to the current ramp's slot on the PZT node, channels 1 to 3; the
// ramp node has none.
TEST_F(CanRamp, GainsGoToTheCurrentSlotOfThePztNode) {
  si.sysType = 23;
  rr_registry &reg = *qr::registry_of(&si);
  reg.entries[1].slot = 2;
  reg.current = 1;
  EXPECT_EQ(rr_setRampGain(&si, 1200, 0), 0);
  for (uint8_t channel = 6; channel <= 8; ++channel) EXPECT_EQ(sim.get(62, 0x2005, channel), le(1200, 2));
  si.sysType = 11;
  EXPECT_EQ(rr_setRampGain(&si, 1200, 0), ERR_WRONG_SYSTEM_TYPE);
  EXPECT_EQ(sim.writes(127, 0x2005, 6), 0);
}

}  // namespace
