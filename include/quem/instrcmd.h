/* Instrument-board operations: one call per board function (identity
 * EEPROM, supplies, PZT, light level, camera, ramps, panel and views, the
 * HLX position head, XRHX motors and compensation, the FTP interferometer).
 *
 * Each takes a sysInfo record, picks the command code of the record's board
 * (XRHX, HLX, ARV or FTP), frames the request with the length of the
 * board's command set and returns the code of ur_writeUZ when the exchange
 * fails. Unless marked "any board", a record whose board does not speak the
 * serial protocol gives ERR_WRONG_INSTR_BOARD. An operation the board lacks
 * returns ERR_WRONG_INSTR_BOARD ("refused") or 0 ("skipped") without
 * sending. Results are stored only on success. Multi-byte values go most
 * significant byte first. */
#ifndef QUEM_INSTRCMD_H
#define QUEM_INSTRCMD_H

#include <stdint.h>
#include "quem/common.h"
#include "quem/sysinfo.h"

QUEM_BEGIN_DECLS

/* Samples one uz_ramp_data call carries at most. */
#define UZ_RAMP_DATA_MAX 551
/* Bytes uz_ramp_request fills. */
#define UZ_RAMP_REQUEST_BYTES 12

/* The board's error byte as an error code: 0 for byte 0; the table code of
 * the byte on that board type (printed "Error: <text>" when print is set);
 * ERR_UNKNOWN for a byte not in the table or a board without one (printed
 * "Error: Unrecognized instrument board error <byte>"). */
int uz_board_error(int error_byte, int board_type, int print);

/* Identity EEPROM. The setters send the value; the readers store it.
 * 0 or the exchange's code (ERR_UZ_RECV_FAILED, ...). */
int uz_ee_serial_set(sysInfo *rec, int32_t serial);
int uz_ee_serial_read(sysInfo *rec, int32_t *serial);
/* ERR_INVALID_PARAM, nothing sent, when the record's camera is the custom one (12). */
int uz_ee_camera_set(sysInfo *rec, int type);
int uz_ee_camera_read(sysInfo *rec, int32_t *type);
int uz_ee_light_set(sysInfo *rec, int type);
int uz_ee_light_read(sysInfo *rec, int32_t *type);
int uz_ee_system_set(sysInfo *rec, int type);
int uz_ee_system_read(sysInfo *rec, int32_t *type);
int uz_ee_sysdate_set(sysInfo *rec, int date);
int uz_ee_sysdate_read(sysInfo *rec, int16_t *date);
int uz_ee_instrbd_set(sysInfo *rec, int type);
int uz_ee_instrbd_read(sysInfo *rec, int32_t *type);
/* System, camera, light and board type, serial number, date, into the
 * record (read) or from it (write); stops at the first failure and returns
 * its code (ERR_UZ_RECV_FAILED, ERR_INVALID_PARAM for the custom camera).
 * The board type read is stored last, once every read succeeded. */
int uz_ee_read_all(sysInfo *rec);
int uz_ee_write_all(sysInfo *rec);

/* Supplies and status: a byte each (the error bytes go to uz_board_error).
 * uz_adc_p200_read and uz_pzt_chk give ERR_WRONG_INSTR_BOARD on ARV and
 * FTP. 0 or the exchange's code (ERR_UZ_RECV_FAILED, ...). */
int uz_adc_p12_read(sysInfo *rec, int *value);
int uz_adc_n15_read(sysInfo *rec, int *value);
int uz_adc_p15_read(sysInfo *rec, int *value);
int uz_adc_p200_read(sysInfo *rec, int *value);
int uz_syserr_read(sysInfo *rec, int *error_byte);
int uz_pzt_chk(sysInfo *rec, int *error_byte);
int uz_power_chk(sysInfo *rec, int *error_byte);
int uz_reset_uart(sysInfo *rec);
int uz_sw_version(sysInfo *rec, int *version);
/* IO registers 4096..6143, else ERR_PARAM_OUT_OF_RANGE with nothing sent. */
int uz_read_io(sysInfo *rec, int address, int *value);
int uz_write_io(sysInfo *rec, int address, int value);

/* PZT: ARV sends c alone; FTP gives ERR_WRONG_INSTR_BOARD, as does
 * uz_pzt_power on ARV. */
int uz_pzt_set(sysInfo *rec, int a, int b, int c);
int uz_pzt_power(sysInfo *rec, int on);
/* level 0..4095 (XRHX), 0..159 (HLX), 0..255 (ARV), 0..3685 (FTP), else
 * ERR_PARAM_OUT_OF_RANGE with nothing sent; XRHX and FTP count downwards. */
int uz_llc_set(sysInfo *rec, int level);
int uz_llc_read(sysInfo *rec, int *level);
/* Light-level mode: XRHX and HLX, else ERR_WRONG_INSTR_BOARD. */
int uz_write_llcMode(sysInfo *rec, int mode, int value);
int uz_llc_mode_read(sysInfo *rec, int *mode);
/* Any board; HLX and ARV answer, the others skip. 0 or ERR_UZ_RECV_FAILED, ... */
int uz_llc_stable(sysInfo *rec, int *stable);
/* ERR_INVALID_PARAM, nothing sent, for the custom camera (12). */
int uz_camera_res(sysInfo *rec, int value);
/* The custom camera's bytes; ERR_INVALID_PARAM unless the camera is 12. */
int uz_custom_camera(sysInfo *rec);

/* A ramp's header values as uz_ramp_load sends them: the low byte of
 * rampId and polar, then the others as 16-bit values. */
struct uz_ramp_header {
  int rampId;
  int polar;
  int nPoints;
  int offset;
  int trigStartAddr;
  int trigEndAddr;
  int updateRate;
};
/* Ramp slots: 0 or the exchange's code (ERR_UZ_RECV_FAILED, ...). */
int uz_ramp_load(sysInfo *rec, int slot, const struct uz_ramp_header *ramp);
/* count 0..UZ_RAMP_DATA_MAX samples, else ERR_PARAM_OUT_OF_RANGE with
 * nothing sent; *result gets the board's reply byte. */
int uz_ramp_data(sysInfo *rec, int count, const uint16_t *samples, int *result);
int uz_ramp_complete(sysInfo *rec);
int uz_ramp_dac(sysInfo *rec, int value);
int uz_ramp_start(sysInfo *rec, int slot);
int uz_ramp_delete(sysInfo *rec, int slot);
int uz_ramp_idle(sysInfo *rec, int *idle);
/* buffer (UZ_RAMP_REQUEST_BYTES) is filled with 0xFF, then gets the reply:
 * 12 bytes on XRHX and FTP, 4 on HLX and ARV. ERR_INVALID_PARAM for none. */
int uz_ramp_request(sysInfo *rec, uint8_t *buffer);
/* Any board: XRHX and FTP abort, HLX and ARV skip, others give
 * ERR_WRONG_INSTR_BOARD. */
int uz_ramp_abort(sysInfo *rec);
/* any board; XRHX, FTP. The board's "invalid ramp index" byte gives
 * ERR_INVALID_RAMP_INDEX. */
int uz_ramp_updaterate(sysInfo *rec, int index, int rate, int *result);

/* Operator panel, views, shutters (any board; skipped where the board has
 * no such function). 0 or the exchange's code (ERR_UZ_RECV_FAILED, ...). */
int uz_wand(sysInfo *rec, int value);
int uz_wand_motion(sysInfo *rec, int *value);
int uz_av_mode(sysInfo *rec, int *value);
int uz_lock_pos(sysInfo *rec, int value);
int uz_video_pr(sysInfo *rec);
int uz_wand_mode2(sysInfo *rec, int *value);
/* HLX: moves the align view (ring spot) in (on 1) or out (0); with wait,
 * reads the moving flag every 250 ms until it clears; still moving after
 * 501 reads gives ERR_AV_TIMEOUT (ERR_RS_TIMEOUT). on other than 0 and 1 is
 * ERR_INVALID_PARAM; board software below 13 is ERR_NOT_IMPLEMENTED. */
int uz_change_alignview(sysInfo *rec, int on, int wait);
int uz_av_moving(sysInfo *rec, int *moving);
int uz_change_ringspot(sysInfo *rec, int on, int wait);
int uz_rs_moving(sysInfo *rec, int *moving);
int uz_shutter_state(sysInfo *rec, int value);
int uz_shutter_output(sysInfo *rec, int value);

/* HLX position head, third PZT, voltage check (any board; skipped on
 * others). uz_tolvan_init gives ERR_TOLVAN_INIT for a non-zero reply;
 * uz_tolvan_pos stores the position and the two status bytes. */
int uz_tolvan_init(sysInfo *rec);
int uz_tolvan_pos(sysInfo *rec, int32_t *position, uint8_t *status);
int uz_tolvan(sysInfo *rec, int *value);
int uz_pzt3(sysInfo *rec, int *connected);
int uz_pzt3_reset(sysInfo *rec);
int uz_pzt3_status(sysInfo *rec, int *on);
int uz_pzt3_pwrchk(sysInfo *rec, int *trips);
int uz_pzt3_ramp(sysInfo *rec, int a, int b, int c);
int uz_dd_voltchk(sysInfo *rec, int *error_byte);

/* XRHX motors, reports, PIFOC compensation (any board; others give
 * ERR_WRONG_INSTR_BOARD). Motor 0 or 1 and position 1..5, report switches 0
 * or 1, ADC mode 0, 1, 5, 6, 7, channel 0..3, enable 0 or 1: otherwise
 * ERR_PARAM_OUT_OF_RANGE or ERR_INVALID_PARAM with nothing sent. */
int xr_motor_move(sysInfo *rec, int motor, int value, int position);
int xr_motor_read(sysInfo *rec, int motor, int *position);
int xr_pzt_type(sysInfo *rec, int value);
int xr_pzt3_disconnect(sysInfo *rec, int value);
int xr_lczdrive(sysInfo *rec, int value);
int xr_expansion_bd(sysInfo *rec, int *value);
int xr_zoompos_report(sysInfo *rec, int on);
int xr_turretpos_report(sysInfo *rec, int on);
int xr_pc_adc_set(sysInfo *rec, int mode, int channel, int enable, int value);
/* The 8 compensation bytes of the slot being loaded (ERR_INVALID_PARAM for
 * none). */
int xr_ramp_comp_load(sysInfo *rec, int slot, const uint8_t *compensation);
int xr_pc_ramp_done(sysInfo *rec);
/* Compensation read: the reply's two 16-bit values, its five 32-bit values
 * (minimum, maximum, first, mid, last) and its shift byte, as the board sent
 * them (the caller checks and scales them). ERR_INVALID_PARAM for a null
 * pointer. */
int xr_pc_read(sysInfo *rec, uint16_t head[2], uint32_t values[5], int *shift);
/* ADC read on channel 0 or 1 (else ERR_PARAM_OUT_OF_RANGE, nothing sent):
 * the reply's 32-bit value and shift byte, as the board sent them. */
int xr_pc_adc_read(sysInfo *rec, int channel, uint32_t *value, int *shift);
/* By system type: the PIFOC systems (5, 7, 11, 13, 20) and FTP (16, level
 * only); skipped otherwise. 0 or ERR_UZ_RECV_FAILED, ... */
int uz_pifoc_level(sysInfo *rec, int value);
int uz_pifoc_reset(sysInfo *rec, int value, int flag);

/* FTP displacement interferometer (any board; others give
 * ERR_WRONG_INSTR_BOARD). */
int ftp_read_rdi_lockedp(sysInfo *rec, int *locked);
int ftp_read_rdi_measerr(sysInfo *rec, int *error);
int ftp_reset_rdi(sysInfo *rec);

/* Power-on checks (any board).
 * uz_check_eeprom: CAN and NOTNEEDED boards pass at once. The Dorn board's
 * hardware layer gives its board type and versions (its software version
 * goes to instrBdSwVersion; a failing read prints "Error reading instrument
 * board type" or "... versions" and gives ERR_HW_FAIL); with compare the
 * type must equal instrBdType. A serial board's six EEPROM values are read;
 * without compare they are copied into the record (uz_ee_read_all), with it
 * the first difference in the order system type, board type, camera type,
 * light type, serial number, date prints "<value> mismatch" and "Cal file
 * says <a>, instrument EEPROM says <b>" (names from the sysinfo.h tables,
 * numbers for the serial number and date) and gives ERR_SB_INST_CONFIG; the
 * record is left as it was. Else the exchange's code, or
 * ERR_WRONG_INSTR_BOARD for another board. */
int uz_check_eeprom(sysInfo *rec, int compare);
/* uz_power_test: the board's power check. A non-zero error byte gives
 * uz_board_error of it (printed); a byte naming a +12 V, +15 V or -15 V
 * fault also measures that supply and prints "<supply> PS test value <v>
 * out of range [<lo>,<hi>]" (+12 V 197..210, -15 V 7..22, +15 V 212..228 on
 * XRHX and FTP, 215..231 on HLX and ARV). On an HLX board a passing check is
 * followed by the voltage check (uz_dd_voltchk through uz_board_error), whose
 * byte 20 (attenuator in out position) passes unless forbid_attenuator_out
 * is set. 0, the board error's code, the exchange's code
 * (ERR_UZ_RECV_FAILED, ...) or ERR_WRONG_INSTR_BOARD (not a serial board). */
int uz_power_test(sysInfo *rec, int forbid_attenuator_out);

QUEM_END_DECLS

#endif
