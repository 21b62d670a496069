// Simulated CAN bridge library: the CAN_* functions of quem/canbridge.h over
// a model of one Ethernet-to-CAN bridge and its CANopen nodes, and the
// sim_can_* control interface a test drives (README.md). Everything is kept
// under one lock; PDOs and emergencies are delivered on the simulator's own
// thread with the lock released, as a bridge library calls its handlers.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "quem/canbridge.h"
#include "sim_export.h"

namespace {

constexpr uint32_t kAbortWriteOnly = 0x06010001;  // read of a write-only object
constexpr uint32_t kAbortReadOnly = 0x06010002;   // write of a read-only object
constexpr uint32_t kAbortNoObject = 0x06020000;   // object not in the dictionary
constexpr uint32_t kAbortLength = 0x06070010;     // data length does not match

struct Object {
  uint32_t size = 0;  // 0: any length from 1 to 65536
  int access = 3;     // 1 read, 2 write, 3 both
  std::vector<uint8_t> value;
  uint32_t abort = 0;  // forced abort code, 0 none
  int writes = 0;
  int reads = 0;
};

using Key = std::tuple<uint8_t, uint16_t, uint8_t>;

// On a write to one object, another object runs through a list of values,
// each served for `reads_each` reads; the last one stays.
struct Script {
  Key trigger;
  Key target;
  std::vector<uint32_t> values;
  int reads_each = 1;
  // running state
  bool active = false;
  size_t at = 0;
  int served = 0;
};

struct PdoHook {
  Key trigger;
  can_pdo_record pdo;
};

struct Node {
  bool present = false;
  int polls_left = 0;  // GetNodeState answers pre-operational this often
};

struct Emcy {
  uint32_t a, b;
  uint8_t block[12];
  uint8_t e;
};

struct Sim {
  std::mutex mutex;
  std::condition_variable wake;  // delivery thread: work or stop
  std::condition_variable idle;  // flush: queues empty and no handler running

  std::vector<can_bridge_entry> bridges;
  bool connected = false;
  uint32_t connected_ip = 0;
  uint8_t fw_major = 1, fw_minor = 0;
  uint8_t node_id = 127;
  uint32_t bit_rate = 1000;
  std::deque<uint32_t> last_errors;
  Node nodes[128];
  std::map<Key, Object> objects;
  std::vector<Script> scripts;
  std::vector<PdoHook> pdo_hooks;
  std::map<std::string, std::pair<int32_t, int>> faults;  // name -> (canErr, count)
  std::vector<std::string> transcript;
  std::vector<uint32_t> registered_cob_ids;

  can_pdo_handler on_pdo = nullptr;
  can_emcy_handler on_emcy = nullptr;
  std::deque<can_pdo_record> to_send;    // not yet announced
  std::deque<can_pdo_record> waiting;    // announced, for CAN_GetPDO
  std::deque<Emcy> emcy_to_send;
  uint32_t overrun = 0;
  bool delivering = false;
  bool stop = false;
  std::thread thread;
};

std::atomic<bool> g_sim_made{false};

Sim &sim() {
  static Sim *state = [] {
    Sim *made = new Sim;  // outlives the unload hook below
    g_sim_made = true;
    return made;
  }();
  return *state;
}

void note(Sim &s, std::string line) { s.transcript.push_back(std::move(line)); }

std::string text(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string text(const char *format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// An injected failure for this function, if one is pending.
bool fault(Sim &s, const char *name, int32_t &err) {
  auto it = s.faults.find(name);
  if (it == s.faults.end() || it->second.second == 0) return false;
  err = it->second.first;
  if (it->second.second > 0) --it->second.second;
  return true;
}

void deliver_loop();

void start_thread_locked(Sim &s) {
  if (!s.thread.joinable() && !s.stop) s.thread = std::thread(deliver_loop);
}

void stop_thread() {
  if (!g_sim_made) return;  // never used: nothing to stop (and nothing to make now)
  Sim &s = sim();
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stop = true;
    thread = std::move(s.thread);
  }
  s.wake.notify_all();
  if (thread.joinable()) thread.join();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.stop = false;
}

// Announces PDOs (one handler call for all that arrived together) and
// emergencies, calling the handlers with the lock released.
void deliver_loop() {
  Sim &s = sim();
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    s.wake.wait(lock, [&] {
      return s.stop || ((!s.to_send.empty() && s.on_pdo) || (!s.emcy_to_send.empty() && s.on_emcy));
    });
    if (s.stop) break;
    s.delivering = true;
    if (!s.to_send.empty() && s.on_pdo) {
      while (!s.to_send.empty()) {
        s.waiting.push_back(s.to_send.front());
        s.to_send.pop_front();
      }
      uint32_t count = static_cast<uint32_t>(s.waiting.size());
      uint32_t overrun = s.overrun;
      can_pdo_handler handler = s.on_pdo;
      lock.unlock();
      handler(count, overrun);
      lock.lock();
    }
    while (!s.emcy_to_send.empty() && s.on_emcy) {
      Emcy e = s.emcy_to_send.front();
      s.emcy_to_send.pop_front();
      can_emcy_handler handler = s.on_emcy;
      lock.unlock();
      handler(e.a, e.b, e.block, e.e);
      lock.lock();
    }
    s.delivering = false;
    s.idle.notify_all();
  }
  s.delivering = false;
  s.idle.notify_all();
}

void queue_pdo_locked(Sim &s, const can_pdo_record &pdo) {
  s.to_send.push_back(pdo);
  start_thread_locked(s);
  s.wake.notify_all();
}

std::string hex_bytes(const void *data, uint32_t count) {
  std::string out;
  const auto *bytes = static_cast<const uint8_t *>(data);
  for (uint32_t i = 0; i < count && i < 16; ++i) out += text(i ? " %02X" : "%02X", bytes[i]);
  if (count > 16) out += text(" ... (%u bytes)", count);
  return out;
}

void put_value(Object &object, uint32_t value) {
  uint32_t size = object.size ? object.size : 4;
  object.value.assign(size, 0);
  for (uint32_t i = 0; i < size && i < 4; ++i) object.value[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Advances the scripts that drive this object before it is read.
void run_scripts_on_read(Sim &s, const Key &key, Object &object) {
  for (Script &script : s.scripts) {
    if (!script.active || script.target != key) continue;
    put_value(object, script.values[script.at]);
    if (++script.served >= script.reads_each && script.at + 1 < script.values.size()) {
      ++script.at;
      script.served = 0;
    }
  }
}

// Common checks of both SDO directions: connection, faults, node, object.
// Returns the canErr, or 0 when the exchange goes on to the object.
int32_t sdo_prelude(Sim &s, const char *name, uint8_t node, can_sdo_status *status) {
  int32_t err = 0;
  if (fault(s, name, err)) return err;
  if (!s.connected) return -2;
  if (node > 127 || !s.nodes[node].present) return -3;  // nobody answers
  if (status) *status = can_sdo_status{0, 1, 0};
  return 0;
}

}  // namespace

// --- the bridge library's functions ------------------------------------------

SIM_EXPORT int32_t CAN_EnumerateBridges(can_bridge_entry *list, int32_t capacity) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  note(s, "CAN_EnumerateBridges");
  int32_t err = 0;
  if (fault(s, "CAN_EnumerateBridges", err)) return err;
  int32_t n = 0;
  for (const auto &bridge : s.bridges) {
    if (n < capacity) list[n] = bridge;
    ++n;  // like a bridge library that reports every bridge it saw
  }
  return n;
}

SIM_EXPORT canErr CAN_Connect(uint32_t ip) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  note(s, text("CAN_Connect %u.%u.%u.%u", ip & 0xFF, (ip >> 8) & 0xFF, (ip >> 16) & 0xFF, ip >> 24));
  int32_t err = 0;
  if (fault(s, "CAN_Connect", err)) return err;
  for (const auto &bridge : s.bridges) {
    uint32_t value;
    std::memcpy(&value, bridge.ip, 4);
    if (value == ip) {
      s.connected = true;
      s.connected_ip = ip;
      return 1;
    }
  }
  return -3;
}

SIM_EXPORT canErr CAN_Disconnect(void) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  note(s, "CAN_Disconnect");
  int32_t err = 0;
  if (fault(s, "CAN_Disconnect", err)) return err;
  if (!s.connected) return -2;
  s.connected = false;
  return 1;
}

SIM_EXPORT canErr CAN_GetFirmwareVersion(uint8_t *major, uint8_t *minor) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  note(s, "CAN_GetFirmwareVersion");
  int32_t err = 0;
  if (fault(s, "CAN_GetFirmwareVersion", err)) return err;
  if (!s.connected) return -2;
  *major = s.fw_major;
  *minor = s.fw_minor;
  return 1;
}

SIM_EXPORT canErr CAN_GetBridgeConfiguration(uint8_t *node_id, uint32_t *bit_rate) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  note(s, "CAN_GetBridgeConfiguration");
  int32_t err = 0;
  if (fault(s, "CAN_GetBridgeConfiguration", err)) return err;
  if (!s.connected) return -2;
  *node_id = s.node_id;
  *bit_rate = s.bit_rate;
  return 1;
}

// New settings take effect after a restart: the connection drops.
SIM_EXPORT canErr CAN_SetBridgeConfiguration(uint8_t node_id, uint32_t bit_rate) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  note(s, text("CAN_SetBridgeConfiguration %u %u", node_id, bit_rate));
  int32_t err = 0;
  if (fault(s, "CAN_SetBridgeConfiguration", err)) return err;
  if (!s.connected) return -2;
  s.node_id = node_id;
  s.bit_rate = bit_rate;
  s.connected = false;
  return 1;
}

SIM_EXPORT canErr CAN_GetLastBridgeError(uint32_t *error) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  note(s, "CAN_GetLastBridgeError");
  int32_t err = 0;
  if (fault(s, "CAN_GetLastBridgeError", err)) return err;
  if (!s.connected) return -2;
  *error = s.last_errors.empty() ? 0 : s.last_errors.front();
  return 1;
}

// Clears the pending error; the bridge restarts, so the connection drops.
SIM_EXPORT canErr CAN_ResetBridge(void) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  note(s, "CAN_ResetBridge");
  int32_t err = 0;
  if (fault(s, "CAN_ResetBridge", err)) return err;
  if (!s.connected) return -2;
  if (!s.last_errors.empty()) s.last_errors.pop_front();
  s.connected = false;
  return 1;
}

SIM_EXPORT canErr CAN_EnumerateNodes(can_node_states *states) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  note(s, "CAN_EnumerateNodes");
  int32_t err = 0;
  if (fault(s, "CAN_EnumerateNodes", err)) return err;
  if (!s.connected) return -2;
  for (int id = 0; id < 128; ++id) {
    const Node &node = s.nodes[id];
    states->state[id] = !node.present ? 0 : node.polls_left > 0 ? 127 : 2;
  }
  return 1;
}

SIM_EXPORT canErr CAN_FindNode(uint8_t node_id, uint8_t *status) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  note(s, text("CAN_FindNode node=%u", node_id));
  int32_t err = 0;
  if (fault(s, "CAN_FindNode", err)) return err;
  if (!s.connected) return -2;
  *status = (node_id < 128 && s.nodes[node_id].present) ? 2 : 0;
  return 1;
}

SIM_EXPORT canErr CAN_GetNodeState(uint8_t node_id, uint8_t *state) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  note(s, text("CAN_GetNodeState node=%u", node_id));
  int32_t err = 0;
  if (fault(s, "CAN_GetNodeState", err)) return err;
  if (!s.connected) return -2;
  if (node_id > 127 || !s.nodes[node_id].present) {
    *state = 0;
  } else if (s.nodes[node_id].polls_left > 0) {
    --s.nodes[node_id].polls_left;
    *state = 127;  // pre-operational
  } else {
    *state = 2;
  }
  return 1;
}

SIM_EXPORT canErr CAN_SDORead(uint8_t node, uint16_t index, uint8_t sub, void *buffer,
                              uint32_t count, can_sdo_status *status) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  note(s, text("CAN_SDORead node=%u %04X.%02X n=%u", node, index, sub, count));
  if (int32_t err = sdo_prelude(s, "CAN_SDORead", node, status)) return err;
  if (count < 1 || count > 65536) return -5;
  auto refuse = [&](uint32_t code) {
    *status = can_sdo_status{0, 0, code};
    return 1;
  };
  auto it = s.objects.find(Key{node, index, sub});
  if (it == s.objects.end()) return refuse(kAbortNoObject);
  Object &object = it->second;
  if (object.abort) return refuse(object.abort);
  if (!(object.access & 1)) return refuse(kAbortWriteOnly);
  run_scripts_on_read(s, it->first, object);
  if (object.value.size() > count) return refuse(kAbortLength);
  std::memset(buffer, 0, count);
  if (!object.value.empty()) std::memcpy(buffer, object.value.data(), object.value.size());
  ++object.reads;
  return 1;
}

SIM_EXPORT canErr CAN_SDOWrite(uint8_t node, uint16_t index, uint8_t sub, const void *buffer,
                               uint32_t count, can_sdo_status *status) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  note(s, text("CAN_SDOWrite node=%u %04X.%02X %s", node, index, sub, hex_bytes(buffer, count).c_str()));
  if (int32_t err = sdo_prelude(s, "CAN_SDOWrite", node, status)) return err;
  if (count < 1 || count > 65536) return -5;
  auto refuse = [&](uint32_t code) {
    *status = can_sdo_status{0, 0, code};
    return 1;
  };
  Key key{node, index, sub};
  auto it = s.objects.find(key);
  if (it == s.objects.end()) return refuse(kAbortNoObject);
  Object &object = it->second;
  if (object.abort) return refuse(object.abort);
  if (!(object.access & 2)) return refuse(kAbortReadOnly);
  if (object.size != 0 && object.size != count) return refuse(kAbortLength);
  const auto *bytes = static_cast<const uint8_t *>(buffer);
  object.value.assign(bytes, bytes + count);
  ++object.writes;
  for (Script &script : s.scripts) {
    if (script.trigger != key) continue;
    script.active = true;
    script.at = 0;
    script.served = 0;
    auto target = s.objects.find(script.target);
    if (target != s.objects.end()) put_value(target->second, script.values[0]);
  }
  for (const PdoHook &hook : s.pdo_hooks)
    if (hook.trigger == key) queue_pdo_locked(s, hook.pdo);
  return 1;
}

SIM_EXPORT canErr CAN_RegisterPDO(const can_pdo_record *pdo) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  note(s, text("CAN_RegisterPDO cob=%03X", pdo ? pdo->cobId : 0));
  int32_t err = 0;
  if (fault(s, "CAN_RegisterPDO", err)) return err;
  if (!s.connected) return -2;
  if (pdo == nullptr) return -1;
  s.registered_cob_ids.push_back(pdo->cobId);
  return 1;
}

SIM_EXPORT canErr CAN_UnregisterPDOs(void) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  note(s, "CAN_UnregisterPDOs");
  int32_t err = 0;
  if (fault(s, "CAN_UnregisterPDOs", err)) return err;
  if (!s.connected) return -2;
  s.registered_cob_ids.clear();
  return 1;
}

SIM_EXPORT canErr CAN_RegisterEvents(can_pdo_handler on_pdo, can_emcy_handler on_emcy) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  note(s, on_pdo || on_emcy ? "CAN_RegisterEvents set" : "CAN_RegisterEvents clear");
  int32_t err = 0;
  if (fault(s, "CAN_RegisterEvents", err)) return err;
  if (!s.connected) return -2;
  s.on_pdo = on_pdo;
  s.on_emcy = on_emcy;
  if (on_pdo || on_emcy) start_thread_locked(s);
  s.wake.notify_all();
  return 1;
}

#ifndef SIM_CAN_WITHOUT_GETPDO
SIM_EXPORT canErr CAN_GetPDO(can_pdo_record *pdo) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  note(s, "CAN_GetPDO");
  int32_t err = 0;
  if (fault(s, "CAN_GetPDO", err)) return err;
  if (!s.connected) return -2;
  if (s.waiting.empty()) return -6;
  *pdo = s.waiting.front();
  s.waiting.pop_front();
  return 1;
}
#endif

SIM_EXPORT canErr CAN_GetProductVersion(uint32_t *ms, uint32_t *ls) {
  *ms = (2u << 16) | 5u;
  *ls = 0;
  return 1;
}

// --- control interface for tests ---------------------------------------------

// Back to the state after loading: no bridge, no node, nothing recorded; the
// delivery thread is stopped (joined) first.
SIM_EXPORT void sim_can_reset(void) {
  stop_thread();
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.bridges.clear();
  s.connected = false;
  s.connected_ip = 0;
  s.fw_major = 1;
  s.fw_minor = 0;
  s.node_id = 127;
  s.bit_rate = 1000;
  s.last_errors.clear();
  for (Node &node : s.nodes) node = Node{};
  s.objects.clear();
  s.scripts.clear();
  s.pdo_hooks.clear();
  s.faults.clear();
  s.transcript.clear();
  s.registered_cob_ids.clear();
  s.on_pdo = nullptr;
  s.on_emcy = nullptr;
  s.to_send.clear();
  s.waiting.clear();
  s.emcy_to_send.clear();
  s.overrun = 0;
}

SIM_EXPORT void sim_can_add_bridge(const uint8_t ip[4], const uint8_t mac[6]) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  can_bridge_entry entry;
  std::memcpy(entry.ip, ip, 4);
  std::memcpy(entry.mac, mac, 6);
  s.bridges.push_back(entry);
}

SIM_EXPORT void sim_can_set_firmware(uint8_t major, uint8_t minor) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.fw_major = major;
  s.fw_minor = minor;
}

SIM_EXPORT void sim_can_get_configuration(uint8_t *node_id, uint32_t *bit_rate) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  *node_id = s.node_id;
  *bit_rate = s.bit_rate;
}

SIM_EXPORT void sim_can_set_configuration(uint8_t node_id, uint32_t bit_rate) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.node_id = node_id;
  s.bit_rate = bit_rate;
}

// Values CAN_GetLastBridgeError reports in turn; CAN_ResetBridge drops one.
SIM_EXPORT void sim_can_push_last_error(uint32_t error) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.last_errors.push_back(error);
}

SIM_EXPORT int sim_can_is_connected(void) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.connected ? 1 : 0;
}

// A node that answers; GetNodeState reports it pre-operational for the first
// `polls_before_operational` polls. Its identity object 0x1018 sub 2 holds
// the product ID and sub 3 the version (read-only, 4 bytes).
SIM_EXPORT void sim_can_add_node(uint8_t node_id, uint32_t product_id, uint32_t version,
                                 int polls_before_operational) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (node_id > 127) return;
  s.nodes[node_id].present = true;
  s.nodes[node_id].polls_left = polls_before_operational;
  Object id;
  id.size = 4;
  id.access = 1;
  put_value(id, product_id);
  s.objects[Key{node_id, 0x1018, 2}] = id;
  put_value(id, version);
  s.objects[Key{node_id, 0x1018, 3}] = id;
}

SIM_EXPORT void sim_can_remove_node(uint8_t node_id) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (node_id <= 127) s.nodes[node_id].present = false;
}

// An object of a node's dictionary: size in bytes (0: any length), access 1
// read-only, 2 write-only, 3 read-write, and its first value (`initial`,
// `size` bytes, may be null for zeros).
SIM_EXPORT void sim_can_define_object(uint8_t node, uint16_t index, uint8_t sub, uint32_t size,
                                      int access, const void *initial) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  Object object;
  object.size = size;
  object.access = access;
  object.value.assign(size, 0);
  if (initial && size) std::memcpy(object.value.data(), initial, size);
  s.objects[Key{node, index, sub}] = object;
}

// Sets an object's value as the device would (no write is counted).
SIM_EXPORT void sim_can_set_object(uint8_t node, uint16_t index, uint8_t sub, const void *data,
                                   uint32_t count) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto &object = s.objects[Key{node, index, sub}];
  const auto *bytes = static_cast<const uint8_t *>(data);
  object.value.assign(bytes, bytes + count);
}

// Copies an object's value (at most `capacity` bytes); its length, or -1
// when the object is not defined.
SIM_EXPORT int sim_can_get_object(uint8_t node, uint16_t index, uint8_t sub, void *data,
                                  uint32_t capacity) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.objects.find(Key{node, index, sub});
  if (it == s.objects.end()) return -1;
  size_t n = std::min<size_t>(capacity, it->second.value.size());
  if (n) std::memcpy(data, it->second.value.data(), n);
  return static_cast<int>(it->second.value.size());
}

// Accepted writes of an object; -1 when it is not defined.
SIM_EXPORT int sim_can_object_writes(uint8_t node, uint16_t index, uint8_t sub) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.objects.find(Key{node, index, sub});
  return it == s.objects.end() ? -1 : it->second.writes;
}

// Every SDO exchange of the object is refused with this abort code (0: no
// longer).
SIM_EXPORT void sim_can_set_abort(uint8_t node, uint16_t index, uint8_t sub, uint32_t code) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.objects[Key{node, index, sub}].abort = code;
}

// The next `count` calls of the named CAN_* function return `can_err`
// without doing anything (count -1: every call; 0 clears).
SIM_EXPORT void sim_can_fail_next(const char *function, int32_t can_err, int count) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.faults[function] = {can_err, count};
}

// After each write of (node, w_index, w_sub), object (node, s_index, s_sub)
// takes values[0], values[1], ... each for `reads_each` reads (the last one
// stays): a motor's moving bit that clears after k reads, an ND-wheel home
// search (running, then done and moving, then stopped).
SIM_EXPORT void sim_can_hook_script(uint8_t node, uint16_t w_index, uint8_t w_sub,
                                    uint16_t s_index, uint8_t s_sub, const uint32_t *values,
                                    int count, int reads_each) {
  if (count <= 0) return;
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  Script script;
  script.trigger = Key{node, w_index, w_sub};
  script.target = Key{node, s_index, s_sub};
  script.values.assign(values, values + count);
  script.reads_each = reads_each < 1 ? 1 : reads_each;
  s.scripts.push_back(script);
}

// After each write of (node, index, sub) the PDO is delivered.
SIM_EXPORT void sim_can_hook_pdo(uint8_t node, uint16_t index, uint8_t sub,
                                 const can_pdo_record *pdo) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.pdo_hooks.push_back(PdoHook{Key{node, index, sub}, *pdo});
}

// Queues a PDO for delivery on the simulator's thread.
SIM_EXPORT void sim_can_send_pdo(const can_pdo_record *pdo) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  queue_pdo_locked(s, *pdo);
}

// Queues an emergency for delivery on the simulator's thread.
SIM_EXPORT void sim_can_send_emcy(uint32_t a, uint32_t b, const uint8_t block[12], uint8_t e) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  Emcy emcy{a, b, {}, e};
  std::memcpy(emcy.block, block, 12);
  s.emcy_to_send.push_back(emcy);
  start_thread_locked(s);
  s.wake.notify_all();
}

// The overrun flag passed to the PDO handler.
SIM_EXPORT void sim_can_set_overrun(uint32_t overrun) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.overrun = overrun;
}

// Waits until every queued PDO and emergency whose handler is registered has
// been handed over and no handler runs. Returns at once when the thread is
// not running.
SIM_EXPORT void sim_can_flush(void) {
  Sim &s = sim();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.idle.wait(lock, [&] {
    bool pdo_due = !s.to_send.empty() && s.on_pdo;
    bool emcy_due = !s.emcy_to_send.empty() && s.on_emcy;
    return !s.thread.joinable() || (!pdo_due && !emcy_due && !s.delivering);
  });
}

// Stops and joins the delivery thread (it starts again when needed).
SIM_EXPORT void sim_can_stop(void) { stop_thread(); }

// PDOs announced but not yet taken with CAN_GetPDO.
SIM_EXPORT int sim_can_pdos_waiting(void) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  return static_cast<int>(s.waiting.size());
}

// COB-IDs registered with CAN_RegisterPDO: the count, the first `capacity`
// copied.
SIM_EXPORT int sim_can_registered_pdos(uint32_t *cob_ids, int capacity) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  int n = static_cast<int>(s.registered_cob_ids.size());
  for (int i = 0; i < n && i < capacity; ++i) cob_ids[i] = s.registered_cob_ids[i];
  return n;
}

SIM_EXPORT int sim_can_transcript_count(void) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  return static_cast<int>(s.transcript.size());
}

// Line i of the transcript into `text` (NUL-terminated, cut to `capacity`);
// its length, or -1 past the end.
SIM_EXPORT int sim_can_transcript_line(int i, char *out, int capacity) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (i < 0 || i >= static_cast<int>(s.transcript.size())) return -1;
  std::snprintf(out, static_cast<size_t>(capacity), "%s", s.transcript[i].c_str());
  return static_cast<int>(s.transcript[i].size());
}

// Calls of the named CAN_* function since the last reset.
SIM_EXPORT int sim_can_calls(const char *function) {
  Sim &s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  size_t n = std::strlen(function);
  int count = 0;
  for (const auto &line : s.transcript)
    if (line.compare(0, n, function) == 0 && (line.size() == n || line[n] == ' ')) ++count;
  return count;
}

// Joins the delivery thread when the library is unloaded.
namespace {
struct JoinAtUnload {
  ~JoinAtUnload() { stop_thread(); }
} join_at_unload;
}  // namespace
