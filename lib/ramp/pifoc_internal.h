// Internals of the PIFOC books shared by lib/ramp/pifoc*.cpp and their
// tests: the process-wide values, the file names, the gain model, the
// entry-line parts of the diagnostic log and the two compensation-board
// reads with their checks.
#pragma once

#include <cstdint>
#include <string>

#include "quem/pifoc.h"
#include "quem/sysinfo.h"

namespace quem::ramp {
struct RegistryEntry;
}

namespace quem::ramp::pifoc {

// Size of the information file the reader accepts.
inline constexpr std::uint64_t kInfoFileLimit = std::uint64_t{64} << 10;
// u_log_to_file's text length and trim limit for the diagnostic log.
inline constexpr int kLogLength = 1'000'000;
inline constexpr long kLogTrim = 500'000;

// Process-wide values. Caller's thread only, like the books themselves.
struct Globals {
  double run_start = 0.0;  // first initialisation in the process (0: none yet)
  double last_init = 0.0;  // last initialisation
  // Parts of the next diagnostic entry line.
  std::string prefix;
  std::string scan;
  std::string date;
  // Switches, fixed on in the library; tests turn them off.
  bool cook_at_init = true;
  bool measure_at_init = true;
  int log_size = kLogLength;  // 0: no log; below 0: no size limit
};
Globals &globals();
// Back to the state of a fresh process.
void reset_globals();

// Guard of every operation: ERR_INVALID_PARAM for no record or no
// pifocInfo, ERR_WRONG_INSTR_BOARD on a CAN board; 0 to go on.
int check_record(const sysInfo *rec);

// "<ramp folder>/pifoc.<id>" and "<ramp folder>/pifoclog.<id>" ("./..."
// without a ramp folder).
std::string info_path(int id);
std::string log_path(int id);

// Gain model of the record's factor and beta.
double time_gain(const pifoc_info &p, double t);
// The effective time on after `elapsed` seconds (> 0) in the given state.
std::int64_t aged_time_on(const pifoc_info &p, std::int64_t time_on, std::int64_t elapsed, bool driven);

// Current time of the library clock: whole seconds, and as a double.
std::int64_t now_seconds();
double now_double();
// "%m/%d/%y %H:%M:%S" of the library clock's local time.
std::string date_text();
// "%8d %7.4f   %1d " of the seconds since the run started (the run starts
// now when no initialisation set it), the leakage in uA and the flag.
std::string entry_prefix(std::int32_t leakage_counts, bool measured);
// "%4.0f %7.4f %7.4f %7.4f %6.4f".
std::string entry_scan(double scan_length, double first_ua, double mid_ua, double last_ua, double gain);
// The header text of a new run in the log.
std::string header_text(int id);
// Appends "<prefix> <scan> <date>\n" of the globals, after taking the date.
int log_entry(sysInfo *rec);
// Appends a text to the log (u_log_to_file; a failure is printed).
int append_log(sysInfo *rec, const char *text);

// A value of the compensation board shifted by 4 - shift bits, in 64-bit
// arithmetic: a negative count shifts right (arithmetic, at most 63 bits).
std::int64_t scale(std::uint32_t raw, int shift);

// One ADC read (channel 0 or 1): on channel 1 an invalid value is printed
// and logged ("### uz_pifoc_adcRead: invalid ADC value = ...") and gives
// ERR_PIFOC_LEAKAGE; a valid one is scaled.
int adc_read(sysInfo *rec, int channel, std::int64_t &value);

// The compensation read, checked value by value (min, max, first, mid,
// last) before any scaling: an invalid one is printed and logged ("###
// uz_pifoc_comp: bad <name> value ...") and gives ERR_PIFOC_COMP.
struct Compensation {
  std::uint16_t head[2] = {0, 0};  // read and not used
  std::int64_t min = 0, max = 0, first = 0, mid = 0, last = 0;
};
int read_compensation(sysInfo *rec, Compensation &out);

// Ends a played ramp: ramp abort, 5 ms, its end waited for up to 3 s, then
// the working level back (waited for when asked). The first failure's code.
int finish_ramp(sysInfo *rec, bool wait);
// A registry ramp's duration in whole seconds (rounded).
int ramp_seconds(const RegistryEntry &entry);

}  // namespace quem::ramp::pifoc
