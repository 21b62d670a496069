// Console prompts, answered through a pipe on the standard input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "quem/sysutil.h"

namespace {

// Puts a pipe holding `input` (then its end) on file descriptor 0 for the
// life of the object, and optionally catches the standard output in another.
class StdinFeed {
 public:
  explicit StdinFeed(const std::string &input) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fds[1]);
    saved_ = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    clearerr(stdin);
  }
  ~StdinFeed() {
    dup2(saved_, 0);
    close(saved_);
    clearerr(stdin);
  }

 private:
  int saved_ = -1;
};

class StdoutCatch {
 public:
  StdoutCatch() {
    std::fflush(stdout);
    EXPECT_EQ(pipe(fds_), 0);
    saved_ = dup(1);
    dup2(fds_[1], 1);
    close(fds_[1]);
  }
  std::string finish() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds_[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    close(fds_[0]);
    return out;
  }

 private:
  int fds_[2];
  int saved_ = -1;
};

TEST(Prompt, IntegersTable) {
  struct Case {
    const char *answer;
    bool stored;
    int32_t value;
  } cases[] = {
      {"12\n", true, 12},
      {"  -7 apples\n", true, -7},  // a number at the start of the line
      {"\n", false, 5},             // empty line keeps the value
      {"x12\n", false, 5},
      {"2147483648\n", false, 5},  // outside 32 bits: refused, not wrapped
      {"-2147483648\n", true, INT32_MIN},
      {"99999999999999999999\n", false, 5},
  };
  std::string input;
  for (const auto &c : cases) input += c.answer;
  StdinFeed feed(input);
  for (const auto &c : cases) {
    int32_t v = 5;
    EXPECT_EQ(u_prompt_int(nullptr, &v), c.stored) << c.answer;
    EXPECT_EQ(v, c.value) << c.answer;
  }
  int32_t v = 5;
  EXPECT_FALSE(u_prompt_int(nullptr, &v));  // end of the input
  EXPECT_EQ(v, 5);
}

TEST(Prompt, ShortsKeepSixteenBitsOnlyInRange) {
  StdinFeed feed("123\n65535\n-32768\n70000\n-40000\n");
  int16_t v = 1;
  EXPECT_TRUE(u_prompt_short(nullptr, &v));
  EXPECT_EQ(v, 123);
  EXPECT_TRUE(u_prompt_short(nullptr, &v));
  EXPECT_EQ(v, -1);  // 0xFFFF
  EXPECT_TRUE(u_prompt_short(nullptr, &v));
  EXPECT_EQ(v, -32768);
  EXPECT_FALSE(u_prompt_short(nullptr, &v));  // would not fit 16 bits
  EXPECT_FALSE(u_prompt_short(nullptr, &v));
  EXPECT_EQ(v, -32768);
}

TEST(Prompt, DoublesAndFloats) {
  StdinFeed feed("2.5\nnan\n1e999\n-3e-2xyz\n\n0.25\n");
  double d = 1.0;
  EXPECT_TRUE(u_prompt_double(nullptr, &d));
  EXPECT_EQ(d, 2.5);
  EXPECT_FALSE(u_prompt_double(nullptr, &d));  // nan is not a number
  EXPECT_FALSE(u_prompt_double(nullptr, &d));  // overflow
  EXPECT_TRUE(u_prompt_double(nullptr, &d));
  EXPECT_EQ(d, -0.03);
  EXPECT_FALSE(u_prompt_double(nullptr, &d));
  EXPECT_EQ(d, -0.03);
  float f = 0;
  EXPECT_TRUE(u_prompt_float(nullptr, &f));
  EXPECT_EQ(f, 0.25f);
}

TEST(Prompt, YesNoTable) {
  struct Case {
    const char *answer;
    bool start, stored, value;
  } cases[] = {
      {"Y\n", false, true, true},  {"yes\n", false, true, true}, {"1\n", false, true, true},
      {"n\n", true, true, false},  {"No\n", true, true, false},  {"0\n", true, true, false},
      {"maybe\n", true, false, true}, {"\n", false, false, false},
  };
  std::string input;
  for (const auto &c : cases) input += c.answer;
  StdinFeed feed(input);
  for (const auto &c : cases) {
    bool v = c.start;
    EXPECT_EQ(u_prompt_yes_no(nullptr, &v), c.stored) << c.answer;
    EXPECT_EQ(v, c.value) << c.answer;
  }
}

TEST(Prompt, TextAlwaysTerminatesWithinItsCapacity) {
  StdinFeed feed("abcdefghij\r\nxy\n\n");
  char text[8];
  std::memset(text, '#', sizeof text);
  EXPECT_TRUE(u_prompt_text(nullptr, text, 5));
  EXPECT_STREQ(text, "abcd");
  EXPECT_EQ(std::string(text + 5, 3), "###");  // nothing beyond the capacity touched
  EXPECT_TRUE(u_prompt_text(nullptr, text, sizeof text));
  EXPECT_STREQ(text, "xy");
  EXPECT_FALSE(u_prompt_text(nullptr, text, sizeof text));
  EXPECT_STREQ(text, "xy");
}

TEST(Prompt, TextKeptWhole) {
  // An empty answer keeps the value as it stands, even one that fills the
  // capacity without a terminator (the older calling convention).
  StdinFeed feed("\n");
  StdoutCatch out;
  char buffer[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0};
  EXPECT_FALSE(u_prompt_text("[%s]", buffer, 7));
  EXPECT_STREQ(buffer, "abcdefg");
  EXPECT_EQ(out.finish(), "[abcdefg]");
}

TEST(Prompt, RestOfAnOverLongLineIsDiscarded) {
  // 600 digits: the first 511 count (and are out of range); the other 89 are
  // not taken as the next answer.
  std::string input(600, '7');
  input += "\n42\n";
  StdinFeed feed(input);
  int32_t v = 1;
  EXPECT_FALSE(u_prompt_int(nullptr, &v));
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(u_prompt_int(nullptr, &v));
  EXPECT_EQ(v, 42);

  std::string long_text(700, 'a');
  long_text += "\nnext\n";
  StdinFeed feed2(long_text);
  std::string buffer(1024, 'Z');
  EXPECT_TRUE(u_prompt_text(nullptr, buffer.data(), buffer.size()));
  EXPECT_EQ(std::strlen(buffer.c_str()), 511u);
  EXPECT_TRUE(u_prompt_text(nullptr, buffer.data(), buffer.size()));
  EXPECT_STREQ(buffer.c_str(), "next");
}

TEST(Prompt, ShowsThePromptWithTheCurrentValue) {
  StdinFeed feed("\n\n\n\n");
  StdoutCatch out;
  int32_t i = 17;
  double d = 2.5;
  bool yes = true;
  char text[16] = "abc";
  u_prompt_int("Count [%d]: ", &i);
  u_prompt_double("Gain [%g]: ", &d);
  u_prompt_yes_no("Go [%c]? ", &yes);
  u_prompt_text("Name [%s]: ", text, sizeof text);
  EXPECT_EQ(out.finish(), "Count [17]: Gain [2.5]: Go [y]? Name [abc]: ");
}

}  // namespace
