// The serial motion controller simulator: its command set, line handling,
// axis state and faults.
#include "motion_serial_sim.h"

#include <charconv>

namespace quem::sim {
namespace {

// The controller's commands as its command table lists them, three to a
// row, numbered from 1 in reading order.
const MotionCommand kCommands[] = {
    {"AA", "MC_AXIS_ACCEL_CMD"}, {"AS", "MC_AXIS_SS_RATE_CMD"}, {"AR", "MC_AXIS_RATE_CMD"},
    {"MM", "MC_AXIS_MOVE_MODE_CMD"}, {"FE", "MC_ENABLE_FKEY_CMD"}, {"FD", "MC_DISABLE_FKEY_CMD"},
    {"JE", "MC_ENABLE_JOYSTICK_CMD"}, {"JD", "MC_DISABLE_JOYSTICK_CMD"}, {"PE", "MC_ENABLE_POS_REPORT_CMD"},
    {"PD", "MC_DISABLE_POS_REPORT_CMD"}, {"MV", "MC_MOVE_AXIS_CMD"}, {"FH", "MC_FIND_AXIS_HOME_CMD"},
    {"GH", "MC_GO_AXIS_HOME_CMD"}, {"ST", "MC_STOP_AXIS_CMD"}, {"RS", "MC_GET_STATUS_CMD"},
    {"RP", "MC_GET_AXES_POS_CMD"}, {"RR", "MC_GET_REVISION_CMD"}, {"RE", "MC_GET_ERRNO_CMD"},
    {"JN", "MC_EE_JOY_CMD"}, {"ZD", "MC_EE_Z_DIV_CMD"}, {"GA", "MC_EE_GOT_AXIS_CMD"},
    {"GE", "MC_EE_GOT_ENC_CMD"}, {"HT", "MC_EE_HOME_TYPE_CMD"}, {"GL", "MC_EE_GOT_LMTS_CMD"},
    {"LD", "MC_EE_LMT_DELAY_CMD"}, {"LP", "MC_EE_LMT_POL_CMD"}, {"HD", "MC_EE_HOME_DIR_CMD"},
    {"DV", "MC_EE_DR_VCC_CMD"}, {"DR", "MC_EE_DR_REV_CMD"}, {"PR", "MC_EE_PROG_REV_CMD"},
    {"MR", "MC_EE_MAN_REV_CMD"}, {"DO", "MC_EE_DR_ON_CMD"}, {"DF", "MC_EE_DR_OFF_CMD"},
    {"DL", "MC_EE_DR_LOW_CMD"}, {"SC", "MC_EE_STK_CROSS_CMD"}, {"SK", "MC_EE_STK_K_CMD"},
    {"MS", "MC_EE_MAN_SS_CMD"}, {"MA", "MC_EE_MAN_ACCEL_CMD"}, {"PS", "MC_EE_PROG_SS_CMD"},
    {"PA", "MC_EE_PROG_ACCEL_CMD"}, {"AL", "MC_EE_AVOID_LO_CMD"}, {"AH", "MC_EE_AVOID_HI_CMD"},
    {"MU", "MC_EE_MULT_CMD"}, {"PT", "MC_EE_PD_TIME_CMD"}, {"NM", "MC_EE_NAME_CMD"},
    {"EK", "MC_EE_ENC_RES_CMD"}, {"SD", "MC_EE_STK_DEAD_CMD"}, {"ER", "MC_EE_ENC_REV_CMD"},
    {"SA", "MC_EE_STOP_ACCEL_CMD"}, {"IA", "MC_EE_INIT_AXIS_CMD"}, {"HL", "MC_EE_HOME_LOC_CMD"},
    {"JZ", "MC_EE_JOY_ZERO_CMD"}, {"PV", "MC_EE_PROG_RATE_CMD"}, {"ZR", "MC_EE_Z_RANGE_CMD"},
    {"MC", "MC_MOTION_CHIP_CMD"}, {"FR", "MC_EE_FINE_RATE_CMD"}, {"BL", "MC_EE_BACKLASH_CMD"},
    {"FK", "MC_FKEY_CMD"}, {"RC", "MC_GET_CONFIG_CMD"}, {"CF", "MC_SET_CONFIG_CMD"},
    {"HS", "MC_AXIS_HOME_STATE_CMD"}, {"ZH", "MC_Z_AXIS_HOME_CMD"}, {"SF", "MC_SET_AXIS_CONFIG_CMD"},
    {"GC", "MC_GET_AXIS_CONFIG_CMD"}, {"AJ", "MC_SET_AXIS_JOY_CMD"}, {"JL", "MC_SET_LEFT_JOY_CMD"},
    {"AP", "MC_SET_AXIS_POSREP_CMD"},
};

// Simulates a serial motion controller. on_receive gathers incoming bytes into lines and passes
// each complete line to handle_line, which checks and strips the trailing checksum character,
// records the line, and asks answer for the reply texts. It then applies the oldest queued NAK or
// bad-checksum fault, frames the texts with motion_line and sends them. answer changes the
// per-axis state and settings that the test-side setters and getters read. mutex_ guards all of
// this state, and handle_line and send_position_report send only after releasing it.
constexpr char kAckText[] = "\x06";
constexpr char kNakText[] = "\x15";
constexpr int kAllAxes = 6;

// Sums the bytes as unsigned, keeps the low six bits and sets 0x40, so the result is always in
// 0x40..0x7F. For "RS": 82+83=165, 165&0x3F=37, 37|0x40=101, which is 'e'.
char checksum_char(std::string_view text) {
  unsigned sum = 0;
  for (const char c : text) sum += static_cast<unsigned char>(c);
  return static_cast<char>((sum & 0x3F) | 0x40);
}

// Linear search; the two-letter code must match a table entry exactly.
bool known(std::string_view code) {
  for (const auto &c : kCommands)
    if (code == c.code) return true;
  return false;
}

// The blank-separated arguments after the code, as numbers; false when one
// is no number.
bool arguments(std::string_view text, std::vector<long> &out) {
  // Parsing starts right after the two-letter code. Text with nothing after the code gives true
  // and no arguments.
  std::size_t pos = 2;
  while (pos < text.size()) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos == text.size()) break;
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), value);
    // A number must end at a blank or at the end of the text, so "MV 1x" fails; from_chars also
    // fails on a value too large for long.
    if (ec != std::errc{} || (end != text.data() + text.size() && *end != ' ')) return false;
    out.push_back(value);
    pos = static_cast<std::size_t>(end - text.data());
  }
  return true;
}

// For example, join("FH", {2, 1}, true) gives "FH 2 1 ".
std::string join(std::string_view code, std::initializer_list<long> values, bool trailing_blank) {
  std::string s(code);
  for (const long v : values) s += " " + std::to_string(v);
  if (trailing_blank) s += ' ';
  return s;
}

}  // namespace

// The span views the static table, so it stays valid for the whole program.
std::span<const MotionCommand> motion_serial_commands() { return kCommands; }

// The checksum covers only the text and is placed before the newline.
std::string motion_line(std::string_view text) {
  std::string line(text);
  line.push_back(checksum_char(text));
  line.push_back('\n');
  return line;
}

MotionSerialSim::MotionSerialSim() = default;

// CR or LF ends a line, so a CR LF pair yields one line and one empty line. handle_line takes
// mutex_ itself, so it is called only after the lock scope has closed.
void MotionSerialSim::on_receive(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) {
    std::string raw;
    {
      std::lock_guard lock(mutex_);
      if (b != '\n' && b != '\r') {
        partial_.push_back(static_cast<char>(b));
        continue;
      }
      raw.swap(partial_);
    }
    // An empty line (as the LF of a CR LF pair) gets no answer.
    if (!raw.empty()) handle_line(std::move(raw));
  }
}

void MotionSerialSim::handle_line(std::string raw) {
  std::string out_ack;      // the answer's lines, ACK first
  std::vector<std::string> early;
  {
    std::lock_guard lock(mutex_);
    // The last character must equal the checksum of everything before it. The emptiness test keeps
    // size() - 1 from wrapping. The checksum character is stripped only when it matches.
    const bool ok = !raw.empty() && checksum_char(std::string_view(raw).substr(0, raw.size() - 1)) == raw.back();
    if (ok) raw.pop_back();
    lines_.push_back({raw, ok});
    std::vector<std::string> texts;
    if (ok) texts = answer(raw);
    if (!ok) ++bad_lines_;
    // Only the front queued fault applies, and it is used up by bad lines too. A NAK fault drops
    // the answer so a NAK goes out. A bad_checksum fault lets the answer through but corrupts it.
    bool corrupt = false;
    if (!pending_.empty()) {
      Pending &p = pending_.front();
      if (p.kind == Kind::nak) texts.clear();
      else corrupt = true;
      // When the count runs out, the entry is removed and the next queued fault takes over.
      if (--p.times <= 0) pending_.erase(pending_.begin());
    }
    // An empty answer (bad checksum, unknown code or bad argument) gets a lone NAK, and injected
    // texts stay queued for a later line.
    if (texts.empty()) {
      out_ack = motion_line(kNakText);
    } else {
      early.assign(before_ack_.begin(), before_ack_.end());
      before_ack_.clear();
      // before_reply_ lines go between the ACK (texts[0]) and the reply. If the answer is only the
      // ACK, they wait for a later reply.
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i == 1) {
          for (const auto &t : before_reply_) out_ack += motion_line(t);
          before_reply_.clear();
        }
        out_ack += motion_line(texts[i]);
      }
    }
    if (corrupt) {
      // The first line's checksum character, moved by one within 0x40..0x7F.
      const std::size_t at = out_ack.find('\n') - 1;
      out_ack[at] = static_cast<char>((((static_cast<unsigned char>(out_ack[at]) + 1) & 0x3F) | 0x40));
    }
  }
  // Injected early lines go out before the ACK, after the lock is released.
  for (const auto &t : early) send_raw(bytes_of(motion_line(t)));
  reply(out_ack);
}

// The joystick flag overrides everything. A poll that brings moving_polls to 0 still reports
// kMoving and only installs end_status and end_error. With 2 polls, the first two RS report moving
// and the third reports the end status.
std::uint16_t MotionSerialSim::status_of(Axis &a, bool poll) {
  if (a.joystick) return kJoystick;
  if (a.moving_polls > 0) {
    if (poll && --a.moving_polls == 0) {
      a.status = a.end_status;
      a.error = a.end_error;
    }
    return kMoving;
  }
  return a.status;
}

std::string MotionSerialSim::status_reply() {
  std::string s = "RS";
  // Each RS counts down every moving axis once; the controller status comes last.
  for (Axis &a : axes_) s += " " + std::to_string(status_of(a, true));
  s += " " + std::to_string(controller_status_);
  return s;
}

// Returns no texts to request a NAK. Otherwise the first text is the ACK, followed by at most one
// reply text. Known codes without a branch below get only the ACK.
std::vector<std::string> MotionSerialSim::answer(std::string_view text) {
  if (text.size() < 2) return {};
  const std::string code(text.substr(0, 2));
  if (!known(code)) return {};
  std::vector<long> args;
  // The function-key label is text; every other argument is a number.
  if (code != "FK" && !arguments(text, args)) return {};
  const auto need = [&](std::size_t n) { return args.size() >= n; };
  // Accepts 0..kAxes-1, plus kAllAxes when `all` is true.
  const auto axis_ok = [&](long a, bool all) { return a >= 0 && (a < kAxes || (all && a == kAllAxes)); };
  // The axes an axis argument addresses (6: all).
  const auto each = [&](long a, auto fn) {
    for (int i = 0; i < kAxes; ++i)
      if (a == kAllAxes || a == i) fn(axes_[static_cast<std::size_t>(i)]);
  };
  std::vector<std::string> out{kAckText};

  if (code == "RS") {
    out.push_back(status_reply());
  } else if (code == "RP") {
    std::string s = "RP";
    for (const Axis &a : axes_) s += " " + std::to_string(a.position);
    out.push_back(s);
  } else if (code == "RR") {
    out.push_back(join("RR", {major_, minor_}, true));
  } else if (code == "RE") {
    std::string s = "RE";
    for (const Axis &a : axes_) s += " " + std::to_string(a.error);
    out.push_back(s + " " + std::to_string(controller_error_));
  } else if (code == "RC") {
    out.push_back("RC " + config_name_ + " " + std::to_string(config_major_) + " " + std::to_string(config_minor_) +
                  " ");
  } else if (code == "MV") {
    if (!need(2) || !axis_ok(args[0], true)) return {};
    each(args[0], [&](Axis &a) {
      // Mode 1 sets the absolute position; any other mode adds the argument to the current
      // position.
      a.position = a.mode == 1 ? static_cast<std::int32_t>(args[1]) : static_cast<std::int32_t>(a.position + args[1]);
      a.moving_polls = move_polls_;
      // With no move polls, the end state takes effect at once.
      if (move_polls_ == 0) {
        a.status = a.end_status;
        a.error = a.end_error;
      }
    });
  } else if (code == "ST") {
    if (!need(1) || !axis_ok(args[0], true)) return {};
    each(args[0], [&](Axis &a) {
      // Stopping leaves error and end_status untouched.
      a.moving_polls = 0;
      a.status = kNotMoving;
    });
  } else if (code == "FH") {
    // Home search takes one axis only; the reply carries 1 when a home was found, else 0.
    if (!need(1) || !axis_ok(args[0], false)) return {};
    Axis &a = axes_[static_cast<std::size_t>(args[0])];
    // A search that does not find the home leaves the axis without one.
    a.home_found = a.home_findable;
    if (a.home_findable) a.position = 0;
    out.push_back(join("FH", {args[0], a.home_findable ? 1 : 0}, true));
  } else if (code == "ZH") {
    // The argument is required but not used.
    if (!need(1)) return {};
    out.push_back(join("ZH", {z_home_result_}, true));
  } else if (code == "HS" || code == "GC") {
    if (!need(1) || !axis_ok(args[0], false)) return {};
    const Axis &a = axes_[static_cast<std::size_t>(args[0])];
    // HS reports home_found and GC reports config for the same axis argument.
    out.push_back(join(code, {args[0], code == "HS" ? (a.home_found ? 1 : 0) : a.config}, true));
  } else if (code == "JE" || code == "JD") {
    if (!need(1) || !axis_ok(args[0], true)) return {};
    const bool on = code == "JE";
    each(args[0], [&](Axis &a) {
      // A stuck joystick ignores both enable and disable.
      if (!a.joystick_stuck) a.joystick = on;
    });
  } else if (code == "MM") {
    if (!need(2) || !axis_ok(args[0], true) || args[1] < 0 || args[1] > 1) return {};
    each(args[0], [&](Axis &a) { a.mode = static_cast<std::uint16_t>(args[1]); });
  } else if (code == "AA" || code == "AR" || code == "AS" || code == "AP") {
    if (!need(2) || !axis_ok(args[0], true)) return {};
    // Values are stored unchecked under (code, axis). Axis 6 writes one entry per axis.
    for (int i = 0; i < kAxes; ++i)
      if (args[0] == kAllAxes || args[0] == i) settings_[{code, i}] = args[1];
  } else if (code == "PE" || code == "PD") {
    // PE and PD need no arguments.
    position_reports_ = code == "PE";
  }
  return out;
}

// at() throws for an index out of range; the axis is returned as a copy.
MotionSerialSim::Axis MotionSerialSim::axis(int index) const {
  std::lock_guard lock(mutex_);
  return axes_.at(static_cast<std::size_t>(index));
}

void MotionSerialSim::set_axis(int index, const Axis &axis) {
  std::lock_guard lock(mutex_);
  axes_.at(static_cast<std::size_t>(index)) = axis;
}

// Only later MV commands use the new count.
void MotionSerialSim::set_move_polls(int polls) {
  std::lock_guard lock(mutex_);
  move_polls_ = polls;
}

void MotionSerialSim::set_revision(std::uint16_t major, std::uint16_t minor) {
  std::lock_guard lock(mutex_);
  major_ = major;
  minor_ = minor;
}

void MotionSerialSim::set_config(std::string name, std::uint16_t major, std::uint16_t minor) {
  std::lock_guard lock(mutex_);
  config_name_ = std::move(name);
  config_major_ = major;
  config_minor_ = minor;
}

void MotionSerialSim::set_controller_status(std::uint16_t status) {
  std::lock_guard lock(mutex_);
  controller_status_ = status;
}

void MotionSerialSim::set_controller_error(std::uint16_t error) {
  std::lock_guard lock(mutex_);
  controller_error_ = error;
}

void MotionSerialSim::set_z_home_result(std::uint16_t result) {
  std::lock_guard lock(mutex_);
  z_home_result_ = result;
}

long MotionSerialSim::setting(std::string_view code, int axis) const {
  std::lock_guard lock(mutex_);
  const auto it = settings_.find({std::string(code), axis});
  // -1 means the setting was never written, so a stored -1 looks the same.
  return it == settings_.end() ? -1 : it->second;
}

bool MotionSerialSim::position_reports() const {
  std::lock_guard lock(mutex_);
  return position_reports_;
}

void MotionSerialSim::nak(int times) {
  std::lock_guard lock(mutex_);
  // A count of zero or less queues nothing. Faults queue behind earlier ones and run in order.
  if (times > 0) pending_.push_back({Kind::nak, times});
}

void MotionSerialSim::bad_checksum(int times) {
  std::lock_guard lock(mutex_);
  if (times > 0) pending_.push_back({Kind::bad_checksum, times});
}

// Sent ahead of the ACK of the next line that gets an answer.
void MotionSerialSim::inject_before_ack(std::string text) {
  std::lock_guard lock(mutex_);
  before_ack_.push_back(std::move(text));
}

void MotionSerialSim::inject_before_reply(std::string text) {
  std::lock_guard lock(mutex_);
  before_reply_.push_back(std::move(text));
}

void MotionSerialSim::send_line(std::string_view text) { send_raw(bytes_of(motion_line(text))); }

// Positions are copied under the lock and sent after it is released.
void MotionSerialSim::send_position_report() {
  std::string s = "RP";
  {
    std::lock_guard lock(mutex_);
    for (const Axis &a : axes_) s += " " + std::to_string(a.position);
  }
  send_line(s);
}

// Unsolicited lines, framed like replies but not tied to any received command.
void MotionSerialSim::send_function_key(int key) { send_line("RF " + std::to_string(key)); }
void MotionSerialSim::send_estop() { send_line("EP"); }
void MotionSerialSim::send_reset() { send_line("EL"); }

std::vector<MotionSerialSim::Line> MotionSerialSim::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// Only lines whose checksum matched, without the checksum character, in arrival order.
std::vector<std::string> MotionSerialSim::commands() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const Line &l : lines_)
    if (l.checksum_ok) out.push_back(l.text);
  return out;
}

// Counts lines whose checksum did not match; injected faults do not add to it.
int MotionSerialSim::bad_lines() const {
  std::lock_guard lock(mutex_);
  return bad_lines_;
}

}  // namespace quem::sim
