// Opening text files to read (only regular files within a limit) and the one
// line reader's rule.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/capture.h"
#include "sys/linereader.h"
#include "sys/textopen.h"

using quem::LineReader;
using quem::TextOpen;
using quem::UniqueFile;
using quem::test::TempDir;
using quem::test::write_file;
namespace fs = std::filesystem;

// Each case pairs a path and a byte limit with the expected result, and the handle must be set
// exactly when the result is ok.
TEST(TextOpen, OnlyRegularFilesWithinTheLimit) {
  TempDir tmp;
  write_file(tmp.file("ten"), "0123456789");
  // The FIFO has no writer, so a plain open for reading would wait for one.
  ASSERT_EQ(mkfifo(tmp.file("fifo").c_str(), 0600), 0);
  // A ten-byte file passes at limit 10 and fails at 9, so the limit is inclusive; a FIFO, a
  // character device and a directory are all not_regular, and only the missing path gives
  // cant_open.
  struct Case {
    std::string path;
    std::uint64_t limit;
    TextOpen result;
  } cases[] = {
      {tmp.file("ten"), 10, TextOpen::ok},
      {tmp.file("ten"), 9, TextOpen::too_large},
      {tmp.file("fifo"), 100, TextOpen::not_regular},  // no writer: must not wait
      {"/dev/zero", 100, TextOpen::not_regular},
      {tmp.path().string(), 100, TextOpen::not_regular},
      {tmp.file("missing"), 100, TextOpen::cant_open},
  };
  // alarm raises SIGALRM after 20 seconds, and its default action ends the process, so a blocking
  // open fails the run instead of hanging; alarm(0) cancels it once every case has returned.
  alarm(20);  // ends the test if an open blocks
  for (const Case &c : cases) {
    UniqueFile file;
    EXPECT_EQ(quem::open_text_file(c.path.c_str(), c.limit, file), c.result) << c.path;
    EXPECT_EQ(static_cast<bool>(file), c.result == TextOpen::ok) << c.path;
  }
  alarm(0);
  UniqueFile file;
  ASSERT_EQ(quem::open_text_file(tmp.file("ten").c_str(), 10, file), TextOpen::ok);
  // The handle open_text_file returned can be read with plain stdio calls.
  EXPECT_EQ(std::fgetc(file.get()), '0');  // an ordinary blocking stream
  // A null path is reported as cant_open, like a missing file.
  EXPECT_EQ(quem::open_text_file(nullptr, 10, file), TextOpen::cant_open);
}

// read_text reads at most limit bytes and cuts the text at the first Ctrl-Z wherever it stands; CR
// LF is kept. Five bytes fit a limit of 5, six fail, and on failure the text is not checked.
TEST(TextOpen, ReadTextBoundedAndEndsAtCtrlZ) {
  TempDir tmp;
  struct Case {
    std::string bytes;
    std::uint64_t limit;
    bool ok;
    std::string text;
  } cases[] = {
      {"a\r\nb\x1a", 100, true, "a\r\nb"},
      {"a\x1a" "b\r\n", 100, true, "a"},  // a Ctrl-Z anywhere ends the text
      {"12345", 5, true, "12345"},
      {"123456", 5, false, ""},
  };
  for (const Case &c : cases) {
    write_file(tmp.file("t"), c.bytes);
    UniqueFile file(std::fopen(tmp.file("t").c_str(), "rb"));
    ASSERT_TRUE(file);
    std::string text;
    EXPECT_EQ(quem::read_text(file.get(), c.limit, text), c.ok) << c.bytes;
    if (c.ok) {
      EXPECT_EQ(text, c.text);
    }
  }
}

namespace {

// The lines one reader pass returns, with each line's truncated flag and the reader's final error
// and over_limit states.
struct Read {
  std::vector<std::string> lines;
  std::vector<bool> truncated;
  bool error = false, over_limit = false;
};

// Writes the bytes to a fresh temporary file, reads them back through a LineReader with the given
// per-line character and total byte limits, and records every line until next returns false.
Read read_lines(const std::string &bytes, std::size_t max_chars, std::uint64_t max_bytes,
                bool stop_at_ctrl_z = false) {
  TempDir tmp;
  write_file(tmp.file("t"), bytes);
  UniqueFile file(std::fopen(tmp.file("t").c_str(), "rb"));
  LineReader reader(file.get(), max_chars, max_bytes);
  // Optional: makes the first Ctrl-Z anywhere end the text.
  if (stop_at_ctrl_z) reader.stop_at_ctrl_z();
  Read r;
  std::string line;
  while (reader.next(line)) {
    r.lines.push_back(line);
    r.truncated.push_back(reader.truncated());
  }
  r.error = reader.error();
  r.over_limit = reader.over_limit();
  return r;
}

}  // namespace

TEST(LineReader, OneRuleForLineEndsCtrlZAndLongLines) {
  // kWhole sets no per-line character limit, and kUnbounded sets no byte limit.
  constexpr std::size_t kWhole = LineReader::kWhole;
  constexpr std::uint64_t kAll = LineReader::kUnbounded;
  // CR is dropped only directly before LF, so "a\r\r\n" gives "a\r"; a final line without LF still
  // counts. Without stop_at_ctrl_z, a Ctrl-Z ends the text only as the last byte. With a limit of
  // 3, "abcdef" keeps "abc", sets truncated and skips the rest of that line. A byte limit of 7 on
  // nine bytes gives two lines and over_limit, while 6 on six bytes is met exactly.
  struct Case {
    const char *what;
    std::string bytes;
    std::size_t max_chars;
    std::uint64_t max_bytes;
    std::vector<std::string> lines;
    std::vector<bool> truncated;
    bool over_limit;
  } cases[] = {
      {"LF and CR LF", "a\nb\r\nc", kWhole, kAll, {"a", "b", "c"}, {false, false, false}, false},
      {"only the CR of CR LF goes", "a\r\r\nb\rc\n", kWhole, kAll, {"a\r", "b\rc"}, {false, false}, false},
      {"empty lines, none after the last LF", "\n\nx\n", kWhole, kAll, {"", "", "x"}, {false, false, false}, false},
      {"trailing Ctrl-Z", "a\r\n\x1a", kWhole, kAll, {"a"}, {false}, false},
      {"Ctrl-Z closing the last line", "a\nb\x1a", kWhole, kAll, {"a", "b"}, {false, false}, false},
      {"Ctrl-Z inside is text", "a\x1a\nb", kWhole, kAll, {"a\x1a", "b"}, {false, false}, false},
      {"long line kept in part, rest skipped", "abcdef\ngh\n", 3, kAll, {"abc", "gh"}, {true, false}, false},
      {"exactly the limit", "abc\r\n", 3, kAll, {"abc"}, {false}, false},
      {"byte limit", "ab\ncd\nef\n", kWhole, 7, {"ab", "cd"}, {false, false}, true},
      {"byte limit met exactly", "ab\ncd\n", kWhole, 6, {"ab", "cd"}, {false, false}, false},
  };
  for (const Case &c : cases) {
    Read r = read_lines(c.bytes, c.max_chars, c.max_bytes);
    EXPECT_EQ(r.lines, c.lines) << c.what;
    EXPECT_EQ(r.truncated, c.truncated) << c.what;
    EXPECT_EQ(r.over_limit, c.over_limit) << c.what;
    // The only error any case expects is the over-limit one, so error must equal over_limit.
    EXPECT_EQ(r.error, c.over_limit) << c.what;
  }
}

// With stop_at_ctrl_z, nothing from the first Ctrl-Z on is returned: "ab\x1acd" keeps "ab", and a
// leading Ctrl-Z gives no lines at all.
TEST(LineReader, StopAtCtrlZEndsTheTextWherever) {
  struct Case {
    const char *what;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"trailing", "a\r\nb\r\n\x1a", {"a", "b"}},
      {"closing the last line", "a\nb\x1a", {"a", "b"}},
      {"followed by a line end and more", "a\r\n\x1a\r\nnot read\r\n", {"a"}},
      {"inside a line", "ab\x1a" "cd\nef\n", {"ab"}},
      {"first byte", "\x1a" "a\n", {}},
  };
  for (const Case &c : cases) {
    Read r = read_lines(c.bytes, LineReader::kWhole, LineReader::kUnbounded, true);
    EXPECT_EQ(r.lines, c.lines) << c.what;
    EXPECT_FALSE(r.error) << c.what;
  }
  // A second reader of the same stream (the bad-pixel reader makes one per
  // line) sees nothing after the mark either.
  TempDir tmp;
  write_file(tmp.file("t"), "a\n\x1a\nb\n");
  UniqueFile file(std::fopen(tmp.file("t").c_str(), "rb"));
  std::string line;
  LineReader first(file.get());
  first.stop_at_ctrl_z();
  EXPECT_TRUE(first.next(line));
  EXPECT_FALSE(first.next(line));
  // This reader never calls stop_at_ctrl_z, and on its own "\x1a\nb\n" would give lines, so its
  // empty result comes from where the first reader left the shared stream.
  LineReader second(file.get());
  EXPECT_FALSE(second.next(line));
  EXPECT_FALSE(second.error());
}

// /dev/zero never ends and has no line feed, so with a 10-character line limit the reader skips
// one endless line until the byte limit alone stops it.
TEST(LineReader, EndlessDeviceStopsAtTheByteLimit) {
  UniqueFile zero(std::fopen("/dev/zero", "rb"));
  ASSERT_TRUE(zero);
  LineReader reader(zero.get(), 10, 1 << 16);
  std::string line;
  EXPECT_FALSE(reader.next(line));
  EXPECT_TRUE(reader.over_limit());
  // The reader takes one byte past the 65536-byte limit to see that the limit was exceeded, so it
  // counts 65537.
  EXPECT_EQ(reader.bytes_read(), (1 << 16) + 1);
}
