// The CAN tests' fixture: the bridge layer loads the simulated bridge
// library (sim/can) through QUEM_CAN_BRIDGE_LIBRARY, and the test drives the
// same loaded copy through its sim_can_* control functions.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "can/bridge.h"
#include "can/state.h"
#include "platform/dynlib.h"
#include "quem/alloc.h"
#include "quem/can.h"
#include "quem/sysinfo.h"
#include "support/capture.h"

namespace quem::test {

class SimCan {
 public:
  // Opens the same path that CanTest gives the bridge layer, so these control calls act on the
  // state the code under test uses. A failure to open marks the test failed but does not stop it.
  explicit SimCan(const char *path = QUEM_SIM_CAN) {
    std::string error;
    lib_ = platform::DynLib::open(path, error);
    if (!lib_) ADD_FAILURE() << error;
  }

  // A control function by name.
  template <typename F>
  F fn(const char *name) const {
    // Each control call looks up its function by name again, with the caller's signature given as
    // F. A wrong signature here cannot be detected.
    std::string error;
    F f = lib_ ? lib_->function<F>(name, error) : nullptr;
    if (f == nullptr) ADD_FAILURE() << error;
    return f;
  }

  void reset() const { fn<void (*)()>("sim_can_reset")(); }
  void add_bridge(std::vector<uint8_t> ip, std::vector<uint8_t> mac) const {
    fn<void (*)(const uint8_t *, const uint8_t *)>("sim_can_add_bridge")(ip.data(), mac.data());
  }
  void add_node(uint8_t node, uint32_t product = 0, uint32_t version = 0, int polls = 0) const {
    fn<void (*)(uint8_t, uint32_t, uint32_t, int)>("sim_can_add_node")(node, product, version,
                                                                      polls);
  }
  // An object with its size, access (1 R, 2 W, 3 RW) and little-endian value.
  void define(uint8_t node, uint16_t index, uint8_t sub, uint32_t size, int access,
              uint32_t value = 0) const {
    // Up to four bytes of value are written little-endian. Objects larger than 4 bytes are defined
    // with a null initial value, so they start undefined by this call.
    uint8_t bytes[4] = {};
    can::put_le(bytes, value, size < 4 ? static_cast<int>(size) : 4);
    fn<void (*)(uint8_t, uint16_t, uint8_t, uint32_t, int, const void *)>("sim_can_define_object")(
        node, index, sub, size, access, size <= 4 ? bytes : nullptr);
  }
  void set(uint8_t node, uint16_t index, uint8_t sub, std::vector<uint8_t> bytes) const {
    fn<void (*)(uint8_t, uint16_t, uint8_t, const void *, uint32_t)>("sim_can_set_object")(
        node, index, sub, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  // The object's bytes (empty when undefined).
  std::vector<uint8_t> get(uint8_t node, uint16_t index, uint8_t sub) const {
    // 65536 bytes is the read buffer. A negative count from the simulator leaves the result empty,
    // and the vector is then shrunk to the count returned.
    std::vector<uint8_t> out(65536);
    int n = fn<int (*)(uint8_t, uint16_t, uint8_t, void *, uint32_t)>("sim_can_get_object")(
        node, index, sub, out.data(), static_cast<uint32_t>(out.size()));
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
  }
  int writes(uint8_t node, uint16_t index, uint8_t sub) const {
    return fn<int (*)(uint8_t, uint16_t, uint8_t)>("sim_can_object_writes")(node, index, sub);
  }
  void abort_on(uint8_t node, uint16_t index, uint8_t sub, uint32_t code) const {
    fn<void (*)(uint8_t, uint16_t, uint8_t, uint32_t)>("sim_can_set_abort")(node, index, sub, code);
  }
  void fail_next(const char *function, int32_t err, int count) const {
    fn<void (*)(const char *, int32_t, int)>("sim_can_fail_next")(function, err, count);
  }
  void script(uint8_t node, uint16_t w_index, uint8_t w_sub, uint16_t s_index, uint8_t s_sub,
              std::vector<uint32_t> values, int reads_each) const {
    fn<void (*)(uint8_t, uint16_t, uint8_t, uint16_t, uint8_t, const uint32_t *, int, int)>(
        "sim_can_hook_script")(node, w_index, w_sub, s_index, s_sub, values.data(),
                               static_cast<int>(values.size()), reads_each);
  }
  int calls(const char *function) const { return fn<int (*)(const char *)>("sim_can_calls")(function); }
  std::vector<std::string> transcript() const {
    int n = fn<int (*)()>("sim_can_transcript_count")();
    auto line = fn<int (*)(int, char *, int)>("sim_can_transcript_line");
    std::vector<std::string> out;
    // Each line is copied through a 256-byte buffer, so the simulator is relied on to fit and
    // terminate the line within it.
    for (int i = 0; i < n; ++i) {
      char buffer[256];
      line(i, buffer, sizeof buffer);
      out.emplace_back(buffer);
    }
    return out;
  }
  // Transcript lines of SDO transfers only.
  std::vector<std::string> sdo_lines() const {
    std::vector<std::string> out;
    for (auto &line : transcript())
      if (line.rfind("CAN_SDO", 0) == 0) out.push_back(line);
    return out;
  }
  bool connected() const { return fn<int (*)()>("sim_can_is_connected")() != 0; }

 private:
  std::unique_ptr<platform::DynLib> lib_;
};

// A CAN system record, the simulator loaded and reset, one bridge at
// 192.168.1.20 connected.
class CanTest : public ::testing::Test {
 protected:
  // Order matters. The variable must be set and the bridge reset before load_bridge opens the
  // simulator. The simulator must be reset and given a bridge before Connect. Connect takes the IP
  // with its first octet in the low byte.
  void SetUp() override {
    setenv(can::kBridgeLibraryEnv, QUEM_SIM_CAN, 1);
    can::reset_bridge_for_tests();
    ASSERT_EQ(can::load_bridge(), can::BridgeSource::library);
    sim.reset();
    sim.add_bridge({192, 168, 1, 20}, {0x00, 0x50, 0xC2, 0x8A, 0x0B, 0x1C});
    ASSERT_EQ(can::bridge_api().Connect(192u | 168u << 8 | 1u << 16 | 20u << 24), 1);
    si.instrBdType = SB_BOARD_CAN;
    si.sysType = 23;
    ASSERT_EQ(sb_ensureCanInfo(&si), 0);
  }
  void TearDown() override {
    sim.reset();
    can_free_state(&si);
    sb_freeCanInfo(&si);
    sb_freeEncZoom(&si);
    // The record's own free functions keep pifocInfo, so it is released here by hand.
    if (si.pifocInfo != nullptr) u_free(si.pifocInfo);  // kept by the record's resets
    si.pifocInfo = nullptr;
    can::reset_bridge_for_tests();
  }

  SimCan sim;
  sysInfo si{};
};

}  // namespace quem::test
