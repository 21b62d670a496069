// Field readers of the serial motion controller's replies.
#include "motion/nova_reply.h"

#include <limits>

#include "core/chars.h"
#include "core/numscan.h"
#include "quem/errors.h"

namespace quem::motion {

// The scanner fails at once unless `code` is exactly two characters, the text starts with it, and
// a blank or the end follows. For example, "RSX 1" fails and a bare "RS" passes. `pos_` is set to
// 2 even on failure, because a failed scanner never reads again.
ReplyScanner::ReplyScanner(std::string_view text, std::string_view code) : text_(text) {
  ok_ = code.size() == 2 && text.size() >= 2 && text.compare(0, 2, code) == 0 &&
        (text.size() == 2 || chars::is_blank(text[2]));
  pos_ = 2;
}

void ReplyScanner::skip_blanks() {
  while (pos_ < text_.size() && chars::is_blank(text_[pos_])) ++pos_;
}

// Shared by u16 and i32. Any failure sets `ok_` false for good, so every later read and end() also
// return false. The range check runs on the 64-bit value before the caller narrows it.
bool ReplyScanner::integer(std::int64_t &value, std::int64_t low, std::int64_t high) {
  if (!ok_) return false;
  const std::size_t before = pos_;
  skip_blanks();
  // A field is separated from what came before by at least one blank.
  if (pos_ == before) return ok_ = false;
  if (scan_strict_integer(text_, pos_, value) != NumberScan::ok) return ok_ = false;
  if (value < low || value > high) return ok_ = false;
  return true;
}

bool ReplyScanner::u16(std::uint16_t &value) {
  std::int64_t v = 0;
  // The range is checked at 64 bits, so the cast below never truncates. A field of 70000 or -1
  // fails the scanner instead of wrapping.
  if (!integer(v, 0, std::numeric_limits<std::uint16_t>::max())) return false;
  value = static_cast<std::uint16_t>(v);
  return true;
}

bool ReplyScanner::i32(std::int32_t &value) {
  std::int64_t v = 0;
  if (!integer(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()))
    return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

bool ReplyScanner::word(std::string &value) {
  if (!ok_) return false;
  const std::size_t before = pos_;
  skip_blanks();
  // Fails on trailing blanks with no word after them, as well as on a missing separator.
  if (pos_ == before || pos_ == text_.size()) return ok_ = false;
  const std::size_t start = pos_;
  while (pos_ < text_.size() && !chars::is_blank(text_[pos_])) ++pos_;
  value.assign(text_.substr(start, pos_ - start));
  return true;
}

// This is the only check that text after the last field is rejected. For example, "RP 1 2 3 4 5 6
// x" reads six numbers and then fails here.
bool ReplyScanner::end() {
  if (!ok_) return false;
  skip_blanks();
  return ok_ = pos_ == text_.size();
}

namespace {
int result(ReplyScanner &s) { return s.end() ? 0 : ERR_MC_RECV_FAILED; }
}  // namespace

int parse_axis_words(std::string_view text, std::string_view code, AxisWords &out) {
  ReplyScanner s(text, code);
  AxisWords got{};
  // The return values are ignored because a failed scanner stays failed and result() reports it.
  // `out` is written only on success, so callers keep their old values on error.
  for (auto &v : got) s.u16(v);
  const int rc = result(s);
  if (rc == 0) out = got;
  return rc;
}

int parse_positions(std::string_view text, AxisSteps &out) {
  ReplyScanner s(text, "RP");
  AxisSteps got{};
  for (auto &v : got) s.i32(v);
  const int rc = result(s);
  if (rc == 0) out = got;
  return rc;
}

int parse_pair(std::string_view text, std::string_view code, std::uint16_t &first, std::uint16_t &second) {
  ReplyScanner s(text, code);
  std::uint16_t a = 0, b = 0;
  s.u16(a);
  s.u16(b);
  const int rc = result(s);
  if (rc == 0) {
    first = a;
    second = b;
  }
  return rc;
}

int parse_config(std::string_view text, std::string &name, std::uint16_t &major, std::uint16_t &minor) {
  ReplyScanner s(text, "RC");
  std::string n;
  std::uint16_t a = 0, b = 0;
  s.word(n);
  s.u16(a);
  s.u16(b);
  const int rc = result(s);
  if (rc == 0) {
    name = std::move(n);
    major = a;
    minor = b;
  }
  return rc;
}

int parse_z_home(std::string_view text, std::uint16_t &value) {
  ReplyScanner s(text, "ZH");
  std::uint16_t v = 0;
  s.u16(v);
  const int rc = result(s);
  if (rc == 0) value = v;
  return rc;
}

int parse_function_key(std::string_view text, int &key) {
  ReplyScanner s(text, "RF");
  std::int32_t v = 0;
  s.i32(v);
  // The range 1 to 3 is checked after the scan, so a well-formed "RF 4" is still rejected.
  if (result(s) != 0 || v < 1 || v > 3) return ERR_MC_RECV_FAILED;
  key = v;
  return 0;
}

int z_home_status(std::uint16_t status, bool &moving) {
  // `moving` is set even when an error is returned. For example, status 2 gives moving false and
  // ERR_MC_CANT_FIND_Z_HOME.
  moving = status == 1;
  return status == 1 || status == 3 ? 0 : ERR_MC_CANT_FIND_Z_HOME;
}

}  // namespace quem::motion
