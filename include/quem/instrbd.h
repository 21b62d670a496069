/* Instrument-board serial protocol: the link layer shared by every command
 * of the XRHX, HLX, ARV and FTP boards.
 *
 * A frame, the same in both directions, is
 *   [L] [code] [data: L-2 bytes, big-endian numbers] [checksum]
 * L counts the bytes after it (2..127); the checksum is the sum of code and
 * data modulo 256. The board answers a request with an acknowledgement
 * (code UR_ACK_CODE), a refusal (UR_NAK_CODE: the host sends again) or a
 * data reply echoing the command code; it may also send reports of its own
 * (a key, a position) between exchanges or in place of an answer.
 *
 * A record is a sysInfo of sb_sysInfoTable; a port is the address of the
 * record's board handle (instrBdLink.handle, the first field of its link
 * block). The layer finds the record of a port by that handle value.
 * Exchanges are half-duplex and one at a time per port; messages go through
 * u_print. */
#ifndef QUEM_INSTRBD_H
#define QUEM_INSTRBD_H

#include <stdbool.h>
#include <stdint.h>
#include "quem/common.h"
#include "quem/sysinfo.h"

QUEM_BEGIN_DECLS

/* Status values of ur_readUZ besides the error codes: the answer's checksum
 * did not match, the board refused the command. ur_writeUZ sends again on
 * either; the report readers pass them on. */
#define UR_CHECKSUM_ERR 254
#define UR_NAK 255

/* Answer codes (byte 1 of a frame from the board). */
#define UR_ACK_CODE 0xFF
#define UR_NAK_CODE 0xFE

/* Bytes of a frame buffer (request, answer, query and report buffers). */
#define UR_FRAME_SIZE 128

/* What ur_readUZ waits for. */
enum ur_resp_type {
  UR_RESP_ACK = 1,    /* an acknowledgement */
  UR_RESP_DATA = 2,   /* a data reply */
  UR_RESP_REPORT = 3  /* a report of the board's own */
};

/* Report codes. */
#define UR_REPORT_KEY 0x87      /* a key: value 2, 8, 9 or 12 */
#define UR_REPORT_9B 0x9B       /* value 0 or 1 (XRHX: a zoom position + 1) */
#define UR_REPORT_9C 0x9C       /* XRHX: a turret position + 1 */
#define UR_REPORT_9D 0x9D       /* value 0 or 1 */
#define UR_REPORT_KEY2 0x81     /* while waiting for a report: value 102, 108, 109 or 112 */
#define UR_REPORT_8B 0x8B       /* while waiting for a report: value 0 or 1 */

/* Opens the record's port (instrComm) at 38400 baud, 8 bits, no parity, one
 * stop bit, no XON/XOFF, and registers it with the device event manager as
 * DEV_INSTR_PORT. 0, or ERR_UZ_COMM with "ur_initUZ: error initializing
 * <port>: <code name>" (the port is closed again). */
int ur_initUZ(sysInfo *rec);
/* Removes the port from the device event manager and closes it, even when it
 * was not registered; frees the record's link state. ERR_INVALID_PARAM for a
 * null port or a closed handle; else the first failing code, or 0. */
int ur_closeUZ(quem_handle *port);
/* Purges the port's queues. ERR_UZ_COMM when that fails. */
int ur_clearUZ(quem_handle *port);
/* Sends a frame and reads its answer, sending again (at most three sends in
 * all) after a refusal or a corrupt answer. Without has_checksum, count is
 * the length byte L (2..127) and the checksum is stored at frame[count];
 * with it, count bytes go out as they stand. With reply_wanted the data
 * reply (code first, then data and checksum) is copied over frame; an empty
 * answer, a reply shorter than the command's reply length or the reply of
 * another command is ERR_UZ_RECV_FAILED. Returns 0, ERR_UZ_SEND_FAILED,
 * ERR_UZ_RECV_FAILED, ERR_UZ_RECV_TIMEOUT, ERR_SYS_INFO_NOT_AVAIL,
 * ERR_WRONG_INSTR_BOARD or ERR_INVALID_PARAM. frame holds UR_FRAME_SIZE
 * bytes when a reply is wanted. */
int ur_writeUZ(quem_handle *port, int count, uint8_t *frame, int reply_wanted, int has_checksum);
/* Reads one answer of the kind wanted (enum ur_resp_type) into answer
 * (UR_FRAME_SIZE bytes): the body after the length byte. *length is 0 first
 * and the body length on success. A length byte of 0 or 0x80..0xFF gives 0
 * with *length 0 (an empty answer). At most three frames are read per call:
 * reports in place of an answer (or other frames while waiting for a report)
 * are dropped, the third gives ERR_UZ_RECV_FAILED. Also UR_NAK,
 * UR_CHECKSUM_ERR, ERR_UZ_RECV_TIMEOUT (no length byte within 10 s, or a
 * short body), ERR_SYS_INFO_NOT_AVAIL, ERR_WRONG_INSTR_BOARD. */
int ur_readUZ(quem_handle *port, uint8_t *answer, int kind, int *length);
/* The name of a command code on the board of the port with that handle.
 * Never NULL: "INVALID_PARAM" when no record has the handle, the set's
 * invalid-command name for an unknown code, "UNKNOWN_BOARD_CMD" (with a
 * message) for a board without a command set. */
const char *ur_cmd_str(quem_handle handle, int code);

/* True for a record whose board speaks this protocol (XRHX, HLX, ARV, FTP). */
bool uz_serial_board(const sysInfo *rec);
/* Senders: a frame of length byte L (2..127) with the code and the value
 * (big-endian), answered by an acknowledgement. Each returns the code of
 * ur_writeUZ (0, ERR_UZ_SEND_FAILED, ERR_UZ_RECV_FAILED, ...), or
 * ERR_INVALID_PARAM for a null record or an L out of range. */
/* The code alone: 0 or an error code as above (ERR_UZ_RECV_FAILED, ...). */
int uz_send_cmd(sysInfo *rec, int code, int length);
/* One byte: 0 or an error code as above (ERR_UZ_RECV_FAILED, ...). */
int uz_send_u8(sysInfo *rec, int code, uint8_t value, int length);
/* Two bytes in that order: 0 or an error code (ERR_UZ_RECV_FAILED, ...). */
int uz_send_u8x2(sysInfo *rec, int code, uint8_t first, uint8_t second, int length);
/* A 16-bit value, high byte first: 0 or an error code (ERR_UZ_RECV_FAILED, ...). */
int uz_send_u16(sysInfo *rec, int code, uint16_t value, int length);
/* A 32-bit value, most significant byte first: 0 or an error code
 * (ERR_UZ_RECV_FAILED, ...). */
int uz_send_u32(sysInfo *rec, int code, uint32_t value, int length);
/* A request without data that has a data reply; buffer (UR_FRAME_SIZE
 * bytes) gets the reply body: code, data, checksum. 0 or the code of
 * ur_writeUZ (ERR_UZ_RECV_FAILED, ...). */
int uz_query(sysInfo *rec, int code, uint8_t *buffer, int length);
/* Waits for a report and stores its first data byte. ERR_WRONG_INSTR_BOARD
 * unless uz_serial_board. */
int uz_read_report(sysInfo *rec, int *value);
/* Waits for a report: 0x87 gives kind 0 (value 2, 8, 9, 12), 0x9B kind 1 and
 * 0x9D kind 2 (value 0 or 1); another value is ERR_UZ_RECV_FAILED; another
 * code leaves the kind as it was. */
int uz_read_event(sysInfo *rec, int *kind, int *value);
/* As uz_read_event for 0x81 (kind 10; value 102, 108, 109, 112) and 0x8B
 * (kind 11; value 0 or 1). 0 or an error code (ERR_UZ_RECV_FAILED, ...). */
int uz_read_event2(sysInfo *rec, int *kind, int *value);
/* XRHX board only (else ERR_WRONG_INSTR_BOARD): 0x9B gives kind 0, 0x9C
 * kind 1; the value is the first data byte less one. */
int uz_read_event_xrhx(sysInfo *rec, int *kind, int *value);

QUEM_END_DECLS

#endif
