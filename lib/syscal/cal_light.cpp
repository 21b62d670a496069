// Calibration file reader, the light source and the light-level control.
#include <cstring>
#include <string>

#include "quem/errors.h"
#include "quem/sysinfo.h"
#include "syscal/board_table.h"
#include "syscal/cal_reader.h"
#include "syscal/names.h"
#include "syscal/owned.h"

namespace quem::syscal {

// Reads the light type word, presets the wavelength slots from the system or board family, then
// overwrites slots in order from numbers given in micrometres. Slots past the last one read keep
// their preset values.
void Reader::light() {
  sysInfo &r = rec_;
  int code = expect_word(SB_TABLE_LIGHT_TYPE);
  if (!ok()) return;
  r.lightType = code;
  // Clears every slot, then puts a single wavelength in metres into the first one.
  auto preset_first = [&](double metres) {
    for (auto &w : r.wavelength) w[0] = w[1] = 0.0;
    r.wavelength[0][0] = metres;
  };
  const double preset = board_family(r.instrBdType).light_preset;
  // System type 21 takes precedence over any board preset. A positive preset is a wavelength in
  // metres; kHeNeEverySlot fills every slot instead.
  if (r.sysType == 21) preset_first(0.655e-6);
  else if (preset > 0.0) preset_first(preset);
  else if (preset == kHeNeEverySlot)
    for (auto &w : r.wavelength) {
      w[0] = 0.6328e-6;
      w[1] = 0.0;
    }
  // The slots restart at every Light statement and never pass the fourth.
  int index = 0;
  // Stops at the end of the statement or once every slot is filled.
  while (ok() && index < SB_MAX_WAVELENGTHS) {
    Peek p = sc_.peek();
    if (p == Peek::end) break;
    double value = 0.0, second = 0.0;
    // An entry is either a bare number or a bracketed pair [value, second]. A bare number leaves
    // the second value at 0.
    if (p == Peek::number) {
      value = real(0.1, 15);
    } else if (p == Peek::open_bracket) {
      punct('[');
      value = real(0.1, 15);
      punct(',');
      second = real(0, 1);
      punct(']');
    } else {
      return fail(ERR_SB_CALFILE_SYNTAX, "Syntax error.");
    }
    if (!ok()) return;
    // For example, 0.6328 is stored as 0.6328e-6.
    r.wavelength[index][0] = value * 1e-6;
    r.wavelength[index][1] = second * 1e-6;
    ++index;
    given(KW_LIGHT);
  }
  // Light type 1 may give no wavelength and keeps the presets; any other type needs at least one.
  if (ok() && index == 0 && r.lightType != 1)
    fail(ERR_SB_CALFILE_SYNTAX, "At least one wavelength value required.");
}

// Reads one LLC sub-keyword. Target, Freq, AlignModePct and Options go through the simple table;
// the cases below handle the rest. Channel 1 values are required and channel 2 values are
// optional.
void Reader::llc() {
  int kw = expect_keyword({KW_RANGE, KW_TARGET, KW_CONFIG, KW_CONFIGURATION, KW_FREQ, KW_ALIGNMODEPCT,
                           KW_AVGCURLIMIT, KW_FWDVOLTAGE, KW_OPTIONS, KW_INSTR});
  // kTokNone means expect_keyword has already set the result.
  if (kw == kTokNone) return;
  if (const SimpleStatement *row = find_simple(KW_LLC, static_cast<Keyword>(kw))) return simple(*row);
  sysInfo &r = rec_;
  llc_channel &c1 = r.llc[0];
  llc_channel &c2 = r.llc[1];
  switch (kw) {
    case KW_RANGE: {
      int64_t lo = integer(0, 65535);
      int64_t hi = integer(0, 65535);
      if (!ok()) return;
      c1.rangeLo = static_cast<uint16_t>(lo);
      c1.rangeHi = static_cast<uint16_t>(hi);
      // Does not lower the count when an earlier Range already set both channels.
      if (llc_ranges_ < 1) llc_ranges_ = 1;
      if (!optional_number()) return;
      // Channel 2 takes the same range as channel 1 (a CAN board uses it whole).
      lo = integer(0, 65535);
      hi = integer(0, 65535);
      if (!ok()) return;
      c2.rangeLo = static_cast<uint16_t>(lo);
      c2.rangeHi = static_cast<uint16_t>(hi);
      llc_ranges_ = 2;
      return;
    }
    case KW_CONFIG:
    case KW_CONFIGURATION: {
      int64_t v = integer(0, 255);
      if (!ok()) return;
      // Bit 0 is always set: for example, 4 is stored as 5.
      c1.config = static_cast<uint8_t>(v | 1);
      if (!optional_number()) return;
      v = integer(0, 255);
      if (ok()) c2.config = static_cast<uint8_t>(v | 1);
      return;
    }
    case KW_AVGCURLIMIT:
    case KW_FWDVOLTAGE: {
      bool current = kw == KW_AVGCURLIMIT;
      // Each channel takes two values: currents in 0..1000, voltages in 0..10000.
      int64_t high = current ? 1000 : 10000;
      for (llc_channel *c : {&c1, &c2}) {
        if (c == &c2 && !optional_number()) return;
        int64_t a = integer(0, high);
        int64_t b = integer(0, high);
        if (!ok()) return;
        (current ? c->avgCurLimit : c->fwdVoltage) = static_cast<uint16_t>(a);
        (current ? c->avgCurLimitB : c->fwdVoltageB) = static_cast<uint16_t>(b);
      }
      return;
    }
    case KW_INSTR: {
      int code = expect_word(SB_TABLE_LLC_INSTR, true);
      if (!ok()) return;
      r.llcInstrType = code;
      // Instrument code 3 takes no communication text.
      if (code != 3) raw_text_into(r.llcInstrComm);
      return;
    }
    default: return;
  }
}

}  // namespace quem::syscal
