// Finding the bridge and the nodes; identity objects; firmware feature tests.
#include <algorithm>
#include <cstring>

#include "can/bridge.h"
#include "can/state.h"
#include "core/boundary.h"
#include "core/format.h"
#include "platform/clock.h"
#include "quem/can.h"
#include "quem/errors.h"

namespace {

// Sleeps for the given milliseconds on the platform clock, then runs the u_idle hook when one is
// set, so every wait during discovery also gives the host its idle call.
void sleep_ms(int ms) {
  quem::platform::clock().sleep(static_cast<quem::platform::Nanos>(ms) *
                                quem::platform::kNanosPerMilli);
  if (u_idle != nullptr) u_idle();
}

// Keeps a null node name from reaching the %s of a log line.
const char *text_or_empty(const char *name) { return name != nullptr ? name : ""; }

}  // namespace

extern "C" int find_bridge(can_bridge_info *info) try {
  if (info == nullptr) return ERR_INVALID_PARAM;
  const uint8_t *m = info->macAddress;
  // The MAC text is built once, as six two-digit upper-case hex bytes separated by spaces, and
  // serves both the not-found message and the success report.
  std::string mac = quem::format("%2.2X %2.2X %2.2X %2.2X %2.2X %2.2X", m[0], m[1], m[2], m[3],
                                 m[4], m[5]);
  std::memset(info->ipAddress, 255, sizeof info->ipAddress);
  const auto &api = quem::can::bridge_api();
  bool found = false;
  // Up to three enumerations, two seconds apart, give a slow bridge about four seconds to appear;
  // the loop stops as soon as one round matches the MAC.
  for (int round = 0; round < 3 && !found; ++round) {
    if (round > 0) sleep_ms(2000);
    // Zeroed on each round so no entry from an earlier round can match.
    can_bridge_entry list[CAN_BRIDGE_ENUM_CAPACITY] = {};
    int32_t count = api.EnumerateBridges(list, CAN_BRIDGE_ENUM_CAPACITY);
    // A failed or empty enumeration ends the search at once with ERR_CAN_FINDING_BRIDGE; only a
    // list that lacks this MAC is tried again.
    if (count == -1) {
      u_print_timed("%s: CAN_EnumerateBridges failed\n", "find_bridge");
      return ERR_CAN_FINDING_BRIDGE;
    }
    if (count == 0) {
      u_print_timed("%s: CAN_EnumerateBridges found no CAN bridges\n", "find_bridge");
      return ERR_CAN_FINDING_BRIDGE;
    }
    // A library may report more bridges than it had room for, or a negative
    // count other than -1: walk only the entries it can have filled.
    int entries = std::clamp<int32_t>(count, 0, CAN_BRIDGE_ENUM_CAPACITY);
    for (int i = 0; i < entries; ++i) {
      // The whole stored MAC must match byte for byte; the first matching entry wins and its IP is
      // copied into the caller's record.
      if (std::memcmp(list[i].mac, info->macAddress, sizeof list[i].mac) == 0) {
        std::memcpy(info->ipAddress, list[i].ip, sizeof info->ipAddress);
        found = true;
        break;
      }
    }
  }
  // Three rounds without a match give ERR_CAN_MACADDRESS_ERROR, which tells this case apart from
  // an enumeration that failed.
  if (!found) {
    u_print_timed("CAN bridge with MAC address %s not found on network\n", mac.c_str());
    return ERR_CAN_MACADDRESS_ERROR;
  }
  const uint8_t *ip = info->ipAddress;
  u_print("Found CAN bridge\n");
  u_print("MAC address: %s\n", mac.c_str());
  u_print("IP  address: %d.%d.%d.%d\n", ip[0], ip[1], ip[2], ip[3]);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" bool find_node(uint8_t node, const char *name) try {
  uint8_t status = 0;
  canErr err = quem::can::bridge_api().FindNode(node, &status);
  // The bridge library reports success as 1, so any other canErr is a failure.
  if (err != 1) {
    u_print_timed("%s: Error finding node %s: CAN_FindNode canErr = %d\n", "find_node",
                  text_or_empty(name), static_cast<int>(err));
    return false;
  }
  // The call can succeed while the node is absent; only CAN_FIND_NODE_FOUND counts as found.
  if (status != CAN_FIND_NODE_FOUND) {
    u_print_timed("%s: Error finding node %s: CAN_FindNode status = %d\n", "find_node",
                  text_or_empty(name), status);
    return false;
  }
  return true;
} QUEM_CATCH(false)

extern "C" bool wait_for_node_operational(uint8_t node, const char *name) try {
  uint8_t state = 0;
  // Up to ten state reads with 200 ms between them give the node about two seconds to become
  // operational; a read error stops the wait at once.
  for (int round = 0; round < 10; ++round) {
    canErr err = quem::can::bridge_api().GetNodeState(node, &state);
    if (err != 1) {
      u_print_timed("%s: Error waiting for node %s operational: CAN_GetNodeState canErr = %d\n",
                    "wait_for_node_operational", text_or_empty(name), static_cast<int>(err));
      return false;
    }
    if (state == CAN_NODE_STATE_OPERATIONAL) return true;
    sleep_ms(200);
  }
  // The timeout message shows the last state that was read.
  u_print_timed("%s: Timeout waiting for node %s operational: CAN_GetNodeState status = %d\n",
                "wait_for_node_operational", text_or_empty(name), state);
  return false;
} QUEM_CATCH(false)

extern "C" int can_read_productID(sysInfo *, uint8_t node, uint32_t *productId) try {
  if (productId == nullptr) return ERR_INVALID_PARAM;
  uint8_t bytes[4] = {};
  // Reads four bytes from subindex 2 of object 0x1018 and assembles them little-endian; *productId
  // is written only when the read succeeds.
  int err = can_sdo_read2(node, 0x1018, 2, bytes, 4, 0, ERR_CAN_ERROR, "can_read_productID");
  if (err == 0) *productId = quem::can::get_le(bytes, 4);
  return err;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int can_read_version(sysInfo *, uint8_t node, uint16_t *major, uint16_t *minor) try {
  if (major == nullptr || minor == nullptr) return ERR_INVALID_PARAM;
  uint8_t bytes[4] = {};
  // Subindex 3 of the same object packs both numbers in one 32-bit little-endian value: 0x00040003
  // gives major 4 and minor 3.
  int err = can_sdo_read2(node, 0x1018, 3, bytes, 4, 0, ERR_CAN_ERROR, "can_read_version");
  if (err == 0) {
    uint32_t version = quem::can::get_le(bytes, 4);
    *major = static_cast<uint16_t>(version >> 16);
    *minor = static_cast<uint16_t>(version & 0xFFFF);
  }
  return err;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" bool get_operational_node(sysInfo *si, uint8_t node, const char *name,
                                     uint32_t *productId) try {
  // The node must first answer, then reach the operational state, before its product ID is read;
  // each failed step returns false after its own log line.
  if (!find_node(node, name)) return false;
  if (!wait_for_node_operational(node, name)) return false;
  uint32_t id = 0;
  int err = can_read_productID(si, node, &id);
  if (err != 0) {
    u_print_timed("%s: Error getting node %s product ID: %s\n", "get_operational_node",
                  text_or_empty(name), err_name(err));
    return false;
  }
  // The product ID is optional: a null pointer just skips the copy.
  if (productId != nullptr) *productId = id;
  return true;
} QUEM_CATCH(false)

// Firmware feature tests: major and minor are each compared on their own.
// The firmware is 0.0 (unknown) before power-on and after power-off.
extern "C" bool can_bridge_has_config_word(const sysInfo *si) try {
  // A missing system record or CAN info reads as the feature being absent.
  if (si == nullptr || si->canInfo == nullptr) return false;
  return si->canInfo->fwMajor > 1 || si->canInfo->fwMinor > 11;
} QUEM_CATCH(false)

extern "C" bool can_bridge_has_new_pi_status(const sysInfo *si) try {
  if (si == nullptr || si->canInfo == nullptr) return false;
  return si->canInfo->fwMajor > 5 && si->canInfo->fwMinor > 5;
} QUEM_CATCH(false)

extern "C" bool can_bridge_has_pi_trigger_setup(const sysInfo *si) try {
  if (si == nullptr || si->canInfo == nullptr) return false;
  return si->canInfo->fwMajor > 6 && si->canInfo->fwMinor > 2;
} QUEM_CATCH(false)
