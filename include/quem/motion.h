/* Motion control: the controller-independent layer over the stage axes.
 *
 * The motion-control information record (mci) holds eight axis records, the
 * axis roles, the joystick and position-report stacks and the hardware
 * options of the motion configuration file. Every controller call goes
 * through the back-end table of the record's kind (1 serial controller,
 * 2 PMAC board, 3 motion wrapper library); an operation a back end does not
 * offer answers ERR_MC_NOT_AVAIL.
 *
 * Axis indices are 0..7; MC_ALL_AXES (8) names all axes where an operation
 * accepts it, MC_CONTROLLER (9) the controller itself in status and error
 * queries. Coordinates are in travel units (inches, or degrees for the theta,
 * pitch and roll roles); MC_NO_COORD (the largest float) leaves an axis alone.
 *
 * Every operation returns 0 or an error code and prints its failures through
 * u_print, beginning with its own name. */
#ifndef QUEM_MOTION_H
#define QUEM_MOTION_H

#include <float.h>
#include <stdbool.h>
#include <stdint.h>
#include "quem/common.h"
#include "quem/sysinfo.h"

QUEM_BEGIN_DECLS

#define MC_MAX_AXES 8
#define MC_ALL_AXES 8
#define MC_CONTROLLER 9
#define MC_AXIS_NOT_FOUND (-1)
#define MC_NO_COORD ((double)FLT_MAX)
#define MC_MODE_ABSOLUTE 1
#define MC_MODE_RELATIVE 0
#define MC_MODE_NOT_SET 0xFFFF
#define MC_CONFIG_NAME_SIZE 16

/* Back-end kinds. */
#define MC_KIND_SERIAL 1
#define MC_KIND_PMAC 2
#define MC_KIND_WRAPPER 3

/* Axis status values (mc_get_status). */
#define MC_STAT_MOVING 1
#define MC_STAT_NOT_MOVING 2
#define MC_STAT_NOT_MOVING_ERROR 3
#define MC_STAT_UNAVAILABLE 4
#define MC_STAT_INVALID_MOVE 5
#define MC_STAT_JOYSTICK 6
#define MC_STAT_KILL_SWITCH 7
#define MC_STAT_UNKNOWN 255
/* Error kinds of an invalid move, and the controller error of a kill switch. */
#define MC_ERR_AXIS_BUSY 12
#define MC_ERR_NO_HOME 17
#define MC_ERR_AT_LIMIT 18
#define MC_ERR_Z_STOP 19
#define MC_ERR_KILL_SWITCH 21
#define MC_ERR_JOYSTICK_ON 22
#define MC_ERR_MOVE_TOO_LARGE 23

/* Controller states. */
#define MC_STATE_OK 0
#define MC_STATE_NEEDS_RESET 1
#define MC_STATE_KILL_SWITCH 2

/* mc_queue_joystick operations. */
#define MC_QJOY_ENABLE 0
#define MC_QJOY_DISABLE 1
#define MC_QJOY_EXECUTE 2
#define MC_QJOY_CLEAR 3

/* A joystick mask that enables every axis. */
#define MC_JOY_ALL '?'

/* An optional correction of an axis's position: turns a position (travel
 * units, before the zeros are taken off) into the corrected one. 0 or an
 * error code. */
typedef struct mc_corr_table {
  int (*apply)(void *context, int axis, double *position);
  void *context;
} mc_corr_table;

typedef struct mc_axis {
  char label;
  int16_t active;
  int32_t steps;
  float pitch;
  uint16_t mult;
  int16_t version;
  int16_t limitSwitch;
  int16_t homeType;
  float homeLimitPos;
  uint16_t progAccel;
  uint16_t progRate;
  float zero;
  float min;
  float max;
  uint16_t mode;
  uint8_t homeFound;
  uint8_t joyOn;
  uint8_t moved;
  float posReport;
  float backlash;
  float userZero;
  uint8_t userZeroSet; /* userZero was set by mc_set_user_zero or a zero operation */
  uint16_t motorNum;
  uint16_t boardNum;
  uint16_t microsteps;
  uint8_t can_closed_loop;
  mc_corr_table *corrTable;
  uint16_t ampStatus;
  int32_t ampError;
  int64_t ampTime;
} mc_axis;

typedef struct mci {
  int64_t handle;
  char configName[MC_CONFIG_NAME_SIZE];
  uint16_t configVersion[2];
  uint16_t fwRevision[2];
  mc_axis axis[MC_MAX_AXES];
  int16_t x_axis;
  int16_t y_axis;
  int16_t z_axis;
  int16_t roll_axis;
  int16_t pitch_axis;
  int16_t theta_axis;
  int16_t aux_axis[4]; /* labels 'A', 'a', 'B', 'b' */
  uint16_t settleTime;
  uint8_t joyMask;
  uint8_t *joyStack;
  int16_t joyStackTop;
  int16_t joyStackSize;
  uint8_t posReport;
  uint8_t *posReportStack;
  int16_t posReportStackTop;
  int16_t posReportStackSize;
  uint8_t zt8Disable;
  uint8_t sclkType;
  uint8_t zEncType;
  uint8_t xLcdmi;
  uint8_t yLcdmi;
  uint8_t eibDisable;
  int32_t kind;
  int32_t ctrlState;
} mci;

/* ---- initialisation ---------------------------------------------------- */

/* Clears sip->motionCtrlInfo (allocated when NULL; an open controller is
 * closed and unregistered first), reads the configuration file (not for
 * "VantorisX"), selects the back end by `device` ("VantorisX": wrapper,
 * "PMAC...": PMAC, other: serial controller, case-insensitive), opens the
 * controller on `device` with the two flags, registers it with the device
 * event manager (which must be initialised) and brings the axes to their
 * starting state. 0, ERR_MC_CONFIG (the file, or the controller's
 * configuration differs), ERR_MC_KILL_SWITCH, or the controller's error. */
int mc_init(sysInfo *sip, const char *configPath, const char *device, int openFlag1,
            int openFlag2);
/* Closes and unregisters the controller of sip->motionCtrlInfo, frees its
 * stacks and the record; sip->motionCtrlInfo becomes NULL. 0, or
 * ERR_INVALID_PARAM without sip. */
int mc_done(sysInfo *sip);
/* Reads the motion configuration file into m (see the file's description);
 * m is changed only when the whole file is accepted. 0 or ERR_MC_CONFIG. */
int mc_read_config(mci *m, const char *path);
/* Selects the back end by name (see mc_init) and sets m->kind. 0, or
 * ERR_MC_NOT_AVAIL without a record. */
int mc_select_backend(mci *m, const char *device);
/* The controller-state check: ERR_MC_NOT_AVAIL without m, else 0,
 * ERR_MC_NEEDS_RESET, ERR_MC_KILL_SWITCH or ERR_MC_MISC. */
int mc_check_state(const mci *m);
/* Whether the controller offers a feature (0..6), by its kind and firmware
 * revision (and, for feature 2, the instrument serial number). */
bool mc_supports(mci *m, int feature, int32_t serialNumber);
/* Fills the axis roles from the labels of the active axes (the first active
 * axis with a role's label; MC_AXIS_NOT_FOUND without one). */
void mc_find_roles(mci *m);

/* ---- back-end operations (through the table) --------------------------- */
/* Each calls its entry of the back-end table: 0 or an error code;
 * ERR_MC_NOT_AVAIL when the back end does not offer the operation (without
 * a record too). mc_set_mode, mc_enable_joy, mc_disable_joy,
 * mc_enable_pos_report, mc_disable_pos_report and mc_move keep the record's
 * mode, joystick, position-report and moved flags in step on success. */

int mc_get_axis_config(mci *m, int axis);
int mc_set_accel(mci *m, int axis, int32_t accel);
int mc_set_velocity(mci *m, int axis, int32_t velocity);
int mc_set_ss_vel(mci *m, int axis, int32_t velocity);
int mc_set_mode(mci *m, int axis, int mode);
int mc_enable_fkey(mci *m);
int mc_disable_fkey(mci *m);
int mc_enable_joy(mci *m, int axis);
int mc_disable_joy(mci *m, int axis);
int mc_enable_pos_report(mci *m);
int mc_disable_pos_report(mci *m);
int mc_move(mci *m, int axis, int32_t target);
int mc_stop(mci *m, int axis);
int mc_get_status(mci *m, int axis, int *status);
int mc_get_error(mci *m, int axis, int *error);
int mc_get_ipos(mci *m, int axis, int32_t *steps);
int mc_get_revision(mci *m);
int mc_fkey_label(mci *m, int key, const char *label);
/* Homes the Z role axis; the serial number picks the Z stage's profile.
 * 0 or an error code (ERR_MC_NOT_AVAIL as above). */
int mc_z_home(mci *m, int32_t serialNumber);
int mc_find_home(mci *m, int axis);
int mc_get_event(mci *m, int *event, int *axis, int32_t *value);
int mc_drain_events(mci *m);
int mc_get_config(mci *m, char name[MC_CONFIG_NAME_SIZE], uint16_t version[2]);
int mc_home_state(mci *m, int axis, int *homed);
int mc_axis_pos_report(mci *m, int axis, int on);
int mc_controller_kind(mci *m, int *kind);
int mc_vect_motion(mci *m, int on);
int mc_get_vect_motion(mci *m, int *on);
int mc_queue_joystick(mci *m, int axis, int operation);
int mc_delay_motion(mci *m, int hold);
int mc_get_delay_motion(mci *m, int *hold);
/* Homes the listed axes in order; an entry of MC_AXIS_NOT_FOUND is skipped.
 * The serial number is passed on for the Z axis. 0, ERR_INVALID_PARAM (no
 * list), or an error code as above. */
int mc_home_multiple_axes(mci *m, const int *axes, int count, int32_t serialNumber);
int mc_cancel_delayed_motion(mci *m);
int mc_clamp_stage(mci *m);
int mc_unclamp_stage(mci *m);
int mc_enable_auto_clamp(mci *m);
int mc_disable_auto_clamp(mci *m);
int mc_enable_auto_focus(mci *m);
int mc_disable_auto_focus(mci *m);
int mc_auto_focus_zero_set(mci *m);
int mc_auto_focus_zero_clear(mci *m);
int mc_is_auto_focus_enabled(mci *m, int *yes);
int mc_is_auto_focus_zero_set(mci *m, int *yes);
int mc_is_stage_clamped(mci *m, int *yes);
int mc_axis_count(mci *m, int *count);
int mc_get_supports_external_closed_loop(mci *m, int axis, int *yes);
int mc_get_external_closed_loop_enabled(mci *m, int axis, int *on);
int mc_set_external_closed_loop_enabled(mci *m, int axis, int on);
int mc_get_external_closed_loop_amp_fault(mci *m, int axis, int *fault);
int mc_set_align_view_indicator(mci *m, int on);
int mc_close_comm(mci *m);
int mc_open_comm(mci *m, const char *device, int flag1, int flag2);
int mc_flush_input(mci *m);

/* ---- moves and positions ------------------------------------------------ */

/* Moves the axes whose coordinate is not MC_NO_COORD, together; nothing moves
 * when any axis fails its checks: ERR_MC_AXIS_INACTIVE, ERR_MC_MISC (joystick
 * on), ERR_MC_NO_HOME, ERR_MC_RANGE, ERR_MC_INVALID_CONFIG (an axis without
 * a scale), ERR_MC_INVALID_AXIS (mc_point, mc_coordinate). */
int mc_points(mci *m, const double coords[MC_MAX_AXES]);
int mc_point(mci *m, int axis, double coord);
int mc_coordinate(mci *m, int axis1, double coord1, int axis2, double coord2);
/* Positions in travel units: one value, or MC_MAX_AXES values for
 * MC_ALL_AXES (axes without a position keep MC_NO_COORD). ERR_MC_AXIS_INACTIVE,
 * ERR_MC_NO_HOME, ERR_MC_GET_POS, ERR_MC_INVALID_AXIS. */
int mc_get_pos(mci *m, int axis, double *pos);
int mc_get_x_pos(mci *m, double *pos);
int mc_get_y_pos(mci *m, double *pos);
int mc_get_z_pos(mci *m, double *pos);
int mc_get_pitch_pos(mci *m, double *pos);
int mc_get_roll_pos(mci *m, double *pos);
/* Waits until the axis (or every moved axis) has stopped: 0,
 * ERR_MC_KILL_SWITCH, ERR_MC_AXIS_AT_LIMIT, ERR_RIZEVAZA_ABORTED, ... */
int mc_wait_for_stop(mci *m, int axis);
/* Sets a linear velocity; *actual is the velocity the controller got.
 * ERR_MC_INVALID_AXIS, ERR_MC_INVALID_CONFIG (no factor), ERR_MC_RANGE. */
int mc_set_lin_velocity(mci *m, int axis, double velocity, double *actual);
/* Steps per travel unit of an axis (0 for an index of 8 or more). */
double mc_axis_scale(const mci *m, int axis);
/* A step count in travel units; MC_NO_COORD when it has none. */
double mc_steps_to_travel(const mci *m, int axis, int32_t steps);
/* A travel coordinate in steps (rounded half away from zero). *steps is 0
 * for an index of 8 or more or an inactive axis (answer 0); ERR_MC_RANGE when
 * the coordinate is not finite or its step count does not fit 32 bits. */
int mc_travel_to_steps(const mci *m, int axis, double travel, int32_t *steps);

/* ---- joystick and position-report stacks ------------------------------- */
/* Push: apply a new joystick mask (0 all off, MC_JOY_ALL all on) or
 * position-report flag and keep the previous one; pop: go back to it.
 * ERR_NO_MEM, ERR_INTERNAL_TQ, or the controller's error. */

int mc_push_joystick(mci *m, int mask);
int mc_pop_joystick(mci *m);
int mc_restore_joystick(mci *m, const uint8_t flags[MC_MAX_AXES]);
int mc_push_pos_report(mci *m, int on);
int mc_pop_pos_report(mci *m);

/* ---- CAN closed-loop axis services --------------------------------------- */
/* Through the axis's CAN amplifier node: ERR_CAN_SDO_CLM_ERROR,
 * ERR_MC_INVALID_AXIS, ERR_INTERNAL_TQ (axis not closed through CAN). */

int mc_ccl_get_amplifier_status(mci *m, int axis, uint16_t *status, int32_t *error);
int mc_ccl_get_amplifier_position_window(mci *m, int axis, int32_t *window);
int mc_ccl_get_amplifier_position_error(mci *m, int axis, int32_t *error);
int mc_ccl_reset_amplifier(mci *m, int axis);
int mc_ccl_get_closed_loop(mci *m, int axis, int *on);
int mc_ccl_set_closed_loop(mci *m, int axis, int on);
int mc_ccl_set_home_ok(mci *m, int axis, int flag);
int mc_ccl_get_home_ok(mci *m, int axis, int *ok);
int mc_ccl_set_z_closed_loop(sysInfo *sip, int on);

/* ---- texts and listings -------------------------------------------------- */

/* The text of a status value (with the error kind of an invalid move). */
const char *mc_status_text(int status, int errorKind);
/* The short name of a status value 0..7 ("bad status value" otherwise). */
const char *mc_status_name(int status);
/* Prints the controller and axis statuses. 0 or the controller's error
 * (ERR_MC_NOT_AVAIL without a record). */
int mc_show_status(mci *m);
void mc_print_axes(const mci *m);

/* ---- set-up, moves, zeros and homing by role ------------------------------ */
/* Each prints "<operation> failed: <code name>" on failure unless said
 * otherwise. A coordinate or delta of MC_NO_COORD or more is "not given".
 * With `wait` set, a move pushes joystick mask 0 and position reports off,
 * waits for the moved axes and pops both again (also on failure); without,
 * it switches the joystick of every axis and the position reports off and
 * returns as soon as the motion is commanded. */

/* Opens the controller of sip->motionCtrl (configuration file, found with
 * u_find_file unless it begins with '/'; device) through mc_init, homes the
 * axes of home type 5 that have not found home (a Z axis that
 * mc_smart_z_home homes is left alone), zeros a homed Z axis of home type 5
 * and switches off the position reports of the 'a' and 'b' axes. On failure
 * the controller is unregistered and closed and sip->motionCtrlInfo freed
 * (NULL). ERR_INVALID_PARAM, ERR_CANT_READ_FILE, ERR_NO_MEM, or the code of
 * the step that failed. */
int mc_setup(sysInfo *sip, int flag);

/* Absolute moves (absolute mode set where needed). mc_move_xy_abs and
 * mc_move_rp_abs need at least one coordinate (ERR_PARAM_OUT_OF_RANGE); a
 * given coordinate needs its role axis (ERR_MC_INVALID_AXIS) active
 * (ERR_MC_AXIS_INACTIVE). mc_move_axis_abs takes a step count when units is
 * below 0 (the axis must have found home: ERR_MC_NO_HOME). Roll and pitch
 * are sent to value + zero + user zero without range or home checks. */
int mc_move_xy_abs(mci *m, double x, double y, int wait);
int mc_move_z_abs(mci *m, double z, int wait);
int mc_move_t_abs(mci *m, double t, int wait);
int mc_move_axis_abs(mci *m, int axis, int units, double target, int wait);
int mc_move_rp_abs(mci *m, double roll, double pitch, int wait);

/* Relative adjustments (relative mode set where needed). An overshoot of the
 * delta's sign moves the axis by delta + overshoot and then back by the
 * overshoot; one of the other sign counts as 0. A zero delta moves nothing.
 * mc_adjust_focus moves the Z axis by delta x 0.000001 and always waits.
 * ERR_MC_INVALID_AXIS, ERR_MC_AXIS_INACTIVE, ERR_PARAM_OUT_OF_RANGE (focus
 * delta not given), or the code of the move or wait. */
int mc_adjust_tilt(mci *m, double rollDelta, double pitchDelta, double rollOvershoot,
                   double pitchOvershoot, int wait);
int mc_adjust_roll(mci *m, double delta, double overshoot, int wait);
int mc_adjust_pitch(mci *m, double delta, double overshoot, int wait);
int mc_adjust_focus(mci *m, double delta);

/* Waits for the role axes to stop (each must exist and be active; for X and
 * Y at least one must exist, and each that exists is waited for).
 * ERR_MC_INVALID_AXIS, ERR_MC_AXIS_INACTIVE, or mc_wait_for_stop's code. */
int mc_wait_xy(mci *m);
int mc_wait_z(mci *m);
int mc_wait_t(mci *m);
int mc_wait_rp(mci *m);

/* User zeros, silent. Set: ERR_MC_INVALID_AXIS, ERR_MC_AXIS_INACTIVE,
 * ERR_MC_NO_HOME (home type 0), ERR_MC_AXIS_NOT_HOMED; the value and the set
 * flag are stored. Unset: 0 and flag clear. Get and is-set answer 0 for an
 * axis outside 0..7 or inactive. The focus, pitch and roll forms work on the
 * Z, pitch and roll role axes. */
int mc_set_user_zero(mci *m, int axis, double value);
int mc_unset_user_zero(mci *m, int axis);
double mc_get_user_zero(mci *m, int axis);
int mc_is_user_zero_set(mci *m, int axis);
int mc_set_focus_user_zero(mci *m, double value);
int mc_unset_focus_user_zero(mci *m);
double mc_get_focus_user_zero(mci *m);
int mc_is_focus_user_zero_set(mci *m);
int mc_set_pitch_user_zero(mci *m, double value);
int mc_unset_pitch_user_zero(mci *m);
double mc_get_pitch_user_zero(mci *m);
int mc_is_pitch_user_zero_set(mci *m);
int mc_set_roll_user_zero(mci *m, double value);
int mc_unset_roll_user_zero(mci *m);
double mc_get_roll_user_zero(mci *m);
int mc_is_roll_user_zero_set(mci *m);

/* The present position becomes the user zero (it reads 0 from then on), of
 * the Z axis, or of the roll and then the pitch axis. The axis must have a
 * home type and have found home. When the position cannot be read the old
 * user zero stays. ERR_MC_INVALID_AXIS, ERR_MC_AXIS_INACTIVE, ERR_MC_NO_HOME
 * (ERR_MC_SET_ZERO for a tilt axis), ERR_MC_AXIS_NOT_HOMED, or the code of
 * the position read. */
int mc_set_focus_zero(mci *m);
int mc_set_tilt_zero(mci *m);
/* The first value becomes the pitch axis's user zero, the second the roll
 * axis's; both axes must exist, be active, have a home type and be homed:
 * ERR_MC_INVALID_AXIS, ERR_MC_AXIS_INACTIVE, ERR_MC_NO_HOME,
 * ERR_MC_AXIS_NOT_HOMED. Unset needs both to exist and be active. */
int mc_set_tilt_zero_to(mci *m, double first, double second);
int mc_unset_tilt_zero(mci *m);

/* Group homing through mc_home_multiple_axes: X, Y, theta, B, A (after the
 * controller-state check); roll, pitch; Z, X, Y, theta, B, A, pitch, roll
 * with the instrument serial number. 0, ERR_MC_NOT_AVAIL, or the code of
 * the controller-state check or of the homing. */
int mc_home_stage(mci *m);
int mc_home_tilt(mci *m);
int mc_home_all(mci *m, int32_t serialNumber);
/* 1 when every active axis reports homed (entry 25); 0 when one does not, a
 * query fails, no axis is active, or m is NULL. */
int mc_all_homed(mci *m);
/* 0 without an active Z role axis; 1 for a Z axis of home type 5 whose stage
 * is homed by the smart Z home of the first serial-number group; otherwise
 * the Z axis's home type. */
int mc_z_home_type(mci *m, int32_t serialNumber);
/* 1 when the value is not given, the axis's home type is 5, its min equals
 * its max, or the value lies in [min - 0.000001, max + 0.000001]; else 0. */
int mc_in_range(const mci *m, int axis, double value);
/* With m: the Z role axis's external closed loop (ERR_MC_INVALID_AXIS
 * without a Z role). Without: writes 2 (on) or 0 (off) to the Z amplifier
 * node's closed-loop object over CAN. */
int mc_set_z_external_closed_loop_enabled(mci *m, int on);
/* Homes the Z axis by system type (Z home, find home, or the focus zero of
 * an axis already homed); then, for a Z home type of 5 with a position
 * instrument configured and encodedRadiusScale.on set, makes the Z user
 * zero minus the position instrument's Z reference reading. 0,
 * ERR_INVALID_PARAM (no sip), or the code of the step that failed. */
int mc_smart_z_home(sysInfo *sip, mci *m);

/* The position-instrument reading mc_smart_z_home uses: the value of a
 * channel in travel units, 0 or an error code. Until one is given (or after
 * NULL) the reading answers ERR_NOT_IMPLEMENTED. */
typedef int (*mc_pos_instr_reader)(sysInfo *sip, int channel, double *value);
void mc_set_pos_instr_reader(mc_pos_instr_reader reader);

QUEM_END_DECLS

#endif
