// Camera bad-pixel file: small files with their codes and exact messages,
// the table limits, sorting, and the table built for a system record.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "quem/badpixel.h"
#include "quem/errors.h"
#include "quem/sysinfo.h"
#include "support/capture.h"

namespace {

using quem::test::CapturePrint;
using quem::test::TempDir;
using quem::test::write_file;

using Points = std::vector<std::pair<int, int>>;

// Turns a section's point list into (x, y) pairs and expects each point's value to be 0.
Points points_of(const bpix_section &s) {
  Points out;
  const auto *p = static_cast<const bpix_point *>(s.points.data);
  for (int32_t i = 0; i < s.points.count; ++i) {
    EXPECT_EQ(p[i].value, 0.0f);
    out.emplace_back(p[i].x, p[i].y);
  }
  return out;
}

// A table of SB_BPIX_MAX_SECTIONS sections that frees its points.
struct Table {
  bpix_section s[SB_BPIX_MAX_SECTIONS]{};
  // Starts at -1 so each test sees that the reader set the count, even on failure.
  int32_t count = -1;
  ~Table() {
    for (bpix_section &x : s) list12_free(&x.points);
  }
};

struct FileCase {
  const char *what;
  std::string content;
  int code;
  int32_t count;
  // The full text is the header line with the quoted path, then this text.
  std::string message;  // after the "Error reading bad pixel file" line
};

TEST(BadPixelRead, FilesCodesAndMessages) {
  const std::string range_x =
      "Number out of range.\nExpected 'coord x' an integer value in the range [0,639]\n";
  // A section line is '[' with an optional name, then grab mode [0,10], grab under, size x, size y
  // [0,32767] and grab rate [0,500]. A point line holds x in [0,size x-1] and y in [0,size y-1],
  // and later words on it are ignored, so a size of 0 gives the empty range [0,-1]. A line may
  // hold 100 characters; "#" plus 100 x makes 101.
  const FileCase cases[] = {
      {"empty file", "", 0, 0, ""},
      {"only comments", "# nothing\n\n   \n#x 1 2\n", 0, 0, ""},
      {"one section, no points", "[cam 1 2 640 480 30\n", 0, 1, ""},
      {"two sections and trailing comments",
       "[a 0 1 640 480 30\n1 2\n[b 1 2 320 240 60.5\n3 4 extra words\n# end\n\n", 0, 2, ""},
      {"point before any section", "# bad pixels\n5 5\n", ERR_CB_FILE_INVALID, 0,
       "Missing camera information.\r\nError in line 2:\r\n  5 5\n"},
      {"x equal to size x", "[ 0 1 640 480 30\n0 0\n640 0\n", ERR_CB_FILE_INVALID, 0,
       range_x + "Error in line 3:\r\n  640 0\n"},
      {"negative x", "[ 0 1 640 480 30\n-1 0\n", ERR_CB_FILE_INVALID, 0,
       range_x + "Error in line 2:\r\n  -1 0\n"},
      {"missing y", "[ 0 1 640 480 30\n7\n", ERR_CB_FILE_INVALID, 0,
       "Missing number.\nExpected 'coord y' an integer value in the range [0,479]\n"
       "Error in line 2:\r\n  7\n"},
      {"point in a section of size 0", "[ 0 1 0 0 30\n0 0\n", ERR_CB_FILE_INVALID, 0,
       "Number out of range.\nExpected 'coord x' an integer value in the range [0,-1]\n"
       "Error in line 2:\r\n  0 0\n"},
      {"grab mode out of range", "[ 11 1 640 480 30\n", ERR_CB_FILE_INVALID, 0,
       "Number out of range.\nExpected 'grab mode' an integer value in the range [0,10]\n"
       "Error in line 1:\r\n  [ 11 1 640 480 30\n"},
      {"grab rate out of range", "[ 1 1 640 480 500.5\n", ERR_CB_FILE_INVALID, 0,
       "Number out of range.\nExpected 'grab rate' a floating point value in the range [0,500]\n"
       "Error in line 1:\r\n  [ 1 1 640 480 500.5\n"},
      {"size y missing", "[ 1 1 640\n", ERR_CB_FILE_INVALID, 0,
       "Missing number.\nExpected 'size y' an integer value in the range [0,32767]\n"
       "Error in line 1:\r\n  [ 1 1 640\n"},
      {"line too long", "[ 1 1 640 480 30\n#" + std::string(100, 'x') + "\n",
       ERR_CB_FILE_INVALID, 0, "Line longer than 100 characters\r\nError in line 2\r\n"},
      {"line of 100 characters", "[ 1 1 640 480 30\n#" + std::string(99, 'x') + "\n", 0, 1, ""},
      {"error in the second section", "[a 0 1 640 480 30\n1 2\n[b 0 1 64 48 30\n64 1\n",
       ERR_CB_FILE_INVALID, 0,
       "Number out of range.\nExpected 'coord x' an integer value in the range [0,63]\n"
       "Error in line 4:\r\n  64 1\n"},
      {"CR LF and Ctrl-Z", "[ 0 1 640 480 30\r\n1 2\r\n\x1A", 0, 1, ""},
      {"Ctrl-Z ends the text", "[ 0 1 640 480 30\r\n1 2\r\n\x1A\r\nnot read\r\n", 0, 1, ""},
  };
  TempDir dir;
  const std::string path = dir.file("bpix_1.dat");
  for (const FileCase &c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, c.content);
    Table t;
    char msg[BPIX_MSG_SIZE];
    // On any failure the count is 0 and no section keeps points, even those read before the bad
    // line.
    EXPECT_EQ(bpix_read_file(path.c_str(), t.s, &t.count, msg, sizeof msg), c.code);
    EXPECT_EQ(t.count, c.count);
    if (c.code == 0) {
      EXPECT_STREQ(msg, "");
    } else {
      // Most reasons end with "Error in line N:" and the line indented by two spaces; the too-long
      // case gives only the line number.
      EXPECT_EQ(std::string(msg), "Error reading bad pixel file \"" + path + "\"\r\n" + c.message);
      for (const bpix_section &s : t.s) EXPECT_EQ(s.points.data, nullptr);
    }
  }
}

TEST(BadPixelRead, SectionValues) {
  TempDir dir;
  const std::string path = dir.file("b.dat");
  write_file(path, "# two geometries\n[full 3 0 1024 768 29.97\n10 20\n5 7\n[half 4 2 512 384 60\n"
                   "511 383\n");
  Table t;
  char msg[BPIX_MSG_SIZE];
  ASSERT_EQ(bpix_read_file(path.c_str(), t.s, &t.count, msg, sizeof msg), 0) << msg;
  ASSERT_EQ(t.count, 2);
  EXPECT_EQ(t.s[0].grabMode, 3);
  EXPECT_EQ(t.s[0].grabUnder, 0);
  EXPECT_EQ(t.s[0].sizeX, 1024);
  EXPECT_EQ(t.s[0].sizeY, 768);
  EXPECT_FLOAT_EQ(t.s[0].grabRate, 29.97f);
  EXPECT_EQ(points_of(t.s[0]), (Points{{10, 20}, {5, 7}}));
  EXPECT_EQ(t.s[1].grabMode, 4);
  EXPECT_EQ(t.s[1].grabUnder, 2);
  EXPECT_EQ(points_of(t.s[1]), (Points{{511, 383}}));
  // Slots past the count are left as they were, with no points.
  EXPECT_EQ(t.s[2].points.data, nullptr);
}

TEST(BadPixelRead, SectionAndPointLimits) {
  TempDir dir;
  const std::string path = dir.file("b.dat");
  std::string sections;
  for (int i = 0; i < SB_BPIX_MAX_SECTIONS; ++i) sections += "[ 0 1 10 10 30\n1 1\n";
  char msg[BPIX_MSG_SIZE];
  {
    write_file(path, sections);
    Table t;
    EXPECT_EQ(bpix_read_file(path.c_str(), t.s, &t.count, msg, sizeof msg), 0) << msg;
    EXPECT_EQ(t.count, SB_BPIX_MAX_SECTIONS);
  }
  {
    write_file(path, sections + "# one more\n[x 0 1 10 10 30\n2 2\n");
    Table t;
    EXPECT_EQ(bpix_read_file(path.c_str(), t.s, &t.count, msg, sizeof msg), ERR_CB_FILE_INVALID);
    EXPECT_EQ(t.count, 0);
    EXPECT_EQ(std::string(msg), "Error reading bad pixel file \"" + path +
                                    "\"\r\nMore than 100 sections.\r\nError in line 202:\r\n"
                                    "  [x 0 1 10 10 30\n");
    for (const bpix_section &s : t.s) EXPECT_EQ(s.points.data, nullptr);
  }
  std::string points = "[ 0 1 32767 32767 30\n";
  for (int i = 0; i < BPIX_MAX_POINTS; ++i) points += std::to_string(i) + " 1\n";
  {
    write_file(path, points);
    Table t;
    EXPECT_EQ(bpix_read_file(path.c_str(), t.s, &t.count, msg, sizeof msg), 0) << msg;
    EXPECT_EQ(t.s[0].points.count, BPIX_MAX_POINTS);
  }
  {
    write_file(path, points + "9000 2\n");
    Table t;
    EXPECT_EQ(bpix_read_file(path.c_str(), t.s, &t.count, msg, sizeof msg), ERR_CB_FILE_INVALID);
    EXPECT_EQ(std::string(msg), "Error reading bad pixel file \"" + path +
                                    "\"\r\nMore than 8192 points in one section.\r\n"
                                    "Error in line 8194:\r\n  9000 2\n");
  }
}

TEST(BadPixelRead, ArgumentsMissingFileAndSmallBuffer) {
  Table t;
  char msg[BPIX_MSG_SIZE];
  EXPECT_EQ(bpix_read_file(nullptr, t.s, &t.count, msg, sizeof msg), ERR_INVALID_PARAM);
  EXPECT_EQ(bpix_read_file("", t.s, &t.count, msg, sizeof msg), ERR_INVALID_PARAM);
  EXPECT_EQ(bpix_read_file("x", nullptr, &t.count, msg, sizeof msg), ERR_INVALID_PARAM);
  TempDir dir;
  const std::string path = dir.file("absent.dat");
  EXPECT_EQ(bpix_read_file(path.c_str(), t.s, &t.count, msg, sizeof msg), ERR_CANT_OPEN_FILE);
  // A failed open gives its own one-line message, without the "Error reading" header.
  EXPECT_EQ(std::string(msg), "Cannot open camera bad file \"" + path + "\"\r\n");

  // A long message is cut to the buffer, never written past it.
  const std::string bad = dir.file(std::string(150, 'p') + ".dat");
  // A point before any section always fails, and the message carries the 150-character path.
  write_file(bad, "1 2\n");
  char small[24];
  std::memset(small, 'z', sizeof small);
  // Only 16 of the 24 bytes are offered: 15 characters and a terminator fill them, and byte 16
  // keeps its 'z'.
  EXPECT_EQ(bpix_read_file(bad.c_str(), t.s, &t.count, small, 16), ERR_CB_FILE_INVALID);
  EXPECT_EQ(std::strlen(small), 15u);
  EXPECT_EQ(small[16], 'z');

  int32_t line = 0;
  int eof = 0;
  bpix_section s{};
  EXPECT_EQ(bpix_read_section(nullptr, &s, &line, &eof, msg, sizeof msg), ERR_INVALID_PARAM);
  EXPECT_STREQ(msg, "Invalid camera bad file handle. \n");
}

TEST(BadPixelRead, SectionReaderStopsBeforeTheNextSection) {
  TempDir dir;
  const std::string path = dir.file("b.dat");
  write_file(path, "[a 0 1 64 48 30\n1 2\n\n[b 0 1 64 48 30\n3 4\n");
  std::FILE *f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  int32_t line = 0;
  int eof = -1;
  char msg[BPIX_MSG_SIZE];
  bpix_section a{};
  bpix_section b{};
  ASSERT_EQ(bpix_read_section(f, &a, &line, &eof, msg, sizeof msg), 0);
  EXPECT_EQ(eof, 0);
  EXPECT_EQ(line, 3);
  EXPECT_EQ(points_of(a), (Points{{1, 2}}));
  ASSERT_EQ(bpix_read_section(f, &b, &line, &eof, msg, sizeof msg), 0);
  EXPECT_EQ(eof, 1);
  EXPECT_EQ(line, 5);
  EXPECT_EQ(points_of(b), (Points{{3, 4}}));
  std::fclose(f);
  list12_free(&a.points);
  list12_free(&b.points);
}

// Points are ordered by x, then by y, and equal pairs are kept once, so six points become four; an
// empty section stays empty.
TEST(BadPixelSort, SortsAndDropsDuplicates) {
  bpix_section s[2]{};
  const Points in = {{5, 7}, {1, 2}, {5, 7}, {5, 3}, {1, 2}, {0, 9}};
  ASSERT_EQ(list12_resize(&s[0].points, static_cast<int32_t>(in.size()), 0), 0);
  auto *p = static_cast<bpix_point *>(s[0].points.data);
  for (std::size_t i = 0; i < in.size(); ++i) p[i] = bpix_point{in[i].first, in[i].second, 0.0f};
  ASSERT_EQ(bpix_sort_unique(s, 2), 0);
  EXPECT_EQ(points_of(s[0]), (Points{{0, 9}, {1, 2}, {5, 3}, {5, 7}}));
  EXPECT_EQ(s[1].points.count, 0);
  EXPECT_EQ(bpix_sort_unique(nullptr, 1), ERR_INVALID_PARAM);
  // A null table with a count of 0 is nothing to do and succeeds.
  EXPECT_EQ(bpix_sort_unique(nullptr, 0), 0);
  list12_free(&s[0].points);
}

// A record at its defaults with camera settings and an optional list.
struct Record {
  sysInfo rec{};
  Record() {
    sb_calDefaults(&rec);
    rec.serialNumber = 4711;
    rec.instrBdLink.grabMode = 2;
    rec.instrBdLink.grabUnder = 2;
    rec.instrBdLink.imageWidth = 640;
    rec.instrBdLink.imageHeight = 480;
    rec.instrBdLink.grabRate = 30.0f;
  }
  // Fills badPixel from index 0; later entries keep their default values.
  void list(const Points &pts) {
    for (std::size_t i = 0; i < pts.size(); ++i)
      rec.instrBdLink.badPixel[i] = sb_point16{static_cast<int16_t>(pts[i].first),
                                               static_cast<int16_t>(pts[i].second)};
  }
  // cameraBpix = 1 asks for a bad-pixel file; without a name, the file bpix_<serial>.dat is read,
  // bpix_4711.dat here.
  void file(const char *name) {
    rec.instrBdLink.cameraBpix = 1;
    if (name == nullptr) return;
    rec.instrBdLink.cameraBpixFile = static_cast<char *>(u_malloc(std::strlen(name) + 1));
    std::strcpy(rec.instrBdLink.cameraBpixFile, name);
  }
  ~Record() {
    sb_calDefaults(&rec);
    if (rec.calPath != nullptr) u_free(rec.calPath);
  }
};

TEST(BadPixelTable, FromTheNamedOrDefaultFile) {
  TempDir dir;
  // Relative file names are looked up in this directory.
  ASSERT_EQ(setenv("TQ_CONFIG_DIR", dir.path().c_str(), 1), 0);
  write_file(dir.file("mine.dat"), "[ 0 1 640 480 30\n5 7\n1 2\n5 7\n[ 1 2 320 240 30\n9 9\n");
  write_file(dir.file("bpix_4711.dat"), "[ 0 1 640 480 30\n3 3\n");
  {
    Record r;
    r.file("mine.dat");
    CapturePrint capture;
    // mine.dat repeats 5 7, so the first section becomes the sorted, unique {1,2},{5,7}, and
    // nothing is printed.
    ASSERT_EQ(gen_cam_ped_filename(&r.rec), 0) << capture.text();
    ASSERT_EQ(r.rec.instrBdLink.badPixelCount, 2);
    EXPECT_EQ(points_of(r.rec.instrBdLink.badPixelTable[0]), (Points{{1, 2}, {5, 7}}));
    EXPECT_EQ(points_of(r.rec.instrBdLink.badPixelTable[1]), (Points{{9, 9}}));
    EXPECT_EQ(capture.text(), "");
  }
  {
    // A name written with Windows separators.
    std::filesystem::create_directory(dir.path() / "sub");
    write_file(dir.file("sub/cam.dat"), "[ 0 1 640 480 30\n4 4\n");
    Record r;
    // A name with a backslash finds sub/cam.dat.
    r.file("sub\\cam.dat");
    ASSERT_EQ(gen_cam_ped_filename(&r.rec), 0);
    ASSERT_EQ(r.rec.instrBdLink.badPixelCount, 1);
    EXPECT_EQ(points_of(r.rec.instrBdLink.badPixelTable[0]), (Points{{4, 4}}));
  }
  {
    Record r;
    r.file(nullptr);
    ASSERT_EQ(gen_cam_ped_filename(&r.rec), 0);
    ASSERT_EQ(r.rec.instrBdLink.badPixelCount, 1);
    EXPECT_EQ(points_of(r.rec.instrBdLink.badPixelTable[0]), (Points{{3, 3}}));
  }
}

TEST(BadPixelTable, FileFailureLeavesAnEmptyTable) {
  TempDir dir;
  ASSERT_EQ(setenv("TQ_CONFIG_DIR", dir.path().c_str(), 1), 0);
  write_file(dir.file("good.dat"), "[ 0 1 640 480 30\n1 1\n");
  write_file(dir.file("bad.dat"), "[ 0 1 640 480 30\n1 1\n700 1\n");
  Record r;
  r.file("good.dat");
  ASSERT_EQ(gen_cam_ped_filename(&r.rec), 0);
  ASSERT_EQ(r.rec.instrBdLink.badPixelCount, 1);
  // "bad.dat" and "gone.dat" are no longer than "good.dat", so they fit the buffer file()
  // allocated.
  std::strcpy(r.rec.instrBdLink.cameraBpixFile, "bad.dat");
  CapturePrint capture;
  EXPECT_EQ(gen_cam_ped_filename(&r.rec), ERR_CB_FILE_INVALID);
  EXPECT_EQ(r.rec.instrBdLink.badPixelCount, 0);
  EXPECT_EQ(r.rec.instrBdLink.badPixelTable, nullptr);
  EXPECT_EQ(capture.text(), "Error reading bad pixel file \"" + dir.file("bad.dat") +
                                "\"\r\nNumber out of range.\nExpected 'coord x' an integer value "
                                "in the range [0,639]\nError in line 3:\r\n  700 1\n");
  std::strcpy(r.rec.instrBdLink.cameraBpixFile, "gone.dat");
  capture.clear();
  EXPECT_EQ(gen_cam_ped_filename(&r.rec), ERR_CANT_OPEN_FILE);
  EXPECT_EQ(capture.text(), "Cannot open camera bad file \"" + dir.file("gone.dat") + "\"\r\n");
}

TEST(BadPixelTable, FromTheCalibrationListAgainAndAgain) {
  TempDir dir;  // holds no bad-pixel file at all
  ASSERT_EQ(setenv("TQ_CONFIG_DIR", dir.path().c_str(), 1), 0);
  Record r;
  r.list({{5, 7}, {1, 2}, {5, 7}});
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    CapturePrint capture;
    // With no file, the table is built from the record's list; the second round shows a rebuild
    // replaces the first table. Grab under 2 halves 640 x 480 to 320 x 240, and cameraBpix is set
    // to 1.
    ASSERT_EQ(gen_cam_ped_filename(&r.rec), 0) << capture.text();
    EXPECT_EQ(r.rec.instrBdLink.cameraBpix, 1);
    ASSERT_EQ(r.rec.instrBdLink.badPixelCount, 1);
    const bpix_section &s = r.rec.instrBdLink.badPixelTable[0];
    EXPECT_EQ(s.grabMode, 2);
    EXPECT_EQ(s.grabUnder, 2);
    EXPECT_EQ(s.sizeX, 320);
    EXPECT_EQ(s.sizeY, 240);
    EXPECT_EQ(s.grabRate, 30.0f);
    EXPECT_EQ(points_of(s), (Points{{1, 2}, {5, 7}}));
  }
}

// Grab under 0 keeps the full 640 x 480, as a divisor of 1 would.
TEST(BadPixelTable, UndersamplingZeroCountsAsOne) {
  Record r;
  r.rec.instrBdLink.grabUnder = 0;
  r.list({{3, 4}});
  bpix_section s{};
  ASSERT_EQ(bpix_from_cal(&r.rec, &s), 0);
  EXPECT_EQ(s.sizeX, 640);
  EXPECT_EQ(s.sizeY, 480);
  EXPECT_EQ(s.grabUnder, 0);
  EXPECT_EQ(points_of(s), (Points{{3, 4}}));
  list12_free(&s.points);
  // A full list of 40 entries: all of them, nothing beyond.
  Points forty;
  // Forty distinct pairs fill the whole list, and all forty must come through.
  for (int i = 0; i < SB_MAX_BAD_PIXELS; ++i) forty.emplace_back(SB_MAX_BAD_PIXELS - i, i);
  r.list(forty);
  ASSERT_EQ(bpix_from_cal(&r.rec, &s), 0);
  EXPECT_EQ(s.points.count, SB_MAX_BAD_PIXELS);
  list12_free(&s.points);
  EXPECT_EQ(bpix_from_cal(nullptr, &s), ERR_INVALID_PARAM);
}

// Counts calls of the bpix_release_copy hook.
int g_released = 0;

TEST(BadPixelTable, NothingToLoadAndFree) {
  Record r;
  // At defaults, with no list and no file, no table is built and cameraBpix stays 0.
  ASSERT_EQ(gen_cam_ped_filename(&r.rec), 0);
  EXPECT_EQ(r.rec.instrBdLink.badPixelCount, 0);
  EXPECT_EQ(r.rec.instrBdLink.badPixelTable, nullptr);
  EXPECT_EQ(r.rec.instrBdLink.cameraBpix, 0);

  r.list({{1, 1}});
  ASSERT_EQ(gen_cam_ped_filename(&r.rec), 0);
  ASSERT_NE(r.rec.instrBdLink.badPixelTable, nullptr);
  // The hook is set only around bpix_free and cleared afterwards, so other tests never call it;
  // one table gives one call.
  bpix_release_copy = [] { ++g_released; };
  bpix_free(&r.rec);
  bpix_release_copy = nullptr;
  EXPECT_EQ(g_released, 1);
  EXPECT_EQ(r.rec.instrBdLink.badPixelCount, 0);
  EXPECT_EQ(r.rec.instrBdLink.badPixelTable, nullptr);
  EXPECT_EQ(gen_cam_ped_filename(nullptr), ERR_INVALID_PARAM);
}

}  // namespace

// A FIFO without a writer and an endless device are refused at once, never
// waited on or read without bound (alarm ends the test if the read blocks).
TEST(BadPixelRead, FifoAndDeviceRefusedAtOnce) {
  TempDir dir;
  const std::string fifo = dir.file("bad.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  alarm(20);
  for (const std::string &path : {fifo, std::string("/dev/zero")}) {
    Table t;
    char msg[512];
    // A FIFO without a writer and an endless device give ERR_CANT_READ_FILE, not
    // ERR_CANT_OPEN_FILE, and the message states the size limit.
    EXPECT_EQ(bpix_read_file(path.c_str(), t.s, &t.count, msg, sizeof msg), ERR_CANT_READ_FILE) << path;
    EXPECT_EQ(std::string(msg), "Cannot read camera bad file \"" + path +
                                    "\": not a regular file of at most 100663296 bytes\r\n");
    EXPECT_EQ(t.count, 0);
  }
  alarm(0);
}
