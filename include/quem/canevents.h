/* CAN event queues: process data (PDOs) and emergency messages of the CAN
 * nodes, received on the bridge library's threads (or the motion wrapper
 * library's), queued, and handed out as events.
 *
 * Two inbound queues (PDOs, emergencies) are filled by the handlers; the
 * processing moves them into two outbound queues: emergencies as CAN event
 * records of kind 2, PDOs decoded into numbered events per system family.
 * The consumer of CAN events takes records from the outbound queues with
 * can_take_event and can_take_decoded_event. The queues have no size limit
 * and live for the whole process; records left at power-off stay.
 *
 * Locks: three named auto-reset events used as binary locks,
 * "QuemCanEventMutex" (both outbound queues and all processing),
 * "QuemPdoQueueMutex" and "QuemEmcyQueueMutex" (the inbound queues). The
 * order is always the CAN event lock first, then at most one inbound lock;
 * an inbound lock is never held while an outbound queue is appended to, and
 * a handler holds its queue's lock for one append only, so a handler never
 * waits behind decoding. The locks are made once and kept for the life of
 * the process: a handler may run at any time, also after power-off.
 *
 * Decoded event codes: 3 zoom move finished, 4 zoom position changed,
 * 5/8/9 wand button 1/2/3, 6/7 ring/spot disk key 1/2, 10 sleep time
 * elapsed, 12 zoom moving, 13 focus node report, 14 turret position changed.
 *
 * Messages go through u_print. */
#ifndef QUEM_CANEVENTS_H
#define QUEM_CANEVENTS_H

#include <stdbool.h>
#include <stdint.h>

#include "quem/canbridge.h"
#include "quem/common.h"
#include "quem/sysinfo.h"

QUEM_BEGIN_DECLS

/* Kind of a CAN event record holding an emergency. */
#define CAN_EVENT_EMERGENCY 2

/* Decoded event codes. */
#define CAN_EV_ZOOM_STOPPED 3
#define CAN_EV_ZOOM_CHANGED 4
#define CAN_EV_WAND_KEY1 5
#define CAN_EV_RINGSPOT_KEY1 6
#define CAN_EV_RINGSPOT_KEY2 7
#define CAN_EV_WAND_KEY2 8
#define CAN_EV_WAND_KEY3 9
#define CAN_EV_SLEEP 10
#define CAN_EV_ZOOM_MOVING 12
#define CAN_EV_FOCUS 13
#define CAN_EV_TURRET_CHANGED 14

/* An emergency message (24 bytes, little-endian words). */
typedef struct can_emcy_record {
  uint32_t valueA;
  uint32_t valueB;
  uint32_t valueC;
  uint8_t valueD;
  uint8_t data[5];
  uint8_t unused1[2];
  uint8_t valueE;
  uint8_t unused2[3];
} can_emcy_record;

/* A record of the CAN event queue (28 bytes): kind 2 and an emergency. */
typedef struct can_event_record {
  int32_t kind;
  can_emcy_record emcy;
} can_event_record;

/* A record of the decoded event queue (24 bytes): the event code and the
 * PDO that caused it (all zero for code 10). */
typedef struct can_decoded_event {
  int32_t code;
  can_pdo_record pdo;
} can_decoded_event;

/* Makes the three locks when they do not exist yet; existing ones are kept
 * (never replaced, so a handler running meanwhile keeps its lock). 0, or
 * ERR_UNKNOWN with "CanCreateSyncObjects: Cannot create CanEventMutex\n"
 * (PdoQueueMutex, EmcyQueueMutex) when one cannot be made; those made so far
 * stay. */
int CanCreateSyncObjects(void);

/* on != 0: makes the locks, registers ReceivePdoHandler and
 * ReceiveEmcyHandler with the bridge and subscribes the PDOs of the system
 * (can_register_pdos). on == 0: unregisters the handlers and every PDO.
 * 0, or the mapped code of a bridge failure (ERR_CAN_NOT_CONNECTED, ...)
 * after "can_register_events canErr = %d\n". */
int can_register_events(sysInfo *sys, int on);

/* Subscribes the PDOs the system's type needs; nothing for a NULL record or
 * a board other than CAN. Subscription results are not checked: returns 0
 * (ERR_NO_MEM only when memory runs out). */
int can_register_pdos(sysInfo *sys);

/* Unregisters every PDO ("can_events_free_resources canErr = %d\n" on a
 * bridge failure). The locks and the queued records stay. */
void can_events_free_resources(void);

/* The bridge library's PDO handler: fetches `count` PDOs into the PDO queue
 * ("ReceivePdo overrun.\n" when `overrun` is set; a failed fetch prints
 * "ReceivePdoHandler canErr = %d\n" and is skipped). */
void ReceivePdoHandler(uint32_t count, uint32_t overrun);
/* The bridge library's emergency handler: a, b, the 12 bytes of C, D, five
 * data bytes and two unused bytes, and E into the emergency queue. */
void ReceiveEmcyHandler(uint32_t a, uint32_t b, const uint8_t *block12, uint8_t e);

/* The motion wrapper library's pass-through handlers: a PDO (COB-ID, word 2,
 * 8 data bytes; word 1 is zero) and an emergency (A, B, C, D, five data
 * bytes, E; the unused bytes zero). A NULL data pointer gives zero bytes. */
void mc_vtx_pdo_passthrough(uint32_t cobId, uint32_t word2, const uint8_t *data8);
void mc_vtx_emcy_passthrough(uint32_t a, uint32_t b, uint32_t c, uint8_t d, const uint8_t *data5,
                             uint8_t e);

/* Moves everything pending into the outbound queues, decoding PDOs for the
 * system (only on the CAN board; a NULL record decodes nothing). True when
 * either outbound queue holds a record. The poll function of the CAN device
 * of the device event manager. */
bool can_process_events(sysInfo *sys);

/* Takes the front record of the CAN event queue (of the decoded event queue)
 * into *out under the CAN event lock. True when there was one; false for an
 * empty queue or a NULL pointer. */
bool can_take_event(can_event_record *out);
bool can_take_decoded_event(can_decoded_event *out);

QUEM_END_DECLS

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(can_emcy_record) == 24, "emergency record is 24 bytes");
static_assert(offsetof(can_emcy_record, valueC) == 8, "C at 8");
static_assert(offsetof(can_emcy_record, valueD) == 12, "D at 12");
static_assert(offsetof(can_emcy_record, data) == 13, "data at 13");
static_assert(offsetof(can_emcy_record, unused1) == 18, "unused bytes at 18");
static_assert(offsetof(can_emcy_record, valueE) == 20, "E at 20");
static_assert(sizeof(can_event_record) == 28, "CAN event record is 28 bytes");
static_assert(offsetof(can_event_record, emcy) == 4, "emergency words follow the kind");
static_assert(sizeof(can_decoded_event) == 24, "decoded event record is 24 bytes");
static_assert(offsetof(can_decoded_event, pdo) == 4, "PDO words follow the code");
static_assert(offsetof(can_pdo_record, data) == 12, "PDO data at 12");
#endif

#endif
