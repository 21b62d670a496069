// u_trim, u_squeeze, strxcmp.
#include <clocale>
#include <gtest/gtest.h>

#include <string>

#include "quem/dirs.h"

namespace {

struct EditCase {
  std::string in, out;
  int removed;
};

}  // namespace

TEST(Trim, BlanksTabsAndLineFeedsAtBothEnds) {
  const EditCase cases[] = {
      {"\t abc \n", "abc", 4},
      {"abc", "abc", 0},
      {"   ", "", 3},
      {"", "", 0},
      {"\n\n", "", 2},
      {" a b ", "a b", 2},
      {"\r abc \r", "\r abc \r", 0},   // carriage returns are kept
      {"\v\fx\f", "\v\fx\f", 0},       // so are other control characters
      {"\xA0x\xA0", "\xA0x\xA0", 0},   // and bytes above 127
  };
  for (const EditCase &c : cases) {
    std::string text = c.in;
    EXPECT_EQ(u_trim(text.data()), c.removed) << c.in;
    EXPECT_EQ(std::string(text.c_str()), c.out) << c.in;
  }
  EXPECT_EQ(u_trim(nullptr), 0);
}

TEST(Squeeze, WhiteSpaceOutsideQuotes) {
  const EditCase cases[] = {
      {" a b ", "ab", 3},
      {"key = \"a b\" ;", "key=\"a b\";", 3},
      {"\t\r\n\v\f", "", 5},
      {"\"a b\" c \"d e", "\"a b\"c\"d e", 2},  // an open quote runs to the end
      {"\xA0 \x85", "\xA0\x85", 1},             // bytes above 127 are not space
      {"", "", 0},
  };
  for (const EditCase &c : cases) {
    std::string text = c.in;
    EXPECT_EQ(u_squeeze(text.data()), c.removed) << c.in;
    EXPECT_EQ(std::string(text.c_str()), c.out) << c.in;
  }
  EXPECT_EQ(u_squeeze(nullptr), 0);
}

TEST(Strxcmp, LooseComparison) {
  struct Case {
    std::string a, b;
    int sign;
  } cases[] = {
      {"Grab: Mode", "grab mode", 0},
      {"grab mode", "Grab: Mode", 1},      // only the first text's colons are blanks: M > :
      {"a", "b", -1},
      {"b", "a", 1},
      {"abc", "ab", 1},
      {"ab", "abc", -1},
      {"", " \t", 0},
      {"\"a b\"", "\"A B\"", 0},
      {"\"a b\"", "\"ab\"", -1},           // blanks inside quotes count
      {"\"x:y\"", "\"x y\"", 0},           // a quoted colon of a is a blank
      {"\x80", "a", 1},                    // bytes compare unsigned
      {"\xE9t\xE9", "\xE9T\xE9", 0},
      {"\xE9", "\xC9", 1},                 // only ASCII letters change case
  };
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case &c : cases) EXPECT_EQ(sign(strxcmp(c.a.c_str(), c.b.c_str())), c.sign) << c.a << " | " << c.b;
  EXPECT_EQ(strxcmp(nullptr, nullptr), 0);
  EXPECT_LT(strxcmp(nullptr, "a"), 0);
  EXPECT_GT(strxcmp("a", nullptr), 0);
  // Large texts need no copies.
  std::string big(1 << 20, 'q'), big_upper(1 << 20, 'Q');
  EXPECT_EQ(strxcmp(big.c_str(), big_upper.c_str()), 0);
}

TEST(Strings, IndependentOfTheLocale) {
  // A locale whose classes differ from "C" would change isspace/toupper.
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) std::setlocale(LC_ALL, "");
  std::string text = "\xA0 x";
  EXPECT_EQ(u_squeeze(text.data()), 1);
  EXPECT_EQ(strxcmp("\xE9", "\xC9"), 0xE9 - 0xC9);
  std::setlocale(LC_ALL, "C");
}
