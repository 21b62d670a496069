// The simple statements of the calibration file's table: each one written
// from a record where it differs from the default reads back to the same
// field value, and the writer leaves out every one that is at its default.
#include <gtest/gtest.h>

#include <string>

#include "quem/calfile.h"
#include "quem/calwrite.h"
#include "quem/sysinfo.h"
#include "support/capture.h"
#include "syscal/cal_table.h"
#include "syscal/keywords.h"
#include "syscal/owned.h"

namespace {

using namespace quem::syscal;
using quem::test::CapturePrint;
using quem::test::read_file;
using quem::test::TempDir;
using quem::test::write_file;

// This is the smallest head the reader accepts as an HLX system; the test adds an LLC Target line
// to it.
const std::string kHlx =
    "HLX 10 5 12345\nVersion None 2 HLX\nInstrComm COM1\nCamera Type basler\n";

// A value for the row that the reader accepts and that is not the default.
void set_non_default(sysInfo &r, const SimpleStatement &row, int index) {
  // For each row, a value is chosen that the reader accepts and that differs from default_record()
  // at that field, so the writer has to emit the row.
  const sysInfo &d = default_record();
  switch (row.kind) {
    // A flag row stores the very value the bare statement would set.
    case Kind::flag: store_integer(r, row.offset, row.store, row.flag_value); break;
    case Kind::name: {
      // A name row takes code 1, or code 2 when the default is already 1.
      int64_t code = load_integer(d, row.offset, row.store) == 1 ? 2 : 1;
      store_integer(r, row.offset, row.store, code);
      break;
    }
    case Kind::integer: {
      int64_t v = static_cast<int64_t>(row.hi);
      // The upper bound is used unless it is the default, in which case the lower bound is used;
      // both are values inside the row's range.
      if (v == load_integer(d, row.offset, row.store)) v = static_cast<int64_t>(row.lo);
      store_integer(r, row.offset, row.store, v);
      // A mirror of 0 means the row has no second field. Otherwise the same value goes to the
      // mirror, as the reader would store it.
      if (row.mirror != 0) store_integer(r, row.mirror, row.store, v);
      break;
    }
    case Kind::real:
    case Kind::single: {
      // The value is taken at the quarter point: for lo 0 and hi 8 it is 2, and if the default is
      // 2 the three-quarter point, 6, is used instead.
      double v = row.lo + (row.hi - row.lo) / 4;
      if (v == load_real(d, row.offset, row.store)) v = row.lo + (row.hi - row.lo) * 3 / 4;
      // Single rows are rounded to float first, so the expected value equals what a float field
      // can hold.
      if (row.kind == Kind::single) v = static_cast<float>(v);
      store_real(r, row.offset, row.store, v);
      if (row.mirror != 0) store_real(r, row.mirror, row.store, v);
      break;
    }
    case Kind::text:
      // Each text is distinct by its row index, so the checking loop can tell whose text came
      // back.
      replace_text(text_field(r, row.offset), owned_copy("text_" + std::to_string(index)));
      break;
  }
}

TEST(CalTable, EverySimpleStatementRoundTripsFromANonDefaultRecord) {
  TempDir dir;
  sysInfo &r = sb_sysInfoTable[0];
  // The record is first read from a valid HLX file, so the writer accepts it after the rows are
  // changed.
  write_file(dir.file("a.cal"), kHlx + "LLC Target 100\n");
  CapturePrint capture;
  ASSERT_EQ(sb_readCal(0, dir.file("a.cal").c_str()), 0) << capture.text();
  int index = 0;
  // The index counts rows in simple_statements order; the checking loop recounts in the same way.
  for (const SimpleStatement &row : simple_statements()) set_non_default(r, row, index++);
  sysInfo expected = r;  // the values only; its pointers are not followed after the re-read
  ASSERT_EQ(sb_writeCal(0, dir.file("b.cal").c_str()), 0) << capture.text();
  const std::string text = read_file(dir.file("b.cal"));
  ASSERT_EQ(sb_readCal(0, dir.file("b.cal").c_str()), 0) << capture.text() << text;
  index = 0;
  for (const SimpleStatement &row : simple_statements()) {
    SCOPED_TRACE(row.spelling);
    EXPECT_NE(text.find(std::string(row.spelling)), std::string::npos) << text;
    // After the re-read, every row must still be away from its default.
    EXPECT_FALSE(at_default(row, r));
    switch (row.kind) {
      case Kind::text:
        ASSERT_NE(text_field(r, row.offset), nullptr);
        EXPECT_EQ(std::string(text_field(r, row.offset)), "text_" + std::to_string(index));
        break;
      case Kind::real:
      case Kind::single:
        EXPECT_EQ(load_real(r, row.offset, row.store), load_real(expected, row.offset, row.store));
        break;
      default:
        EXPECT_EQ(load_integer(r, row.offset, row.store), load_integer(expected, row.offset, row.store));
        break;
    }
    ++index;
  }
  // sb_calDefaults returns slot 0 to its defaults for the tests that follow.
  sb_calDefaults(&r);
}

TEST(CalTable, WrittenSpellingsAreTheKeywordsTheReaderLooksUp) {
  for (const SimpleStatement &row : simple_statements()) {
    // KW_COUNT as sub means the row has no second keyword. Otherwise the reader's form is the two
    // keyword texts joined by one space.
    std::string expected(keyword_text(row.kw));
    if (row.sub != KW_COUNT) expected += " " + std::string(keyword_text(row.sub));
    std::string spelled = row.spelling;
    // Only ASCII A to Z are lowered, to match the keyword texts.
    for (char &c : spelled)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    EXPECT_EQ(spelled, expected);
    // The comparison is by pointer, so if two rows shared the same kw and sub pair, at most one of
    // them could pass.
    EXPECT_EQ(find_simple(row.kw, row.sub), &row) << row.spelling;
  }
}

TEST(CalTable, StatementsAtTheirDefaultAreNotWritten) {
  TempDir dir;
  sysInfo &r = sb_sysInfoTable[0];
  // PellVS on no board: a system that requires none of the table's statements.
  write_file(dir.file("a.cal"), "PellVS 1 1 100\nVersion None 0 None\n");
  CapturePrint capture;
  ASSERT_EQ(sb_readCal(0, dir.file("a.cal").c_str()), 0) << capture.text();
  ASSERT_EQ(sb_writeCal(0, dir.file("b.cal").c_str()), 0) << capture.text();
  const std::string text = read_file(dir.file("b.cal"));
  for (const SimpleStatement &row : simple_statements()) {
    EXPECT_TRUE(at_default(row, r)) << row.spelling;
    // Each spelling is searched with a following space, and on the next line with a following
    // newline, so a longer written keyword that starts with the same letters does not count.
    EXPECT_EQ(text.find(std::string(row.spelling) + " "), std::string::npos) << row.spelling << "\n" << text;
    EXPECT_EQ(text.find(std::string(row.spelling) + "\n"), std::string::npos) << row.spelling << "\n" << text;
  }
  sb_calDefaults(&r);
}

}  // namespace
