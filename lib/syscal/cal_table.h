// The simple statements of the calibration file in one table: a keyword (or
// a keyword pair such as "Camera Dark"), then no value, one value or one text
// that goes into one field of the record. The reader parses by the table, the
// writer writes by it, and the default each is compared against is the
// record's own default (default_record). Statements with several values, sub-
// records or grammar of their own are read and written by hand (calread.h,
// the cal_*.cpp files, calwrite.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "quem/sysinfo.h"
#include "syscal/keywords.h"

namespace quem::syscal {

// How a field stores its value.
enum class Store : uint8_t { u8, i16, u16, i32, f32, f64, text };

// What the file holds for it.
enum class Kind : uint8_t {
  integer,  // a decimal integer in lo..hi
  real,     // a real in lo..hi (ends as given)
  single,   // a real kept at single precision
  flag,     // no value: the keyword sets the field to flag_value
  text,     // one text token, owned by the record
  name,     // a word of a name table, stored as its code
};

// Which ends of a real range are included.
enum class Ends : uint8_t { both, upper_only, lower_only, neither };

// Where the writer puts a statement among the hand-written ones.
enum class Section : uint8_t {
  identity,        // after InstrName
  camera,          // after Camera Config
  camera_tail,     // after Camera Bpix
  llc,             // after LLC Config
  llc_tail,        // after LLC FwdVoltage
  pifoc,           // after Pifoc
  mechanics,       // after Turret
  mechanics_mid,   // after RingSpot
  mechanics_tail,  // after SdcCal
  texts,           // after TempSensor
  wave_monitor,    // first of the wave monitor block
  wave_monitor_tail,  // after wmMaxBuckets
};

struct SimpleStatement {
  Keyword kw;
  Keyword sub;             // the second word, KW_COUNT for none
  const char *spelling;    // as the writer writes it
  Section section;
  Kind kind;
  Store store;
  std::size_t offset;      // of the field in sysInfo
  std::size_t mirror;      // a second field that takes the same value (0: none)
  double lo, hi;
  Ends ends;
  const char *format;      // reals: the writer's printf format
  int flag_value;          // flags: the value the keyword sets; names: the table
  bool (*also_write)(const sysInfo &);  // written at the default too when this says so
};

std::span<const SimpleStatement> simple_statements();

// The row of a keyword (with its second word, or KW_COUNT), or nullptr.
const SimpleStatement *find_simple(Keyword kw, Keyword sub = KW_COUNT);

// Field access by offset and store.
int64_t load_integer(const sysInfo &rec, std::size_t offset, Store store);
double load_real(const sysInfo &rec, std::size_t offset, Store store);
void store_integer(sysInfo &rec, std::size_t offset, Store store, int64_t value);
void store_real(sysInfo &rec, std::size_t offset, Store store, double value);
char *&text_field(sysInfo &rec, std::size_t offset);
const char *text_field(const sysInfo &rec, std::size_t offset);

// True when the field of the row holds what the defaults give it.
bool at_default(const SimpleStatement &row, const sysInfo &rec);

// A record as sb_calDefaults leaves a zero-filled one: what the reader starts
// every file from, and what the writer compares against.
const sysInfo &default_record();

// What a Pifoc or PztId statement sets beside the id.
constexpr double kPifocFactor = 0.928655;
constexpr double kPifocBeta = 0.0144;

}  // namespace quem::syscal
