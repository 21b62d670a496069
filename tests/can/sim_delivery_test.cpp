// The simulated bridge library's own thread: PDOs and emergencies reach the
// registered handlers outside the simulator's lock (a handler calls back into
// it), in order, and the flush lets a test wait for them deterministically.
// The CAN ramp back end is checked here as well, over the same simulator.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "can_fixture.h"
#include "quem/errors.h"
#include "ramp/backend.h"

namespace qt = quem::test;

namespace {

// g_mutex guards every g_ vector below, because on_pdo and on_emcy write them on the simulator's
// thread while the test body reads them on its own thread.
std::mutex g_mutex;
std::vector<can_pdo_record> g_pdos;
std::vector<uint32_t> g_counts;
std::vector<uint32_t> g_overruns;
std::vector<std::thread::id> g_threads;
// Emcy keeps the emergency handler's three scalar arguments, but only the first byte of the block.
struct Emcy {
  uint32_t a, b;
  uint8_t first, e;
};
std::vector<Emcy> g_emcys;

// The count is the number of PDOs announced in this call. Each one is fetched with GetPDO and kept
// only when GetPDO returns 1. The fetching happens before g_mutex is taken, so the library calls
// never run under the test's lock.
void on_pdo(uint32_t count, uint32_t overrun) {
  // Calling back into the library proves its lock is not held here.
  std::vector<can_pdo_record> taken;
  for (uint32_t i = 0; i < count; ++i) {
    can_pdo_record pdo{};
    if (quem::can::bridge_api().GetPDO(&pdo) == 1) taken.push_back(pdo);
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_counts.push_back(count);
  g_overruns.push_back(overrun);
  // The calling thread's id is recorded so the test can prove that delivery does not run on the
  // test thread.
  g_threads.push_back(std::this_thread::get_id());
  g_pdos.insert(g_pdos.end(), taken.begin(), taken.end());
}

void on_emcy(uint32_t a, uint32_t b, const uint8_t *block, uint8_t e) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Only block[0] is read, so the handler relies on a non-null block.
  g_emcys.push_back({a, b, block[0], e});
}

class Delivery : public qt::CanTest {
 protected:
  // The handlers' records start empty in every test, also when the tests
  // run in one process.
  void SetUp() override {
    // The base fixture is set up first, and then the records are cleared under the same lock the
    // handlers use.
    qt::CanTest::SetUp();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_pdos.clear();
    g_counts.clear();
    g_overruns.clear();
    g_threads.clear();
    g_emcys.clear();
  }
  void TearDown() override {
    // The simulator is stopped before the base fixture's TearDown runs.
    sim.fn<void (*)()>("sim_can_stop")();
    qt::CanTest::TearDown();
  }
  // The record is zero-initialised, so only cobId and data[0] differ between sent PDOs.
  void send(uint32_t cob, uint8_t first) {
    can_pdo_record pdo{};
    pdo.cobId = cob;
    pdo.data[0] = first;
    sim.fn<void (*)(const can_pdo_record *)>("sim_can_send_pdo")(&pdo);
  }
  void flush() { sim.fn<void (*)()>("sim_can_flush")(); }
};

TEST_F(Delivery, PdosReachTheHandlerOnTheSimulatorThread) {
  ASSERT_EQ(quem::can::bridge_api().RegisterEvents(on_pdo, on_emcy), 1);
  // With overrun set to 1, every on_pdo call must report 1, whatever batch it gets.
  sim.fn<void (*)(uint32_t)>("sim_can_set_overrun")(1);
  // COB-IDs 0x180..0x193 carry data[0] = 0..19, so the index-wise checks below also check the
  // order of delivery.
  for (uint8_t i = 0; i < 20; ++i) send(0x180 + i, i);
  const uint8_t block[12] = {0xEE};
  sim.fn<void (*)(uint32_t, uint32_t, const uint8_t *, uint8_t)>("sim_can_send_emcy")(7, 8, block, 9);
  flush();
  std::lock_guard<std::mutex> lock(g_mutex);
  ASSERT_EQ(g_pdos.size(), 20u);
  for (uint8_t i = 0; i < 20; ++i) {
    EXPECT_EQ(g_pdos[i].cobId, 0x180u + i);
    EXPECT_EQ(g_pdos[i].data[0], i);
  }
  // PDOs may arrive split over several handler calls, so only the sum of the announced counts is
  // checked: for example, 8 + 12 = 20.
  uint32_t announced = 0;
  for (uint32_t count : g_counts) announced += count;
  EXPECT_EQ(announced, 20u);
  for (uint32_t overrun : g_overruns) EXPECT_EQ(overrun, 1u);
  for (auto id : g_threads) EXPECT_NE(id, std::this_thread::get_id());
  ASSERT_EQ(g_emcys.size(), 1u);
  EXPECT_EQ(g_emcys[0].a, 7u);
  EXPECT_EQ(g_emcys[0].b, 8u);
  EXPECT_EQ(g_emcys[0].first, 0xEE);
  EXPECT_EQ(g_emcys[0].e, 9);
  // Nothing is left queued, because on_pdo took every announced PDO.
  EXPECT_EQ(sim.fn<int (*)()>("sim_can_pdos_waiting")(), 0);
}

TEST_F(Delivery, WriteHookSendsAPdoAndUnregisteringStopsDelivery) {
  sim.add_node(64);
  sim.define(64, 0x2020, 0, 1, 3);
  can_pdo_record pdo{};
  pdo.cobId = 0x1C0;
  pdo.data[1] = 0x18;
  // From here on, a write to node 64, object 0x2020 sub 0, makes the simulator emit this PDO.
  sim.fn<void (*)(uint8_t, uint16_t, uint8_t, const can_pdo_record *)>("sim_can_hook_pdo")(
      64, 0x2020, 0, &pdo);
  ASSERT_EQ(quem::can::bridge_api().RegisterEvents(on_pdo, on_emcy), 1);
  // A null record fails before any write, which is why the flush below finds exactly one PDO.
  EXPECT_EQ(can_write_ndw_control(nullptr, 3), ERR_INVALID_PARAM);  // no record, nothing sent
  // The board type and the focusNdwPresent flag are what let can_write_ndw_control reach the
  // hooked object.
  si.instrBdType = SB_BOARD_CAN;
  quem::can::state(&si)->focusNdwPresent = true;
  EXPECT_EQ(can_write_ndw_control(&si, 3), 0);
  flush();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    ASSERT_EQ(g_pdos.size(), 1u);
    EXPECT_EQ(g_pdos[0].cobId, 0x1C0u);
    EXPECT_EQ(g_pdos[0].data[1], 0x18);
  }
  // Registering null handlers succeeds and ends delivery, so the PDO sent next leaves g_pdos at
  // one entry.
  ASSERT_EQ(quem::can::bridge_api().RegisterEvents(nullptr, nullptr), 1);
  send(0x200, 1);
  flush();  // nothing due without a handler
  std::lock_guard<std::mutex> lock(g_mutex);
  EXPECT_EQ(g_pdos.size(), 1u);
}

TEST_F(Delivery, RegisteredCobIdsAreRecorded) {
  can_pdo_record pdo{};
  for (uint32_t cob : {0x181u, 0x1C0u}) {
    pdo.cobId = cob;
    EXPECT_EQ(quem::can::bridge_api().RegisterPDO(&pdo), 1);
  }
  uint32_t ids[4] = {};
  // The call returns the number of IDs written, here 2. The IDs come back in registration order,
  // so ids[1] is the second one.
  EXPECT_EQ(sim.fn<int (*)(uint32_t *, int)>("sim_can_registered_pdos")(ids, 4), 2);
  EXPECT_EQ(ids[1], 0x1C0u);
  EXPECT_EQ(quem::can::bridge_api().UnregisterPDOs(), 1);
  EXPECT_EQ(sim.fn<int (*)(uint32_t *, int)>("sim_can_registered_pdos")(ids, 4), 0);
}

TEST_F(Delivery, BridgeConfigurationAndResetDropTheConnection) {
  uint8_t node = 0;
  uint32_t rate = 0;
  EXPECT_EQ(quem::can::bridge_api().GetBridgeConfiguration(&node, &rate), 1);
  EXPECT_EQ(node, 127);
  EXPECT_EQ(rate, 1000u);
  // Setting the configuration drops the connection, so the next query fails with -2.
  EXPECT_EQ(quem::can::bridge_api().SetBridgeConfiguration(127, 500), 1);
  EXPECT_FALSE(sim.connected());
  EXPECT_EQ(quem::can::bridge_api().GetBridgeConfiguration(&node, &rate), -2);
  // The address is packed with its first octet in the lowest byte: 192, 168, 1, 20 from low to
  // high.
  ASSERT_EQ(quem::can::bridge_api().Connect(192u | 168u << 8 | 1u << 16 | 20u << 24), 1);
  sim.fn<void (*)(uint32_t)>("sim_can_push_last_error")(0x55);
  uint32_t error = 0;
  EXPECT_EQ(quem::can::bridge_api().GetLastBridgeError(&error), 1);
  EXPECT_EQ(error, 0x55u);
  // A reset also disconnects and clears the pushed error, which reads back as 0 after
  // reconnecting.
  EXPECT_EQ(quem::can::bridge_api().ResetBridge(), 1);
  EXPECT_FALSE(sim.connected());
  ASSERT_EQ(quem::can::bridge_api().Connect(192u | 168u << 8 | 1u << 16 | 20u << 24), 1);
  EXPECT_EQ(quem::can::bridge_api().GetLastBridgeError(&error), 1);
  EXPECT_EQ(error, 0u);
}

// The CAN entry of the ramp back-end table, installed when the bridge layer
// starts.
TEST_F(Delivery, RampBackEndStartsASlot) {
  namespace qr = quem::ramp;
  const qr::Backend can = qr::backend(qr::BackendKind::can);
  si.sysType = 11;  // ramp node
  sim.add_node(127);
  sim.define(127, 0x2001, 0, 1, 3);
  sim.define(127, 0x2000, 0, 1, 3);
  sim.define(127, 0x2005, 1, 1, 1, 1);
  // Starting slot 2 writes 2 to 0x2001 and then 1 to 0x2000, and 0x2000 still reads 1 while the
  // ramp runs.
  EXPECT_EQ(can.start(&si, 2), 0);
  EXPECT_EQ(sim.get(127, 0x2001, 0), (std::vector<uint8_t>{2}));
  EXPECT_EQ(sim.get(127, 0x2000, 0), (std::vector<uint8_t>{1}));
  int done = -1;
  EXPECT_EQ(can.done(&si, &done), 0);
  EXPECT_EQ(done, 0);  // the started ramp still runs
  {
    qt::CapturePrint capture;
    // While 0x2000 reads 1, a second start fails with ERR_RAMP_BUSY and prints the status it read.
    EXPECT_EQ(can.start(&si, 2), ERR_RAMP_BUSY);
    EXPECT_EQ(capture.text(), "can_start_ramp/pztramp: cannot start ramp, status = 1\n");
  }
  // Clearing 0x2000 is what makes done report 1.
  sim.set(127, 0x2000, 0, {0});
  EXPECT_EQ(can.done(&si, &done), 0);
  EXPECT_EQ(done, 1);
  // With 0x2005 sub 1 at 0, the same start of slot 2 is refused with ERR_INVALID_RAMP_INDEX.
  sim.set(127, 0x2005, 1, {0});
  EXPECT_EQ(can.start(&si, 2), ERR_INVALID_RAMP_INDEX);
  int slots = 0;
  EXPECT_EQ(can.slot_count(&si, &slots), 0);
  EXPECT_EQ(slots, 4);
  si.sysType = 3;
  // System type 3 is not a ramp node for this back end, and the start fails with ERR_INTERNAL_TQ.
  EXPECT_EQ(can.start(&si, 0), ERR_INTERNAL_TQ);
}

}  // namespace

#include "ramp/registry.h"

namespace {

// Both nodes, 127 and 62, get identical objects, and registry entry 1 points at slot 1, so each
// system type finds a valid ramp on its own node.
class StartRamp : public Delivery {
 protected:
  void SetUp() override {
    Delivery::SetUp();
    sim.add_node(127);
    sim.add_node(62);
    for (uint16_t index : {0x2000, 0x2001}) {
      sim.define(127, index, 0, 1, 3);
      sim.define(62, index, 0, 1, 3);
    }
    sim.define(127, 0x2004, 1, 1, 1, 1);  // slot 1 valid on both nodes
    sim.define(62, 0x2004, 1, 1, 1, 1);
    rr_registry &reg = quem::ramp::ensure_registry(si);
    // Only entry 1 is filled, and entry 0 is left default-constructed.
    reg.entries.resize(2);
    reg.entries[1].slot = 1;
    reg.entries[1].name = "r1";
    reg.entries[1].hdr.scanLen = 100.0f;
    reg.entries[1].hdr.rampSlope = 500.0f;
    reg.entries[1].hdr.cameraRate = 50.0f;
    reg.entries[1].hdr.direction = 1;
    si.triplePztNode = 1;
  }
  void TearDown() override {
    // The ramp info is freed before the Delivery teardown stops the simulator.
    rr_free_ramp_info(&si);
    Delivery::TearDown();
  }
};

TEST_F(StartRamp, StartsOnTheNodeOfTheSystemAndRecordsTheUse) {
  struct Case {
    int sys_type;
    uint8_t node;
  } cases[] = {{11, 127}, {23, 62}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sys_type);
    si.sysType = c.sys_type;
    // Clearing 0x2000 on the node removes the busy state left by a previous case.
    sim.set(c.node, 0x2000, 0, {0});
    // lastUse is zeroed so that a value above 0 afterwards proves this start recorded the use.
    si.rampRegistry->entries[1].lastUse = 0;
    EXPECT_EQ(can_start_ramp(&si, 1), 0);
    EXPECT_EQ(sim.get(c.node, 0x2001, 0), (std::vector<uint8_t>{1}));
    EXPECT_EQ(sim.get(c.node, 0x2000, 0), (std::vector<uint8_t>{1}));
    EXPECT_GT(si.rampRegistry->entries[1].lastUse, 0);
    // Running now: busy.
    qt::CapturePrint capture;
    EXPECT_EQ(can_start_ramp(&si, 1), ERR_RAMP_BUSY);
  }
  // Index 2 lies past the two entries, and -1 lies below them.
  EXPECT_EQ(can_start_ramp(&si, 2), ERR_INVALID_RAMP_INDEX);
  EXPECT_EQ(can_start_ramp(&si, -1), ERR_INVALID_RAMP_INDEX);
  si.sysType = 3;
  EXPECT_EQ(can_start_ramp(&si, 1), ERR_INTERNAL_TQ);
  rr_free_ramp_info(&si);
  // Once the registry is freed, the start reports ERR_NO_RAMP_INFO instead of an index error.
  EXPECT_EQ(can_start_ramp(&si, 1), ERR_NO_RAMP_INFO);
}

// A first start on a digital scanner whose profile does not match the ramp
// switches the scanner trigger on and fails.
TEST_F(StartRamp, ScannerMismatchSwitchesTheTriggerOn) {
  si.sysType = 11;
  ASSERT_EQ(sb_ensurePifocInfo(&si), 0);
  si.pifocInfo->type = 2;
  si.canInfo->fwMajor = 7;
  si.canInfo->fwMinor = 3;  // has the trigger setup
  sim.define(127, 0x2041, 1, 1, 3);
  sim.define(127, 0x2041, 6, 1, 3);
  sim.define(127, 0x2041, 11, 2, 1);  // scanner status of this firmware
  sim.define(127, 0x2041, 2, 4, 1);
  sim.define(127, 0x2041, 3, 4, 1);
  sim.define(127, 0x2010, 2, 2, 3, 0x0100);
  float amplitude = 100.0f;
  // The amplitude is stored as the raw bytes of the float, in host byte order.
  sim.set(127, 0x2041, 2, {reinterpret_cast<uint8_t *>(&amplitude), reinterpret_cast<uint8_t *>(&amplitude) + 4});
  sim.set(127, 0x2041, 3, {25, 0, 0, 0});  // 500 * 50 / 1000 = 25 expected
  EXPECT_EQ(can_start_ramp(&si, 1), 0);
  // The matching first start writes 1 to 0x2041 sub 6 and leaves 0x2010 sub 2 alone.
  EXPECT_EQ(sim.get(127, 0x2041, 6), (std::vector<uint8_t>{1}));
  EXPECT_EQ(sim.get(127, 0x2010, 2), (std::vector<uint8_t>{0x00, 0x01}));  // untouched

  // lastUse goes back to 0, as it was before the first start, and 90 no longer matches the
  // expected 25.
  si.rampRegistry->entries[1].lastUse = 0;
  sim.set(127, 0x2041, 3, {90, 0, 0, 0});
  qt::CapturePrint capture;
  EXPECT_EQ(can_start_ramp(&si, 1), ERR_MISMATCHED_PI_DIG_RAMP_PARAMS);
  // The bytes are little-endian: 0x0100 becomes 0x2100, so only bit 0x2000 is added and the
  // existing bit is kept.
  EXPECT_EQ(sim.get(127, 0x2010, 2), (std::vector<uint8_t>{0x00, 0x21}));
  // The write count of sub 6 stays at the single write from the first start, so the mismatched
  // start wrote nothing there.
  EXPECT_EQ(sim.writes(127, 0x2041, 6), 1);  // not started

  int keeps = 0;
  EXPECT_EQ(quem::ramp::backend(quem::ramp::BackendKind::can).keeps_own_ramps(&si, &keeps), 0);
  EXPECT_EQ(keeps, 1);
}

}  // namespace
