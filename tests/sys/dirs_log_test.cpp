// The size-limited log: appending, trimming in whole lines, and failures
// that never lose the log.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "quem/dirs.h"
#include "quem/errors.h"
#include "support/capture.h"

using quem::test::CapturePrint;
using quem::test::read_file;
using quem::test::TempDir;
using quem::test::write_file;
namespace fs = std::filesystem;

namespace {

// n lines of 100 bytes each: 99 characters and LF, numbered.
std::string hundred_byte_lines(int first, int n) {
  std::string text;
  for (int i = first; i < first + n; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(99, '.');
    text += line + "\n";
  }
  return text;
}

int log_text(const std::string &path, const std::string &text, long limit) {
  return u_log_to_file(path.c_str(), text.c_str(), static_cast<int>(text.size()), limit);
}

// Temporary files of the trim go to their own folder, so the test can see
// that none is left behind.
class LogFile : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TMPDIR", temp.path().c_str(), 1); }
  bool temp_is_empty() const { return fs::is_empty(temp.path()); }
  TempDir tmp, temp;
};

}  // namespace

TEST_F(LogFile, TrimsTheOldestWholeLinesPastTheLimit) {
  std::string log = tmp.file("log");
  write_file(log, hundred_byte_lines(0, 15));  // 1500 bytes
  chmod(log.c_str(), 0640);
  CapturePrint capture;
  // 500 bytes must go: exactly the first 5 lines.
  EXPECT_EQ(log_text(log, "new entry\n", 1000), 0);
  EXPECT_EQ(read_file(log), hundred_byte_lines(5, 10) + "new entry\n");
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(fs::status(log).permissions(), fs::perms(0640));
  EXPECT_TRUE(temp_is_empty());
  // 1010 bytes now, limit 950: 60 bytes must go, which takes one whole line.
  EXPECT_EQ(log_text(log, "x\n", 950), 0);
  EXPECT_EQ(read_file(log), hundred_byte_lines(6, 9) + "new entry\nx\n");
}

TEST_F(LogFile, TrimCountsCrLfLinesByTheirBytes) {
  std::string log = tmp.file("log");
  write_file(log, "aaaa\r\nbbbb\r\ncccc\r\n");  // 18 bytes, 6 per line
  EXPECT_EQ(log_text(log, "d\r\n", 10), 0);       // 8 to drop: two lines
  EXPECT_EQ(read_file(log), "cccc\r\nd\r\n");
}

TEST_F(LogFile, OneLongLineIsDroppedWhole) {
  std::string log = tmp.file("log");
  write_file(log, std::string(5000, 'a'));
  EXPECT_EQ(log_text(log, "tail\n", 100), 0);
  EXPECT_EQ(read_file(log), "tail\n");
}

TEST_F(LogFile, AppendsWithoutTrimWhenBelowLimitOrNoLimit) {
  std::string log = tmp.file("log");
  std::string old = hundred_byte_lines(0, 15);
  struct Case {
    long limit;
    std::string text;
  } cases[] = {
      {1500, "at limit\n"},                   // limit not below the size
      {0, "no limit\n"},                      // limit 0
      {-5, "negative limit\n"},               // limit below 0
      {100, std::string(1600, 'b') + "\n"},  // size below the text's length
  };
  for (const Case &c : cases) {
    write_file(log, old);
    EXPECT_EQ(log_text(log, c.text, c.limit), 0) << c.limit;
    EXPECT_EQ(read_file(log), old + c.text) << c.limit;
  }
}

TEST_F(LogFile, LengthRulesAndTextWrittenAsIs) {
  std::string log = tmp.file("log");
  write_file(log, hundred_byte_lines(0, 15));
  std::string before = read_file(log);
  // Length 0: the whole zero-terminated text, no size check.
  EXPECT_EQ(u_log_to_file(log.c_str(), "100% %s %n done\n", 0, 10), 0);
  EXPECT_EQ(read_file(log), before + "100% %s %n done\n");
  // Length below 0: nothing.
  EXPECT_EQ(u_log_to_file(log.c_str(), "ignored", -1, 10), 0);
  EXPECT_EQ(read_file(log), before + "100% %s %n done\n");
  // A length shorter than the text bounds what is written.
  write_file(log, "");
  EXPECT_EQ(u_log_to_file(log.c_str(), "abcdef", 3, 0), 0);
  EXPECT_EQ(read_file(log), "abc");
  // A new log is created.
  EXPECT_EQ(u_log_to_file(tmp.file("new").c_str(), "first\n", 6, 1000), 0);
  EXPECT_EQ(read_file(tmp.file("new")), "first\n");
}

TEST_F(LogFile, LogThatCannotBeOpenedIsAnAccessError) {
  fs::create_directory(tmp.file("dir"));
  struct Case {
    std::string path;
  } cases[] = {{tmp.file("no/such/log")}, {tmp.file("dir")}};
  CapturePrint capture;
  for (const Case &c : cases) {
    capture.clear();
    EXPECT_EQ(log_text(c.path, "x\n", 10), ERR_FILE_IO);
    EXPECT_EQ(capture.text(), "u_log_to_file: error accessing file '" + c.path + "'\n");
  }
  EXPECT_TRUE(fs::is_directory(tmp.file("dir")));
  EXPECT_EQ(u_log_to_file(nullptr, "x", 1, 0), ERR_INVALID_PARAM);
  EXPECT_EQ(u_log_to_file(tmp.file("log").c_str(), nullptr, 1, 0), ERR_INVALID_PARAM);
}

TEST_F(LogFile, FailedAppendIsReported) {
  CapturePrint capture;
  EXPECT_EQ(log_text("/dev/full", "x\n", 10), ERR_FILE_IO);
  EXPECT_EQ(capture.text(), "u_log_to_file: error writing file '/dev/full'\n");
}

TEST_F(LogFile, FailedTrimKeepsTheLogAndStillLogsTheText) {
  std::string log = tmp.file("log");
  std::string old = hundred_byte_lines(0, 15);
  write_file(tmp.file("plain-file"), "");
  struct Case {
    std::string tmpdir, message;
    int code;
  } cases[] = {
      {tmp.file("missing"), "u_log_to_file: cannot obtain temp file name\n", ERR_CANT_CREATE_FILE},
      {tmp.file("plain-file"), "u_log_to_file: cannot obtain temp file name\n", ERR_CANT_CREATE_FILE},
      // No file can be made in /proc, not even by root.
      {"/proc", "u_log_to_file: cannot create temp file '/proc/_log......'\n", ERR_CANT_CREATE_FILE},
  };
  CapturePrint capture;
  for (const Case &c : cases) {
    write_file(log, old);
    setenv("TMPDIR", c.tmpdir.c_str(), 1);
    capture.clear();
    EXPECT_EQ(log_text(log, "kept\n", 1000), c.code) << c.tmpdir;
    EXPECT_TRUE(std::regex_match(capture.text(), std::regex(c.message))) << capture.text();
    EXPECT_EQ(read_file(log), old + "kept\n") << c.tmpdir;
  }
}

TEST_F(LogFile, TempWriteCutShortKeepsTheLog) {
  std::string log = tmp.file("log");
  std::string old = hundred_byte_lines(0, 15);
  write_file(log, old);
  CapturePrint capture;
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, SIG_IGN);
  rlimit lower = saved;
  // The trimmed copy needs 1000 + 400 bytes; the log cannot grow either.
  lower.rlim_cur = 1200;
  setrlimit(RLIMIT_FSIZE, &lower);
  int code = log_text(log, std::string(399, 't') + "\n", 1000);
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(code, ERR_FILE_IO);
  EXPECT_TRUE(std::regex_match(capture.text(),
                               std::regex("u_log_to_file: error writing file '.*/_log......'\n"
                                          "u_log_to_file: error writing file '" + log + "'\n")))
      << capture.text();
  EXPECT_EQ(read_file(log), old);
  EXPECT_TRUE(temp_is_empty());
}
