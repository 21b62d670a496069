/*
 * Tests native_path, which returns narrow path texts unchanged and turns texts that start with a
 * byte-order mark into UTF-8 by reading zero-terminated UTF-16 units in either byte order. It also
 * tests open_path on such a text and the two UTF-8/UTF-16 converters. wide_text builds the marked
 * byte strings, and results are compared byte for byte with UTF-8 literals.
 */
#include "sys/widepath.h"

#include <gtest/gtest.h>

#include <string>

#include "support/capture.h"

namespace {

// A path text in the wide-path convention: mark, UTF-16 units, zero unit.
std::string wide_text(const std::u16string &units, bool little) {
  // FF FE marks little-endian units and FE FF big-endian ones.
  std::string bytes = little ? std::string("\xFF\xFE", 2) : std::string("\xFE\xFF", 2);
  auto put = [&](char16_t u) {
    char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    if (little) { bytes += lo; bytes += hi; } else { bytes += hi; bytes += lo; }
  };
  for (char16_t u : units) put(u);
  // A zero unit, two zero bytes, ends the wide text.
  put(0);
  return bytes;
}

}  // namespace

TEST(WidePath, NarrowPathsPassUnchanged) {
  std::string out;
  ASSERT_TRUE(quem::native_path("/tmp/a b.dat", out));
  EXPECT_EQ(out, "/tmp/a b.dat");
  ASSERT_TRUE(quem::native_path("", out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(quem::native_path(nullptr, out));
}

TEST(WidePath, BothByteOrdersDecodeToUtf8) {
  // é takes two UTF-8 bytes, and U+1F600 is a surrogate pair that becomes four bytes, so both
  // paths are checked.
  std::u16string units = u"/tmp/\u00e9t\u00e9/\U0001F600.dat";
  for (bool little : {true, false}) {
    std::string text = wide_text(units, little);
    std::string out;
    ASSERT_TRUE(quem::native_path(text.c_str(), out)) << little;
    EXPECT_EQ(out, "/tmp/\xC3\xA9t\xC3\xA9/\xF0\x9F\x98\x80.dat");
  }
}

TEST(WidePath, RefusesBadOrUnterminatedWideText) {
  std::string out;
  // Lone high surrogate.
  std::string bad = wide_text(u"a\xD800", true);
  EXPECT_FALSE(quem::native_path(bad.c_str(), out));
  // No zero unit within the bound: refused without reading past the buffer.
  std::string endless(2 + 2 * quem::kMaxWidePathUnits + 2, 'a');
  endless[0] = '\xFF';
  endless[1] = '\xFE';
  EXPECT_FALSE(quem::native_path(endless.c_str(), out));
}

TEST(WidePath, OpenPathOpensTheDecodedFile) {
  quem::test::TempDir dir;
  quem::test::write_file(dir.file("\xC3\xA9.txt"), "hello");
  std::string text = wide_text(std::u16string(dir.path().u16string()) + u"/\u00e9.txt", true);
  std::FILE *f = quem::open_path(text.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, 5, f), 5u);
  EXPECT_STREQ(buf, "hello");
  std::fclose(f);
}

TEST(WidePath, Utf8RoundTrip) {
  std::u16string units;
  ASSERT_TRUE(quem::utf8_to_utf16("a\xC3\xA9\xF0\x9F\x98\x80", units));
  EXPECT_EQ(units, u"a\u00e9\U0001F600");
  std::string back;
  ASSERT_TRUE(quem::utf16_to_utf8(units, back));
  EXPECT_EQ(back, "a\xC3\xA9\xF0\x9F\x98\x80");
  // A lead byte whose continuation byte is missing.
  EXPECT_FALSE(quem::utf8_to_utf16("\xC3", units));      // cut sequence
  // A two-byte form of a one-byte character.
  EXPECT_FALSE(quem::utf8_to_utf16("\xC0\xAF", units));  // overlong
}
