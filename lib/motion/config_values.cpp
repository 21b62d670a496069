// The statements of the motion configuration file: values read from the
// words after the keyword, checked against the keyword's range and kept
// in the working state.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/chars.h"
#include "core/numscan.h"
#include "motion/config.h"
#include "quem/errors.h"

namespace quem::motion::config {
namespace {

// Turns the words after a keyword into checked values held in the working State. apply picks how
// to read them by the keyword's form. number parses one word strictly, tests integers against
// type_limits, then applies the keyword's lo..hi and nonzero rules. keep writes a single accepted
// number into the current axis or a global field. words splits a line into views, and State's
// constructor sets the defaults that lines overwrite. apply relies on an open section, since
// axis_of indexes axes by s.current.
struct Limits {
  double lo, hi;
};

// Gives the bounds an integer word must meet before the keyword range is tried. number() uses only
// the integer cases; real words are bounded by FLT_MAX directly.
Limits type_limits(Type t) {
  switch (t) {
    case Type::u16: return {0, 65535};
    case Type::i16: return {-32768, 32767};
    case Type::u32: return {0, 4294967295.0};
    case Type::i32: return {-2147483648.0, 2147483647};
    case Type::real: return {-static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)};
  }
  return {0, 0};
}

// One number of the keyword's type: ERR_CORRUPT_DATA_FILE when the word is
// no number (or a real that is not finite as a float), ERR_PARAM_OUT_OF_RANGE
// outside the type or the keyword's range.
int number(const Keyword &k, std::string_view word, double *value) {
  std::size_t pos = 0;
  if (k.type == Type::real) {
    double v = 0;
    // The whole word must be the number: "1.5mm" stops the scan after 3 of 5 characters and is
    // corrupt, not out of range.
    if (scan_strict_real(word, pos, v) != NumberScan::ok || pos != word.size()) return ERR_CORRUPT_DATA_FILE;
    // A double such as 1e39 is finite but cannot fit the float it is stored in, so it counts as a
    // bad word.
    if (!std::isfinite(v) || std::fabs(v) > static_cast<double>(FLT_MAX)) return ERR_CORRUPT_DATA_FILE;
    *value = v;
  } else {
    std::int64_t v = 0;
    const NumberScan r = scan_strict_integer(word, pos, v);
    if (r == NumberScan::none || pos != word.size()) return ERR_CORRUPT_DATA_FILE;
    // A well-formed number too large for the 64-bit scan is out of range, not corrupt.
    if (r == NumberScan::range) return ERR_PARAM_OUT_OF_RANGE;
    *value = static_cast<double>(v);
    const Limits t = type_limits(k.type);
    if (*value < t.lo || *value > t.hi) return ERR_PARAM_OUT_OF_RANGE;
  }
  // Entries with hi below lo have no keyword range: MICROSTEP's 0, -1 lets any u16 through, while
  // MULT 1 fails 2..16383.
  if (k.hi >= k.lo && (*value < k.lo || *value > k.hi)) return ERR_PARAM_OUT_OF_RANGE;
  // Only flagged entries reject zero, so AF_SCALAR 0 fails even though its range is open.
  if (k.nonzero && *value == 0) return ERR_PARAM_OUT_OF_RANGE;
  return 0;
}

// The axis a statement applies to (a section is always open after AXIS).
Axis &axis_of(State &s) { return s.axes[s.current]; }

// Stores v into the current axis, or into State for the hardware-option slots; Slot::none stores
// nothing.
void keep(State &s, Slot slot, double v) {
  Axis &a = axis_of(s);
  const auto u16 = static_cast<std::uint16_t>(v);
  switch (slot) {
    case Slot::none: break;
    case Slot::got_axis: a.active = static_cast<std::int16_t>(v); break;
    case Slot::got_limits: a.limitSwitch = static_cast<std::int16_t>(v); break;
    case Slot::home_type: a.homeType = static_cast<std::int16_t>(v); break;
    case Slot::steps: a.steps = static_cast<std::int32_t>(v); break;
    case Slot::microstep: a.microsteps = u16; break;
    case Slot::mult: a.mult = u16; break;
    case Slot::version: a.version = static_cast<std::int16_t>(v); break;
    case Slot::home_limit_pos: a.homeLimitPos = static_cast<float>(v); break;
    // PROG_ACCEL accepts up to 2^24 − 1, but only values up to 32767 are kept. 40000 passes the
    // check and is stored as 0.
    case Slot::prog_accel: a.progAccel = v <= 32767 ? u16 : 0; break;
    // PROG_RATE works the same way with 16383: 20000 is stored as 0.
    case Slot::prog_rate: a.progRate = v <= 16383 ? u16 : 0; break;
    case Slot::motor_num: a.motorNum = u16; break;
    case Slot::pmac_board: a.boardNum = u16; break;
    case Slot::can_closed_loop:
      // The range is open, so any u32 is accepted and only the low byte is kept: 0x1FF becomes
      // 0xFF, and 256 becomes 0.
      a.canClosedLoop = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) & 0xFFu);
      break;
    case Slot::got_encoder: a.gotEncoder = u16; break;
    case Slot::got_driver: a.gotDriver = u16; break;
    case Slot::enc_axis_num: a.encAxisNum = static_cast<std::int32_t>(v); break;
    case Slot::command_output_address: a.commandOutputAddress = static_cast<std::int64_t>(v); break;
    case Slot::commutation_pos_addr: a.commutationPosAddr = static_cast<std::int64_t>(v); break;
    case Slot::zt8_disable: s.zt8Disable = v != 0 ? 1 : 0; break;
    case Slot::sclk_type: s.sclkType = static_cast<std::uint8_t>(v); break;
    case Slot::z_enc_type: s.zEncType = static_cast<std::uint8_t>(v); break;
    case Slot::eib_disable: s.eibDisable = v != 0 ? 1 : 0; break;
  }
}

bool one_of(std::string_view word, std::initializer_list<const char *> list) {
  for (const char *w : list)
    if (same_word(word, w)) return true;
  return false;
}

// Takes one character. Upper-case letters in the first set and lower-case a, b and r are kept as
// written; p, t, x, y and z are upper-cased. So "x" gives 'X', but "a" stays 'a'.
int name_letter(State &s, std::string_view word) {
  if (word.size() != 1) return ERR_INVALID_PARAM;
  const char c = word[0];
  if (std::strchr("ABPRTXYZabr", c) != nullptr) {
    axis_of(s).label = c;
    return 0;
  }
  if (std::strchr("ptxyz", c) != nullptr) {
    axis_of(s).label = chars::to_upper(c);
    return 0;
  }
  return ERR_INVALID_PARAM;
}

}  // namespace

// Splits on chars::is_space, and each view points into text, so text must outlive the result.
// read_lines also uses these pointers to find the rest of the line. A blank line gives an empty
// vector.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && chars::is_space(text[i])) ++i;
    std::size_t j = i;
    while (j < text.size() && !chars::is_space(text[j])) ++j;
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// The first six axes get default labels and the last two get 0. homeLimitPos starts at FLT_MAX
// until HOME_LIMIT_POS replaces it.
State::State() {
  static const char kLabels[MC_MAX_AXES] = {'X', 'Y', 'Z', 'P', 'R', 'T', 0, 0};
  for (int i = 0; i < MC_MAX_AXES; ++i) {
    axes[i].label = kLabels[i];
    axes[i].homeLimitPos = FLT_MAX;
  }
}

int apply(State &s, const Keyword &k, const std::vector<std::string_view> &v, std::string_view rest) {
  auto need = [&v](std::size_t n) { return v.size() >= n; };
  double x = 0;
  int code = 0;
  switch (k.form) {
    case Form::comment:
    case Form::ignored:
    case Form::axis:
    case Form::copy:
      return 0;  // handled by the section reader
    case Form::enc_table:
      return enc_table(s, rest);
    case Form::numbers: {
      // Too few words is corrupt. Words beyond count are never looked at, so "MULT 4 junk" is
      // accepted.
      if (!need(static_cast<std::size_t>(k.count))) return ERR_CORRUPT_DATA_FILE;
      for (int i = 0; i < k.count; ++i)
        if ((code = number(k, v[static_cast<std::size_t>(i)], &x)) != 0) return code;
      if (k.count == 1) keep(s, k.slot, x);
      return 0;
    }
    case Form::config: {
      if (!need(3)) return ERR_CORRUPT_DATA_FILE;
      // A keyword built here gives the version words u16 limits. Both are read before the name, so
      // a bad version leaves the old name in place.
      const Keyword u16{"", Form::numbers, Type::u16};
      double major = 0, minor = 0;
      if ((code = number(u16, v[1], &major)) != 0 || (code = number(u16, v[2], &minor)) != 0) return code;
      // The name needs room for a terminating zero, so a name of MC_CONFIG_NAME_SIZE characters is
      // rejected. The memset clears whatever a longer earlier name left behind.
      if (v[0].size() >= MC_CONFIG_NAME_SIZE) return ERR_INVALID_PARAM;
      std::memset(s.name, 0, sizeof s.name);
      std::memcpy(s.name, v[0].data(), v[0].size());
      s.version[0] = static_cast<std::uint16_t>(major);
      s.version[1] = static_cast<std::uint16_t>(minor);
      return 0;
    }
    case Form::name:
      if (!need(1)) return ERR_CORRUPT_DATA_FILE;
      return name_letter(s, v[0]);
    case Form::pitch:
    case Form::enc_steps: {
      if (!need(2)) return ERR_CORRUPT_DATA_FILE;
      if ((code = number(k, v[0], &x)) != 0) return code;
      if (k.form == Form::pitch) {
        if (!one_of(v[1], {"REVS_PER_IN", "REVS_PER_MM", "RATIO"})) return ERR_INVALID_PARAM;
        axis_of(s).pitch = static_cast<float>(x);
        axis_of(s).pitchPerMm = same_word(v[1], "REVS_PER_MM");
        return 0;
      }
      // ENC_STEPS is only checked, never kept. Its floor depends on the unit word, and RATIO
      // leaves it at 0, so "ENC_STEPS 0.04 MICRONS" is out of range.
      double least = 0;
      if (same_word(v[1], "MICRONS"))
        least = 0.05;
      else if (same_word(v[1], "MICROINCHES"))
        least = 1.9685;
      else if (!same_word(v[1], "RATIO"))
        return ERR_INVALID_PARAM;
      return x < least ? ERR_PARAM_OUT_OF_RANGE : 0;
    }
    case Form::travel: {
      if (!need(3)) return ERR_CORRUPT_DATA_FILE;
      double zero = 0, min = 0, max = 0;
      if ((code = number(k, v[0], &zero)) != 0 || (code = number(k, v[1], &min)) != 0 ||
          (code = number(k, v[2], &max)) != 0)
        return code;
      // Equal min and max are allowed; the move code reads min == max as no range to check.
      if (min > max) return ERR_INVALID_PARAM;
      Axis &a = axis_of(s);
      a.zero = static_cast<float>(zero);
      a.min = static_cast<float>(min);
      a.max = static_cast<float>(max);
      return 0;
    }
    case Form::pid:
      if (!need(2)) return ERR_CORRUPT_DATA_FILE;
      // The value is checked before the FAST/SLOW word, so a bad value reports its own code first;
      // neither word is kept.
      if ((code = number(k, v[1], &x)) != 0) return code;
      return one_of(v[0], {"FAST", "SLOW"}) ? 0 : ERR_CORRUPT_DATA_FILE;
    case Form::joystick:
      if (!need(1)) return ERR_CORRUPT_DATA_FILE;
      return one_of(v[0], {"LEFT_H", "LEFT_V", "RIGHT_H", "RIGHT_V", "RIGHT_R"}) ? 0 : ERR_INVALID_PARAM;
    case Form::any_word:
      return need(1) ? 0 : ERR_CORRUPT_DATA_FILE;
    case Form::lcdmi: {
      if (!need(2)) return ERR_CORRUPT_DATA_FILE;
      const bool x_axis = same_word(v[0], "X");
      if (!x_axis && !same_word(v[0], "Y")) return ERR_CORRUPT_DATA_FILE;
      if ((code = number(k, v[1], &x)) != 0) return code;
      (x_axis ? s.xLcdmi : s.yLcdmi) = x != 0 ? 1 : 0;
      return 0;
    }
  }
  // Reached only for a form value that the switch does not list.
  return ERR_CORRUPT_DATA_FILE;
}

}  // namespace quem::motion::config
