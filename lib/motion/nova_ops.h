// Building blocks of the serial motion controller's operations: command
// texts, axis numbers on the wire, the status and error queries, finding
// home and driving a Z stage into its limit. They talk through a NovaLink
// and know nothing of the motion record; the back-end entries wrap them
// with the record's checks and flags.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "motion/nova_link.h"
#include "platform/clock.h"

namespace quem::motion {

// --- command texts, in the controller's formats
std::string cmd_plain(std::string_view code);                                   // "%2s "
std::string cmd_axis(std::string_view code, std::uint16_t axis);                // "%2s %hu "
std::string cmd_axis_value(std::string_view code, std::uint16_t axis, std::uint16_t value);  // "%2s %hu %hu "
std::string cmd_move(std::uint16_t axis, std::int32_t steps);                   // "MV %hu %d"
std::string cmd_z_home(std::int32_t target);                                    // "ZH %d"
// "FK %4s ": a label of up to four characters, right-aligned; false for a
// longer one or one with a blank, CR or LF.
bool cmd_fkey_label(std::string_view label, std::string &out);

// --- axis numbers
inline constexpr int kCoreAllAxes = 8;     // the core's "all axes"
inline constexpr int kCoreController = 9;  // the core's controller index (status queries)
inline constexpr std::uint16_t kWireAllAxes = 6;
inline constexpr std::uint16_t kWireController = 7;
// The controller's number for a core axis index: 0 to 5 as they are, 8 as
// 6, and 9 as 7 where `controller` allows it; ERR_MC_INVALID_AXIS otherwise.
int wire_axis(int axis, bool controller, std::uint16_t &out);

// --- the port
// Closes `handle` when it is open, opens the port `name` with the default
// settings and gives it to the link. A failure prints
// "mc_open_comm_nova() error opening %s err=%d", closes the port unless it
// could not be opened at all, and gives ERR_MC_COMM.
int open_port(NovaLink &link, const char *name, quem_handle &handle);
// Closes the port and takes it from the link; sio_close's code.
int close_port(NovaLink &link, quem_handle &handle);

// --- queries
// RS with up to five attempts; before each repeat it waits `settle` and
// prints "mc_get_status_nova retry". Five failures give
// ERR_MC_CANT_GET_STATUS.
int query_status(NovaLink &link, platform::Nanos settle, AxisWords &out);
// RE: six error numbers and the controller's.
int query_errors(NovaLink &link, AxisWords &out);

// --- settings and queries as the back-end entries send them; each failure
// prints the entry's message ("mc_set_accel_nova() failed - %s", ...).

enum class AxisSetting : std::uint8_t {
  accel,        // AA, 1 to 32767
  velocity,     // AR, 1 to 16383
  ss_velocity,  // AS, 1 to 5000
  mode,         // MM, 0 or 1
};
// Sends a setting for a wire axis (0 to 6); a value outside its range is
// ERR_PARAM_OUT_OF_RANGE and nothing is sent.
int send_axis_setting(NovaLink &link, AxisSetting setting, std::uint16_t axis, long value);
// RR: stores major and minor and prints the firmware version.
int query_revision(NovaLink &link, std::uint16_t &major, std::uint16_t &minor);
// RC: the controller's configuration name and version.
int query_config(NovaLink &link, std::string &name, std::uint16_t &major, std::uint16_t &minor);
// GC for an axis 0 to 5; a reply for another axis is ERR_INVALID_PARAM.
int query_axis_config(NovaLink &link, std::uint16_t axis, std::uint16_t &config);
// HS for an axis 0 to 5; a reply for another axis discards the input,
// prints "mc_home_state_nova failed" and gives ERR_MC_MISC.
int query_home_state(NovaLink &link, std::uint16_t axis, std::uint16_t &state);
// RP: the six positions in steps (kUnknownSteps: unknown).
int query_positions(NovaLink &link, AxisSteps &steps);
// FK with a label of up to four characters (ERR_INVALID_PARAM otherwise).
int send_fkey_label(NovaLink &link, std::string_view label);
// JE or JD for a wire axis (0 to 5, 6 all). Enabling checks the status when
// `check` is set (the controller supports it); disabling waits 50 ms and
// always checks. Every addressed axis in `active` (bit n: axis n) must then
// report 6 (joystick) after JE and anything else after JD, otherwise
// ERR_MC_JOYSTICK_ENABLE.
int send_joystick(NovaLink &link, bool enable, std::uint16_t axis, unsigned active, bool check,
                  platform::Nanos settle);

// Answers true when the operator asked to stop.
using AbortHook = std::function<bool()>;

// After FH was sent for `axis`: up to 100 rounds of reading the FH reply
// (a reply time-out starts the next round, 500 ms apart); the abort hook
// stops the axis and gives ERR_RIZEVAZA_ABORTED; a reply for another axis
// discards the input and gives ERR_MC_MISC; "not found" gives
// ERR_MC_CANT_FIND_HOME, as do 100 rounds without a reply (the axis is then
// stopped).
int wait_for_home(NovaLink &link, std::uint16_t axis, const AbortHook &abort);

// --- Z home by driving into the limit

struct ZHomeProfile {
  int home_type;             // the home type required; -1 any
  bool other_type_finds_home;  // a different home type finds home instead of failing
  double speed;              // when the axis has no speed of its own
  int direction;             // +1 or -1
  int limit_seconds;
};

// The profile for an instrument serial number; nullptr when its Z stage
// finds home the ordinary way.
const ZHomeProfile *z_home_profile(long serial);

enum class ZHomePlan : std::uint8_t { find_home, drive, invalid_config };
// What a Z home does for a controller firmware major version, an instrument
// serial number and the axis's home type; `profile` is set for drive.
ZHomePlan plan_z_home(unsigned firmware_major, long serial, int home_type, const ZHomeProfile *&profile);

// The ZH target: 0x7FFFFF plus or minus speed * (1/25.4) * step scale
// (the axis's speed when above 0, else the profile's). ERR_MC_RANGE when it
// does not fit an int.
int z_home_target(const ZHomeProfile &profile, double axis_speed, double step_scale, std::int32_t &target);

// Drives `axis` into its limit and homes it there: MV axis 0xFFFFFF, the
// status once a second until the axis stops (up to the profile's time
// limit), the error number must be 18 (limit signal), then ZH with the
// target must answer 0. Any failure prints "mc_z_home_nova failed: %s",
// stops the axis, waits 250 ms and gives ERR_MC_CANT_FIND_Z_HOME (or
// ERR_RIZEVAZA_ABORTED when the abort hook said so).
int drive_z_home(NovaLink &link, std::uint16_t axis, std::int32_t target, int limit_seconds, platform::Nanos settle,
                 const AbortHook &abort);

}  // namespace quem::motion
