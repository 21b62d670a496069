// The serial motion controller's line format.
//
// Both directions carry ASCII lines: the text, one checksum character, then
// a line feed. The checksum character is the 8-bit sum of the text's bytes
// masked with 0x3F and or-ed with 0x40, so it always lies in 0x40..0x7F.
// Received lines end at a carriage return or a line feed; a line feed right
// after a carriage return belongs to the same line end. A line longer than
// kMaxLine bytes (checksum included) is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quem::motion {

// The longest line, checksum character included, without its end.
inline constexpr std::size_t kMaxLine = 255;

inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;

// The checksum character of a text.
std::uint8_t line_checksum(std::string_view text);

// The bytes that go on the wire for a text: text, checksum, LF. False when
// the text holds a CR or LF or is too long for a line.
bool frame_line(std::string_view text, std::string &out);

// Collects received bytes into lines. push() takes one byte and says what it
// did; a finished line is in line() until the next push.
class LineCollector {
 public:
  enum class Step : std::uint8_t {
    more,      // the byte was kept (or was the LF of a CR LF pair)
    line,      // a line ended; line() holds it, end byte excluded
    too_long,  // the line passed kMaxLine; what was kept is dropped
  };

  Step push(std::uint8_t byte);
  const std::string &line() const { return line_; }
  // Forgets a partial line and a pending CR (after input was discarded).
  void reset();
  // Forgets a partial line (after a time-out) but not a pending CR, whose
  // LF may still come.
  void drop_partial();

 private:
  std::string partial_;
  std::string line_;
  bool after_cr_ = false;
  bool overflow_ = false;
};

// How a received line checks out.
enum class LineCheck : std::uint8_t { ok, empty, bad_checksum };

// Checks a received line (end excluded) and gives its text without the
// checksum character.
LineCheck check_line(std::string_view line, std::string_view &text);

}  // namespace quem::motion
