/* Device event manager: which registered device has input.
 *
 * Modules register a device with a type and a handle; a reader asks for the
 * next device of one type (or of any type) that has input and learns which it
 * is. The manager reads no data itself. One polling thread per process does
 * the looking; its start and stop events are private to the process, so two
 * programs never drive each other's thread.
 *
 * Device types are bits, so that a reader can name all of them at once:
 *   DEV_MOTION     1  motion controller (poll by the controller's back end)
 *   DEV_INSTR_PORT 2  instrument-board serial port (serial input check)
 *   DEV_SERIAL_4   4, DEV_SERIAL_8 8, DEV_SERIAL_16 16: further serial devices
 *   DEV_KEYBOARD  32  keyboard (never polled, never reported)
 *   DEV_CAN       64  CAN events (poll hook of the CAN module)
 *
 * Poll hooks. The checks of motion controllers and CAN events live in the
 * modules that own those devices; they register them here, so this module
 * depends on neither:
 *   dev_set_poll_hook(DEV_POLL_PMAC, fn)     interrupt event of a PMAC board
 *   dev_set_poll_hook(DEV_POLL_WRAPPER, fn)  event of the motion wrapper library
 *   dev_set_poll_hook(DEV_POLL_CAN, fn)      an outbound CAN event queue holds something
 *   dev_set_motion_kind_hook(fn)             the back-end kind of a motion
 *                                            controller record: 1 serial, 2 PMAC,
 *                                            3 wrapper library (other: none)
 * A poll function answers 1 when the device has input, else 0. It runs on the
 * polling thread and must only look (a status, an event, a queue count),
 * never read data or call the dev_ functions. The poller looks up the hook of
 * a device's kind at every poll, so a hook may be set, replaced or removed
 * (NULL) at any time, also after devices of its kind were added and while a
 * read runs; a device whose kind has no hook is skipped until one is set.
 * dev_set_poll_hook waits for a call of the old hook in progress and returns
 * only when the old hook is no longer running nor will be called: a module
 * may free what its hook looks at once it has removed the hook. The kind of
 * a motion controller is asked once, when it is added; without a motion kind
 * hook a motion controller cannot be added (ERR_MC_NOT_AVAIL).
 *
 * Handles without a descriptor. Devices are found and removed by their
 * handle value, so a device that has no file descriptor of its own (a CAN
 * channel) takes a handle from dev_reserve_handle: a negative value that no
 * descriptor can have and that is never INVALID_HANDLE_VALUE.
 * Motion controllers of kind 1 and serial devices are checked with the
 * serial input status of their handle (any descriptor: a port, a pipe).
 *
 * Messages go through u_print, untimed. */
#ifndef QUEM_DEVEVENT_H
#define QUEM_DEVEVENT_H

#include <stdbool.h>
#include <stdint.h>
#include "quem/common.h"

QUEM_BEGIN_DECLS

enum dev_type {
  DEV_MOTION = 1,
  DEV_INSTR_PORT = 2,
  DEV_SERIAL_4 = 4,
  DEV_SERIAL_8 = 8,
  DEV_SERIAL_16 = 16,
  DEV_KEYBOARD = 32,
  DEV_CAN = 64
};

/* Mask of dev_data_read for "any type". */
#define DEV_ANY_TYPE 0xFFFF
/* Result of dev_data_read when no device has input. */
#define DEV_NO_INPUT 0x10000
/* Entries of the device table. */
#define DEV_MAX_DEVICES 10

/* Which device has input: the fields of its table entry. */
typedef struct dev_event {
  quem_handle handle;
  int32_t inUse;
  int32_t type;
  void *record;
} dev_event;

/* A poll function: 1 when the device has input, else 0. */
typedef int (*dev_poll_fn)(quem_handle handle, void *record);
/* The back-end kind of a motion controller record (1, 2 or 3; other: none). */
typedef int (*dev_motion_kind_fn)(const void *record);

/* Poll hook slots of dev_set_poll_hook. */
enum dev_poll_hook {
  DEV_POLL_PMAC = 1,
  DEV_POLL_WRAPPER = 2,
  DEV_POLL_CAN = 3
};

/* Stores a poll hook (NULL removes it); ERR_INVALID_PARAM for another slot.
 * Returns when no call of the previous hook is running (see above). */
int dev_set_poll_hook(int hook, dev_poll_fn fn);

/* The range of reserved handles: DEV_RESERVED_HANDLE_COUNT values from
 * DEV_RESERVED_HANDLE_HIGH downwards. */
#define DEV_RESERVED_HANDLE_HIGH ((quem_handle)-65536)
#define DEV_RESERVED_HANDLE_COUNT 65536
/* A handle value from the reserved range that no other holder has, for a
 * device without a descriptor. The values are given out in turn, so one just
 * released does not come back at once. Works with or without an initialised
 * manager. INVALID_HANDLE_VALUE, with a message, when every value is held. */
quem_handle dev_reserve_handle(void);
/* Gives a reserved handle back (remove its device first). 0, or
 * ERR_INVALID_PARAM (with a message) for a value not reserved now. */
int dev_release_handle(quem_handle handle);
void dev_set_motion_kind_hook(dev_motion_kind_fn fn);

/* Initialises the manager: starts the polling thread once; with reset set,
 * or when not initialised, empties the table. 0 or ERR_DEV_CNTRL. */
int dev_init_cntrl(int reset);
/* Stops and joins the polling thread and forgets the table and the events;
 * a later dev_init_cntrl starts afresh. Always 0. The thread is also stopped
 * when the process exits. */
int dev_close_cntrl(void);
/* True for 1, 2, 4, 8, 16, 32, 64; else prints "dev_type_valid: dev_type=%d
 * is invalid" and answers false. */
bool dev_type_valid(int type);
/* Registers a device in the lowest free entry. 0, ERR_DEV_CNTRL (not
 * initialised, invalid type, table full), ERR_INVALID_PARAM (motion without
 * a record), ERR_MC_NOT_AVAIL (motion of another kind). */
int dev_add_device(int type, quem_handle handle, void *record);
/* Frees the first entry holding the handle. 0, ERR_DEV_CNTRL,
 * ERR_INVALID_PARAM (handle -1), ERR_PARAM_OUT_OF_RANGE (not registered). */
int dev_remove_device(quem_handle handle);
/* True when initialised, the handle is not -1 and an entry holds it. */
bool dev_is_registered(quem_handle handle);
/* The number of registered devices whose type is in the mask (DEV_ANY_TYPE
 * for all); 0 when not initialised. */
int dev_device_count(int type_mask);
/* Switches the polling of a device on (1) or off (0). 0, ERR_DEV_CNTRL,
 * ERR_INVALID_PARAM, ERR_PARAM_OUT_OF_RANGE. */
int dev_set_event_state(quem_handle handle, int state);
/* The type of the lowest-entry device of the mask (one type, or
 * DEV_ANY_TYPE) that has input, its entry copied into *result (may be NULL);
 * DEV_NO_INPUT when none has. With wait 0 the devices are looked at once
 * (about 100 ms at most); with wait set the read goes on in 100 ms rounds
 * until a device has input. 0 (with a message) when not initialised or for
 * an invalid mask. One read at a time runs; others wait their turn. */
int dev_data_read(int mask, dev_event *result, int wait);
/* True when the standard input is a terminal with input waiting. */
bool dev_key_pressed(void);

QUEM_END_DECLS

#endif
