/*
 * Tests the error-code names, err_report and err_exit, the print sinks behind the global u_print
 * pointer, the timed printer and the per-thread capture sink. Each test here that installs a sink
 * itself puts a sink back before it ends, and Sinks.TargetFollowsTheSink expects u_print_stderr to
 * be installed when it starts. Timed tests that compare stamps set TZ and call tzset first, and
 * most fix the time with a VirtualClock so stamps are known in advance. Thread tests hold their
 * workers at a latch so the calls overlap.
 */
#include "quem/errors.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <latch>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "support/capture.h"

namespace qp = quem::platform;

using quem::test::CapturePrint;

// Codes run from 0, NO_ERROR, to ERR_COUNT, which equals the highest code 462; 463 and any
// negative number get a generated "invalid error number" text.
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
  // Code 0 is left out because its name, NO_ERROR, lacks the ERR_ prefix.
  for (int code = 1; code <= ERR_COUNT; ++code) {
    std::string name = err_name(code);
    EXPECT_EQ(name.rfind("ERR_", 0), 0u) << code;
    EXPECT_TRUE(seen.insert(name).second) << name;
  }
}

TEST(ErrName, NextLookupOnTheSameThreadReplacesTheText) {
  const char *first = err_name(463);
  // The copy is taken first because the next lookup on this thread rewrites the same buffer the
  // pointer refers to.
  std::string copy = first;
  const char *second = err_name(-7);
  EXPECT_EQ(first, second);  // one buffer per thread
  EXPECT_STREQ(second, "invalid error number -7");
  EXPECT_EQ(copy, "invalid error number 463");
}

TEST(ErrName, ThreadsDoNotOverwriteEachOther) {
  const char *mine = err_name(-100);
  // The other thread's 1000 lookups write to that thread's own buffer, so the text behind mine
  // survives the join.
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
  // err_exit with 0 returns without printing; any other code prints and ends the process, as the
  // death test checks.
  err_exit(0);  // returns for success
  EXPECT_EQ(capture.text(), "ERR_NO_MEM\n");
}

TEST(ErrExitDeathTest, PrintsTheNameAndEndsWithStatusOne) {
  // EXPECT_EXIT runs the call in a child process and matches its standard error against the name.
  EXPECT_EXIT(err_exit(ERR_CANT_OPEN_FILE), ::testing::ExitedWithCode(1), "ERR_CANT_OPEN_FILE\n");
}

TEST(Sinks, TargetFollowsTheSink) {
  // u_print_target reports the stream behind the installed sink, nullptr for the silent one; the
  // test ends by reinstalling the default.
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
  // "a=42 b\n" is seven characters, the count the sink returns.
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
  // TZ is set so the local-time stamp can be matched; the regex fixes only the form: date, time, a
  // blank, then the message.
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

// A sink that counts its calls and keeps the text of the last one.
int g_sink_calls = 0;
std::string g_sink_last;
// Formats into a 1024-byte buffer, counts the call and keeps its text, so a test can see how many
// sink calls one print made.
int counting_sink(const char *format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  ++g_sink_calls;
  g_sink_last = buffer;
  return n;
}

void use_time_zone(const char *tz) {
  // setenv only changes the environment; tzset makes the C library take up the new zone for
  // local-time conversions.
  setenv("TZ", tz, 1);
  tzset();
}

TEST(PrintTimed, StampAndMessageAreOneCallOfTheSink) {
  use_time_zone("UTC");
  qp::VirtualClock vc;  // 2023-11-14 22:13:20 UTC
  qp::ScopedClock use(vc);
  u_print_fn saved = u_print;
  u_print = counting_sink;
  // The return value covers the whole line, stamp included: "2023-11-14 22:13:20 value 7\n" is 28
  // characters.
  int n = u_print_timed("value %d\n", 7);
  u_print = saved;
  EXPECT_EQ(g_sink_calls, 1);
  EXPECT_EQ(g_sink_last, "2023-11-14 22:13:20 value 7\n");
  EXPECT_EQ(n, static_cast<int>(g_sink_last.size()));
}

TEST(PrintTimed, StampIsTheLibraryClocksLocalTime) {
  constexpr qp::Nanos kS = qp::kNanosPerSecond;
  constexpr qp::Nanos kJuly2011 = 1310133839 * kS;  // 2011-07-08 14:03:59 UTC
  struct Case {
    qp::Nanos wall;
    const char *tz;
    const char *stamp;
  } cases[] = {
      {kJuly2011, "UTC", "2011-07-08 14:03:59"},
      {kJuly2011, "EST5", "2011-07-08 09:03:59"},           // local time, not UTC
      {kJuly2011 + kS - 1, "UTC", "2011-07-08 14:03:59"},   // not rounded up
      {kJuly2011 + 90 * kS, "UTC", "2011-07-08 14:05:29"},
      {-1, "UTC", "1969-12-31 23:59:59"},                   // rounded down before 1970
  };
  // Each case sets its zone and clock before printing, and the scoped clock ends with the
  // iteration, so no case sees another's time.
  for (const auto &c : cases) {
    use_time_zone(c.tz);
    qp::VirtualClock vc(c.wall);
    qp::ScopedClock use(vc);
    CapturePrint capture;
    u_print_timed("x\n");
    EXPECT_EQ(capture.text(), std::string(c.stamp) + " x\n") << c.wall << " " << c.tz;
  }
  // The stamp follows the virtual time as it moves.
  use_time_zone("UTC");
  qp::VirtualClock vc(kJuly2011);
  qp::ScopedClock use(vc);
  CapturePrint capture;
  // Advancing the virtual clock by 3600 seconds moves the stamp from 14:03:59 to 15:03:59 with no
  // new clock installed.
  vc.advance(3600 * kS);
  u_print_timed("later\n");
  EXPECT_EQ(capture.text(), "2011-07-08 15:03:59 later\n");
}

// Threads printing at once, timed and untimed: every line arrives whole, and
// each thread's lines in its own order.
TEST(Sinks, ThreadsPrintingAtOnceGiveWholeLines) {
  use_time_zone("UTC");
  qp::VirtualClock vc;
  qp::ScopedClock use(vc);
  CapturePrint capture;
  constexpr int kThreads = 4;
  constexpr int kMessages = 400;
  // The latch holds every thread until all four have arrived, so their prints overlap.
  std::latch go(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &go] {
      go.arrive_and_wait();
      for (int i = 0; i < kMessages; ++i) {
        // Even messages go through the timed printer and odd ones straight to the sink, so both
        // paths race for the same output.
        if (i % 2 == 0) u_print_timed("thread %d message %d\n", t, i);
        else u_print("thread %d plain %d with some more text to widen the window\n", t, i);
      }
    });
  }
  for (auto &th : threads) th.join();

  const std::regex timed(R"(2023-11-14 22:13:20 thread (\d) message (\d+))");
  const std::regex plain(R"(thread (\d) plain (\d+) with some more text to widen the window)");
  std::vector<int> next(kThreads, 0);
  std::istringstream in(capture.text());
  std::string line;
  int lines = 0, bad = 0;
  while (std::getline(in, line)) {
    ++lines;
    std::smatch m;
    // A line matching neither form whole means two prints were interleaved; only the first four
    // such lines are reported.
    if (!std::regex_match(line, m, timed) && !std::regex_match(line, m, plain)) {
      if (++bad < 5) ADD_FAILURE() << "mixed line: " << line;
      continue;
    }
    int t = std::stoi(m[1]);
    int i = std::stoi(m[2]);
    ASSERT_LT(t, kThreads);
    // next[t] is the index thread t must print next, so a line out of order within its thread
    // fails here.
    EXPECT_EQ(i, next[t]) << line;
    next[t] = i + 1;
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(lines, kThreads * kMessages);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kMessages) << t;
}

TEST(WaitHooks, DefaultsDoNothing) {
  EXPECT_EQ(u_abort_check(0), 0);
  u_idle();
}

// Restores the default sink at the end of a scope.
struct CaptureSinkInstalled {
  CaptureSinkInstalled() { u_print = u_print_capture; }
  ~CaptureSinkInstalled() {
    u_capture_end();
    u_print = u_print_stderr;
  }
};

TEST(CaptureSink, KeepsWhatOneCallPrintedOnItsThread) {
  CaptureSinkInstalled sink;
  const std::string long_text(3000, 'x');
  struct Case {
    const char *what;
    std::vector<std::string> lines;  // each printed with "%s"
    std::string expected;
  } cases[] = {
      {"nothing printed", {}, ""},
      {"one message", {"df_read_file: cannot open\n"}, "df_read_file: cannot open\n"},
      {"messages in order", {"a\n", "b\n", "c"}, "a\nb\nc"},
      {"a message longer than the format buffer", {long_text}, long_text},
  };
  for (const auto &c : cases) {
    u_capture_begin();
    for (const auto &line : c.lines) u_print("%s", line.c_str());
    // u_capture_end gives what this thread printed since its begin, each case starting empty.
    EXPECT_EQ(std::string(u_capture_end()), c.expected) << c.what;
  }
  // Formatting is the sink's: numbers and texts as printf makes them.
  u_capture_begin();
  err_report(ERR_CANT_OPEN_FILE);
  u_print("%s: n=%d %.2f\n", "x", -7, 2.5);
  EXPECT_STREQ(u_capture_end(), "ERR_CANT_OPEN_FILE\nx: n=-7 2.50\n");
  // A new begin starts empty; an end without a begin gives "".
  u_capture_begin();
  EXPECT_STREQ(u_capture_end(), "");
  EXPECT_STREQ(u_capture_end(), "");
}

TEST(CaptureSink, KeepsAtMostTheLimit) {
  CaptureSinkInstalled sink;
  const std::string chunk(1000, 'y');
  u_capture_begin();
  // floor(U_CAPTURE_LIMIT/1000)+5 chunks of 1000 characters print at least 4000 more than the
  // limit, and the capture must stop at exactly the limit.
  for (int i = 0; i < U_CAPTURE_LIMIT / 1000 + 5; ++i) u_print("%s", chunk.c_str());
  std::string text = u_capture_end();
  EXPECT_EQ(text.size(), static_cast<size_t>(U_CAPTURE_LIMIT));
  EXPECT_EQ(text.find_first_not_of('y'), std::string::npos);
}

TEST(CaptureSink, WithoutBeginGoesToStandardError) {
  CaptureSinkInstalled sink;
  ::testing::internal::CaptureStderr();
  u_print("not captured %d\n", 3);
  u_capture_begin();
  u_print("captured\n");
  std::string captured = u_capture_end();
  // Output before a begin and after an end goes to standard error; only the text in between is
  // captured.
  u_print("after the end\n");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "not captured 3\nafter the end\n");
  EXPECT_EQ(captured, "captured\n");
}

TEST(CaptureSink, ThreadsKeepTheirOwnText) {
  CaptureSinkInstalled sink;
  constexpr int kThreads = 4;
  constexpr int kMessages = 200;
  std::latch go(kThreads);
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &go, &results] {
      // Each thread begins its capture before the latch, so its buffer is open before any thread
      // prints; each result must hold only that thread's lines, in order.
      u_capture_begin();
      go.arrive_and_wait();
      for (int i = 0; i < kMessages; ++i) u_print("t%d:%d\n", t, i);
      results[static_cast<size_t>(t)] = u_capture_end();
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    std::string expected;
    for (int i = 0; i < kMessages; ++i) expected += "t" + std::to_string(t) + ":" + std::to_string(i) + "\n";
    EXPECT_EQ(results[static_cast<size_t>(t)], expected) << t;
  }
}
