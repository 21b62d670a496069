// Coordinate-pair files.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fail_alloc.h"
#include "quem/dirs.h"
#include "quem/errors.h"
#include "support/capture.h"

using quem::test::CapturePrint;
using quem::test::read_file;
using quem::test::TempDir;
using quem::test::write_file;
namespace fs = std::filesystem;

namespace {

// Copies the list's first count pairs into a vector, so whole lists compare with one check.
std::vector<std::pair<float, float>> items(const list8 &l) {
  std::vector<std::pair<float, float>> out;
  const auto *p = static_cast<const u_pair *>(l.data);
  for (int32_t i = 0; i < l.count; ++i) out.emplace_back(p[i].x, p[i].y);
  return out;
}

// A list holding the given pairs.
struct PairList {
  list8 list{};
  // Sizes the list exactly with keep 0, then copies the pairs. The copy is skipped when the list
  // is empty, and the destructor frees the list.
  explicit PairList(const std::vector<u_pair> &pairs) {
    list8_init(&list);
    EXPECT_EQ(list8_resize(&list, static_cast<int32_t>(pairs.size()), 0), 0);
    if (!pairs.empty()) std::memcpy(list.data, pairs.data(), pairs.size() * sizeof(u_pair));
  }
  ~PairList() { list8_free(&list); }
};

using Pairs = std::vector<std::pair<float, float>>;

}  // namespace

TEST(ReadPairs, CommentsBlankLinesSeparatorsAndExtraWords) {
  TempDir tmp;
  // Accepted: comment lines, blank or whitespace-only lines, a comma or blanks between numbers,
  // extra words after y, CR and tabs, a leading "+", forms like ".5" and "6.", and a last line
  // ending in a \x1a byte with no line feed.
  write_file(tmp.file("p"), "# a comment\n\n1.5, 2.5\n3 4 third word\r\n\t+5,\t-2.5e-3 \r\n  \t \n.5 6.\x1a");
  list8 l{};
  list8_init(&l);
  CapturePrint capture;
  ASSERT_EQ(u_read_pairs(tmp.file("p").c_str(), &l), 0);
  EXPECT_EQ(items(l), (Pairs{{1.5f, 2.5f}, {3, 4}, {5, -2.5e-3f}, {0.5f, 6}}));
  EXPECT_EQ(l.count, 4);
  EXPECT_EQ(capture.text(), "");
  // A list that held more is resized to what was read.
  write_file(tmp.file("q"), "7 8\n");
  // The list still holds four pairs from the first read; afterwards it holds only the pair just
  // read.
  ASSERT_EQ(u_read_pairs(tmp.file("q").c_str(), &l), 0);
  EXPECT_EQ(items(l), (Pairs{{7, 8}}));
  list8_free(&l);
}

TEST(ReadPairs, OverlongLineReadWholeAndCountedOnce) {
  TempDir tmp;
  write_file(tmp.file("p"), "1 2 " + std::string(2000, 'z') + "\n3 4\nbad\n");
  list8 l{};
  list8_init(&l);
  CapturePrint capture;
  EXPECT_EQ(u_read_pairs(tmp.file("p").c_str(), &l), ERR_CANT_READ_FILE);
  EXPECT_EQ(capture.text(), "Error in data file " + tmp.file("p") + "\nLine 3:\nbad\n");
}

TEST(ReadPairs, BadLinesNamedWithTheirNumber) {
  struct Case {
    std::string bad_line;
  } cases[] = {
      {"1.5"},          // no y
      {"1.5,"},         // no y
      {"x 2"},          // not a number
      {"1 2y"},         // trailing garbage in a number
      {"1 0x10"},       // hexadecimal is not taken
      {"1e999 0"},      // beyond double
      {"1e39 0"},       // beyond single precision
      {"nan 1"},        // not finite
      {"1 -inf"},
      {" # indented"},  // a comment starts in the first column
      {"+-1 2"},
      {",,,"},
  };
  TempDir tmp;
  CapturePrint capture;
  for (const Case &c : cases) {
    // Each bad line is the third line, between good ones. The message names the file, the line
    // number and the line's text. The list starts with two pairs and must end freed.
    write_file(tmp.file("p"), "# header\n0 0\n" + c.bad_line + "\n9 9\n");
    PairList l({{1, 1}, {2, 2}});
    capture.clear();
    EXPECT_EQ(u_read_pairs(tmp.file("p").c_str(), &l.list), ERR_CANT_READ_FILE) << c.bad_line;
    EXPECT_EQ(capture.text(), "Error in data file " + tmp.file("p") + "\nLine 3:\n" + c.bad_line + "\n");
    // The list is freed on an error.
    EXPECT_EQ(l.list.data, nullptr);
    EXPECT_EQ(l.list.count, 0);
    EXPECT_EQ(l.list.capacity, 0);
  }
}

TEST(ReadPairs, NoPairsAtAll) {
  TempDir tmp;
  list8 l{};
  list8_init(&l);
  CapturePrint capture;
  write_file(tmp.file("comments"), "# one\n# two\n");
  EXPECT_EQ(u_read_pairs(tmp.file("comments").c_str(), &l), ERR_CANT_READ_FILE);
  EXPECT_EQ(capture.text(), "No coordinate pair data found.\nError in data file " + tmp.file("comments") +
                                "\nLine 2:\n# two\n");
  capture.clear();
  write_file(tmp.file("empty"), "");
  EXPECT_EQ(u_read_pairs(tmp.file("empty").c_str(), &l), ERR_CANT_READ_FILE);
  EXPECT_EQ(capture.text(), "No coordinate pair data found.\nError in data file " + tmp.file("empty") + "\n");
}

TEST(ReadPairs, MissingFileOrArguments) {
  TempDir tmp;
  list8 l{};
  list8_init(&l);
  CapturePrint capture;
  EXPECT_EQ(u_read_pairs(tmp.file("missing").c_str(), &l), ERR_CANT_OPEN_FILE);
  // A missing file is reported by name, and null arguments are refused.
  EXPECT_EQ(capture.text(), "u_read_pairs: cannot open file '" + tmp.file("missing") + "'\n");
  EXPECT_EQ(u_read_pairs(tmp.file("missing").c_str(), nullptr), ERR_INVALID_PARAM);
  EXPECT_EQ(u_read_pairs(nullptr, &l), ERR_INVALID_PARAM);
}

TEST(ReadPairs, ListAllocationFailureIsReturned) {
  TempDir tmp;
  write_file(tmp.file("p"), "1 2\n");
  list8 l{};
  list8_init(&l);
  // Set so that the list's allocation fails; the code returns ERR_NO_MEM.
  quem::test::FailingAllocator fail(1);
  EXPECT_EQ(u_read_pairs(tmp.file("p").c_str(), &l), ERR_NO_MEM);
}

TEST(WritePairs, FormatIsPercent13Point6g) {
  std::vector<u_pair> pairs = {{1.5f, -2.25f}, {1e-5f, 123456789.0f}, {0.0f, -0.0f},
                               {3.14159265f, -1e30f}, {1e-40f, 65535.0f}};
  std::string expected;
  for (const u_pair &p : pairs) {
    char line[64];
    // The expected text comes from the same format: each number in 13 columns with six significant
    // digits.
    std::snprintf(line, sizeof line, "%13.6g %13.6g\n", static_cast<double>(p.x), static_cast<double>(p.y));
    expected += line;
  }
  ASSERT_EQ(expected.substr(0, 28), "          1.5         -2.25\n");
  TempDir tmp;
  PairList l(pairs);
  ASSERT_EQ(u_write_pairs(tmp.file("out").c_str(), &l.list), 0);
  EXPECT_EQ(read_file(tmp.file("out")), expected);
  // Read back: the numbers as written (six significant digits).
  list8 back{};
  list8_init(&back);
  ASSERT_EQ(u_read_pairs(tmp.file("out").c_str(), &back), 0);
  Pairs written;
  const char *text = expected.c_str();
  float x, y;
  int used = 0;
  // The back-read list is compared with the written text parsed by sscanf, not with the original
  // floats. Six digits do not keep every float.
  while (std::sscanf(text, "%f %f%n", &x, &y, &used) == 2) {
    written.emplace_back(x, y);
    text += used;
  }
  EXPECT_EQ(items(back), written);
  list8_free(&back);
}

TEST(WritePairs, EmptyListGivesEmptyFile) {
  TempDir tmp;
  PairList l({});
  ASSERT_EQ(u_write_pairs(tmp.file("out").c_str(), &l.list), 0);
  // Even an empty list creates the file.
  EXPECT_TRUE(fs::exists(tmp.file("out")));
  EXPECT_EQ(read_file(tmp.file("out")), "");
}

TEST(WritePairs, FailuresReportedAndOldFileKept) {
  TempDir tmp;
  PairList l(std::vector<u_pair>(5000, u_pair{1.0f, 2.0f}));
  CapturePrint capture;
  EXPECT_EQ(u_write_pairs(tmp.file("out").c_str(), nullptr), ERR_INVALID_PARAM);
  EXPECT_EQ(u_write_pairs(nullptr, &l.list), ERR_INVALID_PARAM);
  capture.clear();
  EXPECT_EQ(u_write_pairs(tmp.file("no/dir/out").c_str(), &l.list), ERR_CANT_OPEN_FILE);
  EXPECT_EQ(capture.text(), "u_write_pairs: cannot create file '" + tmp.file("no/dir/out") + "'\n");
  // A write cut short by the file-size limit: reported, and the old file stays.
  write_file(tmp.file("out"), "old\n");
  capture.clear();
  // 5000 lines of 28 bytes exceed the 1000-byte limit. SIGXFSZ is ignored so the process is not
  // killed and the write fails with an error instead. The limit is restored right after the call.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, SIG_IGN);
  rlimit lower = saved;
  lower.rlim_cur = 1000;
  setrlimit(RLIMIT_FSIZE, &lower);
  int code = u_write_pairs(tmp.file("out").c_str(), &l.list);
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(code, ERR_CANT_WRITE_FILE);
  EXPECT_EQ(capture.text(), "u_write_pairs: error writing file '" + tmp.file("out") + "'\n");
  EXPECT_EQ(read_file(tmp.file("out")), "old\n");
  // One entry in the folder means no partly written file was left beside the old one.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

// A FIFO without a writer, an endless device and a folder are refused at
// once, never waited on or read without bound (alarm ends the test if the
// read blocks).
TEST(ReadPairs, FifoDeviceAndFolderRefusedAtOnce) {
  TempDir tmp;
  const std::string fifo = tmp.file("pairs.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  list8 l{};
  list8_init(&l);
  CapturePrint capture;
  alarm(20);
  // A FIFO with no writer, an endless device and a folder, in that order.
  for (const std::string &path : {fifo, std::string("/dev/zero"), tmp.path().string()}) {
    capture.clear();
    EXPECT_EQ(u_read_pairs(path.c_str(), &l), ERR_CANT_READ_FILE) << path;
    EXPECT_EQ(capture.text(), "u_read_pairs: cannot read '" + path + "': not a regular file\n");
  }
  alarm(0);
  // Refused paths add nothing to the list.
  EXPECT_EQ(l.count, 0);
}

// 300 000 pairs: the list grows geometrically (one step of 100 at a time
// took seconds); every pair arrives in order.
TEST(ReadPairs, ManyPairsReadWhole) {
  TempDir tmp;
  constexpr int kCount = 300000;
  std::string text;
  text.reserve(kCount * 16);
  // y is -i / 4.0 printed by to_string, so the check converts the same double to float.
  for (int i = 0; i < kCount; ++i) text += std::to_string(i) + " " + std::to_string(-i / 4.0) + "\n";
  write_file(tmp.file("many"), text);
  list8 l{};
  list8_init(&l);
  ASSERT_EQ(u_read_pairs(tmp.file("many").c_str(), &l), 0);
  ASSERT_EQ(l.count, kCount);
  const auto *p = static_cast<const u_pair *>(l.data);
  // Indices from both ends and the middle of the list.
  for (int i : {0, 1, 4097, 150001, kCount - 1}) {
    EXPECT_EQ(p[i].x, static_cast<float>(i)) << i;
    EXPECT_EQ(p[i].y, static_cast<float>(-i / 4.0)) << i;
  }
  list8_free(&l);
}
