// Reading the motion configuration file: the lines before the first AXIS
// line are skipped, then each line is one statement of the open section up
// to the first line without words; then the end checks run. Everything is
// read into a working state; the record changes only when the whole file
// was accepted.
#include <cfloat>
#include <cstring>
#include <memory>
#include <string>

#include "core/boundary.h"
#include "core/numscan.h"
#include "motion/config.h"
#include "quem/errors.h"
#include "quem/motion.h"
#include "sys/linereader.h"
#include "sys/textopen.h"

namespace quem::motion::config {
namespace {

constexpr std::uint64_t kMotionConfigFileLimit = std::uint64_t{1} << 20;  // 1 MiB
constexpr std::size_t kLineChars = 511;

// The axis number of an AXIS or COPY line: 0..7.
int axis_number(const std::vector<std::string_view> &w, int *axis) {
  if (w.size() < 2) return ERR_CORRUPT_DATA_FILE;
  std::size_t pos = 0;
  std::int64_t v = 0;
  const NumberScan r = scan_strict_integer(w[1], pos, v);
  if (r == NumberScan::none || pos != w[1].size()) return ERR_CORRUPT_DATA_FILE;
  if (r == NumberScan::range || v < 0 || v > 7) return ERR_PARAM_OUT_OF_RANGE;
  *axis = static_cast<int>(v);
  return 0;
}

int open_section(State &s, const std::vector<std::string_view> &w) {
  int axis = 0;
  int code = axis_number(w, &axis);
  if (code != 0) return code;
  if (s.had[axis]) return ERR_CORRUPT_DATA_FILE;
  s.had[axis] = true;
  s.current = axis;
  return 0;
}

// COPY n: the current axis takes every setting of an earlier section except
// its own output and commutation addresses.
int copy_axis(State &s, const std::vector<std::string_view> &w) {
  int from = 0;
  int code = axis_number(w, &from);
  if (code != 0) return code;
  if (!s.had[from] || from == s.current) return ERR_CORRUPT_DATA_FILE;
  Axis &to = s.axes[s.current];
  const std::int64_t output = to.commandOutputAddress, commutation = to.commutationPosAddr;
  to = s.axes[from];
  to.commandOutputAddress = output;
  to.commutationPosAddr = commutation;
  return 0;
}

// Reads the statements; *line is the number of the line being read.
int read_lines(LineReader &reader, State &s, long *line) {
  std::string text;
  // Up to the first AXIS line.
  for (;;) {
    if (!reader.next(text)) {
      *line = reader.line_number() + 1;
      return reader.error() ? ERR_CORRUPT_DATA_FILE : ERR_PREMATURE_EOF;
    }
    *line = reader.line_number();
    const auto w = words(text);
    if (w.empty() || !same_word(w[0], "AXIS")) continue;
    if (reader.truncated()) return ERR_CORRUPT_DATA_FILE;
    int code = open_section(s, w);
    if (code != 0) return code;
    break;
  }
  for (;;) {
    if (!reader.next(text)) {
      *line = reader.line_number() + 1;
      return reader.error() ? ERR_CORRUPT_DATA_FILE : 0;
    }
    *line = reader.line_number();
    if (reader.truncated()) return ERR_CORRUPT_DATA_FILE;
    const auto w = words(text);
    if (w.empty()) return 0;
    const Keyword *k = find_keyword(w[0]);
    if (k == nullptr) return ERR_CORRUPT_DATA_FILE;
    const std::vector<std::string_view> values(w.begin() + 1, w.end());
    const std::size_t after = static_cast<std::size_t>(w[0].data() + w[0].size() - text.data());
    const std::string_view rest = std::string_view(text).substr(after);
    int code = 0;
    if (k->form == Form::axis)
      code = open_section(s, w);
    else if (k->form == Form::copy)
      code = copy_axis(s, w);
    else
      code = apply(s, *k, values, rest);
    if (code != 0) return code;
  }
}

void copy_out(const State &s, mci *m) {
  std::memcpy(m->configName, s.name, sizeof m->configName);
  m->configVersion[0] = s.version[0];
  m->configVersion[1] = s.version[1];
  m->zt8Disable = s.zt8Disable;
  m->sclkType = s.sclkType;
  m->zEncType = s.zEncType;
  m->xLcdmi = s.xLcdmi;
  m->yLcdmi = s.yLcdmi;
  m->eibDisable = s.eibDisable;
  for (int i = 0; i < MC_MAX_AXES; ++i) {
    const Axis &f = s.axes[i];
    mc_axis &a = m->axis[i];
    a.label = f.label;
    a.active = f.active;
    a.steps = f.steps;
    a.pitch = f.pitch;
    a.mult = f.mult;
    a.version = f.version;
    a.limitSwitch = f.limitSwitch;
    a.homeType = f.homeType;
    a.homeLimitPos = f.homeLimitPos;
    a.progAccel = f.progAccel;
    a.progRate = f.progRate;
    a.zero = f.zero;
    a.min = f.min;
    a.max = f.max;
    a.motorNum = f.motorNum;
    a.boardNum = f.boardNum;
    a.microsteps = f.microsteps;
    a.can_closed_loop = f.canClosedLoop;
    a.mode = 0;
    a.homeFound = 0;
    a.joyOn = 1;
    a.moved = 0;
    a.posReport = FLT_MAX;
    a.backlash = 0;
    a.userZero = 0;
  }
}

}  // namespace

// Reads a file into a working state: 0 or the fault's own code (with the
// messages printed).
int read_file(const char *path, State &s) {
  UniqueFile file;
  if (path == nullptr || open_text_file(path, kMotionConfigFileLimit, file) != TextOpen::ok) {
    u_print("-***- ERROR: Can't open file %s -***-\n", path == nullptr ? "(null)" : path);
    return ERR_CANT_OPEN_FILE;
  }
  LineReader reader(file.get(), kLineChars, kMotionConfigFileLimit);
  reader.stop_at_ctrl_z();
  long line = 0;
  int code = read_lines(reader, s, &line);
  if (code == 0) code = end_checks(s);
  if (code != 0) u_print("-***- %s in Line %ld of configuration file -***-\n", err_name(code), line);
  return code;
}

}  // namespace quem::motion::config

extern "C" int mc_read_config(mci *m, const char *path) try {
  if (m == nullptr) return ERR_MC_CONFIG;
  auto state = std::make_unique<quem::motion::config::State>();
  if (quem::motion::config::read_file(path, *state) != 0) return ERR_MC_CONFIG;
  quem::motion::config::copy_out(*state, m);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)
