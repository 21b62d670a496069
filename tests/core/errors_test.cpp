#include "quem/errors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "support/capture.h"

using quem::test::CapturePrint;

TEST(ErrName, NamesFromTheOneList) {
  struct Case { int code; const char *name; } cases[] = {
      {0, "NO_ERROR"},
      {1, "ERR_AC_CANT_AGC"},
      {27, "ERR_ALL_BAD_DATA"},
      {116, "ERR_CANT_CREATE_FILE"},
      {120, "ERR_CANT_OPEN_FILE"},
      {125, "ERR_CANT_WRITE_FILE"},
      {134, "ERR_CORRUPT_DATA_FILE"},
      {242, "ERR_INVALID_PARAM"},
      {308, "ERR_RIZEVAZA_ABORTED"},
      {320, "ERR_NO_MEM"},
      {333, "ERR_PARAM_OUT_OF_RANGE"},
      {353, "ERR_PREMATURE_EOF"},
      {462, "ERR_ZOOM_TIMEOUT"},
      {463, "invalid error number 463"},
      {-1, "invalid error number -1"},
  };
  for (const auto &c : cases) EXPECT_STREQ(err_name(c.code), c.name) << c.code;
  EXPECT_EQ(ERR_ZOOM_TIMEOUT, 462);
  EXPECT_EQ(ERR_NO_MEM, 320);
  EXPECT_EQ(ERR_COUNT, 462);
}

TEST(ErrName, EveryCodeHasADistinctName) {
  std::set<std::string> seen;
  for (int code = 1; code <= ERR_COUNT; ++code) {
    std::string name = err_name(code);
    EXPECT_EQ(name.rfind("ERR_", 0), 0u) << code;
    EXPECT_TRUE(seen.insert(name).second) << name;
  }
}

TEST(ErrName, NextLookupOnTheSameThreadReplacesTheText) {
  const char *first = err_name(463);
  std::string copy = first;
  const char *second = err_name(-7);
  EXPECT_EQ(first, second);  // one buffer per thread
  EXPECT_STREQ(second, "invalid error number -7");
  EXPECT_EQ(copy, "invalid error number 463");
}

TEST(ErrName, ThreadsDoNotOverwriteEachOther) {
  const char *mine = err_name(-100);
  std::thread other([] {
    for (int i = 0; i < 1000; ++i) err_name(-200 - i);
  });
  other.join();
  EXPECT_STREQ(mine, "invalid error number -100");
}

TEST(ErrReport, PrintsTheNameThroughTheSink) {
  CapturePrint capture;
  err_report(0);
  EXPECT_EQ(capture.text(), "");
  err_report(ERR_NO_MEM);
  EXPECT_EQ(capture.text(), "ERR_NO_MEM\n");
  err_exit(0);  // returns for success
  EXPECT_EQ(capture.text(), "ERR_NO_MEM\n");
}

TEST(ErrExitDeathTest, PrintsTheNameAndEndsWithStatusOne) {
  EXPECT_EXIT(err_exit(ERR_CANT_OPEN_FILE), ::testing::ExitedWithCode(1), "ERR_CANT_OPEN_FILE\n");
}

TEST(Sinks, TargetFollowsTheSink) {
  EXPECT_EQ(u_print, u_print_stderr);
  EXPECT_EQ(u_print_target(), stderr);
  u_print = u_print_stdout;
  EXPECT_EQ(u_print_target(), stdout);
  u_print = u_print_none;
  EXPECT_EQ(u_print_target(), nullptr);
  EXPECT_EQ(u_print_none("%d", 5), 0);
  u_print = u_print_stderr;
}

TEST(Sinks, StreamSinkWritesAndFlushes) {
  std::FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(u_print_stream(f, "a=%d %s\n", 42, "b"), 7);
  // Flushed: the bytes are in the file without another fflush.
  std::rewind(f);
  char buf[16] = {};
  ASSERT_EQ(std::fread(buf, 1, sizeof buf - 1, f), 7u);
  EXPECT_STREQ(buf, "a=42 b\n");
  std::fclose(f);
}

TEST(Sinks, StderrSinkWritesToStandardError) {
  ::testing::internal::CaptureStderr();
  u_print_stderr("%s-%d\n", "x", 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "x-1\n");
}

TEST(PrintTimed, StampThenMessage) {
  CapturePrint capture;
  setenv("TZ", "UTC", 1);
  tzset();
  u_print_timed("value %d\n", 7);
  std::regex form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d value 7\n)");
  EXPECT_TRUE(std::regex_match(capture.text(), form)) << capture.text();
}

TEST(PrintTimed, LongMessageIsCutAtTheBuffer) {
  CapturePrint capture;
  std::string longtext(2000, 'x');
  u_print_timed("%s", longtext.c_str());
  // 19-character stamp, a blank, then 511 characters of the message.
  EXPECT_EQ(capture.text().size(), 20u + 511u);
}

TEST(WaitHooks, DefaultsDoNothing) {
  EXPECT_EQ(u_abort_check(0), 0);
  u_idle();
}
