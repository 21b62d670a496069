// Calibration file reader, motion: position instrument and servo values.
#include <cstring>
#include <string>

#include "quem/errors.h"
#include "quem/sysinfo.h"
#include "syscal/board_table.h"
#include "syscal/cal_reader.h"
#include "syscal/names.h"
#include "syscal/owned.h"

namespace quem::syscal {

// Reads the position instrument type word and a required first text. At the end of the statement
// the second field goes to free_text; otherwise it gets a second token.
void Reader::pos_instr() {
  sysInfo &r = rec_;
  int code = expect_word(SB_TABLE_POS_INSTR);
  if (!ok()) return;
  r.posInstrType = code;
  if (!raw_text_into(r.posInstr[0])) return;
  if (sc_.peek() == Peek::end) return free_text(r.posInstr[1]);
  raw_text_into(r.posInstr[1]);
}

// An optional word "fast" or "slow", in any case, picks which set of the axis is written; with no
// word, both are. All values go into a local set first, so a failed read leaves both stored sets
// unchanged.
void Reader::pid_vals(int axis) {
  bool to_fast = true, to_slow = true;
  if (sc_.peek() == Peek::word) {
    std::string word;
    if (!raw_text(word)) return;
    std::string w = lower(word);
    if (w == "fast") to_slow = false;
    else if (w == "slow") to_fast = false;
    else return fail(ERR_SB_CALFILE_SYNTAX, "Unrecognized string.");
  }
  if (!ensure(sb_ensurePidBlock(&rec_, axis))) return;
  pid_set set{};
  store_int(set.gain[0], -8388608, 8388607);
  store_int(set.gain[1], -8388608, 8388607);
  store_int(set.gain[2], 0, 8388607);
  store_int(set.gain[3], 0, 8388607);
  store_int(set.flag, 0, 1);
  store_int(set.limit, 0, 8388607);
  // Each coefficient is rounded through single precision.
  for (float &c : set.coef) store_real_field(c, -2, 2, true);
  if (!ok()) return;
  if (to_fast) rec_.pidVals[axis]->fast = set;
  if (to_slow) rec_.pidVals[axis]->slow = set;
}

}  // namespace quem::syscal
