// Records entering the queues from both paths, byte by byte, and leaving as
// CAN event records.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "can_fixture.h"
#include "quem/canevents.h"
#include "support/capture.h"

namespace {

using quem::test::CapturePrint;

// Delivers emergencies and PDOs through the bridge handlers and the pass-through entry, then
// checks the records the queues hand out byte by byte. Emergencies are compared as the raw 24
// bytes of the record, PDOs as the decoded event's copy of the PDO record. Processing with no
// system record moves emergencies to the CAN event queue without decoding anything. The
// CanEventBridge fixture queues PDOs at the simulated bridge and announces them only once the
// handlers are registered, so the handlers' fetch loop can be driven through overruns and failed
// fetches.
std::array<uint8_t, 24> bytes_of(const can_emcy_record &r) {
  std::array<uint8_t, 24> b{};
  std::memcpy(b.data(), &r, sizeof r);
  return b;
}

// Processes with no system (nothing decoded) and returns the CAN events.
std::vector<can_event_record> drain_events() {
  // A null system still moves pending emergencies to the CAN event queue.
  can_process_events(nullptr);
  std::vector<can_event_record> out;
  can_event_record r;
  while (can_take_event(&r)) out.push_back(r);
  return out;
}

TEST(CanEventRecords, EmergencyFromBridgeHandlerAndPassThroughByteExact) {
  struct Case {
    const char *name;
    void (*deliver)();
    std::array<uint8_t, 24> expected;
  };
  const Case cases[] = {
      {"bridge handler",
       [] {
         const uint8_t block[12] = {0x01, 0x02, 0x03, 0x04, 0xD0, 0x11, 0x12, 0x13, 0x14, 0x15, 0xEE, 0xEF};
         // The bridge handler copies the 12-byte block verbatim into bytes 8 to 19 and its last
         // argument into byte 20; the expected bytes assume a little-endian host, where 0xA1A2A3A4
         // is stored as A4 A3 A2 A1.
         ReceiveEmcyHandler(0xA1A2A3A4u, 0xB1B2B3B4u, block, 0x5E);
       },
       {0xA4, 0xA3, 0xA2, 0xA1, 0xB4, 0xB3, 0xB2, 0xB1, 0x01, 0x02, 0x03, 0x04,
        0xD0, 0x11, 0x12, 0x13, 0x14, 0x15, 0xEE, 0xEF, 0x5E, 0x00, 0x00, 0x00}},
      {"wrapper pass-through",
       [] {
         const uint8_t data[5] = {0x21, 0x22, 0x23, 0x24, 0x25};
         // The pass-through puts its third argument in bytes 8 to 11, the fourth in byte 12 and
         // the five data bytes in 13 to 17, leaving 18 and 19 zero before 0xE9 in byte 20.
         mc_vtx_emcy_passthrough(0x0A0B0C0Du, 0x10203040u, 0xC1C2C3C4u, 0xD7, data, 0xE9);
       },
       {0x0D, 0x0C, 0x0B, 0x0A, 0x40, 0x30, 0x20, 0x10, 0xC4, 0xC3, 0xC2, 0xC1,
        0xD7, 0x21, 0x22, 0x23, 0x24, 0x25, 0x00, 0x00, 0xE9, 0x00, 0x00, 0x00}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.deliver();
    const auto events = drain_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, CAN_EVENT_EMERGENCY);
    EXPECT_EQ(bytes_of(events[0].emcy), c.expected);
  }
}

TEST(CanEventRecords, PendingEmergenciesOnlyAnswerTrueInArrivalOrder) {
  // valueB is 100 + i so each record's two fields can be checked as a pair.
  for (uint32_t i = 0; i < 5; ++i) mc_vtx_emcy_passthrough(i, 100 + i, 0, 0, nullptr, 0);
  // Emergencies alone make the round report pending work, even though no decoded event is queued.
  EXPECT_TRUE(can_process_events(nullptr));
  can_decoded_event d;
  EXPECT_FALSE(can_take_decoded_event(&d));
  can_event_record r;
  for (uint32_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(can_take_event(&r));
    EXPECT_EQ(r.kind, CAN_EVENT_EMERGENCY);
    EXPECT_EQ(r.emcy.valueA, i);
    EXPECT_EQ(r.emcy.valueB, 100 + i);
  }
  EXPECT_FALSE(can_take_event(&r));
  // Once drained, a further round has nothing to report, and null output pointers return false.
  EXPECT_FALSE(can_process_events(nullptr));
  EXPECT_FALSE(can_take_event(nullptr));
  EXPECT_FALSE(can_take_decoded_event(nullptr));
}

// Fills every field, so the memcmp comparisons of whole records cover word1 and word2 too.
can_pdo_record pdo(uint32_t cob, uint32_t w1, uint32_t w2, std::array<uint8_t, 8> data) {
  can_pdo_record p{};
  p.cobId = cob;
  p.word1 = w1;
  p.word2 = w2;
  std::memcpy(p.data, data.data(), 8);
  return p;
}

// The simulated bridge connected, the system a CAN system of type 23 (wand
// keys decoded); PDOs sent before the handlers are registered reach them in
// one announcement.
class CanEventBridge : public quem::test::CanTest {
 protected:
  // Queues the PDO at the simulated bridge; it reaches no handler until deliver.
  void send(const can_pdo_record &p) { sim.fn<void (*)(const can_pdo_record *)>("sim_can_send_pdo")(&p); }
  void deliver() {
    ASSERT_EQ(can_register_events(&si, 1), 0);
    // Registering also subscribes type 23's PDOs; the flush then announces everything queued.
    sim.fn<void (*)()>("sim_can_flush")();
  }
  // Count of PDOs the bridge still holds, announced but not fetched.
  int waiting() { return sim.fn<int (*)()>("sim_can_pdos_waiting")(); }
};

TEST_F(CanEventBridge, PdoFromBridgeAndPassThroughReachTheDecodedEvent) {
  const can_pdo_record from_bridge = pdo(0x1C8, 0x11111111, 0x22222222, {1, 9, 8, 7, 6, 5, 4, 3});
  send(from_bridge);
  deliver();
  const uint8_t data[8] = {1, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01};
  // Sent after the bridge PDO, so it is queued second.
  mc_vtx_pdo_passthrough(0x1C9, 0x33333333, data);

  EXPECT_TRUE(can_process_events(&si));
  can_decoded_event d;
  ASSERT_TRUE(can_take_decoded_event(&d));
  EXPECT_EQ(d.code, CAN_EV_WAND_KEY1);
  EXPECT_EQ(std::memcmp(&d.pdo, &from_bridge, sizeof from_bridge), 0);
  ASSERT_TRUE(can_take_decoded_event(&d));
  EXPECT_EQ(d.code, CAN_EV_WAND_KEY1);
  // The pass-through record has word1 0 and its second argument in word2.
  const can_pdo_record expected = pdo(0x1C9, 0, 0x33333333, {1, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01});
  EXPECT_EQ(std::memcmp(&d.pdo, &expected, sizeof expected), 0);
  EXPECT_FALSE(can_take_decoded_event(&d));
}

TEST_F(CanEventBridge, EmergencyFromTheBridgeThread) {
  const uint8_t block[12] = {0x01, 0x02, 0x03, 0x04, 0xD0, 0x11, 0x12, 0x13, 0x14, 0x15, 0xEE, 0xEF};
  sim.fn<void (*)(uint32_t, uint32_t, const uint8_t *, uint8_t)>("sim_can_send_emcy")(0xA1A2A3A4u, 7, block,
                                                                                     0x5E);
  deliver();
  const auto events = drain_events();
  ASSERT_EQ(events.size(), 1u);
  // valueB 7 is stored as 7, 0, 0, 0.
  EXPECT_EQ(bytes_of(events[0].emcy),
            (std::array<uint8_t, 24>{0xA4, 0xA3, 0xA2, 0xA1, 7, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0xD0, 0x11,
                                     0x12, 0x13, 0x14, 0x15, 0xEE, 0xEF, 0x5E, 0, 0, 0}));
}

TEST_F(CanEventBridge, OverrunPrintedOnceAndEveryAnnouncedPdoFetched) {
  for (uint8_t i = 0; i < 10; ++i) send(pdo(0x1C8, i, 0, {1, i}));
  sim.fn<void (*)(uint32_t)>("sim_can_set_overrun")(1);
  CapturePrint capture;
  deliver();
  // One message for the whole announcement, yet all ten PDOs are fetched.
  EXPECT_EQ(capture.text(), "ReceivePdo overrun.\n");
  EXPECT_EQ(sim.calls("CAN_GetPDO"), 10);
  EXPECT_EQ(waiting(), 0);

  can_process_events(&si);
  can_decoded_event d;
  for (uint32_t i = 0; i < 10; ++i) {
    ASSERT_TRUE(can_take_decoded_event(&d));
    // Arrival order is kept: word1 and data byte 1 both carry the send index.
    EXPECT_EQ(d.pdo.word1, i);
    EXPECT_EQ(d.pdo.data[1], i);
  }
  EXPECT_FALSE(can_take_decoded_event(&d));
}

TEST_F(CanEventBridge, FailedFetchIsPrintedAndSkipped) {
  send(pdo(0x1C8, 1, 0, {2}));
  send(pdo(0x1C8, 2, 0, {3}));
  send(pdo(0x1C8, 3, 0, {1}));
  // Only the first fetch fails, with -3.
  sim.fail_next("CAN_GetPDO", -3, 1);
  CapturePrint capture;
  deliver();
  EXPECT_EQ(capture.text(), "ReceivePdoHandler canErr = -3\n");
  EXPECT_EQ(sim.calls("CAN_GetPDO"), 3);
  EXPECT_EQ(waiting(), 1) << "the failed fetch took nothing; the last PDO stays with the bridge";

  can_process_events(&si);
  std::vector<int> codes;
  can_decoded_event d;
  while (can_take_decoded_event(&d)) codes.push_back(d.code);
  // Three PDOs announced, three fetch calls: the failed first call took nothing, so the next two
  // took the key-2 and key-3 PDOs and the key-1 PDO stayed at the bridge.
  EXPECT_EQ(codes, (std::vector<int>{CAN_EV_WAND_KEY2, CAN_EV_WAND_KEY3}));
}

}  // namespace
