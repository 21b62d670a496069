// Finding the bridge and the nodes, on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "can_fixture.h"
#include "platform/clock.h"
#include "quem/errors.h"

namespace qt = quem::test;
namespace qp = quem::platform;

namespace {

// Counts calls to the idle hook that find_bridge and the node waits invoke between retries.
int g_idle_calls = 0;
void count_idle() { ++g_idle_calls; }

class Discovery : public qt::CanTest {
 protected:
  void SetUp() override {
    qt::CanTest::SetUp();
    g_idle_calls = 0;
    // The previous hook is saved and restored in TearDown, so later tests keep their own idle
    // behaviour.
    previous_idle_ = u_idle;
    u_idle = count_idle;
  }
  void TearDown() override {
    u_idle = previous_idle_;
    qt::CanTest::TearDown();
  }
  void set_mac(std::vector<uint8_t> mac) { std::memcpy(si.canInfo->macAddress, mac.data(), 6); }

  qp::VirtualClock clock_;
  // Declared after clock_, so the clock exists before it is installed and is uninstalled before it
  // is destroyed.
  qp::ScopedClock scoped_{clock_};
  void (*previous_idle_)() = nullptr;
};

TEST_F(Discovery, FindBridgeOutcomes) {
  struct Case {
    const char *what;
    int32_t enumerate_fault;  // 0: none
    bool bridges;
    std::vector<uint8_t> mac;
    int result;
    int enumerations;
    qp::Nanos waited;
    const char *message;
  } cases[] = {
      {"failure", -1, true, {0x00, 0x50, 0xC2, 0x8A, 0x0B, 0x1C}, ERR_CAN_FINDING_BRIDGE, 1, 0,
       "find_bridge: CAN_EnumerateBridges failed\n"},
      {"none", 0, false, {0x00, 0x50, 0xC2, 0x8A, 0x0B, 0x1C}, ERR_CAN_FINDING_BRIDGE, 1, 0,
       "find_bridge: CAN_EnumerateBridges found no CAN bridges\n"},
      {"missing", 0, true, {0x00, 0x50, 0xC2, 0x8A, 0x0B, 0xAD}, ERR_CAN_MACADDRESS_ERROR, 3,
       4 * qp::kNanosPerSecond, "CAN bridge with MAC address 00 50 C2 8A 0B AD not found on network\n"},
      {"found", 0, true, {0x00, 0x50, 0xC2, 0x8A, 0x0B, 0x1C}, 0, 1, 0,
       "Found CAN bridge\nMAC address: 00 50 C2 8A 0B 1C\nIP  address: 192.168.1.20\n"},
  };
  // The IP bytes are filled with 1 before each call. Success must overwrite them with the found
  // bridge, and failure sets the first and last bytes to 255.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    sim.reset();
    if (c.bridges) {
      sim.add_bridge({10, 0, 0, 7}, {0x00, 0x50, 0xC2, 0x00, 0x00, 0x01});
      sim.add_bridge({192, 168, 1, 20}, {0x00, 0x50, 0xC2, 0x8A, 0x0B, 0x1C});
    }
    // A fault makes only the next enumeration fail, so the first call already errors and no retry
    // follows.
    if (c.enumerate_fault) sim.fail_next("CAN_EnumerateBridges", c.enumerate_fault, 1);
    set_mac(c.mac);
    std::memset(si.canInfo->ipAddress, 1, 4);
    g_idle_calls = 0;
    qt::CapturePrint capture;
    qp::Nanos start = clock_.now();
    EXPECT_EQ(find_bridge(si.canInfo), c.result);
    EXPECT_EQ(sim.calls("CAN_EnumerateBridges"), c.enumerations);
    // In the "missing" case the bridge is searched for three times, with two idle waits in between
    // totalling 4 s of virtual time. The cases that return at once wait nothing.
    EXPECT_EQ(clock_.now() - start, c.waited);
    EXPECT_EQ(g_idle_calls, c.enumerations - 1);
    std::string text = capture.text();
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    if (c.result == 0) {
      EXPECT_EQ(text, c.message);  // untimed
      EXPECT_EQ(std::memcmp(si.canInfo->ipAddress, "\xC0\xA8\x01\x14", 4), 0);
    } else {
      EXPECT_EQ(si.canInfo->ipAddress[0], 255);
      EXPECT_EQ(si.canInfo->ipAddress[3], 255);
      // Failure messages carry a time stamp, so they contain the expected text but never equal it.
      // The success lines are printed exactly.
      EXPECT_NE(text, c.message);  // timed: a stamp before the text
    }
  }
}

// A library reporting more bridges than the array holds: only the 127
// entries it can have filled are compared.
TEST_F(Discovery, BridgeCountIsClampedToTheArray) {
  // There are 130 bridges, and the others' MAC bytes run 0..129, so only the chosen one ends in
  // 0xEE. At 126 it lies inside the array and is found. At 128 it lies past the array's capacity,
  // so the search misses it.
  for (int match_at : {126, 128}) {
    sim.reset();
    for (int i = 0; i < 130; ++i)
      sim.add_bridge({10, 0, 0, static_cast<uint8_t>(i)},
                     {0x02, 0, 0, 0, 0, static_cast<uint8_t>(i == match_at ? 0xEE : i)});
    set_mac({0x02, 0, 0, 0, 0, 0xEE});
    qt::CapturePrint capture;
    if (match_at < CAN_BRIDGE_ENUM_CAPACITY) {
      EXPECT_EQ(find_bridge(si.canInfo), 0);
      EXPECT_EQ(si.canInfo->ipAddress[3], match_at);
    } else {
      EXPECT_EQ(find_bridge(si.canInfo), ERR_CAN_MACADDRESS_ERROR);
      EXPECT_EQ(si.canInfo->ipAddress[0], 255);
    }
  }
}

// The node needs three polls before it turns operational, so the state is read four times with
// three idle waits totalling 600 ms.
TEST_F(Discovery, NodeOperationalAfterPolls) {
  sim.add_node(61, 0x2672137D, 0, 3);
  qp::Nanos start = clock_.now();
  uint32_t product = 0;
  EXPECT_TRUE(get_operational_node(&si, 61, "CAN_NODE_ID_LED", &product));
  EXPECT_EQ(product, 0x2672137Du);
  EXPECT_EQ(sim.calls("CAN_GetNodeState"), 4);
  EXPECT_EQ(clock_.now() - start, 600 * qp::kNanosPerMilli);
  EXPECT_EQ(g_idle_calls, 3);
}

TEST_F(Discovery, NodeFailures) {
  sim.add_node(62, 0, 0, 50);  // never operational in time
  sim.add_node(63);
  // The fault is set once, before the loop, and only the NOID case reaches a product read. The
  // cases before it fail earlier, so NOID is the one that uses up this fault.
  sim.fail_next("CAN_SDORead", -3, 1);  // its product ID read fails
  struct Case {
    uint8_t node;
    const char *name;
    const char *fault;
    const char *message;
    qp::Nanos waited;
  } cases[] = {
      {40, "ABSENT", nullptr, "find_node: Error finding node ABSENT: CAN_FindNode status = 0\n", 0},
      {62, "SLOW", nullptr,
       "wait_for_node_operational: Timeout waiting for node SLOW operational: CAN_GetNodeState "
       "status = 127\n",
       2 * qp::kNanosPerSecond},
      {63, "NOID", nullptr,
       "get_operational_node: Error getting node NOID product ID: ERR_CAN_TIMEOUT\n", 0},
      {61, "BROKEN", "CAN_FindNode",
       "find_node: Error finding node BROKEN: CAN_FindNode canErr = -4\n", 0},
      {63, "STATE", "CAN_GetNodeState",
       "wait_for_node_operational: Error waiting for node STATE operational: CAN_GetNodeState "
       "canErr = -4\n",
       0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault) sim.fail_next(c.fault, -4, 1);
    qt::CapturePrint capture;
    qp::Nanos start = clock_.now();
    uint32_t product = 7;
    // On every failure the output product keeps its earlier value of 7. Only the SLOW case spends
    // time, timing out after 2 s.
    EXPECT_FALSE(get_operational_node(&si, c.node, c.name, &product));
    EXPECT_EQ(product, 7u);
    EXPECT_NE(capture.text().find(c.message), std::string::npos) << capture.text();
    EXPECT_EQ(clock_.now() - start, c.waited);
  }
}

// The version object's high word becomes major and its low word minor: 0x00040003 gives 4 and 3,
// read in one 4-byte SDO transfer. A node that was never added times out.
TEST_F(Discovery, VersionSplitsHighAndLowWords) {
  sim.add_node(64, 0, 0x00040003);
  uint16_t major = 0, minor = 0;
  EXPECT_EQ(can_read_version(&si, 64, &major, &minor), 0);
  EXPECT_EQ(major, 4);
  EXPECT_EQ(minor, 3);
  EXPECT_EQ(sim.sdo_lines(), (std::vector<std::string>{"CAN_SDORead node=64 1018.03 n=4"}));
  EXPECT_EQ(can_read_version(&si, 65, &major, &minor), ERR_CAN_TIMEOUT);
}

}  // namespace
