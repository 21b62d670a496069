/*
 * Temperature sensor (the process controller of FTP systems): its serial
 * port, its frames and its set-up sequence.
 *
 * Frames start with EOT (0x04) and the address "0011": a write carries
 * STX text ETX and the BCC (the exclusive-or of every byte after STX up to
 * and including ETX) and is answered by one byte (NAK 0x15: refused); a read
 * request carries a two-character mnemonic and ENQ and is answered by
 * STX text ETX BCC, or by EOT when there is nothing to read.
 */
#ifndef QUEM_TEMPSENSOR_H
#define QUEM_TEMPSENSOR_H

#include "quem/common.h"

QUEM_BEGIN_DECLS

/* Kinds of temp_comm_write and temp_comm_read. */
#define TEMP_RESP_WRITE 1
#define TEMP_RESP_READ 2

/* The longest answer: STX, at most TEMP_STR_MAX_LEN - 1 bytes up to and
 * including ETX, then the BCC. A destination text holds TEMP_STR_MAX_LEN
 * bytes. */
#define TEMP_STR_MAX_LEN 256
/* The longest text of a write (the frame holds TEMP_STR_MAX_LEN bytes). */
#define TEMP_WRITE_MAX_LEN (TEMP_STR_MAX_LEN - 8)

/* Opens the port: 9600 baud, even parity, 7 data bits, no flow control.
 * Any failure prints and gives ERR_TEMP_SENSOR_COMM. */
int temp_comm_open(quem_handle *handle, const char *port);
/* sio_close; ERR_TEMP_SENSOR_COMM (printed) when it fails. */
int temp_comm_close(quem_handle *handle);
/* Sends one frame and reads its answer. Kind 1 (write): `length` bytes of
 * `text`, at most TEMP_WRITE_MAX_LEN and without STX or ETX inside
 * (ERR_TEMP_SENSOR_CHECKSUM otherwise). Kind 2 (read request): `text` starts
 * with the mnemonic; the answer must start with the same two characters, and
 * the rest of it is copied back into `text` (which must then hold
 * TEMP_STR_MAX_LEN bytes) with a terminating zero, else ERR_TEMP_SENSOR_READ.
 * ERR_TEMP_SENSOR_COMM for another kind or a failed send; the codes of
 * temp_comm_read. */
int temp_comm_write(quem_handle handle, char *text, int length, int kind);
/* Reads one answer: kind 1 one byte (NAK: the error query and
 * ERR_TEMP_SENSOR_COMM), kind 2 a text frame into `dest` (TEMP_STR_MAX_LEN
 * bytes, zero-terminated, ETX removed). `dest` may be NULL for kind 1.
 * ERR_TEMP_SENSOR_TIMEOUT (no first byte in 10 s), ERR_TEMP_SENSOR_COMM
 * (NAK, EOT, an unknown first byte or kind), ERR_TEMP_SENSOR_READ (a text
 * without ETX within the limit, a missing byte), ERR_TEMP_SENSOR_CHECKSUM
 * (wrong BCC); each printed. */
int temp_comm_read(quem_handle handle, char *dest, int kind);
/* Writes "IM0002.", "QD0002.", "Q10000.", "IM0000." and waits 5 seconds
 * (library clock); the first failing write ends it with its code
 * (ERR_TEMP_SENSOR_COMM, ERR_TEMP_SENSOR_TIMEOUT, ...) and no wait. */
int temp_sensor_init(quem_handle handle);

QUEM_END_DECLS

#endif
