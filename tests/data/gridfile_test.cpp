// Code V grid file writer: the exact bytes, the halving, the line layout, the
// title, and every way a write can fail.
#include "quem/gridfile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/gridtext.h"
#include "quem/errors.h"
#include "quem/hdrblock.h"
#include "support/capture.h"
#include "textfile_fixture.h"

namespace {

namespace fs = std::filesystem;
using quem::test::lines_of;
using quem::test::read_file;
using quem::test::TempDir;
using quem::test::write_file;

constexpr std::int32_t kNoData = 0x7FFFFFF8;

// Clears the whole field before copying at most size - 1 characters, so the text always ends with
// a terminator even when it is longer than the field, and every byte after it is zero.
void set_text(char *field, std::size_t size, const char *text) {
  std::memset(field, 0, size);
  std::strncpy(field, text, size - 1);
}

// A measurement: records and a phase matrix over a vector of cells.
struct Measurement {
  // The records and the matrix are value-initialised, so any field a test does not set is zero
  // when the writer reads it.
  df_header header{};
  df_sw_info sw{};
  std::vector<std::int32_t> cells;
  phase_matrix phase{};

  // The defaults give the grid line "GRD w h WFR WVL 0.6328 SSZ 65536.000000": phase_res 1 gives
  // 32768 counts, and 32768 / 0.5 = 65536. The matrix points into `cells`, so `cells` must not be
  // resized while `phase` is in use. An empty vector gives a null matrix and a size of 0.
  Measurement(int width, int height, std::vector<std::int32_t> values) : cells(std::move(values)) {
    header.phase_res = 1;
    header.scale_factor = 0.5f;
    header.wavelength = 6.328e-7f;
    sw.sw_type = 1;
    phase.window = wn_window{0, 0, static_cast<std::int16_t>(width), static_cast<std::int16_t>(height)};
    phase.size = static_cast<std::int32_t>(cells.size());
    phase.matrix = cells.empty() ? nullptr : cells.data();
  }
  // Passes the three records to the C entry point and returns its code, which is 0 on success.
  int write(const std::string &path) { return grd_write_file(path.c_str(), &header, &phase, &sw); }
};

// The fixture of golden/small.grd: every header field set, values that need
// one halving, cells without data, 12 values (a full line and two more).
Measurement golden_fixture() {
  // Leaving out the two no-data cells, the extremes are -65534 and 65535. One halving, an
  // arithmetic shift, gives -32767 and 32767, which fit the 16-bit range without touching -32768,
  // so the writer records shift 1.
  Measurement m(4, 3,
                {kNoData, -3, 40000, -100,           //
                 1, 2, 3, 0x7FFFFFFF,                //
                 -32767, 32767, 65535, -65534});
  df_header &h = m.header;
  h.req_1 = 1; h.req_2 = 2; h.req_3 = 0.5f; h.req_4 = 1.25f; h.req_5 = 3;
  h.time_stamp = 1310133839;
  m.sw.sw_type = 1; m.sw.sw_num1 = 8; m.sw.sw_num2 = 4; m.sw.sw_num3 = 2;
  set_text(m.sw.sw_text, sizeof m.sw.sw_text, "Vantoris 8.4.2");
  // With a non-empty comment, this text is also the title line that the block-read test expects
  // back.
  set_text(h.comment, sizeof h.comment, "Golden fixture");
  h.src_1 = 1;
  h.mag_1 = 1; h.mag_2 = 2.5f; h.mag_3 = 0.75f; h.mag_4 = 1;
  h.rmp_1 = 1; h.rmp_2 = 2; h.rmp_3 = 3;
  h.llv_1 = 10; h.llv_2 = 0.5f; h.llv_3 = 0.25f;
  h.mod_1 = 100; h.mod_2 = 200;
  h.con_1 = 7; h.con_2 = 8; h.con_3 = 0.5f; h.con_4 = 9;
  h.sgn = 1;
  h.sys_1 = 1; h.sys_2 = 2; h.sys_3 = 3; h.sys_4 = 4;
  set_text(h.onm, sizeof h.onm, "op");
  set_text(h.pnm, sizeof h.pnm, "PN-1");
  set_text(h.psn, sizeof h.psn, "SN-9");
  h.sur_flag = 0;
  return m;
}

// The lines after the GRD line.
std::vector<std::string> value_lines(const std::string &bytes) {
  // Indices 0 to 20 hold the magic line and the header block, 21 holds the title and 22 holds the
  // GRD line, so the values begin at index 23.
  std::vector<std::string> lines = lines_of(bytes);
  EXPECT_GE(lines.size(), 23u);
  return std::vector<std::string>(lines.begin() + 23, lines.end());
}

// Compares every byte with the checked-in file, so any change to number formatting, field order,
// line ends or halving shows up here.
TEST(GridFile, GoldenFileByteForByte) {
  TempDir dir;
  Measurement m = golden_fixture();
  ASSERT_EQ(m.write(dir.file("out.grd")), 0);
  std::string golden = read_file(std::string(QUEM_TEST_DIR) + "/golden/small.grd");
  // Without this check, an empty golden could only be matched by an empty output, and the
  // comparison would not test the format at all.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(read_file(dir.file("out.grd")), golden);
}

TEST(GridFile, BlockReadsBackAndLeavesTheTitleForTheCaller) {
  TempDir dir;
  Measurement m = golden_fixture();
  ASSERT_EQ(m.write(dir.file("out.grd")), 0);
  FILE *f = std::fopen(dir.file("out.grd").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char magic[64];
  ASSERT_NE(std::fgets(magic, sizeof magic, f), nullptr);
  EXPECT_STREQ(magic, "! QUEMGRD\r\n");
  df_header h{};
  df_sw_info sw{};
  wn_window window{};
  int shift = 0, line = 1;
  // The line counter starts at 1 because the magic line has already been read. It ends at 21, just
  // before the title, and the shift comes from the SCF line. The title line is still unread in the
  // stream afterwards.
  ASSERT_EQ(hdr_read_block(f, &h, &sw, &window, &shift, &line), 0);
  EXPECT_EQ(line, 21);
  EXPECT_EQ(shift, 1);
  EXPECT_EQ(h.phase_res, 1);
  EXPECT_EQ(window.width, 4);
  EXPECT_EQ(window.height, 3);
  EXPECT_STREQ(h.comment, "Golden fixture");
  EXPECT_EQ(h.llv_3, 0.25f);
  char title[128];
  ASSERT_NE(std::fgets(title, sizeof title, f), nullptr);
  EXPECT_STREQ(title, "Golden fixture\r\n");
  std::fclose(f);
}

// grid_shift halves min and max until both lie within -32767..32767, because -32768 is kept for no
// data. The scale is divided by 2 for each halving. Example: INT32_MIN >> 16 is -32768, which is
// still too low, so it takes 17 halvings to reach -16384.
TEST(GridFile, ShiftFromTheExtremes) {
  struct Case {
    std::int32_t min, max;
    int shift;
    std::int32_t min_after, max_after;
  };
  const Case cases[] = {
      {-32767, 32767, 0, -32767, 32767},
      {-32768, 0, 1, -16384, 0},
      {0, 32768, 1, 0, 16384},
      {-100, 40000, 1, -50, 20000},
      {INT32_MIN, 0, 17, -16384, 0},
      {0, 0x7FFFFFF7, 16, 0, 32767},
      {INT32_MIN, 0x7FFFFFF7, 17, -16384, 16383},
  };
  for (const Case &c : cases) {
    std::int32_t min = c.min, max = c.max;
    // The scale starts at 65536 so the expected value after n halvings is exactly 65536 / 2^n.
    float scale = 65536.0f;
    EXPECT_EQ(quem::data::grid_shift(&min, &max, &scale), c.shift) << c.min << " " << c.max;
    EXPECT_EQ(min, c.min_after);
    EXPECT_EQ(max, c.max_after);
    EXPECT_EQ(scale, static_cast<float>(65536.0 / (1 << c.shift)));
  }
}

TEST(GridFile, ShiftedValuesInTheFile) {
  struct Case {
    std::vector<std::int32_t> cells;
    const char *scf;  // SCF line
    const char *ssz;  // scale on the GRD line
    const char *values;
  };
  const Case cases[] = {
      {{-32767, 32767, kNoData}, "! SCF 1 0", "SSZ 65536.000000", "-32767  32767 -32768"},
      {{-32768, -3, kNoData}, "! SCF 1 1", "SSZ 32768.000000", "-16384     -2 -32768"},
      {{32768, 0, -1}, "! SCF 1 1", "SSZ 32768.000000", " 16384      0     -1"},
      {{INT32_MIN, 1, 0x7FFFFFFF}, "! SCF 1 17", "SSZ 0.500000", "-16384      0 -32768"},
      {{0x7FFFFFF7, -1, 0}, "! SCF 1 16", "SSZ 1.000000", " 32767     -1      0"},
  };
  TempDir dir;
  for (const Case &c : cases) {
    Measurement m(3, 1, c.cells);
    ASSERT_EQ(m.write(dir.file("s.grd")), 0);
    std::string bytes = read_file(dir.file("s.grd"));
    std::vector<std::string> lines = lines_of(bytes);
    // There are 23 header lines and one value line, because three values fit on one line and their
    // count is not a multiple of ten.
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines[18], c.scf);
    EXPECT_NE(lines[22].find(c.ssz), std::string::npos) << lines[22];
    // Each value fills a "%7d" field, so the leading blank belongs to the first field and not to a
    // separator.
    EXPECT_EQ(lines[23], std::string(" ") + c.values);
  }
}

// Each value takes 7 characters and each line holds ten of them. A line end follows every tenth
// value and also the last value. So when the count is a multiple of ten, such as 2x5 = 10, the
// file ends with an empty line.
TEST(GridFile, TenValuesToALineAndAlwaysAClosingLineEnd) {
  struct Case {
    int width, height;
    std::vector<std::size_t> lengths;  // of the value lines (7 characters a value)
  };
  const Case cases[] = {
      {2, 5, {70, 0}},   // n mod 10 = 0: the file ends with an empty line
      {4, 5, {70, 70, 0}},
      {11, 1, {70, 7}},  // n mod 10 = 1
      {3, 3, {63}},      // n mod 10 = 9
      {1, 1, {7}},
  };
  TempDir dir;
  for (const Case &c : cases) {
    std::vector<std::int32_t> cells(static_cast<std::size_t>(c.width * c.height));
    // The values -7, -4, -1, 2, … stay far inside 16 bits and away from kNoData, so the writer
    // applies no halving and every value appears exactly as "%7d" prints it.
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<std::int32_t>(i * 3 - 7);
    Measurement m(c.width, c.height, cells);
    ASSERT_EQ(m.write(dir.file("l.grd")), 0);
    std::string bytes = read_file(dir.file("l.grd"));
    std::vector<std::string> lines = value_lines(bytes);
    ASSERT_EQ(lines.size(), c.lengths.size()) << c.width << "x" << c.height;
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].size(), c.lengths[i]) << c.width << "x" << c.height << " line " << i;
      joined += lines[i];
    }
    std::string expected;
    for (std::int32_t v : cells) {
      char cell[16];
      std::snprintf(cell, sizeof cell, "%7d", v);
      expected += cell;
    }
    EXPECT_EQ(joined, expected);
  }
}

// The first pair on the line is width and height. Any non-zero sur_flag, even -3, gives SUR, and
// zero gives WFR. The wavelength is printed in micrometres. SSZ is counts / scale_factor: 4096 /
// 1, 131072 / 2, 4096 / 3 = 1365.333374. A zero scale prints inf.
TEST(GridFile, GridLine) {
  struct Case {
    int phase_res;
    float scale_factor;
    float wavelength;
    int sur_flag;
    const char *line;
  };
  const Case cases[] = {
      {1, 0.5f, 6.328e-7f, 0, "GRD 2 1 WFR WVL 0.6328 SSZ 65536.000000 NDA -32768"},
      {0, 1.0f, 5.5e-7f, 1, "GRD 2 1 SUR WVL 0.55 SSZ 4096.000000 NDA -32768"},
      {2, 2.0f, 1.064e-6f, -3, "GRD 2 1 SUR WVL 1.064 SSZ 65536.000000 NDA -32768"},
      {7, 3.0f, 1e-9f, 0, "GRD 2 1 WFR WVL 0.001 SSZ 1365.333374 NDA -32768"},
      {1, 0.0f, 0.0f, 0, "GRD 2 1 WFR WVL 0 SSZ inf NDA -32768"},
  };
  TempDir dir;
  for (const Case &c : cases) {
    Measurement m(2, 1, {1, 2});
    m.header.phase_res = static_cast<std::int16_t>(c.phase_res);
    m.header.scale_factor = c.scale_factor;
    m.header.wavelength = c.wavelength;
    m.header.sur_flag = static_cast<std::int16_t>(c.sur_flag);
    ASSERT_EQ(m.write(dir.file("g.grd")), 0);
    std::vector<std::string> lines = lines_of(read_file(dir.file("g.grd")));
    ASSERT_GE(lines.size(), 23u);
    EXPECT_EQ(lines[22], c.line);
  }
}

// When the comment is empty, the title is "Quem ", then a software name chosen by sw_type, then
// the time. The time is added only for a positive time stamp, and an unknown type adds no name. A
// comment is used as it stands: it is cut to 80 characters, and CR and LF inside it become blanks.
TEST(GridFile, Title) {
  struct Case {
    std::string comment;
    int sw_type;
    std::int32_t time_stamp;
    std::string title;
  };
  const Case cases[] = {
      {"", 1, 0, "Quem Vantoris "},
      {"", 0, -5, "Quem Unknown Software "},
      {"", 2, 1310133839, "Quem Quindelora Fri Jul 08 14:03:59 2011"},
      {"", 3, 1, "Quem vrask Thu Jan 01 00:00:01 1970"},
      {"", 9, 0, "Quem "},
      {"", -1, 0, "Quem "},
      {std::string(81, 'c'), 1, 5, std::string(80, 'c')},
      {"two\r\nlines", 1, 0, "two  lines"},
      {" ", 1, 0, " "},
  };
  // The expected times are in UTC, so the time zone is fixed before any write. This changes the
  // environment for the rest of the test process.
  setenv("TZ", "UTC0", 1);
  TempDir dir;
  for (const Case &c : cases) {
    Measurement m(1, 1, {0});
    set_text(m.header.comment, sizeof m.header.comment, c.comment.c_str());
    m.sw.sw_type = static_cast<std::int16_t>(c.sw_type);
    m.header.time_stamp = c.time_stamp;
    ASSERT_EQ(m.write(dir.file("t.grd")), 0);
    std::vector<std::string> lines = lines_of(read_file(dir.file("t.grd")));
    ASSERT_GE(lines.size(), 22u);
    EXPECT_EQ(lines[21], c.title);
  }
}

// A grid with zero width, or one whose cells are all no-data, is refused before any file is
// opened. The existing file keeps its contents, and only old.grd is left in the directory, so no
// temporary file remains.
TEST(GridFile, NoDataWritesNothing) {
  TempDir dir;
  write_file(dir.file("old.grd"), "old contents");
  Measurement empty(0, 7, {});
  Measurement invalid(2, 1, {kNoData, 0x7FFFFFFF});
  EXPECT_EQ(empty.write(dir.file("new.grd")), ERR_ALL_BAD_DATA);
  EXPECT_EQ(invalid.write(dir.file("new.grd")), ERR_ALL_BAD_DATA);
  EXPECT_EQ(invalid.write(dir.file("old.grd")), ERR_ALL_BAD_DATA);
  EXPECT_FALSE(fs::exists(dir.file("new.grd")));
  EXPECT_EQ(read_file(dir.file("old.grd")), "old contents");
  EXPECT_EQ(quem::test::names_in(dir.path()).size(), 1u);  // no temporary file left
}

// Extremes given by the caller that do not hold every cell: the halving
// would be wrong (and the text of such a cell outside the table), so the
// write fails as a reading error and leaves nothing.
TEST(GridFile, KnownExtremesThatMissACellWriteNothing) {
  TempDir dir;
  Measurement m(3, 1, {-70000, 5, 70000});
  // The extremes are given instead of computed. With the maximum set to 69999 while a cell holds
  // 70000, the chosen shift could leave a value outside the 16-bit range.
  quem::data::CellExtremes narrow;
  narrow.min = -70000;
  narrow.max = 69999;
  EXPECT_EQ(quem::data::write_grid_file(dir.file("out.grd").c_str(), m.header, m.phase, m.sw, &narrow),
            ERR_CORRUPT_DATA_FILE);
  EXPECT_TRUE(quem::test::names_in(dir.path()).empty());
  // With the true extremes, the output is the same as the one grd_write_file produces when it
  // finds the extremes itself.
  quem::data::CellExtremes exact = narrow;
  exact.max = 70000;
  EXPECT_EQ(quem::data::write_grid_file(dir.file("out.grd").c_str(), m.header, m.phase, m.sw, &exact), 0);
  ASSERT_EQ(m.write(dir.file("plain.grd")), 0);
  EXPECT_EQ(read_file(dir.file("out.grd")), read_file(dir.file("plain.grd")));
}

// A directory, a path under a missing directory and an empty path all fail to create a file. The
// directory stays empty, so nothing temporary was put inside it.
TEST(GridFile, CannotCreate) {
  TempDir dir;
  fs::create_directory(dir.path() / "sub");
  Measurement m(1, 1, {5});
  EXPECT_EQ(m.write(dir.file("sub")), ERR_CANT_CREATE_FILE);
  EXPECT_EQ(m.write(dir.file("missing/out.grd")), ERR_CANT_CREATE_FILE);
  EXPECT_EQ(m.write(""), ERR_CANT_CREATE_FILE);
  EXPECT_TRUE(fs::is_directory(dir.path() / "sub"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "sub"));
}

TEST(GridFile, FullDeviceIsAWriteFailure) {
  Measurement m(1, 1, {5});
  // Writing fails for lack of space, and this is reported as a write error, not a create error.
  EXPECT_EQ(m.write("/dev/full"), ERR_CANT_WRITE_FILE);
  struct stat st {};
  ASSERT_EQ(::stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));  // written in place, never replaced
  // A successful write to a character device shows the writer also writes such targets in place.
  EXPECT_EQ(m.write("/dev/null"), 0);
}

// Runs the writer in a child whose file-size limit is `limit` bytes.
int write_with_size_limit(Measurement &m, const std::string &path, rlim_t limit) {
  // The limit applies only to the forked child, so the test process keeps its own limit.
  pid_t pid = fork();
  if (pid == 0) {
    // While SIGXFSZ is ignored, going over the limit makes the write fail instead of killing the
    // child, so the writer's error path runs.
    signal(SIGXFSZ, SIG_IGN);
    rlimit rl{limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    _exit(m.write(path) & 0xFF);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Only the low 8 bits of the writer's code reach the parent. A child that ends through a signal
  // gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GridFile, FileSizeLimitLeavesTheDestinationAsItWas) {
  TempDir dir;
  // 200000 cells at 7 characters each is about 1.4 MB, far above the 100000-byte limit, so the
  // write fails part way through the values.
  std::vector<std::int32_t> cells(200000, 1234);
  Measurement m(400, 500, cells);
  write_file(dir.file("old.grd"), "previous grid");
  EXPECT_EQ(write_with_size_limit(m, dir.file("old.grd"), 100000), ERR_CANT_WRITE_FILE);
  EXPECT_EQ(write_with_size_limit(m, dir.file("new.grd"), 100000), ERR_CANT_WRITE_FILE);
  EXPECT_EQ(read_file(dir.file("old.grd")), "previous grid");
  EXPECT_FALSE(fs::exists(dir.file("new.grd")));
  // Only old.grd remains, so the partial output was removed in both cases.
  EXPECT_EQ(quem::test::names_in(dir.path()).size(), 1u);
  // Without the limit the same write succeeds: 20000 full lines, one empty.
  ASSERT_EQ(m.write(dir.file("new.grd")), 0);
  // 200000 values at ten to a line gives 20000 full lines. Because the count is a multiple of ten,
  // a final empty line follows them.
  EXPECT_EQ(value_lines(read_file(dir.file("new.grd"))).size(), 20001u);
}

TEST(GridFile, ReplacingKeepsModeAndFollowsLinks) {
  TempDir dir;
  write_file(dir.file("target.grd"), "old");
  ASSERT_EQ(::chmod(dir.file("target.grd").c_str(), 0640), 0);
  fs::create_symlink("target.grd", dir.path() / "link.grd");
  Measurement m = golden_fixture();
  // Writing through the link replaces the contents of the target. The link itself stays, and the
  // target keeps mode 0640.
  ASSERT_EQ(m.write(dir.file("link.grd")), 0);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.grd"));
  std::string golden = read_file(std::string(QUEM_TEST_DIR) + "/golden/small.grd");
  EXPECT_EQ(read_file(dir.file("target.grd")), golden);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("target.grd").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Only the target and the link remain, so no temporary file was left behind.
  EXPECT_EQ(quem::test::names_in(dir.path()).size(), 2u);
}

TEST(GridFile, LongestFileName) {
  TempDir dir;
  std::string name(NAME_MAX, 'n');  // no room for a longer temporary name
  Measurement m(1, 1, {5});
  ASSERT_EQ(m.write(dir.file(name)), 0);
  // The file must start with the magic line, so the write went to the full-length name itself.
  EXPECT_EQ(read_file(dir.file(name)).rfind("! QUEMGRD\r\n", 0), 0u);
  EXPECT_EQ(quem::test::names_in(dir.path()).size(), 1u);
}

TEST(GridFile, WidePath) {
  TempDir dir;
  // The name holds "é" as the UTF-8 bytes C3 A9 on a path that is otherwise ASCII.
  std::string narrow = dir.file("w\xC3\xA9.grd");
  // The FF FE prefix marks the argument as UTF-16 little-endian. The writer finds the same file as
  // the narrow UTF-8 path.
  std::string wide("\xFF\xFE", 2);
  for (unsigned char c : narrow) {
    // ASCII and U+00E9 only: one UTF-16 unit each.
    if (c == 0xC3) continue;
    char16_t unit = c == 0xA9 ? u'\u00e9' : static_cast<char16_t>(c);
    wide += static_cast<char>(unit & 0xFF);
    wide += static_cast<char>(unit >> 8);
  }
  // Two zero bytes end the UTF-16 string, and c_str adds one more.
  wide.append(2, '\0');
  Measurement m(1, 1, {5});
  ASSERT_EQ(grd_write_file(wide.c_str(), &m.header, &m.phase, &m.sw), 0);
  EXPECT_TRUE(fs::exists(narrow));
}

TEST(GridFile, InvalidArguments) {
  Measurement m(2, 2, {1, 2, 3, 4});
  // Each null record is refused with ERR_INVALID_PARAM.
  EXPECT_EQ(grd_write_file(nullptr, &m.header, &m.phase, &m.sw), ERR_INVALID_PARAM);
  EXPECT_EQ(grd_write_file("/dev/null", nullptr, &m.phase, &m.sw), ERR_INVALID_PARAM);
  EXPECT_EQ(grd_write_file("/dev/null", &m.header, nullptr, &m.sw), ERR_INVALID_PARAM);
  EXPECT_EQ(grd_write_file("/dev/null", &m.header, &m.phase, nullptr), ERR_INVALID_PARAM);
  // Four cells are needed for a 2x2 window, so a size of 3 is refused.
  m.phase.size = 3;  // a block smaller than its window
  EXPECT_EQ(grd_write_file("/dev/null", &m.header, &m.phase, &m.sw), ERR_INVALID_PARAM);
}

TEST(GridFile, WriterPrintsNothing) {
  // CapturePrint collects what goes through the library's print routine. Together with the stderr
  // capture, this covers both ways of printing.
  quem::test::CapturePrint capture;
  TempDir dir;
  Measurement m(1, 1, {kNoData});
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.write(dir.file("x.grd")), ERR_ALL_BAD_DATA);
  // Even for /dev/full the result is ERR_ALL_BAD_DATA, so the data check happens before any
  // attempt to write.
  EXPECT_EQ(m.write("/dev/full"), ERR_ALL_BAD_DATA);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(capture.text(), "");
}

}  // namespace
