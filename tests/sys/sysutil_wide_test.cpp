// Narrow and wide texts and the wide path formatter.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "quem/errors.h"
#include "quem/sysutil.h"
#include "support/capture.h"
#include "sys/widepath.h"

namespace {

// Copies units up to the first zero into a u16string so results can be compared with u"" literals;
// the input must be zero-terminated.
std::u16string wide(const u_wchar *text) {
  std::u16string out;
  while (*text != 0) out.push_back(static_cast<char16_t>(*text++));
  return out;
}

TEST(WideText, ConversionsBothWays) {
  u_wchar w[16];
  // "h", the two-byte UTF-8 é and "!" give three units, and the count of 4 includes the
  // terminator.
  EXPECT_EQ(u_to_wide("h\xC3\xA9!", w, 16), 4u);
  EXPECT_EQ(wide(w), u"h\u00E9!");
  char n[16];
  // Back to narrow: four bytes plus the terminator give 5.
  EXPECT_EQ(u_to_narrow(w, n, 16), 5u);
  EXPECT_STREQ(n, "h\xC3\xA9!");
  // Five bytes cannot fit in 4, so the call returns 0 and leaves an empty text rather than a cut
  // one.
  EXPECT_EQ(u_to_narrow(w, n, 4), 0u);  // does not fit
  EXPECT_STREQ(n, "");
  // The same rule applies to wide output: "abc" needs four units but only three are given.
  EXPECT_EQ(u_to_wide("abc", w, 3), 0u);
  EXPECT_EQ(u_to_wide("\xFF", w, 16), 0u);  // invalid UTF-8
}

TEST(WideText, InsertAndRemoveFirst) {
  u_wchar w[4] = {'a', 'b', 0, 0};
  // Four slots hold at most three units plus the terminator, so "ab" has room for exactly one more
  // in front.
  EXPECT_TRUE(u_wide_insert_first(w, 4, 'x'));
  EXPECT_EQ(wide(w), u"xab");
  EXPECT_FALSE(u_wide_insert_first(w, 4, 'y'));  // no room for it and the terminator
  EXPECT_EQ(wide(w), u"xab");
  u_wide_remove_first(w);
  EXPECT_EQ(wide(w), u"ab");
  u_wchar empty[1] = {0};
  // Removing from an empty text leaves the terminator where it is.
  u_wide_remove_first(empty);
  EXPECT_EQ(empty[0], 0);
}

TEST(FormatWidePath, PiecesAndMark) {
  u_wchar out[128];
  u_wide_value values[4];
  values[0].text = "dir";
  values[1].integer = 7;
  values[2].real = 2.5;
  values[3].integer = 'Z';
  // Each conversion takes the next value in order (%s text, %03d and %c integer, %.1f real), %%
  // gives one percent sign, and every result starts with the U+FEFF mark.
  ASSERT_EQ(u_format_wide_path(values, 4, "%s/f%03d_%.1f%c.dat %%", out, 128), 0);
  EXPECT_EQ(wide(out), u"\uFEFFdir/f007_2.5Z.dat %");
  // A marked wide text is taken without its mark.
  const char marked[] = "\xFF\xFE" "a\0b\0\0";
  values[0].text = marked;
  // The two units are decoded without the mark, then %-4s pads them on the right to width four.
  ASSERT_EQ(u_format_wide_path(values, 1, "[%-4s]", out, 128), 0);
  EXPECT_EQ(wide(out), u"\uFEFF[ab  ]");
}

TEST(FormatWidePath, RefusesUnknownConversionsMissingValuesAndOverflow) {
  u_wchar out[8] = {'x', 0};
  u_wide_value values[1];
  values[0].integer = 1;
  const char *bad[] = {"%n", "%p", "%ld", "%*d", "%", "%d %d", "%5"};
  for (const char *format : bad) EXPECT_EQ(u_format_wide_path(values, 1, format, out, 8), ERR_INVALID_PARAM) << format;
  EXPECT_EQ(u_format_wide_path(values, 0, "%d", out, 8), ERR_INVALID_PARAM);  // count is the limit
  // The mark, eight units and the terminator need ten slots, but there are only eight; on this
  // failure out is left empty.
  EXPECT_EQ(u_format_wide_path(values, 1, "abcdefgh", out, 8), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(out[0], 0);
  // Six characters plus the mark and the terminator fill all eight slots.
  EXPECT_EQ(u_format_wide_path(values, 1, "abcdef", out, 8), 0);  // mark + 6 + terminator
}

TEST(FormatWidePath, ResultOpensAsAWidePath) {
  quem::test::TempDir dir;
  quem::test::write_file(dir.file("caf\xC3\xA9.txt"), "hi");
  u_wchar out[512];
  u_wide_value values[1];
  std::string folder = dir.path().string();
  values[0].text = folder.c_str();
  ASSERT_EQ(u_format_wide_path(values, 1, "%s/caf\xC3\xA9.txt", out, 512), 0);
  // The wide result is passed as bytes to open_path, which opens it as a marked wide path.
  std::FILE *f = quem::open_path(reinterpret_cast<const char *>(out), "rb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
}

}  // namespace
