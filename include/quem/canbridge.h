/*
 * The CAN bridge library as the instrument library expects it: the records it
 * fills and the functions it exports. The library loads the bridge library at
 * run time and looks each function up by the name given beside its type; a
 * bridge library (or a simulator of one) is built against this header alone,
 * never against the instrument library.
 *
 * Every operation returns a 32-bit canErr: 1 is success, -1 error, -2 not
 * connected, -3 time-out, -4 transmission error, -5 buffer too small, -6 no
 * PDO waiting. CAN_EnumerateBridges instead returns the number of bridges
 * found (0 none, -1 failure).
 */
#ifndef QUEM_CANBRIDGE_H
#define QUEM_CANBRIDGE_H

#include <stdint.h>

#include "quem/common.h"

QUEM_BEGIN_DECLS

typedef int32_t canErr;

#define CAN_BRIDGE_ENUM_CAPACITY 127 /* entries CAN_EnumerateBridges may fill */
#define CAN_NODE_STATE_OPERATIONAL 2
#define CAN_FIND_NODE_FOUND 2

/* One bridge on the network: IPv4 address (first octet first) and MAC. */
typedef struct can_bridge_entry {
  uint8_t ip[4];
  uint8_t mac[6];
} can_bridge_entry;

/* State per node ID; 2 = present and operational. */
typedef struct can_node_states {
  uint8_t state[128];
} can_node_states;

/* Outcome of one SDO exchange: result 1 = the node accepted it, else abortCode
 * carries the CANopen abort code. `reserved` is never read. */
typedef struct can_sdo_status {
  uint32_t reserved;
  uint32_t result;
  uint32_t abortCode;
} can_sdo_status;

/* A process data object: COB-ID, two words passed on uninterpreted, 8 bytes. */
typedef struct can_pdo_record {
  uint32_t cobId;
  uint32_t word1;
  uint32_t word2;
  uint8_t data[8];
} can_pdo_record;

/* Called on the bridge library's thread with the number of PDOs waiting and
 * an overrun flag; the handler calls CAN_GetPDO that many times. */
typedef void (*can_pdo_handler)(uint32_t count, uint32_t overrun);
/* Called on the bridge library's thread for an emergency message: two 32-bit
 * values, a 12-byte block and a byte. */
typedef void (*can_emcy_handler)(uint32_t a, uint32_t b, const uint8_t *block12, uint8_t e);

/* The exported functions, by symbol name. */
typedef int32_t (*CAN_EnumerateBridges_fn)(can_bridge_entry *list, int32_t capacity);
typedef canErr (*CAN_Connect_fn)(uint32_t ipAddress);
typedef canErr (*CAN_Disconnect_fn)(void);
typedef canErr (*CAN_GetFirmwareVersion_fn)(uint8_t *major, uint8_t *minor);
typedef canErr (*CAN_GetBridgeConfiguration_fn)(uint8_t *nodeId, uint32_t *bitRate);
typedef canErr (*CAN_SetBridgeConfiguration_fn)(uint8_t nodeId, uint32_t bitRate);
typedef canErr (*CAN_GetLastBridgeError_fn)(uint32_t *error);
typedef canErr (*CAN_ResetBridge_fn)(void);
typedef canErr (*CAN_EnumerateNodes_fn)(can_node_states *states);
typedef canErr (*CAN_FindNode_fn)(uint8_t nodeId, uint8_t *status);
typedef canErr (*CAN_GetNodeState_fn)(uint8_t nodeId, uint8_t *state);
typedef canErr (*CAN_SDORead_fn)(uint8_t nodeId, uint16_t index, uint8_t subIndex, void *buffer,
                                 uint32_t count, can_sdo_status *status);
typedef canErr (*CAN_SDOWrite_fn)(uint8_t nodeId, uint16_t index, uint8_t subIndex,
                                  const void *buffer, uint32_t count, can_sdo_status *status);
typedef canErr (*CAN_RegisterPDO_fn)(const can_pdo_record *pdo);
typedef canErr (*CAN_UnregisterPDOs_fn)(void);
typedef canErr (*CAN_RegisterEvents_fn)(can_pdo_handler onPdo, can_emcy_handler onEmcy);
typedef canErr (*CAN_GetPDO_fn)(can_pdo_record *pdo);
/* Optional: the module's product version, most and least significant words
 * (major and minor are the high and low 16 bits of `ms`). */
typedef canErr (*CAN_GetProductVersion_fn)(uint32_t *ms, uint32_t *ls);

QUEM_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(can_bridge_entry) == 10, "bridge entry is 10 bytes");
static_assert(sizeof(can_node_states) == 128, "node states are 128 bytes");
static_assert(sizeof(can_sdo_status) == 12, "SDO status is three words");
static_assert(sizeof(can_pdo_record) == 20, "PDO record is 20 bytes");
#endif

#endif
