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
int mc_z_home(mci *m, int axis);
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
int mc_home_multiple_axes(mci *m, int axisMask);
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

QUEM_END_DECLS

#endif
