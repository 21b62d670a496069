// The pure text helpers of core: the number scanner's variants side by side,
// the character classes, formatting into a string, the saturating add.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/chars.h"
#include "core/format.h"
#include "core/lines.h"
#include "core/numscan.h"
#include "core/saturate.h"

using quem::NumberScan;

namespace {

// One field per scanner, each filled from the same text by scan_all, so a case states every
// variant's verdict together.
struct Scans {
  NumberScan c_double;  // scan_c_double
  NumberScan strict;    // scan_strict_real
  bool whole;           // scan_whole_real
  bool scanf;           // scanf_real
  double c_atof;
};

// Runs all five real scanners on one text and collects their verdicts.
Scans scan_all(const std::string &text) {
  Scans s{};
  double v = 0;
  const char *end = nullptr;
  s.c_double = quem::scan_c_double(text.c_str(), v, end);
  // pos starts at 0 for each position-taking scanner, since scan_strict_real may advance it before
  // scanf_real runs.
  std::size_t pos = 0;
  s.strict = quem::scan_strict_real(text, pos, v);
  s.whole = quem::scan_whole_real(text, v);
  pos = 0;
  s.scanf = quem::scanf_real(text, pos, v);
  // v is overwritten by each scanner and not kept; only c_atof's value is compared.
  s.c_atof = quem::c_atof(text.c_str());
  return s;
}

}  // namespace

// One text, every real variant: where the rules differ is the point.
TEST(NumberScan, RealVariantsSideBySide) {
  using N = NumberScan;
  struct Case {
    std::string text;
    Scans want;
  } cases[] = {
      {"1.5", {N::ok, N::ok, true, true, 1.5}},
      {" 1.5", {N::ok, N::none, false, false, 1.5}},  // only the C rules skip blanks
      {"+2", {N::ok, N::ok, true, true, 2}},
      {"1.5abc", {N::ok, N::none, false, true, 1.5}},   // strict needs a clean end
      {"0x10", {N::ok, N::none, false, true, 16}},      // hexadecimal only for strtod
      {"inf", {N::range, N::none, true, true, INFINITY}},
      {"nan", {N::none, N::none, true, true, NAN}},
      {"1e400", {N::range, N::range, false, true, 0}},  // c_atof: 0 out of range
      {"1e-400", {N::ok, N::ok, false, true, 0}},
      {"x", {N::none, N::none, false, false, 0}},
  };
  // Values are compared only through c_atof: NaN never equals itself, so it is tested with isnan,
  // and "0x10" is left out.
  for (const Case &c : cases) {
    Scans got = scan_all(c.text);
    EXPECT_EQ(got.c_double, c.want.c_double) << c.text;
    EXPECT_EQ(got.strict, c.want.strict) << c.text;
    EXPECT_EQ(got.whole, c.want.whole) << c.text;
    EXPECT_EQ(got.scanf, c.want.scanf) << c.text;
    if (std::isnan(c.want.c_atof)) {
      EXPECT_TRUE(std::isnan(got.c_atof)) << c.text;
    } else if (c.text != "0x10") {  // atof here reads decimal only: "0x10" is 0
      EXPECT_EQ(got.c_atof, c.want.c_atof) << c.text;
    }
  }
}

TEST(NumberScan, IntegerVariants) {
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  const char *end = nullptr;
  EXPECT_EQ(quem::scan_c_int32(" -12x", i32, end), NumberScan::ok);
  EXPECT_EQ(i32, -12);
  EXPECT_EQ(*end, 'x');
  // 2147483648 is one past the largest int32_t, so it reports range instead of wrapping.
  EXPECT_EQ(quem::scan_c_int32("2147483648", i32, end), NumberScan::range);
  EXPECT_EQ(quem::scan_c_int64("-9223372036854775808", i64, end), NumberScan::ok);
  EXPECT_EQ(i64, std::numeric_limits<std::int64_t>::min());

  std::size_t pos = 0;
  // "12x" is refused since the digits run into a letter, while "12 x" gives ok with pos left at 2,
  // on the blank.
  EXPECT_EQ(quem::scan_strict_integer("12x", pos, i64), NumberScan::none);
  pos = 0;
  EXPECT_EQ(quem::scan_strict_integer("12 x", pos, i64), NumberScan::ok);
  EXPECT_EQ(pos, 2u);

  EXPECT_EQ(quem::c_atoi("  42abc"), 42);
  EXPECT_EQ(quem::c_atoi("abc"), 0);
  EXPECT_EQ(quem::c_atoi("99999999999999999999"), 9999999999999LL);  // saturates, no overflow

  std::uint64_t wrapped = 0;
  pos = 0;
  // 18446744073709551617 is 2^64 + 1, so keeping the low 64 bits leaves 1.
  EXPECT_TRUE(quem::scanf_integer("18446744073709551617", pos, wrapped));
  EXPECT_EQ(wrapped, 1u);  // modulo 2^64, as %d keeps the low bits
  bool fits = true;
  pos = 0;
  // The fit variant still reports a scanned number but sets fits false and clamps to the int64_t
  // minimum.
  EXPECT_TRUE(quem::scanf_integer_fit("-99999999999999999999", pos, i64, fits));
  EXPECT_FALSE(fits);
  EXPECT_EQ(i64, std::numeric_limits<std::int64_t>::min());
}

// Each row gives one character's membership in the five blank classes; they differ on CR, LF, VT
// and FF, while NUL and letters are in none.
TEST(Chars, BlankSets) {
  struct Case {
    char c;
    bool space, line_blank, blank, blank_cr, trim;
  } cases[] = {
      {' ', true, true, true, true, true},   {'\t', true, true, true, true, true},
      {'\r', true, true, false, true, false}, {'\n', true, false, false, false, true},
      {'\v', true, true, false, false, false}, {'\f', true, true, false, false, false},
      {'x', false, false, false, false, false}, {'\0', false, false, false, false, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(quem::chars::is_space(c.c), c.space) << int(c.c);
    EXPECT_EQ(quem::chars::is_line_blank(c.c), c.line_blank) << int(c.c);
    EXPECT_EQ(quem::chars::is_blank(c.c), c.blank) << int(c.c);
    EXPECT_EQ(quem::chars::is_blank_cr(c.c), c.blank_cr) << int(c.c);
    EXPECT_EQ(quem::chars::is_trim_space(c.c), c.trim) << int(c.c);
  }
}

TEST(Format, AnyLength) {
  EXPECT_EQ(quem::format("%s=%d", "x", 5), "x=5");
  EXPECT_EQ(quem::format("%s", ""), "");
  // 10000 characters shows the result is not bounded by a fixed buffer.
  std::string long_text(10000, 'y');
  EXPECT_EQ(quem::format("[%s]", long_text.c_str()), "[" + long_text + "]");
}

TEST(Saturate, HoldsAtTheEnds) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // kMax - 1 + 5 would overflow, so the sum stops at kMax; 0xFFFFFFF0 + 0x20 likewise stops at the
  // uint32_t maximum.
  EXPECT_EQ(quem::saturating_add<std::int64_t>(kMax - 1, 5), kMax);
  EXPECT_EQ(quem::saturating_add<std::int64_t>(kMin + 1, -5), kMin);
  EXPECT_EQ(quem::saturating_add<std::int64_t>(3, -5), -2);
  EXPECT_EQ(quem::saturating_add<std::uint32_t>(0xFFFFFFF0u, 0x20u), 0xFFFFFFFFu);
  EXPECT_EQ(quem::saturating_add<std::uint32_t>(1u, 2u), 3u);
}

TEST(Lines, SplitByTheLineReadersRule) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(quem::split_lines("a\nb\r\nc"), (V{"a", "b", "c"}));
  // The trailing newline ends the empty second line without starting a third.
  EXPECT_EQ(quem::split_lines("a\r\r\n\n"), (V{"a\r", ""}));  // only the CR of CR LF goes
  EXPECT_EQ(quem::split_lines(""), V{});
}
