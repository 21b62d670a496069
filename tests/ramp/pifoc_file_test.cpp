// The PIFOC information file: what a read accepts and refuses (with its
// messages and the record left as it was), and the atomic save.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "pifoc_fixture.h"
#include "quem/errors.h"
#include "quem/pifoc.h"

using quem::test::CapturePrint;

namespace {

// Each test starts from the fixture's record. The information file lives at info_file(), in a ramp
// folder that is emptied before each test.
class PifocFile : public quem::test::PifocTest {
 protected:
  // The record's books before a read, to see a refused read leave them.
  void set_books() {
    pifoc().timeOn = 11;
    pifoc().lastUpdate = 22;
    pifoc().leakage = -33;
  }
  void expect_books_unchanged() {
    EXPECT_EQ(pifoc().timeOn, 11);
    EXPECT_EQ(pifoc().lastUpdate, 22);
    EXPECT_EQ(pifoc().leakage, -33);
  }
};

// Counts whose microamperes lie just inside / outside -14 uA, and -15 uA.
const std::int32_t kJustInside = static_cast<std::int32_t>(-14.0 / XR_PIFOC_UA_PER_COUNT);  // toward zero
// One count further from zero, so its microampere value lies just past −14 and the read must
// refuse it.
const std::int32_t kJustOutside = kJustInside - 1;
// The count for −15 µA, clearly outside the accepted range.
const std::int32_t kFifteen = static_cast<std::int32_t>(-15.0 / XR_PIFOC_UA_PER_COUNT);

// One accepted file text and the books it must produce.
struct ReadCase {
  const char *name;
  std::string text;
  std::int64_t time_on, last_update;
  std::int32_t leakage;
};

// A read uses the first line that is neither blank nor starting with '#'. It takes tabs and extra
// spaces as separators and accepts CR LF. Lines after that one (here "9 9 9") are ignored. A
// missing third number reads as 0. The last line may lack its line end, and lastUpdate may equal
// now.
TEST_F(PifocFile, ReadsTheFirstDataLine) {
  const std::string t1 = std::to_string(now_s() - 10);
  const ReadCase cases[] = {
      {"three numbers", "500 " + t1 + " -2000\n", 500, now_s() - 10, -2000},
      {"comments, blank line, tabs, CR LF", "# books\n\n#x\n\t 500\t" + t1 + " \t-7\r\n9 9 9\n", 500, now_s() - 10, -7},
      {"missing third number reads 0", "500 " + t1 + "\n", 500, now_s() - 10, 0},
      {"last line without line end", "1 " + t1, 1, now_s() - 10, 0},
      {"lastUpdate now", "3 " + std::to_string(now_s()) + " 0\n", 3, now_s(), 0},
      {"-14 uA stored", "3 " + t1 + " " + std::to_string(kJustInside) + "\n", 3, now_s() - 10, kJustInside},
      {"0 uA stored", "3 " + t1 + " 0\n", 3, now_s() - 10, 0},
  };
  for (const ReadCase &c : cases) {
    SCOPED_TRACE(c.name);
    quem::test::write_file(info_file(), c.text);
    set_books();
    CapturePrint cap;
    // The captured text is shown if a read unexpectedly fails.
    ASSERT_EQ(xr_load_pifoc_info(&rec()), 0) << cap.text();
    EXPECT_EQ(pifoc().timeOn, c.time_on);
    EXPECT_EQ(pifoc().lastUpdate, c.last_update);
    EXPECT_EQ(pifoc().leakage, c.leakage);
    // Every accepted read starts its output with the path line followed by "te = ".
    EXPECT_EQ(cap.text().rfind("Pifoc info file is " + info_file() + "\nte = ", 0), 0u) << cap.text();
  }
  // The whole message of a read.
  quem::test::write_file(info_file(), "500 " + t1 + " -2000\n");
  CapturePrint cap;
  ASSERT_EQ(xr_load_pifoc_info(&rec()), 0);
  // The leakage is printed both as counts and as microamperes. −2000 counts is −0.000895861 µA,
  // which is about 4.479·10^-7 µA per count.
  EXPECT_EQ(cap.text(), "Pifoc info file is " + info_file() + "\nte = 500  t1 = " + t1 +
                            "  leakage = -2000 (-0.000895861 uA)\n");
}

// An empty text means the file is removed and not written again, while "\x01" means a file of zero
// bytes.
struct RefuseCase {
  const char *name;
  std::string text;  // empty: no file at all
  int rc;
  std::string message;  // after the read line's two messages (for range refusals) or alone
};

// Each kind of refusal has its own code. A missing file gives ERR_CANT_OPEN_FILE. An empty file, a
// comment-only file, too few numbers, a word or a decimal give ERR_CANT_READ_FILE, and the parse
// errors quote the line by its number in the file, comments included. A timeOn of 0 gives
// ERR_PARAM_OUT_OF_RANGE. So do a lastUpdate after now or below timeOn, and a leakage outside
// [−14, 0] µA. The leakage is printed with six significant digits, so a count just past −14 µA
// still shows as −14.
TEST_F(PifocFile, RefusesWhatCannotBeTheBooks) {
  const std::string now = std::to_string(now_s());
  const std::string future = std::to_string(now_s() + 1);
  const std::string path = info_file();
  const RefuseCase cases[] = {
      {"no file", "", ERR_CANT_OPEN_FILE, "Cannot open pifoc info file " + path + "\n"},
      {"empty file", "\x01", ERR_CANT_READ_FILE, "xr_load_pifoc_info: empty file " + path + "\n"},
      {"only comments", "# a\n#b\n\n", ERR_CANT_READ_FILE, "xr_load_pifoc_info: empty file " + path + "\n"},
      {"one number", "#c\n500\n", ERR_CANT_READ_FILE,
       "xr_load_pifoc_info: error in file " + path + "\nLine 2:\n500\n"},
      {"a word", "500 later 0\n", ERR_CANT_READ_FILE,
       "xr_load_pifoc_info: error in file " + path + "\nLine 1:\n500 later 0\n"},
      {"a decimal", "500.5 " + now + "\n", ERR_CANT_READ_FILE,
       "xr_load_pifoc_info: error in file " + path + "\nLine 1:\n500.5 " + now + "\n"},
      {"lastUpdate in the future", "500 " + future + " 0\n", ERR_PARAM_OUT_OF_RANGE,
       "xr_load_pifoc_info: unreasonable te or t1 value\nte  = 500\nt1  = " + future + "\nnow = " + now + "\n"},
      {"timeOn 0", "0 " + now + " 0\n", ERR_PARAM_OUT_OF_RANGE,
       "xr_load_pifoc_info: unreasonable te or t1 value\nte  = 0\nt1  = " + now + "\nnow = " + now + "\n"},
      {"lastUpdate below timeOn", "500 400 0\n", ERR_PARAM_OUT_OF_RANGE,
       "xr_load_pifoc_info: unreasonable te or t1 value\nte  = 500\nt1  = 400\nnow = " + now + "\n"},
      {"-15 uA", "500 " + now + " " + std::to_string(kFifteen) + "\n", ERR_PARAM_OUT_OF_RANGE,
       "xr_load_pifoc_info: leakage = -15 uA is out of range [-14,0]\n"},
      {"just past -14 uA", "500 " + now + " " + std::to_string(kJustOutside) + "\n", ERR_PARAM_OUT_OF_RANGE,
       "xr_load_pifoc_info: leakage = -14 uA is out of range [-14,0]\n"},
      {"positive leakage", "500 " + now + " 1\n", ERR_PARAM_OUT_OF_RANGE,
       "xr_load_pifoc_info: leakage = 4.47931e-07 uA is out of range [-14,0]\n"},
  };
  for (const RefuseCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The file is removed first so the "no file" row really finds none, whatever the previous row
    // wrote.
    std::filesystem::remove(path);
    // "\x01" stands for a file of zero bytes.
    if (!c.text.empty()) quem::test::write_file(path, c.text == "\x01" ? "" : c.text);
    set_books();
    CapturePrint cap;
    EXPECT_EQ(xr_load_pifoc_info(&rec()), c.rc);
    const std::string text = cap.text();
    // A range refusal comes after the read has printed its lines. So the text must start with the
    // path line, and the refusal message is compared against its end.
    if (c.rc == ERR_PARAM_OUT_OF_RANGE) {
      EXPECT_EQ(text.rfind("Pifoc info file is " + path + "\n", 0), 0u) << text;
      ASSERT_GE(text.size(), c.message.size());
      EXPECT_EQ(text.substr(text.size() - c.message.size()), c.message);
    } else {
      EXPECT_EQ(text, c.message);
    }
    // Every refused read leaves timeOn, lastUpdate and leakage exactly as they were before it.
    expect_books_unchanged();
  }
}

// The save writes timeOn, lastUpdate and leakage on one line, separated by spaces. Afterwards the
// folder holds pifoc.4711 and no other file.
TEST_F(PifocFile, SaveWritesTheThreeValuesAndReadsBack) {
  pifoc().timeOn = 5000000000;  // past 32 bits: written whole
  pifoc().lastUpdate = now_s();
  pifoc().leakage = -31000;
  ASSERT_EQ(xr_save_pifoc_info(&rec()), 0);
  EXPECT_EQ(quem::test::read_file(info_file()), "5000000000 " + std::to_string(now_s()) + " -31000\n");
  EXPECT_EQ(quem::test::names_in(quem::test::pifoc_ramp_folder()), (std::set<std::string>{"pifoc.4711"}));
  // Round trip of values a read accepts.
  pifoc().timeOn = 1234567;
  pifoc().lastUpdate = now_s() - 5;
  ASSERT_EQ(xr_save_pifoc_info(&rec()), 0);
  set_books();
  CapturePrint cap;
  ASSERT_EQ(xr_load_pifoc_info(&rec()), 0);
  EXPECT_EQ(pifoc().timeOn, 1234567);
  EXPECT_EQ(pifoc().lastUpdate, now_s() - 5);
  EXPECT_EQ(pifoc().leakage, -31000);
}

TEST_F(PifocFile, SaveRemovesWhatItCannotReplaceAndRefusesAFolder) {
  // The save refuses a FIFO in place of the file; removed, the second try works.
  ASSERT_EQ(::mkfifo(info_file().c_str(), 0644), 0);
  pifoc().timeOn = 77;
  pifoc().lastUpdate = 88;
  pifoc().leakage = 0;
  CapturePrint cap;
  // With a FIFO at the path, the save still succeeds and leaves a regular file holding "77 88 0".
  ASSERT_EQ(xr_save_pifoc_info(&rec()), 0) << cap.text();
  EXPECT_TRUE(std::filesystem::is_regular_file(info_file()));
  EXPECT_EQ(quem::test::read_file(info_file()), "77 88 0\n");

  // A folder (not empty) cannot be removed either: the save fails.
  std::filesystem::remove(info_file());
  std::filesystem::create_directory(info_file());
  std::filesystem::create_directory(info_file() + "/inside");
  // The text from the first save is cleared, so only the failed save's message is compared.
  cap.clear();
  EXPECT_EQ(xr_save_pifoc_info(&rec()), ERR_CANT_CREATE_FILE);
  EXPECT_EQ(cap.text(), "xr_save_pifoc_info: cannot create " + info_file() + "\n");
  EXPECT_TRUE(std::filesystem::is_directory(info_file()));
}

}  // namespace
