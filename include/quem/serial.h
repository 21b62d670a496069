/* Serial port access.
 *
 * A port is opened by name ("COM1" is /dev/ttyS0, a name beginning with '/'
 * is a device path), given the library's line settings and time-outs, read
 * and written in exact byte counts, emptied and closed. The handle is the
 * port's file descriptor; INVALID_HANDLE_VALUE means "not open".
 *
 * The port state is kept as a device control block (sio_dcb) and a set of
 * time-outs (sio_timeouts) with the field names and values of the Windows
 * serial interface, which host programs know. A terminal cannot show everything the block
 * holds (a pseudo-terminal has no parity or 1.5 stop bits), so sio_get_state
 * returns the block as last written; what the terminal cannot do is kept in
 * the block and applied as far as the line allows.
 *
 * Flow control on Linux: fOutX and fInX are XON/XOFF output and input flow
 * control with XonChar and XoffChar. fOutxCtsFlow turns on hardware flow
 * control (the terminal couples CTS-gated output with RTS following the input
 * queue). RTS_CONTROL_HANDSHAKE without fOutxCtsFlow only raises RTS, so a
 * line whose CTS is not wired never stops output. XonLim, XoffLim,
 * fOutxDsrFlow, fDsrSensitivity, fTXContinueOnXoff, fErrorChar, fNull,
 * fAbortOnError and the event and error characters are kept but have no
 * effect on the line.
 *
 * Threads: each open port has a lock that every sio_ call on it holds for
 * its whole length. Calls on one port from several threads therefore run one
 * after the other: a read waits until a write or a time-out change on
 * another thread has ended and the other way round, and a read-modify-write
 * (sio_set_baud, sio_set_timeout, ...) is one step. A call waiting for the
 * lock may wait as long as the call in progress takes (up to its time-out).
 * To keep one time-out for one exchange, read the exact record with
 * sio_get_timeouts and put back that record with sio_set_timeouts.
 *
 * Closing: sio_close may be called while another thread uses the port. The
 * port leaves the table at once, so calls that start afterwards fail as on a
 * closed port; a call already in progress ends first (within its time-out),
 * and only then is the descriptor closed. The handle value must not be used
 * once sio_close has returned: the system may give the same descriptor
 * number to the next port or file opened. */
#ifndef QUEM_SERIAL_H
#define QUEM_SERIAL_H

#include <stdint.h>
#include "quem/common.h"

QUEM_BEGIN_DECLS

/* The device control block. */
typedef struct sio_dcb {
  uint32_t DCBlength; /* size of the block, set by sio_get_state */
  uint32_t BaudRate;
  unsigned int fBinary : 1;
  unsigned int fParity : 1; /* check the parity of received bytes */
  unsigned int fOutxCtsFlow : 1;
  unsigned int fOutxDsrFlow : 1;
  unsigned int fDtrControl : 2;
  unsigned int fDsrSensitivity : 1;
  unsigned int fTXContinueOnXoff : 1;
  unsigned int fOutX : 1;
  unsigned int fInX : 1;
  unsigned int fErrorChar : 1;
  unsigned int fNull : 1;
  unsigned int fRtsControl : 2;
  unsigned int fAbortOnError : 1;
  unsigned int fDummy2 : 17;
  uint16_t wReserved;
  uint16_t XonLim;
  uint16_t XoffLim;
  uint8_t ByteSize;
  uint8_t Parity;
  uint8_t StopBits;
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  uint16_t wReserved1;
} sio_dcb;

/* Time-outs in milliseconds, with these read rules:
 * - ReadIntervalTimeout: the longest pause between two bytes, timed from the
 *   first byte on (0: not used);
 * - the total time-out of a read is ReadTotalTimeoutMultiplier times the
 *   count plus ReadTotalTimeoutConstant (both 0: not used);
 * - ReadIntervalTimeout MAXDWORD with both total values 0: a read returns at
 *   once with what is waiting; with the multiplier also MAXDWORD and a
 *   constant between 0 and MAXDWORD: a read returns as soon as any byte is
 *   in, or after the constant;
 * - the write time-out is WriteTotalTimeoutMultiplier times the count plus
 *   WriteTotalTimeoutConstant. */
typedef struct sio_timeouts {
  uint32_t ReadIntervalTimeout;
  uint32_t ReadTotalTimeoutMultiplier;
  uint32_t ReadTotalTimeoutConstant;
  uint32_t WriteTotalTimeoutMultiplier;
  uint32_t WriteTotalTimeoutConstant;
} sio_timeouts;

/* The Windows names of the block, the time-outs and their values, unless
 * a host already has them from elsewhere. */
#ifndef QUEM_NO_SERIAL_COMPAT_NAMES
#if !defined(_WINBASE_) && !defined(_WINBASE_H)
typedef sio_dcb DCB;
typedef sio_timeouts COMMTIMEOUTS;
#endif
#ifndef NOPARITY
#define NOPARITY 0
#define ODDPARITY 1
#define EVENPARITY 2
#define MARKPARITY 3
#define SPACEPARITY 4
#endif
#ifndef ONESTOPBIT
#define ONESTOPBIT 0
#define ONE5STOPBITS 1
#define TWOSTOPBITS 2
#endif
#ifndef DTR_CONTROL_DISABLE
#define DTR_CONTROL_DISABLE 0
#define DTR_CONTROL_ENABLE 1
#define DTR_CONTROL_HANDSHAKE 2
#endif
#ifndef RTS_CONTROL_DISABLE
#define RTS_CONTROL_DISABLE 0
#define RTS_CONTROL_ENABLE 1
#define RTS_CONTROL_HANDSHAKE 2
#define RTS_CONTROL_TOGGLE 3
#endif
#ifndef MAXDWORD
#define MAXDWORD 0xFFFFFFFFu
#endif
#endif

/* Opens a port, exclusive, existing terminals only, raw; stores the handle
 * (INVALID_HANDLE_VALUE on failure). ERR_CANT_OPEN_SERIAL when it cannot be
 * opened (also when it is open already). */
int sio_open(const char *port, quem_handle *handle);
/* Applies a settings text "baud,databits,parity,stopbits" (NULL: 9600,8,0,1),
 * the flow-control choice (xon non-zero: XON/XOFF) and the standard
 * time-outs, then raises DTR. */
int sio_init(quem_handle handle, const char *settings, int xon);
/* sio_init with XON/XOFF flow control. */
int sio_init_xon(quem_handle handle, const char *settings);
/* Read-modify-write of the control block: ERR_CANT_GET_SERIAL when it
 * cannot be read, ERR_CANT_SET_SERIAL when it cannot be written (as for a
 * baud rate the line cannot take). */
int sio_set_baud(quem_handle handle, int baud);
int sio_set_parity(quem_handle handle, int parity);
int sio_set_data_bits(quem_handle handle, unsigned char bits);
int sio_xon_enable(quem_handle handle);
int sio_xon_disable(quem_handle handle);
/* The total read time-out (ReadTotalTimeoutConstant) in whole seconds,
 * cut down, except that a non-zero time-out under one second answers 1: 0
 * stands for "no total time-out", so a value read here and set back keeps a
 * limit. 0 on failure. */
int sio_get_timeout(quem_handle handle, int *seconds);
/* Sets the total read time-out in whole seconds (0 to 4294967);
 * ERR_PARAM_OUT_OF_RANGE outside. */
int sio_set_timeout(quem_handle handle, int seconds);
/* The control block as last written (DCBlength set to its size). */
int sio_get_state(quem_handle handle, sio_dcb *dcb);
/* Writes the control block to the line; ERR_CANT_SET_SERIAL when the line
 * cannot take it (the line and the kept block then stay as they were). */
int sio_set_state(quem_handle handle, const sio_dcb *dcb);
/* The time-outs of a port as one record: the exact values, for a caller that
 * keeps the time-outs, sets others and restores them (sio_get_timeout
 * rounds to seconds). */
int sio_get_timeouts(quem_handle handle, sio_timeouts *timeouts);
int sio_set_timeouts(quem_handle handle, const sio_timeouts *timeouts);
/* Writes count bytes and waits until they have left the output queue,
 * within the write time-out plus the time the bytes take at the baud rate.
 * 0 when all were written and sent, else 1; *written gets the count
 * written. */
int sio_send_data(quem_handle handle, const void *data, uint32_t count, uint32_t *written);
/* Reads count bytes under the read time-outs; a hang-up of the far end ends
 * the read at once. 0 when all came, else 1 (a short read); *read_count gets
 * the count read. */
int sio_read_data(quem_handle handle, void *buffer, uint32_t count, uint32_t *read_count);
/* The number of bytes waiting in the input queue; 1 with *count 0 when the
 * status cannot be read. */
int sio_get_rx_count(quem_handle handle, int *count);
/* Empties both queues and drains the line until it has been quiet for
 * 100 ms. 0 when the queues are empty and the line is quiet, else 1; gives
 * up with a message when the line does not go quiet within 10 seconds. */
int sio_clear_buffer(quem_handle handle);
/* Drops DTR, empties the queues and closes the port; the variable becomes
 * INVALID_HANDLE_VALUE. ERR_SERIAL_NOT_OPEN for INVALID_HANDLE_VALUE,
 * ERR_CANT_CLOSE_SERIAL for a handle that is not an open port. */
int sio_close(quem_handle *handle);

QUEM_END_DECLS

#endif
