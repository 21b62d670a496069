// Motion back ends: one table of 54 operations per controller kind (the
// serial controller, the PMAC board, the motion wrapper library). The kind
// of a record (mci::kind, set by the back-end selection) picks the table
// every controller call goes through. A back end registers its table at its
// start-up (register_backend); an operation it leaves empty answers
// ERR_MC_NOT_AVAIL, except drain_events (does nothing), kind (answers 0)
// and axis_count (answers 8). The entry numbers of the operations are in
// the comments.
#pragma once

#include <cstdint>

#include "quem/motion.h"

namespace quem::motion {

struct Backend {
  int (*get_axis_config)(mci *m, int axis) = nullptr;                          // 1
  int (*set_accel)(mci *m, int axis, std::int32_t accel) = nullptr;           // 2
  int (*set_velocity)(mci *m, int axis, std::int32_t velocity) = nullptr;     // 3
  int (*set_ss_vel)(mci *m, int axis, std::int32_t velocity) = nullptr;       // 4
  int (*set_mode)(mci *m, int axis, int mode) = nullptr;                       // 5
  int (*enable_fkey)(mci *m) = nullptr;                                        // 6
  int (*disable_fkey)(mci *m) = nullptr;                                       // 7
  int (*enable_joy)(mci *m, int axis) = nullptr;                               // 8
  int (*disable_joy)(mci *m, int axis) = nullptr;                              // 9
  int (*enable_pos_report)(mci *m) = nullptr;                                  // 10
  int (*disable_pos_report)(mci *m) = nullptr;                                 // 11
  int (*move)(mci *m, int axis, std::int32_t target) = nullptr;               // 12
  int (*unused13)(mci *m) = nullptr;                                           // 13
  int (*stop)(mci *m, int axis) = nullptr;                                     // 14
  int (*get_status)(mci *m, int axis, int *status) = nullptr;                  // 15
  int (*get_error)(mci *m, int axis, int *error) = nullptr;                    // 16
  int (*get_ipos)(mci *m, int axis, std::int32_t *steps) = nullptr;           // 17
  int (*get_revision)(mci *m) = nullptr;                                       // 18
  int (*fkey_label)(mci *m, int key, const char *label) = nullptr;             // 19
  // Homes the Z role axis; the instrument serial number picks the Z stage.
  int (*z_home)(mci *m, std::int32_t serial_number) = nullptr;                // 20
  int (*find_home)(mci *m, int axis) = nullptr;                                // 21
  int (*get_event)(mci *m, int *event, int *axis, std::int32_t *value) = nullptr;  // 22
  int (*drain_events)(mci *m) = nullptr;                                       // 23
  int (*get_config)(mci *m, char *name, std::uint16_t *version) = nullptr;    // 24
  int (*home_state)(mci *m, int axis, int *homed) = nullptr;                   // 25
  int (*axis_pos_report)(mci *m, int axis, int on) = nullptr;                  // 26
  int (*kind)(mci *m) = nullptr;                                               // 27
  int (*vect_motion)(mci *m, int on) = nullptr;                                // 28
  int (*get_vect_motion)(mci *m, int *on) = nullptr;                           // 29
  int (*queue_joystick)(mci *m, int axis, int operation) = nullptr;            // 30
  int (*delay_motion)(mci *m, int hold) = nullptr;                             // 31
  int (*get_delay_motion)(mci *m, int *hold) = nullptr;                        // 32
  // Homes the listed axes in order (an entry of -1 is skipped).
  int (*home_multiple_axes)(mci *m, const int *axes, int count,
                            std::int32_t serial_number) = nullptr;              // 33
  int (*cancel_delayed_motion)(mci *m) = nullptr;                              // 34
  int (*clamp_stage)(mci *m) = nullptr;                                        // 35
  int (*unclamp_stage)(mci *m) = nullptr;                                      // 36
  int (*enable_auto_clamp)(mci *m) = nullptr;                                  // 37
  int (*disable_auto_clamp)(mci *m) = nullptr;                                 // 38
  int (*enable_auto_focus)(mci *m) = nullptr;                                  // 39
  int (*disable_auto_focus)(mci *m) = nullptr;                                 // 40
  int (*auto_focus_zero_set)(mci *m) = nullptr;                                // 41
  int (*auto_focus_zero_clear)(mci *m) = nullptr;                              // 42
  int (*is_auto_focus_enabled)(mci *m, int *yes) = nullptr;                    // 43
  int (*is_auto_focus_zero_set)(mci *m, int *yes) = nullptr;                   // 44
  int (*is_stage_clamped)(mci *m, int *yes) = nullptr;                         // 45
  int (*axis_count)(mci *m) = nullptr;                                         // 46
  int (*get_supports_external_closed_loop)(mci *m, int axis, int *yes) = nullptr;  // 47
  int (*get_external_closed_loop_enabled)(mci *m, int axis, int *on) = nullptr;    // 48
  int (*set_external_closed_loop_enabled)(mci *m, int axis, int on) = nullptr;     // 49
  int (*get_external_closed_loop_amp_fault)(mci *m, int axis, int *fault) = nullptr;  // 50
  int (*set_align_view_indicator)(mci *m, int on) = nullptr;                   // 51
  int (*close_comm)(mci *m) = nullptr;                                         // 52
  int (*open_comm)(mci *m, const char *device, int flag1, int flag2) = nullptr;  // 53
  int (*flush_input)(mci *m) = nullptr;                                        // 54
};

inline constexpr int kBackendEntries = 54;

// Installs (or replaces) the table of a kind (1..3); ERR_INVALID_PARAM for
// another kind.
int register_backend(int kind, const Backend &ops);
// The table of a kind with every operation callable (empty ones filled in);
// a kind outside 1..3 gives the all-empty table.
Backend backend(int kind);
// The table of a record's kind.
inline Backend backend(const mci *m) { return backend(m == nullptr ? 0 : m->kind); }
// Puts the tables back as they start: the built-in PMAC table only.
void reset_backends();
// Installs the serial controller's table for kind 1 unless a table was
// registered for it since the start or the last reset (a test's stand-in
// stays). The back-end selection calls it.
void ensure_serial_backend();
// The kind a device name selects: "VantorisX" 3, "PMAC..." 2, other 1.
int kind_for_device(const char *device);
// Registers the device event manager's motion-kind hook (once per process).
void register_kind_hook();

// The PMAC board's table: its kind and axis count; its hardware entries are
// left empty (ERR_MC_NOT_AVAIL).
Backend pmac_backend();

}  // namespace quem::motion
