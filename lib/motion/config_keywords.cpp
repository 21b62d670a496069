// The motion configuration file's keyword table: every name the reader
// knows, with what its line holds, the accepted range and where a kept value
// goes. The encoder-table and joystick words are in it too: standing first
// on a line they are accepted and ignored.
#include <array>

#include "core/chars.h"
#include "motion/config.h"

namespace quem::motion::config {
namespace {

using F = Form;
using T = Type;
using S = Slot;

// Maps each word the motion configuration reader accepts to how its line is read and checked.
// find_keyword matches a line's first word against the table, ignoring case. apply then reads the
// remaining words by the entry's form, checks any number against its type and range, and can store
// a single value into the entry's slot. Entries run name, form, type, lo, hi, count, slot and a
// nonzero flag. kU24 is 2^24 − 1, the top of the 24-bit ranges below.
constexpr double kU24 = 16777215;

// The "#" entry must stay first, because find_keyword returns kTable[0] for any word starting with
// '#'. A range whose hi is below lo, as in 0, -1, turns off the keyword range in number() and
// leaves only the type's limits: MICROSTEP 70000 fails on u16's 65535, not on the table. Only an
// entry with count 1 keeps its value, so DIVISORS reads and checks four numbers and keeps none.
// Lookup returns the first match, so a repeated name further down would never be reached.
const Keyword kTable[] = {
    {"#", F::comment},
    // structure and kept axis values
    {"AXIS", F::axis},
    {"COPY", F::copy},
    {"CONFIG", F::config},
    {"NAME", F::name},
    {"GOT_AXIS", F::numbers, T::u16, 0, 1, 1, S::got_axis},
    {"GOT_LIMITS", F::numbers, T::u16, 0, 1, 1, S::got_limits},
    {"HOME_TYPE", F::numbers, T::u16, 0, 6, 1, S::home_type},
    {"STEPS_PER_REV", F::numbers, T::u16, 200, 50000, 1, S::steps},
    {"PITCH_GEARRATIO", F::pitch, T::real},
    {"MICROSTEP", F::numbers, T::u16, 0, -1, 1, S::microstep},
    {"MULT", F::numbers, T::u16, 2, 16383, 1, S::mult},
    {"VERSION", F::numbers, T::i16, 0, -1, 1, S::version},
    {"TRAVEL", F::travel, T::real},
    {"HOME_LIMIT_POS", F::numbers, T::real, 0, -1, 1, S::home_limit_pos},
    {"PROG_ACCEL", F::numbers, T::u32, 1, kU24, 1, S::prog_accel},
    {"PROG_RATE", F::numbers, T::u32, 1, kU24, 1, S::prog_rate},
    {"MOTOR_NUM", F::numbers, T::u16, 1, 8, 1, S::motor_num},
    {"PMAC_BOARD", F::numbers, T::u16, 0, -1, 1, S::pmac_board},
    {"CAN_CLOSED_LOOP", F::numbers, T::u32, 0, -1, 1, S::can_closed_loop},
    // kept global values (hardware options)
    {"ZT8_DISABLE", F::numbers, T::u16, 0, -1, 1, S::zt8_disable},
    {"SCLK_TYPE", F::numbers, T::u16, 0, 7, 1, S::sclk_type},
    {"Z_ENC_TYPE", F::numbers, T::u16, 0, 3, 1, S::z_enc_type},
    {"LCDMI", F::lcdmi, T::u16},
    {"EIB_DISABLE", F::numbers, T::u16, 0, -1, 1, S::eib_disable},
    // axis values checked only
    {"AVOID_HI", F::numbers, T::u16, 1, 16383},
    {"AVOID_LO", F::numbers, T::u16, 1, 16383},
    {"BACKLASH", F::numbers, T::u32, 0, 1677721},
    {"DRIVE_LOW", F::numbers, T::u16, 0, 3},
    {"DRIVE_OFF", F::numbers, T::u16, 0, 3},
    {"DRIVE_ON", F::numbers, T::u16, 0, 3},
    {"DRIVE_REV", F::numbers, T::u16, 0, 1},
    {"DRIVE_VCC", F::numbers, T::u16, 0, 1},
    {"ENC_REV", F::numbers, T::u16, 0, 1},
    {"HOME_DIR", F::numbers, T::u16, 0, 1},
    {"GOT_ENCODER", F::numbers, T::u16, 0, 1, 1, S::got_encoder},
    {"LIMIT_POL", F::numbers, T::u16, 0, 1},
    {"MAN_REV", F::numbers, T::u16, 0, 1},
    {"PROG_REV", F::numbers, T::u16, 0, 1},
    {"GOT_DRIVER", F::numbers, T::u16, 0, 1, 1, S::got_driver},
    {"ENC_STEPS", F::enc_steps, T::real},
    {"HOME_LOC", F::numbers, T::u32, 0, kU24},
    {"LIMIT_DELAY", F::numbers, T::u16, 0, 7},
    {"LIMIT_LOC", F::numbers, T::u32, 100, 50000},
    {"MAN_ACCEL", F::numbers, T::u32, 1, kU24},
    {"STOP_ACCEL", F::numbers, T::u32, 1, kU24},
    {"HOME_ACCEL", F::numbers, T::u32, 1, kU24},
    {"MAN_RATE", F::numbers, T::u32, 1, kU24},
    {"HOME_RATE", F::numbers, T::u32, 1, kU24},
    {"MAN_SS_RATE", F::numbers, T::u16, 1, 5000},
    {"PROG_SS_RATE", F::numbers, T::u16, 1, 5000},
    {"FINE_RATE", F::numbers, T::u16, 1, 1600},
    {"PD_TIME", F::numbers, T::u16, 0, 255},
    {"PD_PERCENT", F::numbers, T::u16, 0, 100},
    {"STICK_CROSS", F::numbers, T::u16, 0, 127},
    {"STICK_DEAD", F::numbers, T::u16, 0, 31},
    {"STICK_K", F::numbers, T::u16, 1, 3},
    {"JOYSTICK", F::joystick},
    {"AXIS_GROUP", F::numbers, T::u16, 1, 8},
    {"ENC_AXIS_NUM", F::numbers, T::u32, 0, 7, 1, S::enc_axis_num},
    {"ENC_DECODE", F::numbers, T::u32, 0, 8},
    {"AVG_CURR", F::numbers, T::real},
    {"PEAK_CURR", F::numbers, T::real},
    {"PARK_DELAY", F::numbers, T::real, 0, 5000},
    {"MOTOR_MODE", F::numbers, T::u16},
    {"MOTOR_TYPE", F::numbers, T::u16},
    {"ROTARY_STAGE", F::numbers, T::u16},
    {"ANGLE_STAGE", F::numbers, T::u16},
    {"PARK_AIR_STAGE", F::numbers, T::u16},
    {"HOME_ZERO", F::numbers, T::i32},
    {"FOLLOW_WARN", F::numbers, T::u32},
    {"FOLLOW_ERROR", F::numbers, T::u32},
    {"AXIS_COMP", F::any_word},
    {"PID_PROP_GAIN", F::pid, T::i32, -8388608, 8388607},
    {"PID_DER_GAIN", F::pid, T::i32, -8388608, 8388607},
    {"PID_VEL_FF_GAIN", F::pid, T::i32, 0, 8388607},
    {"PID_INT_GAIN", F::pid, T::i32, 0, 8388607},
    {"PID_ACCEL_FF_GAIN", F::pid, T::i32, 0, 8388607},
    {"PID_INT_MODE", F::pid, T::u32},
    {"PID_N1", F::pid, T::real, -2, 2},
    {"PID_N2", F::pid, T::real, -2, 2},
    {"PID_D1", F::pid, T::real, -2, 2},
    {"PID_D2", F::pid, T::real, -2, 2},
    {"ENC_GATED_INDEX_SELECT", F::numbers, T::u16, 0, 1},
    {"ENC_INDEX_GATE_STATE", F::numbers, T::u16, 0, 1},
    {"COMMUTATION_ENABLE", F::numbers, T::u16, 0, 1},
    {"OUTPUT_MODE_SELECT", F::numbers, T::u16, 0, 3},
    {"OUTPUT_INVERT_CTRL", F::numbers, T::u16, 0, 3},
    {"POWER_UP_MODE", F::numbers, T::u16, 0, 3},
    {"DEADBAND_GAIN_FACTOR", F::numbers, T::i32, -32768, 32767},
    {"FIRST_PHASE_OFFSET", F::numbers, T::i32, -32768, 32767},
    {"SECOND_PHASE_OFFSET", F::numbers, T::i32, -32768, 32767},
    {"DEADBAND_SIZE", F::numbers, T::real, 0, 2047.9375},
    {"COMMAND_OUTPUT_ADDRESS", F::numbers, T::i32, 0, kU24, 1, S::command_output_address},
    {"POWER_ON_PHASE_POS_ADDR", F::numbers, T::i32, 0, kU24},
    {"COMMUTATION_POS_ADDR", F::numbers, T::i32, 0, 65535, 1, S::commutation_pos_addr},
    {"NUM_COMMUTATION_CYCLES", F::numbers, T::u16, 0, 255},
    {"ENC_CTS_PER_COMMUTATION_CYCLES", F::numbers, T::u32, 0, 8388607},
    {"COMMUTATION_PHASE_ANGLE", F::numbers, T::u16, 0, 359},
    // global values checked only
    {"DIVISORS", F::numbers, T::u16, 1, 4000, 4},
    {"Z_RANGE", F::numbers, T::u16, 0, 4},
    {"HJOYSTICK", F::numbers, T::i16, -1, 7, 3},
    {"VJOYSTICK", F::numbers, T::i16, -1, 7, 3},
    {"RJOYSTICK", F::numbers, T::i16, -1, 7, 3},
    {"LJOYSTICK", F::numbers, T::i16, -2, 7, 2},
    {"ZSTOP_DIR", F::numbers, T::i32},
    {"IN_POS_COUNT", F::numbers, T::u16, 1, 1000},
    {"MS_ENABLED", F::numbers, T::u16},
    {"MS_AUTOSTART", F::numbers, T::u16},
    {"AF_ENABLED", F::numbers, T::u16},
    {"PARK_STAGE_ENABLED", F::numbers, T::u16},
    {"AF_ALLOWABLE_ERROR", F::numbers, T::u16},
    {"MAX_PHASE_FREQ", F::numbers, T::i32, 0, 65535},
    {"PHASE_CLOCK_FREQ", F::numbers, T::u16, 0, 15},
    {"SERVO_CLOCK_FREQ", F::numbers, T::u16, 0, 15},
    {"HW_CLOCK_CTRL_1_4", F::numbers, T::u16, 0, 4095},
    {"HW_CLOCK_CTRL_5_8", F::numbers, T::u16, 0, 4095},
    {"DAC_STROBE_WORD_1_4", F::numbers, T::u32, 0, kU24},
    {"DAC_STROBE_WORD_5_8", F::numbers, T::u32, 0, kU24},
    {"AF_SCALAR", F::numbers, T::i32, 0, -1, 1, S::none, true},
    {"AF_AVERAGES", F::numbers, T::u16, 1, 1000},
    {"AF_MAXDELTA", F::numbers, T::u16, 0, 4095},
    {"ENC_TABLE", F::enc_table},
    // words that belong to other statements, ignored when they stand first
    {"LEFT_H", F::ignored},
    {"LEFT_V", F::ignored},
    {"RIGHT_H", F::ignored},
    {"RIGHT_V", F::ignored},
    {"RIGHT_R", F::ignored},
    {"1/T", F::ignored},
    {"PARALLEL_BIT", F::ignored},
    {"INCREMENTAL", F::ignored},
    {"ADC_REGISTER", F::ignored},
    {"INTEGRATED_ANALOG", F::ignored},
    {"PARALLEL_POS", F::ignored},
    {"FILTERED_PARALLEL_POS", F::ignored},
    {"TIME_BASED", F::ignored},
    {"EXPONENTIAL", F::ignored},
    {"ADDR", F::ignored},
    {"SUM", F::ignored},
    {"SIGNED", F::ignored},
    {"BIAS", F::ignored},
    {"SHIFT", F::ignored},
    {"FILTER", F::ignored},
    {"SCALE", F::ignored},
    {"MAX_CHANGE", F::ignored},
    {"SIZE", F::ignored},
};

}  // namespace

// Compares case-insensitively through chars::to_upper. Differing lengths fail at once, so "AXIS"
// never matches "AXIS_GROUP", and two empty views are equal.
bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (chars::to_upper(a[i]) != chars::to_upper(b[i])) return false;
  return true;
}

// Returns the table entry for a line's first word, or nullptr for an unknown word, which
// read_lines turns into ERR_CORRUPT_DATA_FILE. The table has static storage, so the pointer stays
// valid after the call.
const Keyword *find_keyword(std::string_view word) {
  // Runs before the scan because a comment word need not equal "#": "#axis" and "#" both give the
  // comment entry. The empty test keeps word[0] in bounds.
  if (!word.empty() && word[0] == '#') return &kTable[0];
  // Walks the whole table, including the ignored words at its end. A line starting with "SIZE" is
  // therefore found, and apply then accepts it with no action.
  for (const Keyword &k : kTable)
    if (same_word(word, k.name)) return &k;
  return nullptr;
}

// Counts every entry, "#" and the ignored words included.
int keyword_count() { return static_cast<int>(std::size(kTable)); }

}  // namespace quem::motion::config
