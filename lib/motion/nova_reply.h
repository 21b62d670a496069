// Reading the fields of the serial motion controller's replies.
//
// A reply text (checksum removed) is its two-letter code and blank-separated
// fields. Every field a reply form names must be present and well formed:
// a missing field, a number with trailing letters, a value out of the
// field's range or text after the last field makes the reply an error
// (ERR_MC_RECV_FAILED), never a value left as it was.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quem::motion {

inline constexpr int kNovaAxes = 6;

// Steps of an axis whose position the controller does not know.
inline constexpr std::int32_t kUnknownSteps = 0x0FFFFFFF;

// Reads a reply field by field. A scanner that failed once stays failed.
class ReplyScanner {
 public:
  // The text must start with `code` followed by a blank or the end.
  ReplyScanner(std::string_view text, std::string_view code);
  bool u16(std::uint16_t &value);  // 0 to 65535
  bool i32(std::int32_t &value);   // signed 32-bit
  bool word(std::string &value);   // up to the next blank
  // Only blanks are left; true when every read so far succeeded.
  bool end();
  bool ok() const { return ok_; }

 private:
  bool integer(std::int64_t &value, std::int64_t low, std::int64_t high);
  void skip_blanks();
  std::string_view text_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Six axis values and the controller's value (RS status, RE error numbers).
using AxisWords = std::array<std::uint16_t, kNovaAxes + 1>;
// Six step counts (RP reply or position report).
using AxisSteps = std::array<std::int32_t, kNovaAxes>;

// Each gives 0 or ERR_MC_RECV_FAILED.
int parse_axis_words(std::string_view text, std::string_view code, AxisWords &out);
int parse_positions(std::string_view text, AxisSteps &out);
// Two numbers after the code: (axis, value) for GC, HS and FH, (major,
// minor) for RR.
int parse_pair(std::string_view text, std::string_view code, std::uint16_t &first, std::uint16_t &second);
// RC: configuration name, major, minor.
int parse_config(std::string_view text, std::string &name, std::uint16_t &major, std::uint16_t &minor);
// ZH: the result of a Z home (0: success).
int parse_z_home(std::string_view text, std::uint16_t &result);
// RF: the function key 1 to 3; another number is ERR_MC_RECV_FAILED.
int parse_function_key(std::string_view text, int &key);

// The axis status while a Z stage drives into its limit: 1 (moving) and 3
// (stopped with an error to read) are expected; any other status is
// ERR_MC_CANT_FIND_Z_HOME. `moving` tells the two apart.
int z_home_status(std::uint16_t status, bool &moving);

}  // namespace quem::motion
