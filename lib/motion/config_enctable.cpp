// The ENC_TABLE statement: one encoder conversion of the controller's
// encoder table. It is checked and has no further effect.
#include <cstdint>
#include <string>

#include "core/chars.h"
#include "motion/config.h"
#include "quem/errors.h"

namespace quem::motion::config {
namespace {

constexpr int kMaxEncoderTables = 16;

// One bit per option word, so a conversion's allowed and required options and those a statement
// gave are plain masks.
enum Option : unsigned {
  kAddr = 1u << 0, kSum = 1u << 1, kSigned = 1u << 2, kBias = 1u << 3, kShift = 1u << 4,
  kFilter = 1u << 5, kScale = 1u << 6, kMaxChange = 1u << 7, kSize = 1u << 8,
};

struct OptionName {
  const char *name;
  Option bit;
};
constexpr OptionName kOptions[] = {
    {"ADDR", kAddr},     {"SUM", kSum},       {"SIGNED", kSigned},        {"BIAS", kBias},
    {"SHIFT", kShift},   {"FILTER", kFilter}, {"SCALE", kScale},          {"MAX_CHANGE", kMaxChange},
    {"SIZE", kSize},
};

// A conversion: its word, whether an X or Y follows, the options that
// apply to it and those it needs.
struct Conversion {
  const char *name;
  bool axis_letter;
  // Set only for PARALLEL_BIT, which is refused on even encoder numbers.
  bool odd_only;
  unsigned applies;
  unsigned needs;
};
constexpr unsigned kCommon = kAddr | kSum | kSigned | kShift;
constexpr Conversion kConversions[] = {
    {"1/T", false, false, kCommon, 0},
    {"PARALLEL_BIT", false, true, kCommon, 0},
    {"INCREMENTAL", false, false, kCommon, 0},
    {"ADC_REGISTER", false, false, kCommon, 0},
    {"INTEGRATED_ANALOG", false, false, kCommon | kBias, kBias},
    {"PARALLEL_POS", true, false, kCommon | kSize, kAddr | kSize},
    {"FILTERED_PARALLEL_POS", true, false, kCommon | kSize | kFilter, kAddr | kSize | kFilter},
    {"TIME_BASED", false, false, kCommon | kScale, kAddr | kScale},
    {"EXPONENTIAL", false, false, kCommon | kMaxChange | kFilter, kAddr | kMaxChange | kFilter},
};

// A value in decimal, 0x-hexadecimal or 0-octal, with an optional sign.
bool enc_value(std::string_view w, std::int64_t *value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) negative = w[i++] == '-';
  int base = 10;
  // The prefix needs a digit after it: "0x1F" is 31, "010" is 8 in octal, a lone "0" stays
  // decimal, and "0x" is read as octal and fails at the x.
  if (w.size() - i > 2 && w[i] == '0' && (w[i + 1] == 'x' || w[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (w.size() - i > 1 && w[i] == '0') {
    base = 8;
    i += 1;
  }
  if (i >= w.size()) return false;
  std::uint64_t v = 0;
  for (; i < w.size(); ++i) {
    const char c = chars::to_upper(w[i]);
    // A character that is no hexadecimal digit gets 99 so it fails the base test, as does 8 in an
    // octal word such as "08".
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
    if (d >= base) return false;
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    // Checked after every digit, so v is at most 2^40 before each multiplication by 16 and cannot
    // wrap; larger magnitudes are refused.
    if (v > (std::uint64_t{1} << 40)) return false;
  }
  *value = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
  return true;
}

}  // namespace

int enc_table(State &s, std::string_view text) {
  // Encoder numbers count ENC_TABLE statements from 1; the slot is taken before parsing, so a
  // statement that fails still uses one of the 16.
  if (s.encTables >= kMaxEncoderTables) {
    u_print("Too many encoder table entries.\n");
    return ERR_CORRUPT_DATA_FILE;
  }
  const int encoder = ++s.encTables;
  const std::size_t hash = text.find('#');
  // Text from a '#' on is dropped; without one find gives npos and substr keeps the whole line.
  const std::vector<std::string_view> w = words(text.substr(0, hash));
  const std::string first = w.empty() ? std::string() : std::string(w[0]);
  const Conversion *conv = nullptr;
  for (const Conversion &c : kConversions)
    if (same_word(first, c.name)) conv = &c;
  // An empty statement matches no conversion and is reported with an empty type name.
  if (conv == nullptr) {
    u_print("Invalid encoder type: %s\n", first.c_str());
    return ERR_INVALID_PARAM;
  }
  if (conv->odd_only && encoder % 2 == 0) {
    u_print("%s must be on an ODD encoder.\n", conv->name);
    return ERR_CORRUPT_DATA_FILE;
  }
  std::size_t i = 1;
  if (conv->axis_letter) {
    if (w.size() < 2 || !(same_word(w[1], "X") || same_word(w[1], "Y"))) {
      u_print("Expected an X or Y after %s.\n", conv->name);
      return ERR_CORRUPT_DATA_FILE;
    }
    i = 2;
  }
  unsigned given = 0;
  // Options come as word-value pairs: for "PARALLEL_POS X ADDR 0x10 SIZE 16" the loop starts at
  // index 2 and reads ADDR 16 and SIZE 16.
  for (; i < w.size(); i += 2) {
    const std::string option(w[i]);
    if (i + 1 >= w.size()) {
      u_print("Expected a value for %s.\n", option.c_str());
      return ERR_CORRUPT_DATA_FILE;
    }
    unsigned bit = 0;
    for (const OptionName &o : kOptions)
      if (same_word(option, o.name)) bit = o.bit;
    // The missing-value check comes first, so a trailing option without a value fails even when it
    // does not apply, but a skipped option's value is never parsed.
    if ((bit & conv->applies) == 0) continue;  // unknown or not for this conversion
    std::int64_t value = 0;
    if (!enc_value(w[i + 1], &value)) {
      u_print("Expected a value for %s.\n", option.c_str());
      return ERR_CORRUPT_DATA_FILE;
    }
    // Only ADDR and SIZE have ranges; other options need just a parsable value, so a negative
    // SHIFT passes.
    if (bit == kAddr && (value < 0 || value > 65535)) {
      u_print("Expected an Unsigned 16-Bit integer value for %s\n", option.c_str());
      return ERR_PARAM_OUT_OF_RANGE;
    }
    if (bit == kSize && (value < 1 || value > 24)) {
      u_print("Invalid size value.\n");
      return ERR_PARAM_OUT_OF_RANGE;
    }
    given |= bit;
  }
  // Missing names are listed in kOptions order: "FILTERED_PARALLEL_POS Y ADDR 1" lacks FILTER and
  // SIZE and prints "FILTER, SIZE".
  const unsigned missing = conv->needs & ~given;
  if (missing != 0) {
    std::string names;
    for (const OptionName &o : kOptions)
      if ((missing & o.bit) != 0) names += (names.empty() ? "" : ", ") + std::string(o.name);
    u_print("Missing required information for %s: %s\n", conv->name, names.c_str());
    return ERR_CORRUPT_DATA_FILE;
  }
  return 0;
}

}  // namespace quem::motion::config
