// Loading the bridge library: the simulator under the documented name, a
// missing library (stand-ins: no bridge, everything else not connected) and
// a library that lacks a required function (refused, with its name).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "can/bridge.h"
#include "quem/can.h"
#include "quem/errors.h"
#include "support/capture.h"

namespace can = quem::can;

namespace {

// Each test chooses the library through the environment. TearDown clears both the variable and the
// loaded bridge so the next test loads afresh.
class BridgeLoad : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv(can::kBridgeLibraryEnv);
    can::reset_bridge_for_tests();
  }
};

TEST_F(BridgeLoad, SimulatorIsLoadedUnderTheBridgeLibraryName) {
  // The file name after the last slash of the simulator's path must equal the name the bridge
  // layer expects.
  EXPECT_EQ(std::string(QUEM_SIM_CAN).substr(std::string(QUEM_SIM_CAN).rfind('/') + 1),
            can::kBridgeLibraryName);
  setenv(can::kBridgeLibraryEnv, QUEM_SIM_CAN, 1);
  can::reset_bridge_for_tests();
  EXPECT_EQ(can::load_bridge(), can::BridgeSource::library);
  // Not connected yet: the simulator answers -2 itself.
  can_sdo_status status{};
  uint8_t byte = 0;
  // Before any Connect, the simulator itself answers -2.
  EXPECT_EQ(can::bridge_api().SDORead(61, 0x2000, 0, &byte, 1, &status), -2);
  uint32_t ms = 0, ls = 0;
  EXPECT_EQ(can::bridge_api().GetProductVersion(&ms, &ls), 1);
  // The high half of the most significant version word is checked to be 2.
  EXPECT_EQ(ms >> 16, 2u);
}

TEST_F(BridgeLoad, MissingLibraryLeavesStandInsThatFindNoBridge) {
  setenv(can::kBridgeLibraryEnv, "/nonexistent/libQuemCANopen.so", 1);
  can::reset_bridge_for_tests();
  quem::test::CapturePrint capture;
  EXPECT_EQ(can::load_bridge(), can::BridgeSource::stand_ins);
  EXPECT_EQ(capture.text(), "");  // a system without CAN says nothing at load
  const auto &api = can::bridge_api();
  can_bridge_entry list[CAN_BRIDGE_ENUM_CAPACITY];
  EXPECT_EQ(api.EnumerateBridges(list, CAN_BRIDGE_ENUM_CAPACITY), 0);
  EXPECT_EQ(api.Connect(0x0100A8C0u), -2);
  uint8_t status = 0;
  EXPECT_EQ(api.FindNode(61, &status), -2);
  can_pdo_record pdo{};
  EXPECT_EQ(api.GetPDO(&pdo), -2);
  uint32_t ms = 0, ls = 0;
  EXPECT_EQ(api.GetProductVersion(&ms, &ls), -2);

  can_bridge_info info{};
  info.macAddress[0] = 0x00;
  // The empty enumeration reaches find_bridge, which reports that no bridges were found. SDO reads
  // fail as not connected instead of as a transfer error.
  EXPECT_EQ(find_bridge(&info), ERR_CAN_FINDING_BRIDGE);
  EXPECT_NE(capture.text().find("find_bridge: CAN_EnumerateBridges found no CAN bridges\n"),
            std::string::npos)
      << capture.text();
  uint8_t byte = 0;
  EXPECT_EQ(can_sdo_read2(61, 0x2000, 0, &byte, 1, 0, ERR_CAN_SDO_LED_ERROR, "t"),
            ERR_CAN_NOT_CONNECTED);
}

TEST_F(BridgeLoad, LibraryMissingAFunctionIsRefusedByName) {
  setenv(can::kBridgeLibraryEnv, QUEM_SIM_CAN_NOGETPDO, 1);
  can::reset_bridge_for_tests();
  quem::test::CapturePrint capture;
  EXPECT_EQ(can::load_bridge(), can::BridgeSource::stand_ins);
  EXPECT_EQ(capture.text(), std::string("CAN bridge: library '") + QUEM_SIM_CAN_NOGETPDO +
                                "' lacks the function CAN_GetPDO; no CAN bridge is used\n");
  can_bridge_entry list[CAN_BRIDGE_ENUM_CAPACITY];
  EXPECT_EQ(can::bridge_api().EnumerateBridges(list, CAN_BRIDGE_ENUM_CAPACITY), 0);
}

// After a load succeeds, later loads return the cached result and ignore a changed environment
// variable. Only a reset makes the next load read the variable again.
TEST_F(BridgeLoad, LoadsOnceUntilReset) {
  setenv(can::kBridgeLibraryEnv, QUEM_SIM_CAN, 1);
  can::reset_bridge_for_tests();
  EXPECT_EQ(can::load_bridge(), can::BridgeSource::library);
  setenv(can::kBridgeLibraryEnv, "/nonexistent/lib.so", 1);
  EXPECT_EQ(can::load_bridge(), can::BridgeSource::library);
  can::reset_bridge_for_tests();
  EXPECT_EQ(can::load_bridge(), can::BridgeSource::stand_ins);
}

}  // namespace
