// The text formatting of the grid and fringe writers gives the bytes of the C
// formats the files are defined by, without regard to the process locale.
#include "data/textout.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>
#include <string>

#include "support/capture.h"

namespace {

// What printf makes of a value with "%g" (general) or "%f" (fixed).
std::string printf_text(char conversion, double value) {
  // 512 bytes fit "%f" of the largest double, which has about 309 integer digits.
  char buffer[512];
  if (conversion == 'g')
    std::snprintf(buffer, sizeof buffer, "%g", value);
  else
    std::snprintf(buffer, sizeof buffer, "%f", value);
  return buffer;
}

std::string g_text(double value) {
  std::string out;
  quem::text::append_g(out, value);
  return out;
}

std::string f_text(double value) {
  std::string out;
  quem::text::append_f(out, value);
  return out;
}

// Values that stress rounding at six significant digits and at the switch
// between fixed and exponent forms, plus the specials.
std::vector<double> edge_values() {
  // Neighbouring pairs such as 9.9999949 and 9.9999951, or 999999.4 and 999999.5, fall on either
  // side of six-digit rounding. Values near 1e-4 sit where "%g" switches between fixed and
  // exponent form.
  std::vector<double> v = {0.0, -0.0, 1.0, -1.0, 0.5, 632.8, 0.6328, 65536.0, 32768.0,
                           9.9999949, 9.9999951, 99999.95, 999999.4, 999999.5, 1e-4, 9.99995e-5,
                           1e-5, 123456.5, 1234567.0, 1e15, 1e16, 1e300, 5e-324,
                           std::numeric_limits<double>::max(), std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::min(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), 0.1f, 6.328e-7f * 1e6,
                           2.5, 0.000125, 1.0000005, 0.15, 0.25, 0.35};
  return v;
}

TEST(TextOut, GeneralMatchesPrintfG) {
  for (double v : edge_values()) EXPECT_EQ(g_text(v), printf_text('g', v)) << v;
  std::mt19937_64 random(12345);
  // Even steps take a random 32-bit pattern as a float, odd steps a random 64-bit pattern as a
  // double. NaNs are skipped, and their text is tested separately. hexfloat shows a failing value
  // exactly.
  for (int i = 0; i < 200000; ++i) {
    // Every bit pattern of a float (the header's values), and doubles of any scale.
    double v = (i % 2 == 0) ? static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(random())))
                            : std::bit_cast<double>(random());
    if (std::isnan(v)) continue;
    ASSERT_EQ(g_text(v), printf_text('g', v)) << std::hexfloat << v;
  }
}

TEST(TextOut, FixedMatchesPrintfF) {
  for (double v : edge_values()) EXPECT_EQ(f_text(v), printf_text('f', v)) << v;
  std::mt19937_64 random(54321);
  std::uniform_real_distribution<double> exponent(-12, 40);
  for (int i = 0; i < 200000; ++i) {
    // Magnitudes run from 1e-12 to 1e40 with a random sign. Every third value is narrowed to
    // float.
    double v = std::pow(10.0, exponent(random)) * ((random() & 1) ? -1 : 1);
    if (i % 3 == 0) v = static_cast<float>(v);
    ASSERT_EQ(f_text(v), printf_text('f', v)) << std::hexfloat << v;
  }
  // Exact halves at the sixth decimal round to even, as glibc does.
  for (double v : {0.0000005, 0.0000015, 0.0000025, 2.5e-6, 1.0000005})
    EXPECT_EQ(f_text(v), printf_text('f', v)) << v;
}

TEST(TextOut, NotANumberAsGlibcPrintsIt) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(g_text(nan), printf_text('g', nan));
  // Negated NaN is expected in glibc's signed spelling.
  EXPECT_EQ(g_text(-nan), printf_text('g', -nan));
  EXPECT_EQ(f_text(-nan), printf_text('f', -nan));
}

TEST(TextOut, IntegersMatchPrintfD) {
  // Covers the 16-bit and 32-bit extremes.
  for (long long v : {0LL, 1LL, -1LL, -32768LL, 32767LL, 2147483647LL, -2147483648LL}) {
    std::string out;
    quem::text::append_int(out, v);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld", v);
    EXPECT_EQ(out, buffer);
  }
}

// A locale whose decimal point is a comma changes printf but not the files.
TEST(TextOut, ProcessLocaleDoesNotChangeNumbers) {
  quem::test::TempDir dir;
  std::string command = "localedef -i de_DE -f UTF-8 " + dir.file("de_DE.UTF-8") + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef or the de_DE source is missing";
  setenv("LOCPATH", dir.path().c_str(), 1);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  EXPECT_EQ(printf_text('g', 0.6328), "0,6328");  // the locale is in force
  // The writer keeps '.' even though printf now writes ','.
  EXPECT_EQ(g_text(0.6328), "0.6328");
  EXPECT_EQ(f_text(65536.0), "65536.000000");
  std::setlocale(LC_ALL, "C");
}

TEST(TextOut, FieldsAreBoundedPaddedAndKeepOneLine) {
  struct Case {
    std::string bytes;  // the field as stored (may lack a terminator)
    std::size_t width;
    std::string expected;
  };
  const Case cases[] = {
      {std::string("abc\0zzz", 7), 6, "abc   "},
      {"abcdefgh", 5, "abcde"},                   // not terminated within the width
      {"a\rb\nc", 5, "a b c"},                    // line ends become blanks
      {std::string("", 0), 3, "   "},
  };
  for (const Case &c : cases) {
    std::string out;
    quem::text::append_field(out, c.bytes.c_str(), c.width);
    EXPECT_EQ(out, c.expected);
  }
  std::string out;
  // A null field gives width blanks.
  quem::text::append_field(out, nullptr, 2);
  EXPECT_EQ(out, "  ");
  char unterminated[4] = {'w', 'x', 'y', 'z'};
  // Without a terminator, the length stops at the bound.
  EXPECT_EQ(quem::text::bounded_length(unterminated, 4), 4u);
}

class TimeZone {
 public:
  // Saves any existing TZ, sets the new one, and calls tzset so localtime uses it. The destructor
  // restores or unsets TZ. Scoping the object inside each loop step isolates the cases.
  explicit TimeZone(const char *tz) {
    const char *old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TimeZone() {
    if (had_) setenv("TZ", old_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(TextOut, CtimeFormWithTwoDigitDayInLocalTime) {
  struct Case {
    const char *tz;
    std::int64_t seconds;
    const char *expected;
  };
  // The expected text has a zero-padded two-digit day, where C's ctime pads with a blank. The
  // second case is the same instant four hours earlier, in daylight time.
  const Case cases[] = {
      {"UTC0", 1310133839, "Fri Jul 08 14:03:59 2011"},
      {"EST5EDT,M3.2.0,M11.1.0", 1310133839, "Fri Jul 08 10:03:59 2011"},
      {"UTC0", 1, "Thu Jan 01 00:00:01 1970"},
      {"UTC0", 2147483647, "Tue Jan 19 03:14:07 2038"},
      {"JST-9", 1293807600, "Sat Jan 01 00:00:00 2011"},
  };
  for (const Case &c : cases) {
    TimeZone zone(c.tz);
    std::string out;
    ASSERT_TRUE(quem::text::append_ctime(out, c.seconds));
    EXPECT_EQ(out, c.expected) << c.tz << " " << c.seconds;
  }
}

TEST(TextOut, CtimeMatchesStrftimeInTheCLocale) {
  TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  std::mt19937 random(7);
  for (int i = 0; i < 2000; ++i) {
    // Times from 0 to 2^31-1 in a zone with daylight rules. strftime's "%d" gives the zero-padded
    // day as the reference.
    std::time_t t = static_cast<std::time_t>(random() & 0x7FFFFFFF);
    std::tm local{};
    ASSERT_NE(localtime_r(&t, &local), nullptr);
    char expected[64];
    std::strftime(expected, sizeof expected, "%a %b %d %H:%M:%S %Y", &local);
    std::string out;
    ASSERT_TRUE(quem::text::append_ctime(out, t));
    ASSERT_EQ(out, expected);
  }
}

TEST(TextOut, EveryCellTextIsPrintf7d) {
  // Each entry takes 8 bytes: "%7d" plus a blank. The entry for v lies (v + 32768) * 8 bytes past
  // the one for -32768, so 0 is at 262144.
  const char *base = quem::text::cell7(-32768);
  for (int v = -32768; v <= 32767; ++v) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "%7d", v);
    const char *cell = quem::text::cell7(v);
    ASSERT_EQ(std::string(cell, 7), expected) << v;
    ASSERT_EQ(cell[7], ' ');
    ASSERT_EQ(cell, base + static_cast<std::size_t>(v + 32768) * 8);
  }
}

TEST(TextOut, BlockWriterKeepsTheFirstFailure) {
  // Every write to /dev/full fails with ENOSPC. The writer keeps that first error and refuses
  // later writes.
  int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  quem::text::BlockWriter writer(fd);
  EXPECT_FALSE(writer.write("x"));
  EXPECT_TRUE(writer.failed());
  EXPECT_EQ(writer.error(), ENOSPC);
  EXPECT_FALSE(writer.write("y"));  // skipped after the failure
  ::close(fd);

  int pipe_fds[2];
  // Through a pipe, the write succeeds and exactly its 5 bytes are readable at the other end.
  ASSERT_EQ(::pipe(pipe_fds), 0);
  quem::text::BlockWriter ok(pipe_fds[1]);
  EXPECT_TRUE(ok.write("hello"));
  EXPECT_FALSE(ok.failed());
  char got[8] = {};
  ASSERT_EQ(::read(pipe_fds[0], got, sizeof got), 5);
  EXPECT_STREQ(got, "hello");
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
