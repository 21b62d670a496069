// The bridge layer: loads the CAN bridge library at run time and fills the
// BridgeApi table with its functions, or with stand-ins when there is none.
#include "can/bridge.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "can/ramp_backend.h"
#include "platform/dynlib.h"
#include "quem/errors.h"

namespace quem::can {

namespace {

// --- stand-ins: no bridge on the network, everything else not connected ------

int32_t none_enumerate(can_bridge_entry *, int32_t) { return 0; }
canErr nc_connect(uint32_t) { return -2; }
canErr nc_void() { return -2; }
canErr nc_fw(uint8_t *, uint8_t *) { return -2; }
canErr nc_get_cfg(uint8_t *, uint32_t *) { return -2; }
canErr nc_set_cfg(uint8_t, uint32_t) { return -2; }
canErr nc_last_error(uint32_t *) { return -2; }
canErr nc_nodes(can_node_states *) { return -2; }
canErr nc_node_byte(uint8_t, uint8_t *) { return -2; }
canErr nc_sdo_read(uint8_t, uint16_t, uint8_t, void *, uint32_t, can_sdo_status *) { return -2; }
canErr nc_sdo_write(uint8_t, uint16_t, uint8_t, const void *, uint32_t, can_sdo_status *) {
  return -2;
}
canErr nc_register_pdo(const can_pdo_record *) { return -2; }
canErr nc_events(can_pdo_handler, can_emcy_handler) { return -2; }
canErr nc_get_pdo(can_pdo_record *) { return -2; }
canErr nc_version(uint32_t *, uint32_t *) { return -2; }

BridgeApi stand_ins() {
  BridgeApi api;
  api.EnumerateBridges = none_enumerate;
  api.Connect = nc_connect;
  api.Disconnect = nc_void;
  api.GetFirmwareVersion = nc_fw;
  api.GetBridgeConfiguration = nc_get_cfg;
  api.SetBridgeConfiguration = nc_set_cfg;
  api.GetLastBridgeError = nc_last_error;
  api.ResetBridge = nc_void;
  api.EnumerateNodes = nc_nodes;
  api.FindNode = nc_node_byte;
  api.GetNodeState = nc_node_byte;
  api.SDORead = nc_sdo_read;
  api.SDOWrite = nc_sdo_write;
  api.RegisterPDO = nc_register_pdo;
  api.UnregisterPDOs = nc_void;
  api.RegisterEvents = nc_events;
  api.GetPDO = nc_get_pdo;
  api.GetProductVersion = nc_version;
  return api;
}

struct Loaded {
  std::mutex mutex;
  bool done = false;
  BridgeSource source = BridgeSource::stand_ins;
  std::unique_ptr<platform::DynLib> lib;
  BridgeApi api = stand_ins();
};

Loaded &loaded() {
  static Loaded *state = new Loaded;  // lives for the whole process
  return *state;
}

// The folder of the object this code was linked into (the installed shared
// library, or the program for a static build); empty when unknown.
std::filesystem::path own_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&stand_ins), &info) == 0 || info.dli_fname == nullptr)
    return {};
  std::error_code ec;
  auto path = std::filesystem::absolute(info.dli_fname, ec);
  if (ec) return {};
  return path.parent_path();
}

// The library, tried as the header of bridge.h says; null when none loads.
std::unique_ptr<platform::DynLib> open_library() {
  std::string error;
  if (const char *env = std::getenv(kBridgeLibraryEnv); env != nullptr && *env != '\0')
    return platform::DynLib::open(env, error);
  if (auto folder = own_folder(); !folder.empty()) {
    std::error_code ec;
    auto candidate = folder / kBridgeLibraryName;
    if (std::filesystem::is_regular_file(candidate, ec)) {
      if (auto lib = platform::DynLib::open(candidate.string(), error)) return lib;
    }
  }
  return platform::DynLib::open(kBridgeLibraryName, error);
}

// Fills `api` from the library; false (with the missing name in `missing`)
// when a required function is absent.
bool bind(const platform::DynLib &lib, BridgeApi &api, std::string &missing) {
  std::string error;
  bool ok = true;
  auto need = [&](auto &slot, const char *name) {
    if (!ok) return;
    slot = lib.function<std::remove_reference_t<decltype(slot)>>(name, error);
    if (slot == nullptr) {
      ok = false;
      missing = name;
    }
  };
  need(api.EnumerateBridges, "CAN_EnumerateBridges");
  need(api.Connect, "CAN_Connect");
  need(api.Disconnect, "CAN_Disconnect");
  need(api.GetFirmwareVersion, "CAN_GetFirmwareVersion");
  need(api.GetBridgeConfiguration, "CAN_GetBridgeConfiguration");
  need(api.SetBridgeConfiguration, "CAN_SetBridgeConfiguration");
  need(api.GetLastBridgeError, "CAN_GetLastBridgeError");
  need(api.ResetBridge, "CAN_ResetBridge");
  need(api.EnumerateNodes, "CAN_EnumerateNodes");
  need(api.FindNode, "CAN_FindNode");
  need(api.GetNodeState, "CAN_GetNodeState");
  need(api.SDORead, "CAN_SDORead");
  need(api.SDOWrite, "CAN_SDOWrite");
  need(api.RegisterPDO, "CAN_RegisterPDO");
  need(api.UnregisterPDOs, "CAN_UnregisterPDOs");
  need(api.RegisterEvents, "CAN_RegisterEvents");
  need(api.GetPDO, "CAN_GetPDO");
  if (!ok) return false;
  std::string ignored;
  api.GetProductVersion =
      lib.function<CAN_GetProductVersion_fn>("CAN_GetProductVersion", ignored);
  if (api.GetProductVersion == nullptr) api.GetProductVersion = nc_version;
  return true;
}

}  // namespace

BridgeSource load_bridge() {
  Loaded &state = loaded();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.done) return state.source;
  state.done = true;
  // The CAN module starts here: its ramp back end goes into the table.
  register_ramp_backend();
  auto lib = open_library();
  if (!lib) return state.source;
  BridgeApi api = stand_ins();
  std::string missing;
  if (!bind(*lib, api, missing)) {
    u_print("CAN bridge: library '%s' lacks the function %s; no CAN bridge is used\n",
            lib->name().c_str(), missing.c_str());
    return state.source;
  }
  state.lib = std::move(lib);
  state.api = api;
  state.source = BridgeSource::library;
  return state.source;
}

const BridgeApi &bridge_api() {
  load_bridge();
  return loaded().api;
}

void reset_bridge_for_tests() {
  Loaded &state = loaded();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.api = stand_ins();
  state.lib.reset();
  state.source = BridgeSource::stand_ins;
  state.done = false;
}

}  // namespace quem::can
