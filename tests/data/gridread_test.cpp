// Grid file reader: the values and the scale undone from the shift, the
// grid line's tokens, the title, line ends, and every way a file can be bad.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/fringetext.h"
#include "support/fail_alloc.h"
#include "quem/errors.h"
#include "quem/fringefile.h"
#include "quem/gridfile.h"
#include "support/capture.h"
#include "textfile_fixture.h"

namespace {

namespace fs = std::filesystem;
using quem::test::TempDir;
using quem::test::TextFile;
using quem::test::write_file;

// The reader puts this value in a cell whose file value equals the NDA value of the grid line.
constexpr std::int32_t kNoData = 0x7FFFFFF8;

// One read of a grid file given as bytes, with what it printed.
struct GridRead {
  int code = -1;
  df_header header{};
  df_sw_info sw{};
  phase_matrix phase{};
  std::string err;

  GridRead() = default;
  GridRead(const GridRead &) = delete;
  GridRead &operator=(const GridRead &) = delete;
  ~GridRead() { phase_matrix_free(&phase); }

  // Copies width x height values. If the read failed and left no matrix, it returns an empty
  // vector.
  std::vector<std::int32_t> cells() const {
    if (phase.matrix == nullptr) return {};
    return std::vector<std::int32_t>(phase.matrix,
                                     phase.matrix + phase.window.width * phase.window.height);
  }
};

// Each call uses its own temporary directory, which is removed when the call returns. The read
// result lives in memory, so the file is no longer needed by then. The messages printed during the
// read go into r.err.
void read_grid(GridRead &r, const std::string &bytes) {
  TempDir dir;
  write_file(dir.file("in.grd"), bytes);
  {
    quem::test::CapturePrint capture;
    r.code = grd_read_file(dir.file("in.grd").c_str(), &r.header, &r.phase, &r.sw);
    r.err = capture.text();
  }
}


TEST(GridRead, ShiftCountUndoneAndNoDataMappedBack) {
  // With shift 2 a written 5 reads back as 20; the scale factor is
  // counts / (SSZ x 4) for phase_res 1.
  TextFile f = quem::test::small_grid();
  f.block.push_back("! SCF 1 2");
  f.line = "GRD 3 1 WFR WVL 0.6328 SSZ 100 NDA -32768";
  // With shift 2, 5 becomes 20 and -3 becomes -12, and -32768 equals the NDA value, so it becomes
  // kNoData.
  f.values = "      5 -32768     -3\r\n";
  GridRead r;
  read_grid(r, f.bytes());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.cells(), (std::vector<std::int32_t>{20, kNoData, -12}));
  EXPECT_EQ(r.header.phase_res, 1);
  // phase_res 1 gives 32768 counts, and 32768 / (100 x 4) = 81.92.
  EXPECT_EQ(r.header.scale_factor, static_cast<float>(32768.0 / (100.0 * 4)));
  EXPECT_EQ(r.header.wavelength, static_cast<float>(0.6328f * 0.000001));
  EXPECT_EQ(r.header.sur_flag, 0);
  EXPECT_EQ(r.phase.window.x, 0);
  EXPECT_EQ(r.phase.window.width, 3);
  EXPECT_EQ(r.phase.window.height, 1);
  EXPECT_GE(r.phase.size, 3);
}

TEST(GridRead, WithoutScfTheValuesStandAsWritten) {
  // No SCF line: shift -1, phase_res 0, values unshifted, 4096 / SSZ.
  TextFile f = quem::test::small_grid();
  // A shift of 3 turns the 5 into 40, and phase_res 2 gives 131072 counts, so the scale is 131072
  // / (65536 x 8).
  f.block.push_back("! SCF 2 3");
  GridRead with_scf;
  read_grid(with_scf, f.bytes());
  ASSERT_EQ(with_scf.code, 0);
  EXPECT_EQ(with_scf.cells(), (std::vector<std::int32_t>{40, kNoData}));
  EXPECT_EQ(with_scf.header.scale_factor, static_cast<float>(131072.0 / (65536.0 * 8)));

  f.block.pop_back();
  f.line = "GRD 2 1 WFR WVL 0.6328 SSZ 3 NDA -32768";
  GridRead without;
  read_grid(without, f.bytes());
  ASSERT_EQ(without.code, 0);
  EXPECT_EQ(without.header.phase_res, 0);
  EXPECT_EQ(without.cells(), (std::vector<std::int32_t>{5, kNoData}));
  // 4096 / 3 is worked out in float, so the result is compared as single precision.
  EXPECT_EQ(without.header.scale_factor, 4096.0f / 3.0f);  // single precision
}

TEST(GridRead, TokensInAnyOrderAndCase) {
  const char *lines[] = {
      "GRD 2 1 SUR WVL 0.5 SSZ 2 NDA 7",
      "nda 7 ssz 2 wvl 0.5 sur grd 2 1",
      "Ssz 2\tGrd 2 1  Nda 7 Sur Wvl 0.5   ",
      "WFR GRD 9 9 GRD 2 1 SUR WVL 0.5 SSZ 2 NDA 7",  // the last of each wins
  };
  for (const char *line : lines) {
    TextFile f = quem::test::small_grid();
    f.line = line;
    // The first value equals NDA 7, so it becomes kNoData. With no SCF line the scale is 4096 /
    // SSZ = 4096 / 2 = 2048.
    f.values = "7 8\n";
    GridRead r;
    read_grid(r, f.bytes());
    ASSERT_EQ(r.code, 0) << line << ": " << r.err;
    EXPECT_EQ(r.cells(), (std::vector<std::int32_t>{kNoData, 8})) << line;
    EXPECT_EQ(r.header.sur_flag, 1) << line;
    EXPECT_EQ(r.header.scale_factor, 2048.0f) << line;
  }
}

TEST(GridRead, WithoutNdaEveryValueIsData) {
  TextFile f = quem::test::small_grid();
  f.line = "GRD 2 1 WFR WVL 0.6328 SSZ 65536";
  // With no NDA token, -32768 is an ordinary value.
  f.values = "-32768      0\r\n";
  GridRead r;
  read_grid(r, f.bytes());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.cells(), (std::vector<std::int32_t>{-32768, 0}));
}

TEST(GridRead, ValuesAreSevenCharacterFields) {
  // "%7d" takes at most seven characters, sign included, and any white
  // space (line ends too) between values.
  struct Case {
    std::string values;
    std::vector<std::int32_t> cells;
  };
  const Case cases[] = {
      {"1234567890 5\n", {1234567, 890, 5}},
      {"-1234567 0\n", {-123456, 7, 0}},
      {"1-2+3\n", {1, -2, 3}},
      {"\n\n  +999999\r\n\t-0\n 4", {999999, 0, 4}},
  };
  for (const Case &c : cases) {
    TextFile f = quem::test::small_grid();
    f.line = "GRD 3 1 WFR WVL 1 SSZ 1";
    f.values = c.values;
    GridRead r;
    read_grid(r, f.bytes());
    ASSERT_EQ(r.code, 0) << c.values << r.err;
    EXPECT_EQ(r.cells(), c.cells) << c.values;
  }
}

// Both line-end styles are accepted, and so is a Ctrl-Z after the values. SCF 1 1 doubles 5 to 10.
// The empty comment is filled from the title line.
TEST(GridRead, LineEndsAndCtrlZ) {
  TextFile f = quem::test::small_grid();
  f.block.push_back("! SCF 1 1");
  for (const char *eol : {"\r\n", "\n"}) {
    for (const char *tail : {"", "\x1a"}) {
      TextFile g = f;
      g.eol = eol;
      g.values = std::string("      5 -32768") + eol + tail;
      GridRead r;
      read_grid(r, g.bytes());
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.cells(), (std::vector<std::int32_t>{10, kNoData}));
      EXPECT_STREQ(r.header.comment, "A title");
    }
  }
  // No line end after the last value, and a Ctrl-Z right after it.
  f.values = "5 -32768\x1a";
  GridRead r;
  read_grid(r, f.bytes());
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.cells(), (std::vector<std::int32_t>{10, kNoData}));
}

TEST(GridRead, MagicLineMayCarryMore) {
  TextFile f = quem::test::small_grid();
  // Only the first nine characters must match. Anything after them on the magic line is ignored.
  f.magic = "! QUEMGRD written by hand";
  GridRead r;
  read_grid(r, f.bytes());
  EXPECT_EQ(r.code, 0);
  // A shorter prefix is refused with the message naming the expected magic line.
  f.magic = "! QUEMGR";
  GridRead short_magic;
  read_grid(short_magic, f.bytes());
  EXPECT_EQ(short_magic.code, ERR_NOT_A_DATA_FILE);
  EXPECT_EQ(short_magic.err, "Expected line 1 to be \"! QUEMGRD\"\n");
}

// The title fills the comment only when the block's COM field is empty or all blanks. The title is
// trimmed of blanks and tabs first, and an empty title leaves the comment empty.
TEST(GridRead, TitleFillsAnEmptyComment) {
  struct Case {
    std::vector<std::string> block;
    std::string title;
    std::string comment;
  };
  // Builds a COM line whose quoted field is 81 characters long: the text padded with blanks.
  const std::string com_set = "! COM \"" + std::string("from the block") + std::string(67, ' ') + "\"";
  const std::string com_blank = "! COM \"" + std::string(81, ' ') + "\"";
  const std::string long_title = std::string(20, ' ') + std::string(70, 'a') + std::string(50, 'b');
  const Case cases[] = {
      {{"! REQ 1 2 3 4 5"}, " \t Quem Vantoris  \t", "Quem Vantoris"},
      {{"! REQ 1 2 3 4 5", com_set}, "The title", "from the block"},
      {{"! REQ 1 2 3 4 5", com_blank}, "Blank comment", "Blank comment"},
      {{"! REQ 1 2 3 4 5"}, "", ""},
      // 99 characters are kept (20 blanks, 70 a, 9 b), trimmed, cut to 81;
      // the rest of the line is discarded, not read as the grid line.
      {{"! REQ 1 2 3 4 5"}, long_title, std::string(70, 'a') + std::string(9, 'b')},
      {{"! REQ 1 2 3 4 5"}, std::string(200, 'x'), std::string(81, 'x')},
  };
  for (const Case &c : cases) {
    TextFile f = quem::test::small_grid();
    f.block = c.block;
    f.title = c.title;
    GridRead r;
    read_grid(r, f.bytes());
    ASSERT_EQ(r.code, 0) << c.title << r.err;
    EXPECT_EQ(std::string(r.header.comment), c.comment);
    EXPECT_EQ(r.cells(), (std::vector<std::int32_t>{5, kNoData}));
  }
}

TEST(GridRead, CommentBeginningWithBangSurvivesTheTitleLine) {
  // A title line beginning with '!' would be taken for a block line and the
  // grid line for the title; the writer puts a blank in front of it.
  df_header h{};
  df_sw_info sw{};
  std::strcpy(h.comment, "!important");
  h.scale_factor = 1;
  std::vector<std::int32_t> cells = {3, kNoData};
  phase_matrix pm{2, {0, 0, 2, 1}, cells.data()};
  TempDir dir;
  ASSERT_EQ(grd_write_file(dir.file("b.grd").c_str(), &h, &pm, &sw), 0);
  std::string bytes = quem::test::read_file(dir.file("b.grd"));
  // The writer puts a blank before the title so the line no longer begins with '!'.
  EXPECT_NE(bytes.find("\r\n !important\r\nGRD 2 1"), std::string::npos);
  GridRead r;
  read_grid(r, bytes);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_STREQ(r.header.comment, "!important");
  EXPECT_EQ(r.cells(), cells);
}

TEST(GridRead, ShiftBoundaries) {
  // The shifted value must stay within int32 and below the no-data range.
  struct Case {
    int shift;
    std::int32_t value;
    int code;
    std::int32_t cell;
  };
  const Case cases[] = {
      {31, 0, 0, 0},
      {31, -1, 0, INT32_MIN},
      {31, 1, ERR_CORRUPT_DATA_FILE, 0},
      {17, -16384, 0, INT32_MIN},
      {17, 16383, 0, 0x7FFE0000},
      {17, 16384, ERR_CORRUPT_DATA_FILE, 0},
      {16, 32767, 0, 0x7FFF0000},
      {17, -16385, ERR_CORRUPT_DATA_FILE, 0},
      {8, 9999999, ERR_CORRUPT_DATA_FILE, 0},
      {7, 9999999, 0, 1279999872},
      {32, 0, ERR_CORRUPT_DATA_FILE, 0},   // a shift above 31 is never trusted
      {1000, 0, ERR_CORRUPT_DATA_FILE, 0},
      {-7, 5, 0, 5},                        // a negative shift shifts nothing
  };
  for (const Case &c : cases) {
    TextFile f = quem::test::small_grid();
    f.block.push_back("! SCF 0 " + std::to_string(c.shift));
    f.line = "GRD 1 1 WFR WVL 1 SSZ 1 NDA -32768";
    // The values begin with an empty line, so the reader has to skip a line end before the value.
    f.values = "\r\n" + std::to_string(c.value) + "\r\n";
    GridRead r;
    read_grid(r, f.bytes());
    ASSERT_EQ(r.code, c.code) << c.shift << " " << c.value;
    if (c.code == 0) {
      EXPECT_EQ(r.cells(), std::vector<std::int32_t>{c.cell});
    } else {
      EXPECT_EQ(r.phase.matrix, nullptr);  // freed again
      EXPECT_NE(r.err, "");
    }
  }
  // The message names the value's line (the grid line is line 5 here).
  TextFile f = quem::test::small_grid();
  f.block.push_back("! SCF 0 20");
  f.line = "GRD 3 1 WFR WVL 1 SSZ 1";
  f.values = "1\r\n\r\n2\r\n9999\r\n";
  GridRead r;
  read_grid(r, f.bytes());
  EXPECT_EQ(r.code, ERR_CORRUPT_DATA_FILE);
  EXPECT_EQ(r.err, "grd_read_file: value 9999 shifted by 20 on line 9 is out of range\n");
}

// Files that must be refused, with the code and the message.
struct Corrupt {
  const char *name;
  std::string bytes;
  int code;
  // An empty string means nothing may be printed.
  const char *message;  // printed through u_print; nullptr: not checked
};

std::vector<Corrupt> corrupt_grids() {
  auto with_line = [](const std::string &line) {
    TextFile f = quem::test::small_grid();
    f.line = line;
    return f.bytes();
  };
  auto with_values = [](const std::string &line, const std::string &values) {
    TextFile f = quem::test::small_grid();
    f.line = line;
    f.values = values;
    return f.bytes();
  };
  TextFile no_req = quem::test::small_grid();
  no_req.block = {"! TMS 5"};
  TextFile bad_block = quem::test::small_grid();
  bad_block.block.push_back("! SRC 1 2");
  // The magic line "! QUEMGRD\r\n" is 11 bytes, so "wrong_magic" keeps the rest of a good file
  // unchanged.
  std::string good = quem::test::small_grid().bytes();
  // A header that ends right after the title line, with no grid line.
  std::string head = "! QUEMGRD\r\n! REQ 1 2 3 4 5\r\nTitle\r\n";
  // Failures of the block and of the grid line's syntax give ERR_CORRUPT_DATA_FILE. A stray or
  // unknown token, including one glued to a number or one of any length, gives
  // ERR_NOT_A_DATA_FILE. A GRD value outside 0..32767, such as 65538, is refused and not wrapped.
  // Values that run out or stop at a non-digit give ERR_PREMATURE_EOF.
  return {
      {"empty", "", ERR_PREMATURE_EOF, ""},
      {"ctrl_z_only", "\x1a", ERR_PREMATURE_EOF, ""},
      {"wrong_magic", "! QUEMZFR\r\n" + good.substr(11), ERR_NOT_A_DATA_FILE,
       "Expected line 1 to be \"! QUEMGRD\"\n"},
      {"binary", std::string("\x88\x1b\x03\x71\0\0\0", 7), ERR_NOT_A_DATA_FILE, nullptr},
      {"no_req", no_req.bytes(), ERR_CORRUPT_DATA_FILE,
       "Header is missing line beginning with \"! REQ\"\n"},
      {"short_src", bad_block.bytes(), ERR_CORRUPT_DATA_FILE, "Error reading line 3\n"},
      {"block_cut", "! QUEMGRD\r\n! REQ 1 2 3", ERR_PREMATURE_EOF, "Error reading line 2\n"},
      {"no_title", "! QUEMGRD\r\n! REQ 1 2 3 4 5\r\n", ERR_CORRUPT_DATA_FILE, ""},
      {"no_grid_line", head, ERR_CORRUPT_DATA_FILE, ""},
      {"grid_line_cut_at_eof", head + "GRD 2 1 WFR WVL 1 SSZ 1 NDA -32768", ERR_PREMATURE_EOF, ""},
      {"no_grd", with_line("WFR WVL 1 SSZ 1 NDA -32768"), ERR_CORRUPT_DATA_FILE, ""},
      {"no_type", with_line("GRD 2 1 WVL 1 SSZ 1"), ERR_CORRUPT_DATA_FILE, ""},
      {"no_wvl", with_line("GRD 2 1 SUR SSZ 1"), ERR_CORRUPT_DATA_FILE, ""},
      {"no_ssz", with_line("GRD 2 1 SUR WVL 1"), ERR_CORRUPT_DATA_FILE, ""},
      {"zfr_token", with_line("ZFR 4 GRD 2 1 SUR WVL 1 SSZ 1"), ERR_NOT_A_DATA_FILE, ""},
      {"zrn_token", with_line("GRD 2 1 SUR WVL 1 SSZ 1 ZRN"), ERR_NOT_A_DATA_FILE, ""},
      {"unknown_token", with_line("GRD 2 1 SUR WVL 1 SSZ 1 XYZ"), ERR_NOT_A_DATA_FILE, ""},
      {"glued_token", with_line("GRD2 1 SUR WVL 1 SSZ 1"), ERR_NOT_A_DATA_FILE, ""},
      {"token_111", with_line("GRD 2 1 SUR WVL 1 SSZ 1 " + std::string(111, 'N')),
       ERR_NOT_A_DATA_FILE, ""},
      {"token_112", with_line("GRD 2 1 SUR WVL 1 SSZ 1 " + std::string(112, 'N')),
       ERR_NOT_A_DATA_FILE, ""},
      {"token_5000", with_line(std::string(5000, 'G') + " GRD 2 1 SUR WVL 1 SSZ 1"),
       ERR_NOT_A_DATA_FILE, ""},
      {"grd_letters", with_line("GRD x 1 SUR WVL 1 SSZ 1"), ERR_CORRUPT_DATA_FILE,
       "Error reading line 4\n"},
      {"grd_one_value", with_line("GRD 2"), ERR_CORRUPT_DATA_FILE, "Error reading line 4\n"},
      {"grd_negative", with_line("GRD -1 2 SUR WVL 1 SSZ 1"), ERR_CORRUPT_DATA_FILE,
       "Error reading line 4\n"},
      {"grd_32768", with_line("GRD 32768 1 SUR WVL 1 SSZ 1"), ERR_CORRUPT_DATA_FILE,
       "Error reading line 4\n"},
      {"grd_wraps_16_bits", with_line("GRD 65538 1 SUR WVL 1 SSZ 1"), ERR_CORRUPT_DATA_FILE,
       "Error reading line 4\n"},
      {"grd_huge", with_line("GRD 2 99999999999999999999999 SUR WVL 1 SSZ 1"),
       ERR_CORRUPT_DATA_FILE, "Error reading line 4\n"},
      {"wvl_letters", with_line("GRD 2 1 SUR WVL abc SSZ 1"), ERR_CORRUPT_DATA_FILE,
       "Error reading line 4\n"},
      {"ssz_at_end", with_line("GRD 2 1 SUR WVL 1 SSZ"), ERR_CORRUPT_DATA_FILE,
       "Error reading line 4\n"},
      {"nda_beyond_int32", with_line("GRD 2 1 SUR WVL 1 SSZ 1 NDA 3000000000"),
       ERR_CORRUPT_DATA_FILE, "Error reading line 4\n"},
      {"zero_cells", with_line("GRD 0 5 SUR WVL 1 SSZ 1"), ERR_PARAM_OUT_OF_RANGE, ""},
      {"too_few_values", with_values("GRD 2 2 SUR WVL 1 SSZ 1", "1 2 3\r\n"), ERR_PREMATURE_EOF,
       ""},
      {"letters_in_values", with_values("GRD 2 2 SUR WVL 1 SSZ 1", "1 2 x 4\r\n"),
       ERR_PREMATURE_EOF, ""},
      {"lone_sign", with_values("GRD 2 1 SUR WVL 1 SSZ 1", "1 -\r\n"), ERR_PREMATURE_EOF, ""},
      {"ctrl_z_in_values", with_values("GRD 2 1 SUR WVL 1 SSZ 1", "1\x1a 2\r\n"),
       ERR_PREMATURE_EOF, ""},
      {"huge_grid_tiny_file", with_values("GRD 32767 32767 SUR WVL 1 SSZ 1", "1 2 3\r\n"),
       ERR_PREMATURE_EOF, ""},
  };
}

TEST(GridRead, CorruptFilesAreRefused) {
  for (const Corrupt &c : corrupt_grids()) {
    // Each case is also offered as a "corrupt_" seed. The fuzz-seed test then requires the grid
    // reader to refuse it.
    quem::test::maybe_seed("fuzz_grd_read_file", std::string("corrupt_") + c.name, c.bytes);
    GridRead r;
    read_grid(r, c.bytes);
    EXPECT_EQ(r.code, c.code) << c.name << ": " << err_name(r.code) << " " << r.err;
    if (c.message != nullptr) {
      EXPECT_EQ(r.err, c.message) << c.name;
    }
    // The reader leaves no matrix behind on any failure.
    EXPECT_EQ(r.phase.matrix, nullptr) << c.name;
  }
}

// A 32767 x 32767 grid would need about 4 GB. The reader must find that the file is too short
// before it allocates anything.
TEST(GridRead, HugeGridInATinyFileAllocatesNothing) {
  TextFile f = quem::test::small_grid();
  f.line = "GRD 32767 32767 SUR WVL 1 SSZ 1";
  quem::test::FailingAllocator counting;
  GridRead r;
  read_grid(r, f.bytes());
  EXPECT_EQ(r.code, ERR_PREMATURE_EOF);
  EXPECT_EQ(quem::test::FailingAllocator::calls(), 0);
}

TEST(GridRead, AllocationFailureIsNoMemory) {
  TextFile f = quem::test::small_grid();
  // With an allocation made to fail, the read reports ERR_NO_MEM and leaves no matrix.
  quem::test::FailingAllocator failing(1);
  GridRead r;
  read_grid(r, f.bytes());
  EXPECT_EQ(r.code, ERR_NO_MEM);
  EXPECT_EQ(r.phase.matrix, nullptr);
}

TEST(GridRead, FilesThatCannotBeRead) {
  TempDir dir;
  GridRead r;
  // A missing file, a directory and an empty name all fail to open.
  EXPECT_EQ(grd_read_file(dir.file("missing.grd").c_str(), &r.header, &r.phase, &r.sw),
            ERR_CANT_OPEN_FILE);
  EXPECT_EQ(grd_read_file(dir.path().c_str(), &r.header, &r.phase, &r.sw), ERR_CANT_OPEN_FILE);
  EXPECT_EQ(grd_read_file("", &r.header, &r.phase, &r.sw), ERR_CANT_OPEN_FILE);
  // Reading this file fails at once (EIO).
  EXPECT_EQ(grd_read_file("/proc/self/mem", &r.header, &r.phase, &r.sw), ERR_CANT_READ_FILE);
  EXPECT_EQ(grd_read_file(nullptr, &r.header, &r.phase, &r.sw), ERR_INVALID_PARAM);
  // "x" need not exist: a null record is reported as ERR_INVALID_PARAM, not as an open failure, so
  // the arguments are checked before the file is opened.
  EXPECT_EQ(grd_read_file("x", nullptr, &r.phase, &r.sw), ERR_INVALID_PARAM);
  EXPECT_EQ(grd_read_file("x", &r.header, nullptr, &r.sw), ERR_INVALID_PARAM);
  EXPECT_EQ(grd_read_file("x", &r.header, &r.phase, nullptr), ERR_INVALID_PARAM);
}

TEST(GridRead, WidePathAndPipe) {
  TempDir dir;
  write_file(dir.file("w.grd"), quem::test::small_grid().bytes());
  // For an ASCII path, each UTF-16 little-endian unit is the byte followed by a zero.
  std::string wide("\xFF\xFE", 2);
  for (char c : dir.file("w.grd")) {
    wide += c;
    wide += '\0';
  }
  wide.append(2, '\0');
  GridRead r;
  ASSERT_EQ(grd_read_file(wide.c_str(), &r.header, &r.phase, &r.sw), 0);
  EXPECT_EQ(r.cells(), (std::vector<std::int32_t>{5, kNoData}));

  // A FIFO is read forward only, without the size check of a regular file.
  std::string fifo = dir.file("pipe.grd");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string bytes = quem::test::small_grid().bytes();
  // Opening the FIFO waits until the other end is opened too, so the child writes while the parent
  // reads.
  pid_t pid = fork();
  if (pid == 0) {
    FILE *w = std::fopen(fifo.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), w);
    std::fclose(w);
    _exit(0);
  }
  GridRead p;
  EXPECT_EQ(grd_read_file(fifo.c_str(), &p.header, &p.phase, &p.sw), 0);
  EXPECT_EQ(p.cells(), (std::vector<std::int32_t>{5, kNoData}));
  int status = 0;
  waitpid(pid, &status, 0);
}

TEST(GridRead, RecordsAreZeroedFirst) {
  TextFile f = quem::test::small_grid();
  GridRead r;
  // The 0x5A fill shows which fields the reader sets: it zeroes both records before parsing.
  std::memset(&r.header, 0x5A, sizeof r.header);
  std::memset(&r.sw, 0x5A, sizeof r.sw);
  read_grid(r, f.bytes());
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.header.mod_1, 0);
  EXPECT_EQ(r.header.raw_1454[100], 0);
  EXPECT_EQ(r.sw.sw_type, 0);
  // src_1 is 1 even though the file has no SRC line.
  EXPECT_EQ(r.header.src_1, 1);  // no SRC line
  EXPECT_EQ(r.header.req_4, 1.25f);
}

// Every seed of the two reader fuzz targets (files the writers made, and the
// corrupt fixtures of these tests) read by both readers: under the sanitizer
// build this runs the readers on every one of them.
TEST(GridRead, ReadersOnEveryFuzzSeed) {
  // The corpus is found relative to the test data directory.
  const fs::path corpus = fs::path(QUEM_TEST_DIR) / ".." / ".." / "fuzz" / "corpus";
  std::size_t files = 0, written = 0;
  for (const char *target : {"fuzz_grd_read_file", "fuzz_zfr_read_file"}) {
    ASSERT_TRUE(fs::is_directory(corpus / target)) << target;
    for (const auto &entry : fs::directory_iterator(corpus / target)) {
      std::string path = entry.path().string();
      std::string name = entry.path().filename().string();
      bool grid = std::string(target) == "fuzz_grd_read_file";
      GridRead g;
      df_header h{};
      df_sw_info sw{};
      zfr_coefs coefs{};
      wn_window window{};
      int z = 0;
      {
        quem::test::CapturePrint quiet;  // the readers' messages are not checked here
        g.code = grd_read_file(path.c_str(), &g.header, &g.phase, &g.sw);
        z = zfr_read_file(path.c_str(), &h, &coefs, &sw, &window);
      }
      ++files;
      // A "written_" seed must be read by its own reader and refused as not a data file by the
      // other.
      if (name.rfind("written_", 0) == 0) {
        ++written;
        EXPECT_EQ(grid ? g.code : z, 0) << path;
        EXPECT_EQ(grid ? z : g.code, ERR_NOT_A_DATA_FILE) << path;
      } else if (name.rfind("corrupt_", 0) == 0) {
        EXPECT_NE(grid ? g.code : z, 0) << path;
      }
    }
  }
  // The lower bounds keep a missing or nearly empty corpus from passing with nothing read.
  EXPECT_GE(files, 40u);
  EXPECT_GE(written, 8u);
}

// grd_keyword changes the token to upper case in place and matches only whole words. "GRDX", "GR"
// and the block keyword "REQ" are unknown. A token that starts with a line-end character, or a
// null pointer, gives GRD_LINE_END, and such a token is left unchanged.
TEST(GridKeyword, Table) {
  struct Case {
    const char *token;
    int code;
    const char *after;  // the token after the call
  };
  const Case cases[] = {
      {"GRD", GRD_GRD, "GRD"}, {"ZRN", GRD_ZRN, "ZRN"}, {"ZFR", GRD_ZFR, "ZFR"},
      {"SUR", GRD_SUR, "SUR"}, {"WFR", GRD_WFR, "WFR"}, {"WVL", GRD_WVL, "WVL"},
      {"SSZ", GRD_SSZ, "SSZ"}, {"NDA", GRD_NDA, "NDA"}, {"nda", GRD_NDA, "NDA"},
      {"gRd", GRD_GRD, "GRD"}, {"GRDX", GRD_UNKNOWN, "GRDX"}, {"GR", GRD_UNKNOWN, "GR"},
      {"", GRD_UNKNOWN, ""},   {"abc", GRD_UNKNOWN, "ABC"}, {"\r\n", GRD_LINE_END, "\r\n"},
      {"\nGRD", GRD_LINE_END, "\nGRD"}, {"REQ", GRD_UNKNOWN, "REQ"},
  };
  for (const Case &c : cases) {
    // Sixteen bytes are enough for the longest token in the table.
    char buffer[16];
    std::strcpy(buffer, c.token);
    EXPECT_EQ(grd_keyword(buffer), c.code) << c.token;
    EXPECT_STREQ(buffer, c.after);
  }
  EXPECT_EQ(grd_keyword(nullptr), GRD_LINE_END);
}

}  // namespace
