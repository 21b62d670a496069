// The serial motion controller's line format: checksum, framing, collecting
// received bytes into lines.
#include "motion/nova_line.h"

namespace quem::motion {

// Only the low six bits of the byte sum are kept, and 0x40 is added, so the checksum is always
// 0x40..0x7F and never CR or LF. For example, "AB" gives 131, which becomes 3, then 0x43 ('C').
std::uint8_t line_checksum(std::string_view text) {
  unsigned sum = 0;
  for (const char c : text) sum += static_cast<std::uint8_t>(c);
  return static_cast<std::uint8_t>((sum & 0x3Fu) | 0x40u);
}

bool frame_line(std::string_view text, std::string &out) {
  // The text plus its checksum byte must fit in kMaxLine. The newline is not counted.
  if (text.size() + 1 > kMaxLine) return false;
  // An embedded CR or LF would split the line on the receiving side, so such text is refused.
  if (text.find_first_of("\r\n") != std::string_view::npos) return false;
  out.assign(text);
  out.push_back(static_cast<char>(line_checksum(text)));
  out.push_back('\n');
  return true;
}

LineCollector::Step LineCollector::push(std::uint8_t byte) {
  const bool after_cr = after_cr_;
  after_cr_ = false;
  // CR LF ends a single line. The LF after a CR is swallowed.
  if (byte == '\n' && after_cr) return Step::more;
  if (byte == '\r' || byte == '\n') {
    after_cr_ = byte == '\r';
    if (overflow_) {
      // The end of a refused line: it was reported when it overflowed.
      overflow_ = false;
      return Step::more;
    }
    // line_ now holds the completed line. partial_ starts empty for the next one.
    line_.swap(partial_);
    partial_.clear();
    return Step::line;
  }
  if (overflow_) return Step::more;
  // An overlong line is reported once as too_long. Its remaining bytes are dropped until its
  // terminator.
  if (partial_.size() == kMaxLine) {
    partial_.clear();
    overflow_ = true;
    return Step::too_long;
  }
  partial_.push_back(static_cast<char>(byte));
  return Step::more;
}

void LineCollector::reset() {
  partial_.clear();
  line_.clear();
  after_cr_ = false;
  overflow_ = false;
}

LineCheck check_line(std::string_view line, std::string_view &text) {
  text = {};
  if (line.empty()) return LineCheck::empty;
  // The last byte is the checksum. A one-byte line has an empty body.
  const std::string_view body = line.substr(0, line.size() - 1);
  if (line_checksum(body) != static_cast<std::uint8_t>(line.back())) return LineCheck::bad_checksum;
  text = body;
  return LineCheck::ok;
}

void LineCollector::drop_partial() {
  partial_.clear();
  overflow_ = false;
}

}  // namespace quem::motion
