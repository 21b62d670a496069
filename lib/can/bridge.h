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
