// The motion configuration file reader's parts: the keyword table, the
// working state a file is read into, and the statement handlers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quem/motion.h"

namespace quem::motion::config {

// What a keyword's line holds (see the keyword table).
enum class Form {
  comment,      // "#": the line is a comment
  ignored,      // a table word accepted and ignored when it stands first
  axis,         // AXIS n
  copy,         // COPY n
  numbers,      // `count` numbers of `type` in [lo, hi]
  config,       // CONFIG name major minor
  name,         // NAME letter
  pitch,        // PITCH_GEARRATIO real unit
  enc_steps,    // ENC_STEPS real unit
  travel,       // TRAVEL zero min max
  pid,          // FAST|SLOW number
  joystick,     // JOYSTICK word
  any_word,     // AXIS_COMP word
  lcdmi,        // LCDMI letter u16
  enc_table,    // ENC_TABLE ...
};

enum class Type { u16, i16, u32, i32, real };

// Where a kept value goes.
enum class Slot {
  none, got_axis, got_limits, home_type, steps, microstep, mult, version, home_limit_pos,
  prog_accel, prog_rate, motor_num, pmac_board, can_closed_loop, got_encoder, got_driver,
  enc_axis_num, command_output_address, commutation_pos_addr, zt8_disable, sclk_type,
  z_enc_type, eib_disable,
};

struct Keyword {
  const char *name;
  Form form;
  Type type = Type::u16;
  double lo = 0;
  double hi = -1;  // hi < lo: the type's whole range
  int count = 1;
  Slot slot = Slot::none;
  bool nonzero = false;  // zero is refused as out of range
};

// The keyword of a first word (matched without regard to case); nullptr
// for an unknown word.
const Keyword *find_keyword(std::string_view word);
// Number of names in the table.
int keyword_count();

// One axis as the file describes it.
struct Axis {
  char label = 0;
  std::int16_t active = 0, limitSwitch = 0, homeType = 0, version = 0;
  std::int32_t steps = 0;
  float pitch = 0;
  bool pitchPerMm = false;
  std::uint16_t mult = 16, microsteps = 1, progAccel = 50, progRate = 8000, motorNum = 0,
                boardNum = 0;
  float zero = 0, min = 0, max = 0, homeLimitPos = 0;
  std::uint8_t canClosedLoop = 0;
  // Validated-only settings the end checks (and COPY) look at.
  std::uint16_t gotEncoder = 0, gotDriver = 1;
  std::int32_t encAxisNum = -1;
  std::int64_t commandOutputAddress = 0, commutationPosAddr = 0;
};

struct State {
  Axis axes[MC_MAX_AXES];
  bool had[MC_MAX_AXES] = {};
  int current = -1;
  char name[MC_CONFIG_NAME_SIZE] = "default";
  std::uint16_t version[2] = {0, 0};
  std::uint8_t zt8Disable = 0, sclkType = 0, zEncType = 0, xLcdmi = 0, yLcdmi = 0, eibDisable = 0;
  int encTables = 0;
  State();
};

// The words of a line, split at blanks.
std::vector<std::string_view> words(std::string_view text);
bool same_word(std::string_view a, std::string_view b);

// Applies one statement (its keyword and the words after it) to the state.
// 0 or the statement's error code (its own messages printed).
int apply(State &s, const Keyword &k, const std::vector<std::string_view> &values,
          std::string_view rest);
// The ENC_TABLE statement: `text` is the line after the keyword.
int enc_table(State &s, std::string_view text);
// The checks at the end of the reading; 0 or ERR_CORRUPT_DATA_FILE.
int end_checks(State &s);

}  // namespace quem::motion::config
