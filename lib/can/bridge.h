// The bridge layer: the CAN bridge library's functions as one table, loaded
// at run time (platform/dynlib.h). Without a bridge library the table holds
// stand-ins that find no bridge and answer every other call as not
// connected (-2). Everything in lib/can reaches the bridge through
// bridge_api(); nothing calls a CAN_* symbol directly.
#pragma once

#include "quem/canbridge.h"

namespace quem::can {

struct BridgeApi {
  CAN_EnumerateBridges_fn EnumerateBridges = nullptr;
  CAN_Connect_fn Connect = nullptr;
  CAN_Disconnect_fn Disconnect = nullptr;
  CAN_GetFirmwareVersion_fn GetFirmwareVersion = nullptr;
  CAN_GetBridgeConfiguration_fn GetBridgeConfiguration = nullptr;
  CAN_SetBridgeConfiguration_fn SetBridgeConfiguration = nullptr;
  CAN_GetLastBridgeError_fn GetLastBridgeError = nullptr;
  CAN_ResetBridge_fn ResetBridge = nullptr;
  CAN_EnumerateNodes_fn EnumerateNodes = nullptr;
  CAN_FindNode_fn FindNode = nullptr;
  CAN_GetNodeState_fn GetNodeState = nullptr;
  CAN_SDORead_fn SDORead = nullptr;
  CAN_SDOWrite_fn SDOWrite = nullptr;
  CAN_RegisterPDO_fn RegisterPDO = nullptr;
  CAN_UnregisterPDOs_fn UnregisterPDOs = nullptr;
  CAN_RegisterEvents_fn RegisterEvents = nullptr;
  CAN_GetPDO_fn GetPDO = nullptr;
  CAN_GetProductVersion_fn GetProductVersion = nullptr;  // optional
};

// The table in force: the loaded bridge library's, or the stand-ins. Every
// entry is callable.
const BridgeApi &bridge_api();

}  // namespace quem::can

namespace quem::can {

// The bridge library's file name. It is looked for, in this order: the path
// in the environment variable QUEM_CAN_BRIDGE_LIBRARY (tests and special
// installations), the folder the quem library itself was loaded from (its
// install directory), then the dynamic loader's search path.
inline constexpr const char *kBridgeLibraryName = "libQuemCANopen.so";
inline constexpr const char *kBridgeLibraryEnv = "QUEM_CAN_BRIDGE_LIBRARY";

// How the table in force came about.
enum class BridgeSource { stand_ins, library };

// Loads the bridge library once (thread-safe); later calls return what the
// first found. A missing library leaves the stand-ins in force and prints
// nothing; a library without a required function is refused (the stand-ins
// stay) with a message naming the function. Called by bridge_api().
BridgeSource load_bridge();

// For tests: forgets the loaded library (unloading it) so that the next
// bridge_api() loads again. Nobody may be inside a bridge call or hold a
// handler registration of the old library.
void reset_bridge_for_tests();

}  // namespace quem::can
