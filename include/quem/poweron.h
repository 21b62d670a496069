/* Instrument power-on and power-off of the serial boards (XRHX, HLX, ARV,
 * FTP, the HLX-type board of the KEV systems) and of the Dorn board.
 *
 * A power-on opens the board link afresh, reads the board's pending error,
 * compares the identity EEPROM with the record (uz_check_eeprom), reads the
 * board software version, tests the supplies (uz_power_test), powers and
 * checks the scanner, sets the light level and builds the ramp registry
 * (rr_get_ramp_info; its ERR_NO_RAMP_INFO counts as success). The first
 * failing step ends it: its code is returned and printed with the family's
 * failure message, and the ports the power-on opened are closed again (the
 * board link is removed from the device event manager). Success ends with
 * "Instrument on at <seconds> <calendar text>", a power-off with
 * "Instrument off at ...".
 *
 * The scanner kind (INST_SCANNER_*) and the XRHX expansion board byte go
 * to the record (scannerKind, expansionBd), where the PIFOC books read
 * them. Working state (whether the Dorn hardware is open, the zoom position
 * the Dorn power-on moved to, whether the FTP instrument was on, the FTP
 * temperature sensor port, the XRHX motor position, the light-level mode
 * read) hangs behind sysInfo.instState, created by the first power-on and
 * freed by inst_free_state. */
#ifndef QUEM_POWERON_H
#define QUEM_POWERON_H

#include "quem/common.h"
#include "quem/sysinfo.h"

QUEM_BEGIN_DECLS

/* Scanner kinds of inst_scanner_kind. */
#define INST_SCANNER_NONE 0
#define INST_SCANNER_PIFOC 1
#define INST_SCANNER_PZT 2

/* XRHX (board 1). ERR_WRONG_SYSTEM_TYPE ("No pifoc info") for a PIFOC
 * system without pifocInfo, ERR_WRONG_INSTR_BOARD for another board, else
 * 0 or the first failing step's code (ERR_SB_INST_CONFIG, ERR_INST_POWER,
 * ERR_UZ_RECV_FAILED, ...; printed "xr_inst_on failed: <name>"). */
int xr_inst_on(sysInfo *rec);
/* Light level 0, the PIFOC books, PZT power off, the position reports off;
 * every step runs and the first failure is returned (ERR_UZ_RECV_FAILED,
 * ...); ERR_WRONG_INSTR_BOARD for another board. The link stays open. */
int xr_inst_off(sysInfo *rec);
/* HLX (board 3): 0, ERR_WRONG_INSTR_BOARD or the first failing step's code
 * (ERR_INST_POWER, ERR_PZT_TRIP, ERR_SB_INST_CONFIG, ...), printed
 * "hlx_inst_on: <name>". */
int hlx_inst_on(sysInfo *rec);
/* Light-level control mode 1, PZT power off (pztPwr 0 or more), the link
 * closed; every step runs, the first failure is returned
 * (ERR_NOT_IMPLEMENTED, ERR_UZ_RECV_FAILED, ...). */
int hlx_inst_off(sysInfo *rec);
/* ARV (board 6): 0, ERR_WRONG_INSTR_BOARD or the first failing step's code
 * (ERR_INST_POWER, ERR_SB_INST_CONFIG, ...), printed "arv_inst_on: <name>". */
int arv_inst_on(sysInfo *rec);
/* "Disabling shutter gate", the shutter gate off, the link closed: 0 or the
 * shutter command's code (ERR_UZ_RECV_FAILED, ...). */
int arv_inst_off(sysInfo *rec);
/* FTP (board 7): power-on, or a reset when the instrument was on already
 * (the RDI laser is then checked and reset). ERR_FTP_NO_FTP_INFO without
 * ftpInfo, ERR_WRONG_INSTR_BOARD for another board, else 0 or the first
 * failing step's code (ERR_FTP_CANT_READ_MATLS_FILE, ERR_TEMP_SENSOR_INIT,
 * ERR_INVALID_PARAM, ...). */
int ftp_inst_on(sysInfo *rec);
/* The light level applied again, the temperature sensor and the link
 * closed, the FTP working values released: 0 or the light level's code
 * (ERR_NOT_IMPLEMENTED, ...). */
int ftp_inst_off(sysInfo *rec);
/* The HLX-type board of a KEV system with its wave monitor (wmComm): 0,
 * ERR_WRONG_INSTR_BOARD or the first failing step's code (ERR_WM_COMM,
 * ERR_INST_POWER, ...), printed "kev_inst_on: <name>". */
int kev_inst_on(sysInfo *rec);
/* Light-level control mode 1, both ports closed: 0 or the mode's code
 * (ERR_NOT_IMPLEMENTED, ...). */
int kev_inst_off(sysInfo *rec);
/* Dorn (board 5) through its hardware layer (quem/dornhw.h), its ramp back
 * end registered. With tolerant set, a failing shutter or zoom move is
 * printed and ignored. 0, ERR_WRONG_INSTR_BOARD, ERR_HW_FAIL, ERR_INST_POWER
 * (a supply fault), ERR_SB_INST_CONFIG, ...; failures print "dorn_inst_on:
 * <name>" and shut the hardware down. */
int dorn_inst_on(sysInfo *rec, int tolerant);
/* Stop steps, the PZT at rest, the shutter closed, the hardware shut down:
 * 0, ERR_WRONG_INSTR_BOARD or ERR_HW_FAIL (a step failed; the rest ran). */
int dorn_inst_off(sysInfo *rec);

/* *kind = the scanner kind the last power-on found (the record's
 * scannerKind, INST_SCANNER_*). 0, or ERR_INVALID_PARAM for a missing
 * argument. */
int inst_get_scanner_kind(const sysInfo *rec, int *kind);
/* Frees the record's power-on state (closing the FTP temperature sensor
 * when open); instState becomes NULL. */
void inst_free_state(sysInfo *rec);

/* --- every board ---------------------------------------------------------
 * inst_on runs the board's power-on (XRHX, HLX or on systems 19 and 27 the
 * KEV variant, Dorn with `arg` as its tolerant flag, ARV, FTP, CAN; board 9
 * nothing) and then checks camera, frame grabber and light type against
 * each other (ERR_SB_INST_CONFIG, printed); success sets the instrument-on
 * flag. Another board gives ERR_WRONG_INSTR_BOARD. */
int inst_on(sysInfo *rec, int arg);
/* The board's power-off when the instrument-on flag is set (else 0); the
 * flag is cleared and the board's result returned (0, ERR_CAN_SDO_RAMP_ERROR,
 * ERR_UZ_RECV_FAILED, ...); ERR_INVALID_PARAM for a NULL record. `arg` is
 * not used. */
int inst_off(sysInfo *rec, int arg);
/* CAN: the gain and sleep threads stopped, the bridge reset, 6000 ms, then
 * can_inst_on. Serial boards: the link closed when open and opened again
 * (ur_initUZ). Board 9: 0. Others: ERR_WRONG_INSTR_BOARD. */
int inst_reinit(sysInfo *rec);
/* The board's power check: uz_power_test(rec, flag) on the serial boards,
 * can_check_bridge_status on CAN, 0 on board 9; ERR_NOT_IMPLEMENTED on the
 * Dorn board, ERR_WRONG_INSTR_BOARD on others. */
int inst_check_power(sysInfo *rec, int flag);

/* --- CAN (board 8) -------------------------------------------------------
 * can_inst_on: the bridge found (MAC address), connected, set to node ID
 * 127 at 1000 kbit/s, reset until it reports no error (at most ten resets
 * 2 s apart), the family's nodes brought up, ramps, wave monitor or
 * bad-pixel table, scanner kind, sync generator, supply checks, turret and
 * zoom changer, light 25 %, the CAN device and events registered, the
 * configuration word (bits 8 and 13, bit 11 for a digital scanner), sleep
 * mode. ERR_WRONG_INSTR_BOARD, ERR_HW_FAIL (no bridge record), or the first
 * failing step's code printed as "can_inst_on: <name>"; nothing is undone. */
int can_inst_on(sysInfo *rec);
/* PIFOC offset and LED off (TX families), sleep and gain stopped and the
 * diffuser disks off (HLX family), configuration word bit 8 cleared, the
 * digital output 0 (camera 29), the CAN device and events removed, the
 * bridge disconnected and the bridge record's run-time fields reset.
 * 0, ERR_WRONG_INSTR_BOARD, or the configuration word read's failure. */
int can_inst_off(sysInfo *rec);
/* The bridge's supply bits, then the faults of the PZT node that rampMux
 * selects when a PZT node is present: 0, ERR_INST_POWER (printed), a read's
 * code, or ERR_WRONG_INSTR_BOARD. `flag` has no effect. */
int can_check_bridge_status(sysInfo *rec, int flag);
/* Node listing of the TX families (dual brush motor and triple PZT present
 * flags from the bus): 0 or the mapped code of CAN_EnumerateNodes
 * (ERR_CAN_NOT_CONNECTED, ERR_CAN_TIMEOUT, ...). */
int can_init_tx_node_availability(sysInfo *rec);
/* Node steps of the TX, TX-P and HLX families; `info` is the record's
 * bridge record. 0 or the first failing step's code (ERR_CAN_NODE_MISSING,
 * ERR_CAN_RAMP_ERROR, ERR_CAN_LED_ERROR, ERR_CAN_INVALID_PRODUCTID, ...). */
int can_txa_txb_on(sysInfo *rec, can_bridge_info *info);
int can_txap_or_txbp_on(sysInfo *rec, can_bridge_info *info);
int can_hlx_on(sysInfo *rec, can_bridge_info *info);
/* PIFOC offset of the first 'b' ramp of the registry (mode 1), else of the
 * first 'u' ramp (mode 2), written with can_write_pifoc_offset. 0,
 * ERR_NO_RAMP_INFO, ERR_WRONG_SYSTEM_TYPE (not a PIFOC system) or the
 * write's code. */
int can_set_pifoc_offset_from_ramps(sysInfo *rec, int wait);

QUEM_END_DECLS

#endif
