// The encoded zoom calibration file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "quem/enczoom.h"
#include "quem/errors.h"
#include "support/capture.h"

namespace {

using quem::test::CapturePrint;
using quem::test::TempDir;
using quem::test::write_file;

// A copy of a field of the packed 12-byte point (no reference may bind to it).
template <typename T>
T value_of(T v) {
  return v;
}

// Builds a title line and then n lines of "position magnification", with positions 100, 200, ...
// and magnifications 0.5, 0.55, ... written by std::to_string. Both columns rise strictly. For n =
// 101 the last magnification is 0.5 + 0.05 * 100 = 5.5, which is still inside [0.5,6], so only the
// pair count can make that case fail.
std::string pairs(int n) {
  std::string s = "title\n";
  for (int i = 0; i < n; ++i) s += std::to_string(100 * (i + 1)) + " " + std::to_string(0.5 + 0.05 * i) + "\n";
  return s;
}

// rc is the expected return and count the expected table.count after the call; every failing case
// expects an empty table.
struct ReadCase {
  const char *what;
  std::string content;
  int rc;
  std::string message;  // after the heading line; "" when the read succeeds
  int count;
};

TEST(EncZoom, ReadsAndRejectsFilesWithTheirMessages) {
  TempDir dir;
  const std::string path = dir.file("zoom.txt");
  // Every failure message starts with this line naming the path, and the case's own message
  // follows it.
  const std::string head = " Error reading HLX encoded zoom magnification calibration file \"" + path + "\" \n";
  // Lines whose numbers do not parse as two plain decimal values all get this text: nan, inf,
  // hexadecimal, a blank before the comma, and an empty line.
  const std::string two = " Expected two numbers (position and magnification) separated by a comma and/or space. \n";
  const ReadCase cases[] = {
      {"one pair", "t\n100 1\n", ERR_HLX_ENC_ZOOM_INVALID_CAL_FILE,
       " Too few position and magnification value pairs (minimum is 2) \n", 0},
      {"empty file", "", ERR_HLX_ENC_ZOOM_INVALID_CAL_FILE,
       " Too few position and magnification value pairs (minimum is 2) \n", 0},
      {"two pairs", "t\n100 1\n200 2\n", 0, "", 2},
      {"three separators", "t\n100 1.0\n200,1.5\n300, 2.0\n", 0, "", 3},
      {"CR LF and Ctrl-Z", "t\r\n100 1.0\r\n200,1.5\r\n\x1a", 0, "", 2},
      {"Ctrl-Z ends the text", "t\r\n100 1.0\r\n200,1.5\r\n\x1a\r\nnot read\r\n", 0, "", 2},
      {"no final line end", "t\n100 1.0\n200 6", 0, "", 2},
      {"repeated position", "t\n100 1\n100 2\n", ERR_HLX_ENC_ZOOM_INVALID_CAL_FILE,
       " Position values are not in strictly increasing order. \n Error in line 3: \n  100 2 \n", 0},
      {"falling magnification", "t\n100 2\n200 1.5\n", ERR_HLX_ENC_ZOOM_INVALID_CAL_FILE,
       " Magnification values are not in strictly increasing order. \n Error in line 3: \n  200 1.5 \n", 0},
      {"magnification 6.01", "t\n100 1\n200 6.01\n", ERR_HLX_ENC_ZOOM_INVALID_CAL_FILE,
       " Magnification value is out of range [0.5,6] \n Error in line 3: \n  200 6.01 \n", 0},
      {"negative position", "t\n-1 1\n", ERR_HLX_ENC_ZOOM_INVALID_CAL_FILE,
       " Position value is out of range [0,3.40282e+38] \n Error in line 2: \n  -1 1 \n", 0},
      {"huge number", "t\n1e39 1\n", ERR_HLX_ENC_ZOOM_INVALID_CAL_FILE,
       " Magnitude of number is unreasonable. \n Error in line 2: \n  1e39 1 \n", 0},
      {"overflow", "t\n1 1e999\n", ERR_HLX_ENC_ZOOM_INVALID_CAL_FILE,
       " Magnitude of number is unreasonable. \n Error in line 2: \n  1 1e999 \n", 0},
      {"nan", "t\nnan 1\n", ERR_HLX_ENC_ZOOM_INVALID_CAL_FILE, two + " Error in line 2: \n  nan 1 \n", 0},
      {"inf", "t\n1 inf\n", ERR_HLX_ENC_ZOOM_INVALID_CAL_FILE, two + " Error in line 2: \n  1 inf \n", 0},
      {"hexadecimal", "t\n0x10 1\n", ERR_HLX_ENC_ZOOM_INVALID_CAL_FILE, two + " Error in line 2: \n  0x10 1 \n", 0},
      {"blank before comma", "t\n100 ,1\n", ERR_HLX_ENC_ZOOM_INVALID_CAL_FILE,
       two + " Error in line 2: \n  100 ,1 \n", 0},
      {"empty line", "t\n100 1\n\n200 2\n", ERR_HLX_ENC_ZOOM_INVALID_CAL_FILE, two + " Error in line 3: \n   \n", 0},
      {"100 pairs", pairs(100), 0, "", 100},
      {"101 pairs", pairs(101), ERR_HLX_ENC_ZOOM_INVALID_CAL_FILE,
       " Too many position and magnification value pairs (maximum is 100). \n", 0},
  };
  // Each case overwrites the same path, so the shared heading text stays correct.
  for (const ReadCase &c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, c.content);
    list12 table;
    list12_init(&table);
    // The buffer starts as "stale" so that a successful read must empty it; the check below
    // expects "" whenever rc is 0.
    char msg[HLX_ENC_ZOOM_MSG_SIZE] = "stale";
    EXPECT_EQ(hlx_enc_zoom_read_cal(path.c_str(), &table, msg, sizeof msg), c.rc);
    EXPECT_EQ(std::string(msg), c.rc == 0 ? std::string() : head + c.message);
    EXPECT_EQ(table.count, c.count);
    list12_free(&table);
  }
}

TEST(EncZoom, StoresPositionsAsDoublesAndMagnificationsAsFloats) {
  TempDir dir;
  write_file(dir.file("z.txt"), "title\n100.25 1.1\n200,1.5\n300, 2.0\n");
  list12 table;
  list12_init(&table);
  // On success a null message buffer of size 0 is accepted.
  ASSERT_EQ(hlx_enc_zoom_read_cal(dir.file("z.txt").c_str(), &table, nullptr, 0), 0);
  ASSERT_EQ(table.count, 3);
  // table.data holds packed zoom_cal_point entries. Position is compared as a double (100.25 is
  // exact in binary). Magnification is compared against 1.1f, the float nearest 1.1, which would
  // not equal the double 1.1.
  auto *p = static_cast<zoom_cal_point *>(table.data);
  EXPECT_EQ(value_of(p[0].position), 100.25);
  EXPECT_EQ(value_of(p[0].mag), 1.1f);
  EXPECT_EQ(value_of(p[1].position), 200.0);
  EXPECT_EQ(value_of(p[2].mag), 2.0f);
  list12_free(&table);
}

TEST(EncZoom, MissingFileAndSmallBuffer) {
  TempDir dir;
  const std::string path = dir.file("absent.txt");
  list12 table;
  list12_init(&table);
  char msg[HLX_ENC_ZOOM_MSG_SIZE];
  // A path that does not exist gives CANT_OPEN with "Cannot open" text.
  EXPECT_EQ(hlx_enc_zoom_read_cal(path.c_str(), &table, msg, sizeof msg), ERR_HLX_ENC_ZOOM_CANT_OPEN_CAL_FILE);
  EXPECT_EQ(std::string(msg), " Cannot open HLX encoded zoom magnification calibration file \"" + path + "\" \n");
  char tiny[8];
  // An 8-byte buffer gets the first 7 characters " Cannot" plus the terminator, with the same
  // return code.
  EXPECT_EQ(hlx_enc_zoom_read_cal(path.c_str(), &table, tiny, sizeof tiny), ERR_HLX_ENC_ZOOM_CANT_OPEN_CAL_FILE);
  EXPECT_EQ(std::string(tiny), " Cannot");
  // A null path is refused as ERR_INVALID_PARAM, even with no message buffer.
  EXPECT_EQ(hlx_enc_zoom_read_cal(nullptr, &table, nullptr, 0), ERR_INVALID_PARAM);
  // A read error is not taken for the end of the file.
  EXPECT_EQ(hlx_enc_zoom_read_cal(dir.path().c_str(), &table, msg, sizeof msg), ERR_CANT_READ_FILE);
  // dir.path() names a directory; it is reported with "Cannot read", not "Cannot open", and the
  // table stays empty.
  EXPECT_EQ(std::string(msg), " Cannot read HLX encoded zoom magnification calibration file \"" +
                                  dir.path().string() + "\" \n");
  EXPECT_EQ(table.count, 0);
}

// Sets both the access and modification times to sec seconds plus nsec nanoseconds. Flag 0 follows
// symlinks. The nanosecond part lets the test make two versions that differ within one second.
void set_mtime(const std::string &path, time_t sec, long nsec) {
  struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(EncZoom, LoadsOnlyAChangedFile) {
  TempDir dir;
  const std::string path = dir.file("zc.txt");
  write_file(path, "t\n100 1\n200 2\n");
  set_mtime(path, 1700000000, 100);
  // calFile is the name to load. loadedFile is set by a successful load and lets an unchanged file
  // be skipped.
  enc_zoom zoom{};
  list12_init(&zoom.calTable);
  // calFile is allocated with u_malloc because the test frees it with u_free at the end.
  zoom.calFile = static_cast<char *>(u_malloc(path.size() + 1));
  std::strcpy(zoom.calFile, path.c_str());
  // CapturePrint collects the printed output so the "loaded from file" line can be checked.
  CapturePrint sink;
  ASSERT_EQ(hlx_enc_zoom_load_cal(&zoom, nullptr, 0), 0);
  EXPECT_EQ(sink.text(), "HLX encoded zoom calibration data loaded from file " + path + "\n");
  EXPECT_STREQ(zoom.loadedFile, path.c_str());
  EXPECT_EQ(zoom.calTable.count, 2);

  sink.clear();
  // Same file, same size, same mtime: the second load prints nothing and keeps the table.
  ASSERT_EQ(hlx_enc_zoom_load_cal(&zoom, nullptr, 0), 0);
  EXPECT_EQ(sink.text(), "") << "an unchanged file is not read again";

  // A quick edit of the same size within the same second is still seen.
  write_file(path, "t\n100 1\n300 3\n");
  // This mtime differs from the first only by 100 ns, and the content has the same size, yet the
  // load below reads it again.
  set_mtime(path, 1700000000, 200);
  ASSERT_EQ(hlx_enc_zoom_load_cal(&zoom, nullptr, 0), 0);
  EXPECT_NE(sink.text(), "");
  // The new second point, 300, shows the table was replaced.
  EXPECT_EQ(value_of(static_cast<zoom_cal_point *>(zoom.calTable.data)[1].position), 300.0);

  // A bad edit empties the table and forgets the file.
  write_file(path, "t\n100 1\n");
  char msg[HLX_ENC_ZOOM_MSG_SIZE];
  // The file now holds one pair and keeps the mtime of this write.
  EXPECT_EQ(hlx_enc_zoom_load_cal(&zoom, msg, sizeof msg), ERR_HLX_ENC_ZOOM_INVALID_CAL_FILE);
  EXPECT_EQ(zoom.calTable.count, 0);
  // loadedFile is reset to null, so the next call cannot take the file as already loaded.
  EXPECT_EQ(zoom.loadedFile, nullptr);
  EXPECT_NE(std::string(msg).find("Too few"), std::string::npos);

  // A missing file: nothing loaded, the table stays empty.
  ASSERT_EQ(unlink(path.c_str()), 0);
  // After unlink the load reports "Cannot access", unlike read_cal's "Cannot open" for a missing
  // path.
  EXPECT_EQ(hlx_enc_zoom_load_cal(&zoom, msg, sizeof msg), ERR_HLX_ENC_ZOOM_CANT_OPEN_CAL_FILE);
  EXPECT_EQ(std::string(msg),
            " Cannot access HLX encoded zoom magnification calibration file \"" + path + "\" \n");
  EXPECT_EQ(zoom.calTable.count, 0);
  u_free(zoom.calFile);
}

// With calFile null, the load uses a default name written with a backslash. The file is found as
// HLX/ZoomCal.txt under the working directory.
TEST(EncZoom, DefaultFileNameUsesABackslashAsSeparator) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("HLX").c_str(), 0755), 0);
  write_file(dir.file("HLX/ZoomCal.txt"), "t\n1 1\n2 2\n");
  // Changes the working directory of the whole test process so the relative default name resolves
  // inside dir.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  enc_zoom zoom{};
  list12_init(&zoom.calTable);
  CapturePrint sink;
  ASSERT_EQ(hlx_enc_zoom_load_cal(&zoom, nullptr, 0), 0);
  EXPECT_EQ(zoom.calTable.count, 2);
  EXPECT_EQ(zoom.calFile, nullptr) << "the written name is not changed";
  list12_free(&zoom.calTable);
  // loadedFile is owned by the zoom record and is released with u_free.
  u_free(zoom.loadedFile);
}

}  // namespace

// A FIFO without a writer and an endless device are refused at once, never
// waited on or read without bound (alarm ends the test if the read blocks).
TEST(EncZoom, FifoAndDeviceRefusedAtOnce) {
  TempDir dir;
  const std::string fifo = dir.file("zoom.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // If a read blocks, SIGALRM's default action ends the process after 20 seconds instead of
  // hanging the run.
  alarm(20);
  // A FIFO with no writer could block on open, and /dev/zero never reaches end of file; both must
  // fail with ERR_CANT_READ_FILE.
  for (const std::string &path : {fifo, std::string("/dev/zero")}) {
    list12 table;
    list12_init(&table);
    char msg[HLX_ENC_ZOOM_MSG_SIZE];
    EXPECT_EQ(hlx_enc_zoom_read_cal(path.c_str(), &table, msg, sizeof msg), ERR_CANT_READ_FILE) << path;
    EXPECT_EQ(std::string(msg), " Cannot read HLX encoded zoom magnification calibration file \"" + path + "\" \n");
    EXPECT_EQ(table.count, 0);
  }
  // Cancels the pending alarm once both paths have returned.
  alarm(0);
}

TEST(EncZoom, FileOverItsSizeLimitRefused) {
  TempDir dir;
  // Three valid pairs followed by a line of 2^20 + 1 'x' characters. The whole file is refused as
  // a read error, even though its pairs are valid.
  std::string big = pairs(3) + "# " + std::string((1 << 20) + 1, 'x') + "\n";
  write_file(dir.file("big.txt"), big);
  list12 table;
  list12_init(&table);
  char msg[HLX_ENC_ZOOM_MSG_SIZE];
  EXPECT_EQ(hlx_enc_zoom_read_cal(dir.file("big.txt").c_str(), &table, msg, sizeof msg), ERR_CANT_READ_FILE);
  EXPECT_EQ(std::string(msg), " Cannot read HLX encoded zoom magnification calibration file \"" +
                                  dir.file("big.txt") + "\" \n");
}
