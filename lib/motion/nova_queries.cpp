// The serial motion controller's settings and queries as the back-end
// entries send them, with their range checks and failure messages.
#include "motion/nova_ops.h"
#include "quem/errors.h"

namespace quem::motion {
namespace {

// The pause after JD before the status is read.
constexpr platform::Nanos kJoystickSettle = 50 * platform::kNanosPerMilli;

// Both bounds are inclusive; entry names the setting in the failure message.
struct SettingRule {
  const char *code;
  long low, high;
  const char *entry;
};

// The table is indexed by the enumerator's value, so its rows must follow AxisSetting's order; for
// example, velocity (1) picks the AR row.
const SettingRule &rule_of(AxisSetting s) {
  static const SettingRule kRules[] = {
      {"AA", 1, 32767, "mc_set_accel_nova"},
      {"AR", 1, 16383, "mc_set_velocity_nova"},
      {"AS", 1, 5000, "mc_set_ss_vel_nova"},
      {"MM", 0, 1, "mc_set_mode_nova"},
  };
  return kRules[static_cast<int>(s)];
}

// The code is passed through unchanged; only a nonzero code is printed.
int failed(const char *entry, int rc) {
  if (rc != 0) u_print("%s() failed - %s\n", entry, err_name(rc));
  return rc;
}

}  // namespace

// Wire axes up to 6 (all axes) are allowed; 7, the controller, is refused. The range is checked
// before the cast, so the cast cannot truncate; for example accel 40000 gives
// ERR_PARAM_OUT_OF_RANGE and nothing is sent.
int send_axis_setting(NovaLink &link, AxisSetting setting, std::uint16_t axis, long value) {
  const SettingRule &r = rule_of(setting);
  if (axis > kWireAllAxes) return failed(r.entry, ERR_MC_INVALID_AXIS);
  if (value < r.low || value > r.high) return failed(r.entry, ERR_PARAM_OUT_OF_RANGE);
  return failed(r.entry, link.send_command(cmd_axis_value(r.code, axis, static_cast<std::uint16_t>(value))));
}

// The version is printed only after a reply that parsed.
int query_revision(NovaLink &link, std::uint16_t &major, std::uint16_t &minor) {
  std::string reply;
  int rc = link.query(cmd_plain("RR"), "RR", reply);
  if (rc == 0) rc = parse_pair(reply, "RR", major, minor);
  if (rc == 0) u_print("Motion Controller Firmware version: major = %hu\tminor = %hu\n", major, minor);
  return failed("mc_get_revision_nova", rc);
}

int query_config(NovaLink &link, std::string &name, std::uint16_t &major, std::uint16_t &minor) {
  std::string reply;
  int rc = link.query(cmd_plain("RC"), "RC", reply);
  if (rc == 0) rc = parse_config(reply, name, major, minor);
  return failed("mc_get_config_nova", rc);
}

// config is written only on success. An answer for another axis gives ERR_INVALID_PARAM through
// failed's message.
int query_axis_config(NovaLink &link, std::uint16_t axis, std::uint16_t &config) {
  if (axis >= kNovaAxes) return failed("mc_get_axis_config_nova", ERR_MC_INVALID_AXIS);
  std::string reply;
  std::uint16_t got = 0, value = 0;
  int rc = link.query(cmd_axis("GC", axis), "GC", reply);
  if (rc == 0) rc = parse_pair(reply, "GC", got, value);
  if (rc == 0 && got != axis) rc = ERR_INVALID_PARAM;
  if (rc == 0) config = value;
  return failed("mc_get_axis_config_nova", rc);
}

// Unlike query_axis_config, an answer for another axis discards the port's input and returns
// ERR_MC_MISC without failed's message. state is written only on success.
int query_home_state(NovaLink &link, std::uint16_t axis, std::uint16_t &state) {
  if (axis >= kNovaAxes) return failed("mc_home_state_nova", ERR_MC_INVALID_AXIS);
  std::string reply;
  std::uint16_t got = 0, value = 0;
  int rc = link.query(cmd_axis("HS", axis), "HS", reply);
  if (rc == 0) rc = parse_pair(reply, "HS", got, value);
  if (rc == 0 && got != axis) {
    link.flush();
    u_print("mc_home_state_nova failed\n");
    return ERR_MC_MISC;
  }
  if (rc == 0) state = value;
  return failed("mc_home_state_nova", rc);
}

// This query prints its own message format instead of going through failed.
int query_positions(NovaLink &link, AxisSteps &steps) {
  std::string reply;
  int rc = link.query(cmd_plain("RP"), "RP", reply);
  if (rc == 0) rc = parse_positions(reply, steps);
  if (rc != 0) u_print("mc_get_ipos_nova() failed: %s\n", err_name(rc));
  return rc;
}

int send_fkey_label(NovaLink &link, std::string_view label) {
  std::string text;
  if (!cmd_fkey_label(label, text)) return failed("mc_fkey_label_nova", ERR_INVALID_PARAM);
  return failed("mc_fkey_label_nova", link.send_command(text));
}

// Example: JE for axis 6 with active 0b101, where status[0] is 6 and status[2] is 3, gives
// ERR_MC_JOYSTICK_ENABLE. For axis 1 with active bit 1 clear, nothing is compared and the result
// is the status query's code.
int send_joystick(NovaLink &link, bool enable, std::uint16_t axis, unsigned active, bool check,
                  platform::Nanos settle) {
  const char *entry = enable ? "mc_enable_joy" : "mc_disable_joy";
  if (axis > kWireAllAxes) return failed(entry, ERR_MC_INVALID_AXIS);
  int rc = link.send_command(cmd_axis(enable ? "JE" : "JD", axis));
  if (rc == 0 && !enable) platform::clock().sleep(kJoystickSettle);
  if (rc == 0 && (check || !enable)) {
    AxisWords status{};
    rc = query_status(link, settle, status);
    for (int i = 0; rc == 0 && i < kNovaAxes; ++i) {
      const bool addressed = axis == kWireAllAxes || axis == i;
      if (!addressed || (active & (1u << i)) == 0) continue;
      const bool on = status[static_cast<std::size_t>(i)] == 6;
      if (on != enable) rc = ERR_MC_JOYSTICK_ENABLE;
    }
  }
  return failed(entry, rc);
}

}  // namespace quem::motion
