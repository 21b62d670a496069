// Token parsers: the value or the exact two-line explanation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "quem/sysutil.h"

namespace {

// Bounds at the 32-bit limits. The messages below treat INT32_MIN as no lower bound and then name
// only the upper one, for example "less than or equal to 2147483647".
constexpr int32_t kNoMin = INT32_MIN;
constexpr int32_t kNoMax = INT32_MAX;

// A line parsed as one number: the bounds given, the answer, the value and
// the message expected.
template <typename T>
struct NumberCase {
  const char *line;
  const char *item;
  T min, max;
  bool ok;
  // The value the out-parameter holds afterwards. On failure the parser stores INT32_MAX or
  // HUGE_VAL, whatever the bounds; for example the [1,32767] case expects INT32_MAX.
  T value;
  const char *message;
};
using IntCase = NumberCase<int32_t>;
using DoubleCase = NumberCase<double>;

// Each case through `parse` (u_parse_int or u_parse_double).
template <typename T, std::size_t N>
void expect_parses(const NumberCase<T> (&cases)[N],
                   bool (*parse)(char *, const char *, const char *, T, T, const char *, char *, T *)) {
  for (const auto &c : cases) {
    std::string line = c.line;
    char msg[U_PARSE_MSG_SIZE];
    // Filling msg with 'Z' means EXPECT_STREQ passes only if the parser wrote a terminated text,
    // including "" on success.
    std::memset(msg, 'Z', sizeof msg);
    T value = 0;
    // nullptr separators still split on blanks and tabs ("  -17\t" parses), and nullptr as the
    // word argument means no word is compared.
    bool ok = parse(line.data(), nullptr, c.item, c.min, c.max, nullptr, msg, &value);
    EXPECT_EQ(ok, c.ok) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
    EXPECT_STREQ(msg, c.message) << c.line;
  }
}

TEST(ParseInt, ValuesAndMessages) {
  const IntCase cases[] = {
      {"42", "n", kNoMin, kNoMax, true, 42, ""},
      {"  -17\t", nullptr, -20, 20, true, -17, ""},
      {"+5", nullptr, kNoMin, kNoMax, true, 5, ""},
      {"2147483647", nullptr, kNoMin, kNoMax, true, 2147483647, ""},
      {"-2147483648", nullptr, kNoMin, kNoMax, true, INT32_MIN, ""},
      {"", "size x", 1, 32767, false, INT32_MAX,
       "Missing number.\nExpected 'size x' an integer value in the range [1,32767]\n"},
      {"12x", "n", kNoMin, kNoMax, false, INT32_MAX,
       "Extra characters after number.\nExpected 'n' an integer value less than or equal to 2147483647\n"},
      {"5", "n", 10, 20, false, INT32_MAX,
       "Number out of range.\nExpected 'n' an integer value in the range [10,20]\n"},
      {"abc", nullptr, 0, kNoMax, false, INT32_MAX,
       "Not a number.\nExpected an integer value greater than or equal to 0\n"},
      {"-", nullptr, kNoMin, 9, false, INT32_MAX,
       "Not a number.\nExpected an integer value less than or equal to 9\n"},
      {"   ", nullptr, kNoMin, kNoMax, false, INT32_MAX,
       "Missing number.\nExpected an integer value less than or equal to 2147483647\n"},
      // Outside the 32-bit range: refused, never wrapped.
      {"4294967297", nullptr, kNoMin, kNoMax, false, INT32_MAX,
       "Number out of range.\nExpected an integer value less than or equal to 2147483647\n"},
      {"2147483648", nullptr, kNoMin, kNoMax, false, INT32_MAX,
       "Number out of range.\nExpected an integer value less than or equal to 2147483647\n"},
      {"-2147483649", nullptr, kNoMin, kNoMax, false, INT32_MAX,
       "Number out of range.\nExpected an integer value less than or equal to 2147483647\n"},
      {"99999999999999999999999", nullptr, 1, 2, false, INT32_MAX,
       "Number out of range.\nExpected an integer value in the range [1,2]\n"},
      // Item names are cut to 40 characters in messages.
      {"", "0123456789012345678901234567890123456789-and-more", 1, 2, false, INT32_MAX,
       "Missing number.\nExpected '0123456789012345678901234567890123456789' an integer value in the range [1,2]\n"},
  };
  // Each message is two lines: the reason, then what was expected, with the item quoted and cut to
  // 40 characters when one is given.
  expect_parses(cases, u_parse_int);
}

TEST(ParseInt, WalksOneLineAndContinuesWithNone) {
  // With ", " as separators, empty fields are skipped: the ",," between 20 and 30 yields no empty
  // number. Passing nullptr as the line continues the same walk, and the int and double parsers
  // share that position.
  char line[] = "10, 20,,30";
  int32_t v = 0;
  ASSERT_TRUE(u_parse_int(line, ", ", nullptr, kNoMin, kNoMax, nullptr, nullptr, &v));
  EXPECT_EQ(v, 10);
  ASSERT_TRUE(u_parse_int(nullptr, ", ", nullptr, kNoMin, kNoMax, nullptr, nullptr, &v));
  EXPECT_EQ(v, 20);
  double d = 0;
  ASSERT_TRUE(u_parse_double(nullptr, ", ", nullptr, -HUGE_VAL, HUGE_VAL, nullptr, nullptr, &d));
  EXPECT_EQ(d, 30.0);
  char msg[U_PARSE_MSG_SIZE];
  // The walk is used up after 30, so the next call reports a missing number.
  EXPECT_FALSE(u_parse_int(nullptr, ", ", "z", kNoMin, kNoMax, nullptr, msg, &v));
  EXPECT_STREQ(msg, "Missing number.\nExpected 'z' an integer value less than or equal to 2147483647\n");
}

TEST(ParseInt, NoValueOrWordMismatchFailsQuietly) {
  char msg[U_PARSE_MSG_SIZE] = "old";
  char line[] = "7";
  // A nullptr value pointer makes the call fail, and no explanation is left in msg.
  EXPECT_FALSE(u_parse_int(line, nullptr, "n", 0, 9, nullptr, msg, nullptr));
  EXPECT_STREQ(msg, "");  // the buffer is cleared first
  int32_t v = 0;
  char line2[] = "Grab 7";
  // The token "Grab" does not equal the word "mode", so the call fails and leaves msg empty,
  // without an explanation.
  EXPECT_FALSE(u_parse_int(line2, nullptr, "n", kNoMin, kNoMax, "mode", msg, &v));
  EXPECT_STREQ(msg, "");
}

TEST(ParseInt, WordComparedLoosely) {
  char line[] = "7 8 9";
  int32_t v = 0;
  char msg[U_PARSE_MSG_SIZE] = "old";
  // The token is compared to the word and, when they match, parsed as the value: "7" against "7"
  // gives 7.
  EXPECT_TRUE(u_parse_int(line, nullptr, "n", kNoMin, kNoMax, "7", msg, &v));
  EXPECT_EQ(v, 7);
  // The failed comparison still uses up the token 8, since the next call reads 9.
  EXPECT_FALSE(u_parse_int(nullptr, nullptr, "n", kNoMin, kNoMax, "9", msg, &v));  // 8 is not the word
  EXPECT_STREQ(msg, "");
  double d = 0;
  // The word " 9 " still matches the token 9, so blanks around the word are ignored.
  EXPECT_TRUE(u_parse_double(nullptr, nullptr, "n", -HUGE_VAL, HUGE_VAL, " 9 ", msg, &d));
  EXPECT_EQ(d, 9.0);
}

TEST(ParseInt, EachThreadWalksItsOwnLine) {
  char mine[] = "1 2 3";
  int32_t v = 0;
  ASSERT_TRUE(u_parse_int(mine, nullptr, nullptr, kNoMin, kNoMax, nullptr, nullptr, &v));
  // The other thread starts and continues its own line. Afterwards the main thread's nullptr call
  // picks up at 2 in its own line, not 200.
  std::thread other([] {
    char theirs[] = "100 200";
    int32_t w = 0;
    ASSERT_TRUE(u_parse_int(theirs, nullptr, nullptr, kNoMin, kNoMax, nullptr, nullptr, &w));
    ASSERT_TRUE(u_parse_int(nullptr, nullptr, nullptr, kNoMin, kNoMax, nullptr, nullptr, &w));
    EXPECT_EQ(w, 200);
  });
  other.join();
  ASSERT_TRUE(u_parse_int(nullptr, nullptr, nullptr, kNoMin, kNoMax, nullptr, nullptr, &v));
  EXPECT_EQ(v, 2);
}

TEST(ParseDouble, ValuesAndMessages) {
  const double H = HUGE_VAL;
  // An underflow is accepted as 0.0. nan in either case is "Not a number". inf and 1e999 are out
  // of range even with ±HUGE_VAL bounds, and with both bounds infinite the message names no
  // bounds.
  const DoubleCase cases[] = {
      {"2.5", nullptr, -H, H, true, 2.5, ""},
      {"-1e3", nullptr, -H, H, true, -1000.0, ""},
      {"1e-400", nullptr, -H, H, true, 0.0, ""},  // underflow: the tiny value
      {"", "gain", -H, H, false, H, "Missing number.\nExpected 'gain' a floating point value\n"},
      {"nan", "gain", -H, H, false, H, "Not a number.\nExpected 'gain' a floating point value\n"},
      {"NaN", nullptr, 0, 1, false, H, "Not a number.\nExpected a floating point value in the range [0,1]\n"},
      {"1.5mm", nullptr, -H, 10, false, H,
       "Extra characters after number.\nExpected a floating point value less than or equal to 10\n"},
      {"-0.5", nullptr, 0, H, false, H,
       "Number out of range.\nExpected a floating point value greater than or equal to 0\n"},
      {"1e999", nullptr, -H, H, false, H, "Number out of range.\nExpected a floating point value\n"},
      {"inf", nullptr, -H, H, false, H, "Number out of range.\nExpected a floating point value\n"},
      {"x", nullptr, 0.5, 2.25, false, H, "Not a number.\nExpected a floating point value in the range [0.5,2.25]\n"},
  };
  expect_parses(cases, u_parse_double);
}

TEST(ParseString, WordsAndMessages) {
  struct Case {
    const char *line;
    const char *item;
    int32_t max_len;
    bool ok;
    const char *word;
    const char *message;
  } cases[] = {
      {"hello world", nullptr, 15, true, "hello", ""},
      {"0123456789ABCDEF", "name", 15, false, "",
       "String longer than maximum of 15 characters.\nExpected name, a string of up to 15 characters\n"},
      {"0123456789ABCDE", "name", 15, true, "0123456789ABCDE", ""},
      {"", "name", 8, false, "", "Missing string.\nExpected name, a string of up to 8 characters\n"},
      {"", nullptr, 8, false, "", "Missing string.\nExpected a string of up to 8 characters\n"},
  };
  for (const auto &c : cases) {
    std::string line = c.line;
    char msg[U_PARSE_MSG_SIZE];
    char dest[64] = "";
    bool ok = u_parse_string(line.data(), nullptr, c.item, c.max_len, msg, dest);
    EXPECT_EQ(ok, c.ok) << c.line;
    EXPECT_STREQ(dest, c.word) << c.line;
    EXPECT_STREQ(msg, c.message) << c.line;
  }
  char line[] = "abc";
  char dest[4];
  // "abc" does not fit a limit of 1, and a nullptr destination is refused; a nullptr message
  // buffer is allowed in both calls.
  EXPECT_FALSE(u_parse_string(line, nullptr, nullptr, 1, nullptr, dest));
  EXPECT_FALSE(u_parse_string(line, nullptr, nullptr, 8, nullptr, nullptr));
}

}  // namespace
