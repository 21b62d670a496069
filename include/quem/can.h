/*
 * CAN node access: finding the bridge and the nodes, the two SDO transfer
 * wrappers, and the node services that read or write one object of one
 * node. Every service takes the system information record first and returns
 * an error code (0 success); values are checked before anything is sent, so
 * a refused value never reaches the bus. A node that refuses a transfer gives
 * its group's failure code (so the caller can tell which board refused), a
 * bridge-library failure the mapped canErr code (can_err_to_error).
 *
 * The bridge library is loaded at run time (file libQuemCANopen.so, looked
 * for in $QUEM_CAN_BRIDGE_LIBRARY, beside the quem library, then on the
 * loader's search path); without it there is no bridge to find.
 *
 * Every wait loop sleeps on the library clock and calls u_idle after each
 * sleep.
 */
#ifndef QUEM_CAN_H
#define QUEM_CAN_H

#include <stdbool.h>
#include <stdint.h>

#include "quem/canbridge.h"
#include "quem/common.h"
#include "quem/sysinfo.h"

QUEM_BEGIN_DECLS

/* Fixed node IDs. */
#define CAN_NODE_ID_RAMP 127
#define CAN_NODE_ID_LED 61
#define CAN_NODE_ID_TRIPLEPZT 62
#define CAN_NODE_ID_BRUSHMOTOR 63
#define CAN_NODE_ID_FOCUS_NDW 64
#define CAN_NODE_ID_AUX_MOTOR 66
#define CAN_NODE_ID_DD_RS 68
#define CAN_NODE_ID_DD_ZOOM 70
#define CAN_NODE_ID_LARGEAP 52
#define CAN_NODE_ID_WAND 72
#define CAN_NODE_ID_WAND2 73
#define CAN_NODE_ID_DMI 48

/* Product IDs (object 0x1018 sub 2) accepted. */
#define CAN_PRODUCT_LED_A 0x2672137DU
#define CAN_PRODUCT_LED_B 0x2672150DU
#define CAN_PRODUCT_LED_C 0x26722381U
#define CAN_PRODUCT_BRUSHMOTOR 0x267215D5U
#define CAN_PRODUCT_BRUSHMOTOR_CODED 0x267215D7U /* zoom position coded */

/* Samples of one ramp-node ramp table (32768 bytes). */
#define CAN_RAMP_TABLE_SAMPLES 16384

/* --- working state ---------------------------------------------------------
 * The CAN module's working state hangs behind sysInfo::canState; it is made
 * on first use by the CAN services (node-present flags, the ND wheel's
 * shared status bytes, last values written). can_free_state ends the
 * automatic-gain and sleep-mode threads, then releases it. */
void can_free_state(sysInfo *si);

/* After power-off: the run-time fields of the bridge record go back to
 * "unknown" (IP byte 0 = 255, firmware 0.0, zoom positions -2, product IDs
 * 0xFFFFFFFF, key-press modes 0) while its calibration values (the MAC
 * address) stay. Services that depend on those fields treat them as unknown
 * until the next power-on. Nothing for a record without a bridge record. */
void can_reset_bridge_info(sysInfo *si);

/* --- transfers ------------------------------------------------------------ */

/* canErr -> error code: 1 -> 0, -1 ERR_CAN_ERROR, -2 ERR_CAN_NOT_CONNECTED,
 * -3 ERR_CAN_TIMEOUT, -4 ERR_CAN_TCP_TRANSMISSION_ERROR, -5
 * ERR_CAN_BUFFER_TOO_SMALL, -6 ERR_CAN_NO_PDO, others ERR_UNKNOWN. */
int can_err_to_error(int32_t canErr);

/* One SDO exchange. `activity` non-zero restarts the sleep-mode timer;
 * `nodeFailCode` is returned when the node refuses; `caller` names the
 * service in the messages. A library failure gives its mapped code
 * (ERR_CAN_TIMEOUT, ERR_CAN_NOT_CONNECTED, ...). */
int can_sdo_read2(uint8_t node, uint16_t index, uint8_t subIndex, void *buffer, uint32_t count,
                  int activity, int nodeFailCode, const char *caller);
int can_sdo_write2(uint8_t node, uint16_t index, uint8_t subIndex, const void *buffer,
                   uint32_t count, int activity, int nodeFailCode, const char *caller);

/* --- discovery ------------------------------------------------------------ */

/* Looks for the bridge whose MAC address the record holds (three
 * enumerations, 2 s apart) and stores its IP address: 0,
 * ERR_CAN_FINDING_BRIDGE or ERR_CAN_MACADDRESS_ERROR. */
int find_bridge(can_bridge_info *info);
bool find_node(uint8_t node, const char *name);
bool wait_for_node_operational(uint8_t node, const char *name);
bool get_operational_node(sysInfo *si, uint8_t node, const char *name, uint32_t *productId);
int can_read_productID(sysInfo *si, uint8_t node, uint32_t *productId);
int can_read_version(sysInfo *si, uint8_t node, uint16_t *major, uint16_t *minor);

/* Bridge firmware feature tests on the bridge record (false without one). */
bool can_bridge_has_config_word(const sysInfo *si);
bool can_bridge_has_new_pi_status(const sysInfo *si);
bool can_bridge_has_pi_trigger_setup(const sysInfo *si);

/* --- motor-driver services (node given; ERR_CAN_SDO_DMD_ERROR) ------------- */
int can_read_dmd_motor1_control(sysInfo *si, uint8_t node, uint8_t *value);
int can_write_dmd_motor1_control(sysInfo *si, uint8_t node, uint8_t value);
int can_write_dmd_motor1_mode(sysInfo *si, uint8_t node, int mode);
int can_write_dmd_motor1_targetVel(sysInfo *si, uint8_t node, float velocity);
int can_write_dmd_motor2_control(sysInfo *si, uint8_t node, uint8_t value);
int can_read_dmd_motor2_status(sysInfo *si, uint8_t node, uint8_t *status);
int can_read_dmd_motor2_llcLevel(sysInfo *si, uint8_t node, uint16_t *level, int invert);
int can_write_dmd_motor2_llcLevel(sysInfo *si, uint8_t node, uint16_t level, int invert);
int can_read_dmd_motor2_maxCurrent(sysInfo *si, uint8_t node, uint16_t *maxCurrent);
int can_write_dmd_motor2_current(sysInfo *si, uint8_t node, int16_t current);
int can_read_dmd_motor2_position(sysInfo *si, uint8_t node, uint8_t *position);
int can_read_dmd_keypress_mode(sysInfo *si, uint8_t node, uint8_t *mode);
int can_write_dmd_keypress_mode(sysInfo *si, uint8_t node, uint8_t mode);

/* --- board wrappers: ring/spot (68), zoom (70), focus and ND wheel (64) ----
 * Each needs its node present (else ERR_CAN_NODE_NOT_AVAIL) and reports a
 * refusal as ERR_CAN_SDO_ROF_ERROR, ERR_CAN_SDO_ZOOM_ERROR,
 * ERR_CAN_SDO_NDW_ERROR or ERR_CAN_SDO_FZM_ERROR (focus key-press mode). */
int can_read_rs_dd_control(sysInfo *si, uint8_t *value);
int can_write_rs_dd_control(sysInfo *si, uint8_t value);
int can_write_rs_dd_mode(sysInfo *si, int mode);
int can_read_rs_status(sysInfo *si, uint8_t *status);
int can_write_rs_current(sysInfo *si, int16_t current);
int can_read_rs_maxCurrent(sysInfo *si, uint16_t *maxCurrent);
int can_read_rs_position(sysInfo *si, uint8_t *position);
int can_read_rs_keypress_mode(sysInfo *si, uint8_t *mode);
int can_write_rs_keypress_mode(sysInfo *si, uint8_t mode);
int can_read_zoom_dd_control(sysInfo *si, uint8_t *value);
int can_write_zoom_dd_control(sysInfo *si, uint8_t value);
int can_write_zoom_dd_mode(sysInfo *si, int mode);
int can_write_zoom_dd_targetVel(sysInfo *si, float velocity);
int can_read_zoom_keypress_mode(sysInfo *si, uint8_t *mode);
int can_write_zoom_keypress_mode(sysInfo *si, uint8_t mode);
int can_read_ndw_llcLevel(sysInfo *si, uint16_t *level, int invert);
int can_write_ndw_llcLevel(sysInfo *si, uint16_t level, int invert);
int can_write_ndw_control(sysInfo *si, uint8_t value);
int can_read_ndw_status(sysInfo *si, uint8_t *status);
int can_read_focus_keypress_mode(sysInfo *si, uint8_t *mode);
int can_write_focus_keypress_mode(sysInfo *si, uint8_t mode);

/* ND-wheel home search: `pollBySdo` non-zero reads the status over SDO,
 * otherwise pending CAN events update it; `limitMs` bounds the wait
 * (ERR_CAN_NDW_HOME_ERROR on a time-out or a failed search). */
int can_home_ndw(sysInfo *si, int pollBySdo, int limitMs);

/* Ring/spot disk position 0 or 1 (255 unknown or node absent). */
uint8_t can_get_rs_position(sysInfo *si);
/* Moves the ring/spot disk to position 0 or 1 (else ERR_INVALID_PARAM),
 * waiting for the motor to stop when asked (ERR_RS_TIMEOUT). */
int can_set_rs_position(sysInfo *si, int target, int wait);
/* Switches both diffuser disks on (non-zero) or off: 0 or the first
 * failure (ERR_CAN_SDO_ZOOM_ERROR, ERR_CAN_SDO_ROF_ERROR, ...). */
int can_enable_diffuser_disks(sysInfo *si, int on);

/* The zoom diffuser-disk velocity to use: diffDiskRate when given (not -1),
 * else from the acquisition settings' rate v of their current mode: v / f up
 * to 30, v * f up to 75, else 64 (f = diffDiskFraction); 64 also without
 * settings or with a mode index outside their table. */
float can_zoom_dd_velocity(sysInfo *si);

/* Auxiliary-motor mode into *mode: 255 unless known; on systems 23, 25, 30,
 * 32, 33 the inverse of the system's mode flag; on system 26 with the
 * auxiliary motor present from its position (1 -> mode 1, 2 -> mode 0), a
 * refusal giving ERR_CAN_SDO_AUX_MOTOR_ERROR. */
int can_get_av_mode(sysInfo *si, uint8_t *mode);
/* System 26 only (others: 0): drives the auxiliary motor to mode 1 or 0 and
 * waits for it to stop (ERR_CAN_AUX_MOTOR_ERROR, ERR_CAN_SDO_AUX_MOTOR_ERROR,
 * ERR_AV_TIMEOUT). */
int can_set_av_mode(sysInfo *si, int mode);

/* --- brush motor (63, ERR_CAN_SDO_BRMOTOR_ERROR) --------------------------- */
int can_read_turret_status(sysInfo *si, uint8_t *status);
int can_read_turret(sysInfo *si, uint8_t *position);
int can_read_zoom(sysInfo *si, int *position);
int can_read_all_zoom(sysInfo *si);
int can_get_brmtr_config(sysInfo *si);

/* --- LED (61, ERR_CAN_SDO_LED_ERROR) --------------------------------------- */
int can_write_led_setup(sysInfo *si, uint8_t setup);
int can_write_llc(sysInfo *si, uint16_t level, int invert);
int can_read_llc(sysInfo *si, uint16_t *level, int invert);
int can_write_llc_avgcurlmt(sysInfo *si, uint32_t limit);
int can_write_llc_fwdvlt(sysInfo *si, uint32_t voltage);
int can_write_llc_pwmfreq(sysInfo *si, uint32_t frequency);
int can_set_llc_range(sysInfo *si, int range);

/* --- ramp and bridge node (127) -------------------------------------------
 * A ramp slot is 0..3 (objects 0x2003..0x2006), else ERR_PARAM_OUT_OF_RANGE.
 * Other boards: ERR_WRONG_INSTR_BOARD. Refusals: ERR_CAN_SDO_RAMP_ERROR, or
 * ERR_CAN_SDO_BRIDGE_ERROR for the bridge status, digital outputs and the
 * alignment diode. */
int can_read_ramp_valid(sysInfo *si, int slot, uint8_t *valid);
int can_write_ramp_rate(sysInfo *si, int slot, float rate);
/* nPoints samples (1..16384, else ERR_PARAM_OUT_OF_RANGE); a shorter ramp
 * is padded with its last sample to the whole table. */
int can_write_ramp_data(sysInfo *si, int slot, const uint16_t *samples, int nPoints);
/* Frame number trunc(triggerSample * cameraRate / (rampRate * 1000) + 0.5),
 * 0..255; rampRate must be above 0 (else ERR_PARAM_OUT_OF_RANGE). */
int can_write_ramp_trigger(sysInfo *si, int slot, int triggerSample, double cameraRate,
                           double rampRate);
/* The remaining ramp-node services (ERR_CAN_SDO_RAMP_ERROR or
 * ERR_CAN_SDO_BRIDGE_ERROR as above; ERR_INVALID_PARAM for a digital-scanner
 * service without a digital scanner). */
int can_write_ramp_select(sysInfo *si, int slot);
int can_ramp_start(sysInfo *si);
int can_read_ramp_status(sysInfo *si, uint8_t *status);
int can_write_pifoc_offset(sysInfo *si, int32_t offset, int wait);
int can_read_bridge_status(sysInfo *si, uint8_t *status);
int can_bridge_read_config(sysInfo *si, uint16_t *config);
int can_bridge_write_config(sysInfo *si, uint16_t config);
int can_write_fg_trigger(sysInfo *si, uint16_t trigger);
int can_write_syncgen(sysInfo *si, float rate);
int can_bridge_write_digitalout(sysInfo *si, uint8_t value);
int can_bridge_read_digitalout(sysInfo *si, uint8_t *value);
int can_set_align_illumination_diode(sysInfo *si, int on);
int can_pi_ramp_start(sysInfo *si);
int can_write_pi_ramp_select(sysInfo *si, int ramp);
int can_read_pi_ramp_status(sysInfo *si, uint8_t *status);
int can_read_pi_ramp_amplitude(sysInfo *si, float *amplitude);
int can_read_pi_ramp_velocity(sysInfo *si, int32_t *velocity);
int can_pi_load_ddl_tables(sysInfo *si, uint16_t *tables);

/* Switches on the digital-scanner trigger bit (bit 13) of the bridge
 * configuration word: read, set, write back (ERR_CAN_SDO_RAMP_ERROR). */
int can_enable_pi_trigger_config(sysInfo *si);
/* Starts registry ramp `index` (rr_get_ramp_info) in its instrument slot:
 * ERR_NO_RAMP_INFO without a registry, ERR_INVALID_RAMP_INDEX for an index
 * outside it or a slot without a valid ramp, ERR_RAMP_BUSY while a ramp
 * runs, ERR_INTERNAL_TQ on a system without a CAN ramp node. A first start
 * on a digital scanner checks the scanner's amplitude and velocity against
 * the ramp (rr_check_pi_ramp) and on a mismatch switches the scanner trigger
 * on and returns that failure. A start records the ramp's last use. */
int can_start_ramp(sysInfo *si, int index);

/* --- PZT ramp nodes (node by rampMux: 0 -> 62, 1 -> 52) --------------------
 * The node must be present (else ERR_CAN_NODE_NOT_AVAIL), another rampMux
 * gives ERR_INVALID_PARAM; refusals ERR_CAN_SDO_PZT_ERROR or
 * ERR_CAN_SDO_LAP_ERROR. */
int can_pztramp_start(sysInfo *si);
int can_read_pztramp_status(sysInfo *si, uint8_t *status);
int can_write_pztramp_select(sysInfo *si, int slot);
int can_read_pztramp_valid(sysInfo *si, int slot, uint8_t *valid);
/* As can_write_ramp_trigger, 0..16383 (else ERR_PARAM_OUT_OF_RANGE); system
 * type 25 sends 2 n + 1. */
int can_write_pztramp_trigger(sysInfo *si, int slot, int triggerSample, double cameraRate,
                              double rampRate);
/* The remaining PZT ramp services (ERR_CAN_SDO_PZT_ERROR or
 * ERR_CAN_SDO_LAP_ERROR; ERR_PARAM_OUT_OF_RANGE for a value outside). */
int can_write_pztramp_rate(sysInfo *si, int slot, float rate);
int can_write_pztramp_data(sysInfo *si, int slot, const uint16_t *samples, int nPoints);
int can_write_pztramp_gain(sysInfo *si, int slot, int channel, int gain);
int can_read_pztramp_errchk(sysInfo *si, uint8_t *faults);

/* --- encoded zoom (64, ERR_CAN_SDO_ENC_ZOOM_ERROR) ------------------------- */
int hlx_enc_zoom_set_soft_limits(sysInfo *si, int32_t lower, int32_t upper);
int hlx_enc_zoom_set_motion_mode(sysInfo *si);
int hlx_enc_zoom_set_backlash(sysInfo *si);

/* --- distance-measuring node (48, ERR_CAN_SDO_DMI_ERROR) ------------------- */
int can_dmi_read_pos(sysInfo *si, int axis, int32_t *position);
int can_dmi_preset_pos(sysInfo *si, int axis, int32_t position);
int can_dmi_read_all_status(sysInfo *si, uint32_t *status);
/* 1 when the node asks for a home search (status bit 22), also when the
 * status cannot be read; else 0. */
int can_dmi_get_home_required(sysInfo *si);
/* Error codes as the group (ERR_CAN_SDO_DMI_ERROR; ERR_HW_FAIL when the
 * reset does not finish in ten polls). */
int can_dmi_reset_home_required(sysInfo *si);
int can_dmi_reset(sysInfo *si);
int can_dmi_read_capture_buffer_count(sysInfo *si, uint32_t *count);
int can_dmi_read_capture_buffer_array(sysInfo *si, int32_t *values, int n);

QUEM_END_DECLS

#endif
