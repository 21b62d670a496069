// The serial motion controller's line format: the checksum character,
// framing, and collecting received bytes into lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "motion/nova_line.h"

namespace qm = quem::motion;

namespace {

TEST(NovaLine, ChecksumCharacter) {
  struct Case {
    std::string text;
    std::uint8_t sum;
  };
  const Case cases[] = {
      {"RS ", 0x45},                 // (52 + 53 + 20) & 3F | 40
      {"\x06", 0x46},                // ACK line
      {"\x15", 0x55},                // NAK line
      {"", 0x40},                    // nothing: the mask alone
      {"\x3F", 0x7F},                // the highest character
      {"MV 2 -100", 0x40 | ((0x4D + 0x56 + 0x20 + 0x32 + 0x20 + 0x2D + 0x31 + 0x30 + 0x30) & 0x3F)},
      {std::string(1, '\xFF') + "\x01", 0x40},  // the sum wraps at 8 bits
  };
  for (const Case &c : cases) EXPECT_EQ(qm::line_checksum(c.text), c.sum) << c.text;
}

TEST(NovaLine, FramedLineIsTextChecksumLf) {
  std::string out;
  ASSERT_TRUE(qm::frame_line("RS ", out));
  EXPECT_EQ(out, std::string("RS \x45\n"));
  // A text with a line end inside, or one too long for a line, is no line.
  EXPECT_FALSE(qm::frame_line("RS\n", out));
  EXPECT_FALSE(qm::frame_line("RS\r", out));
  EXPECT_TRUE(qm::frame_line(std::string(qm::kMaxLine - 1, 'A'), out));
  EXPECT_EQ(out.size(), qm::kMaxLine + 1);
  EXPECT_FALSE(qm::frame_line(std::string(qm::kMaxLine, 'A'), out));
}

// Feeds bytes and lists what came out: lines as text, "!" for a refused one.
std::vector<std::string> collect(const std::string &bytes) {
  qm::LineCollector c;
  std::vector<std::string> out;
  for (const char b : bytes) {
    switch (c.push(static_cast<std::uint8_t>(b))) {
      case qm::LineCollector::Step::more:
        break;
      case qm::LineCollector::Step::line:
        out.push_back(c.line());
        break;
      case qm::LineCollector::Step::too_long:
        out.push_back("!");
        break;
    }
  }
  return out;
}

TEST(NovaLine, LineEnds) {
  struct Case {
    const char *name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::string full(qm::kMaxLine, 'x');
  const Case cases[] = {
      {"lf", "ab\ncd\n", {"ab", "cd"}},
      {"cr", "ab\rcd\r", {"ab", "cd"}},
      {"cr lf is one end", "ab\r\ncd\r\n", {"ab", "cd"}},
      {"lf cr is two ends", "ab\n\rcd\n", {"ab", "", "cd"}},
      {"lf lf is an empty line", "ab\n\ncd\n", {"ab", "", "cd"}},
      {"cr cr is an empty line", "ab\r\rcd\n", {"ab", "", "cd"}},
      {"cr lf lf", "ab\r\n\n", {"ab", ""}},
      {"unfinished", "ab\ncd", {"ab"}},
      {"longest", full + "\n", {full}},
      {"one too long, then on", full + "yz\nab\n", {"!", "ab"}},
  };
  for (const Case &c : cases) EXPECT_EQ(collect(c.bytes), c.lines) << c.name;
}

TEST(NovaLine, PartialDroppedAfterTimeoutKeepsPendingCr) {
  qm::LineCollector c;
  for (const char b : std::string("ab")) c.push(static_cast<std::uint8_t>(b));
  ASSERT_EQ(c.push('\r'), qm::LineCollector::Step::line);
  c.drop_partial();  // a time-out right after the CR: its LF may still come
  EXPECT_EQ(c.push('\n'), qm::LineCollector::Step::more);
  for (const char b : std::string("cd")) c.push(static_cast<std::uint8_t>(b));
  c.drop_partial();  // a time-out inside a line: "cd" is forgotten
  EXPECT_EQ(c.push('e'), qm::LineCollector::Step::more);
  ASSERT_EQ(c.push('\n'), qm::LineCollector::Step::line);
  EXPECT_EQ(c.line(), "e");
}

TEST(NovaLine, CheckLine) {
  struct Case {
    std::string line;
    qm::LineCheck check;
    std::string text;
  };
  const Case cases[] = {
      {"RS 0 0\x41", qm::LineCheck::bad_checksum, ""},
      {std::string("\x06\x46"), qm::LineCheck::ok, "\x06"},
      {std::string("\x06\x47"), qm::LineCheck::bad_checksum, ""},
      {"", qm::LineCheck::empty, ""},
      {"@", qm::LineCheck::ok, ""},  // an empty text with its checksum
  };
  for (const Case &c : cases) {
    std::string_view text;
    EXPECT_EQ(qm::check_line(c.line, text), c.check) << c.line;
    EXPECT_EQ(std::string(text), c.text);
  }
  std::string framed;
  ASSERT_TRUE(qm::frame_line("RS 1 2 3 4 5 6 7", framed));
  std::string_view text;
  EXPECT_EQ(qm::check_line(std::string_view(framed).substr(0, framed.size() - 1), text), qm::LineCheck::ok);
  EXPECT_EQ(text, "RS 1 2 3 4 5 6 7");
}

}  // namespace
