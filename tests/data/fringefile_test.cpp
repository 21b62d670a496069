// Zernike fringe files: the writer's layout, counts and failures, the
// "%12.4f" text, and the fringe reader with its bad files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "data/textout.h"
#include "quem/errors.h"
#include "quem/fringefile.h"
#include "support/capture.h"
#include "textfile_fixture.h"

namespace {

namespace fs = std::filesystem;
using quem::test::lines_of;
using quem::test::read_file;
using quem::test::TempDir;
using quem::test::TextFile;
using quem::test::write_file;

// Reference text for one written coefficient: printf's %12.4f plus the separating space. The
// 512-byte buffer holds the 300-odd digits that 1e300 or the double maximum produce.
std::string printf_fixed(double v) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%12.4f ", v);
  return buffer;
}

// A fringe record ready to write. Coefficient i is (i+1)*1.125 - 7.00005, so each value has a
// fifth decimal that the four-decimal output must round, and all ZFR_MAX_TERMS slots are filled
// even though only n_terms are written.
struct Fringe {
  df_header header{};
  df_sw_info sw{};
  zfr_coefs coefs{};
  wn_window window{3, 4, 640, 480};

  explicit Fringe(int n) {
    header.phase_res = 1;
    header.scale_factor = 0.5f;
    header.wavelength = 6.328e-7f;
    header.sur_flag = 0;
    sw.sw_type = 1;
    coefs.n_terms = static_cast<std::int16_t>(n);
    for (int i = 0; i < ZFR_MAX_TERMS; ++i) coefs.coef[i] = (i + 1) * 1.125 - 7.00005;
  }
  // Hands the four records to zfr_write_file and returns its error code, 0 on success.
  int write(const std::string &path) const {
    return zfr_write_file(path.c_str(), &header, &coefs, &sw, &window);
  }
};

TEST(FringeWrite, Layout) {
  TempDir dir;
  Fringe f(4);
  f.coefs.coef[0] = 1.23456;
  f.coefs.coef[1] = -0.5;
  f.coefs.coef[2] = 0.00004;
  f.coefs.coef[3] = 12345678.9;
  ASSERT_EQ(f.write(dir.file("a.zfr")), 0);
  std::vector<std::string> lines = lines_of(read_file(dir.file("a.zfr")));
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_EQ(lines[0], "! QUEMZFR");
  EXPECT_EQ(lines[1].substr(0, 6), "! REQ ");
  // The SRC line writes 0, then the window's width and height; the window's x and y (3, 4) do not
  // appear.
  EXPECT_EQ(lines[5], "! SRC 0 640 480");
  EXPECT_EQ(lines[18], "! SCF 1 0");  // shift 0 whatever the data
  EXPECT_EQ(lines[21], "Quem Vantoris ");
  // WFR marks sur_flag 0, and the wavelength 6.328e-7 is written a million times larger as 0.6328.
  // With phase_res 1 and scale_factor 0.5, SSZ comes out as 65536.
  EXPECT_EQ(lines[22], "ZFR 4 WFR WVL 0.6328 SSZ 65536.000000");  // the scale is never halved
  // Values are rounded to four decimals (0.00004 gives 0.0000), and a value wider than 12
  // characters, such as 12345678.9000, just makes the line longer.
  EXPECT_EQ(lines[23], "      1.2346      -0.5000       0.0000 12345678.9000 ");
}

TEST(FringeWrite, SixToALineAndAlwaysAClosingLineEnd) {
  struct Case {
    int n;
    std::vector<int> per_line;
  };
  // Lines hold six values each; when the count is a multiple of six, as 36, the file still ends
  // with an empty line.
  const Case cases[] = {
      {3, {3}},          {4, {4}},          {9, {6, 3}}, {16, {6, 6, 4}}, {25, {6, 6, 6, 6, 1}},
      {36, {6, 6, 6, 6, 6, 6, 0}},  // a full last line: the file ends with an empty line
      {37, {6, 6, 6, 6, 6, 6, 1}},
  };
  TempDir dir;
  for (const Case &c : cases) {
    Fringe f(c.n);
    f.header.sur_flag = 2;
    ASSERT_EQ(f.write(dir.file("n.zfr")), 0) << c.n;
    std::vector<std::string> lines = lines_of(read_file(dir.file("n.zfr")));
    // 23 lines come before the values, then one line per entry of per_line.
    ASSERT_EQ(lines.size(), 23u + c.per_line.size()) << c.n;
    // sur_flag 2 is written as SUR.
    EXPECT_EQ(lines[22], "ZFR " + std::to_string(c.n) + " SUR WVL 0.6328 SSZ 65536.000000");
    int k = 0;
    for (std::size_t i = 0; i < c.per_line.size(); ++i) {
      std::string expected;
      for (int j = 0; j < c.per_line[i]; ++j) expected += printf_fixed(f.coefs.coef[k++]);
      EXPECT_EQ(lines[23 + i], expected) << c.n << " line " << i;
    }
    EXPECT_EQ(k, c.n);
  }
}

TEST(FringeWrite, CountNotInTheListWritesNothing) {
  TempDir dir;
  write_file(dir.file("old.zfr"), "old contents");
  // Counts next to accepted ones (5, 10, 38), zero, a negative count and the int16_t maximum are
  // all refused.
  for (int n : {10, 0, -3, 5, 38, 32767}) {
    Fringe f(n);
    EXPECT_EQ(f.write(dir.file("new.zfr")), ERR_INVALID_PARAM) << n;
    // A refused write over an existing file must leave its contents as they were.
    EXPECT_EQ(f.write(dir.file("old.zfr")), ERR_INVALID_PARAM) << n;
  }
  EXPECT_FALSE(fs::exists(dir.file("new.zfr")));
  EXPECT_EQ(read_file(dir.file("old.zfr")), "old contents");
  std::size_t entries = 0;
  for (const auto &e : fs::directory_iterator(dir.path())) entries += e.is_regular_file();
  // Only old.zfr remains, so a refused write leaves no temporary file behind.
  EXPECT_EQ(entries, 1u);  // no temporary file left behind
}

TEST(FringeWrite, Failures) {
  TempDir dir;
  Fringe f(9);
  // /dev/full opens, but every write to it fails, so this gives ERR_CANT_WRITE_FILE rather than a
  // create error.
  EXPECT_EQ(f.write("/dev/full"), ERR_CANT_WRITE_FILE);
  EXPECT_EQ(f.write("/dev/null"), 0);
  fs::create_directory(dir.path() / "sub");
  // A path naming a directory, or one whose parent directory is missing, cannot be created as a
  // file.
  EXPECT_EQ(f.write(dir.file("sub")), ERR_CANT_CREATE_FILE);
  EXPECT_EQ(f.write(dir.file("missing/x.zfr")), ERR_CANT_CREATE_FILE);
  EXPECT_EQ(zfr_write_file(nullptr, &f.header, &f.coefs, &f.sw, &f.window), ERR_INVALID_PARAM);
  EXPECT_EQ(zfr_write_file("/dev/null", nullptr, &f.coefs, &f.sw, &f.window), ERR_INVALID_PARAM);
  EXPECT_EQ(zfr_write_file("/dev/null", &f.header, nullptr, &f.sw, &f.window), ERR_INVALID_PARAM);
  EXPECT_EQ(zfr_write_file("/dev/null", &f.header, &f.coefs, nullptr, &f.window),
            ERR_INVALID_PARAM);
  EXPECT_EQ(zfr_write_file("/dev/null", &f.header, &f.coefs, &f.sw, nullptr), ERR_INVALID_PARAM);

  // A write cut short by the file-size limit leaves the old file as it was.
  write_file(dir.file("old.zfr"), "previous");
  // The child lowers its own file-size limit to 100 bytes, which cuts the nine-term file short.
  // Ignoring SIGXFSZ makes the oversized write fail with an error instead of killing the process.
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit rl{100, 100};
    setrlimit(RLIMIT_FSIZE, &rl);
    // The exit status carries only the low 8 bits of the return code, and the parent compares them
    // with ERR_CANT_WRITE_FILE.
    _exit(f.write(dir.file("old.zfr")) & 0xFF);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), ERR_CANT_WRITE_FILE);
  // The old file keeps its contents even though the new write failed partway.
  EXPECT_EQ(read_file(dir.file("old.zfr")), "previous");
}

TEST(FringeWrite, FixedTextMatchesPrintf) {
  // The fixed seed gives the same values on every run.
  std::mt19937_64 rng(4);
  std::vector<double> values = {0.0,      -0.0,     0.00005, -0.00005, 0.00015, 1e300, -1e300,
                                12.34565, 2.5e-5,   1e-320,  123456789012.0,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::quiet_NaN()};
  for (int i = 0; i < 2000; ++i) {
    // Raw 64-bit patterns reach NaNs, infinities, subnormals and huge exponents.
    std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
    // An integer in [-1000000, 1000000] scaled by 2^-k, for k in 0..23, is exact in a double. Such
    // values can fall exactly on a fourth-decimal tie, as 1/32 = 0.03125 does.
    values.push_back(std::ldexp(static_cast<double>(rng() % 2000001) - 1000000.0, -int(rng() % 24)));
  }
  for (double v : values) {
    std::string out;
    // Width 12 and precision 4 match the writer's fields; the space is added here because
    // printf_fixed includes one.
    quem::text::append_fixed(out, v, 12, 4);
    out += ' ';
    EXPECT_EQ(out, printf_fixed(v)) << v;
  }
}

// ---- reading ------------------------------------------------------------------

struct FringeRead {
  // code starts at -1 so an untouched result cannot pass as success. window starts at (7,8,9,10)
  // so tests can tell which fields the reader overwrites.
  int code = -1;
  df_header header{};
  df_sw_info sw{};
  zfr_coefs coefs{};
  wn_window window{7, 8, 9, 10};
  std::string err;
};

// Writes the bytes to a fresh file, reads that file back and keeps whatever the reader printed;
// the inner scope ends the capture before returning.
void read_fringe(FringeRead &r, const std::string &bytes) {
  TempDir dir;
  write_file(dir.file("in.zfr"), bytes);
  {
    quem::test::CapturePrint capture;
    r.code = zfr_read_file(dir.file("in.zfr").c_str(), &r.header, &r.coefs, &r.sw, &r.window);
    r.err = capture.text();
  }
}

TEST(FringeRead, WrittenFileReadsBackWithPhaseResZero) {
  TempDir dir;
  Fringe f(9);
  // Per the comment, phase_res 2 with scale 0.5 gives SSZ 262144.
  f.header.phase_res = 2;  // SUPER: SSZ 131072 / 0.5
  f.header.sur_flag = 1;
  f.header.mag_2 = 2.5f;
  std::strcpy(f.header.pnm, "part 7");
  ASSERT_EQ(f.write(dir.file("r.zfr")), 0);
  FringeRead r;
  // Width and height are set to 1 so their replacement from the SRC line shows; x and y must stay.
  r.window = {7, 8, 1, 1};
  read_fringe(r, read_file(dir.file("r.zfr")));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The reader sets phase_res to 0 and derives scale_factor as 4096 / SSZ, here 4096 / 262144 =
  // 1/64, instead of restoring 0.5.
  EXPECT_EQ(r.header.phase_res, 0);
  EXPECT_EQ(r.header.scale_factor, 4096.0f / 262144.0f);  // 4096 / SSZ
  EXPECT_EQ(r.header.sur_flag, 1);
  EXPECT_EQ(r.header.mag_2, 2.5f);
  EXPECT_STREQ(r.header.pnm, "part 7");
  EXPECT_STREQ(r.header.comment, "Quem Vantoris");  // the title, trimmed
  EXPECT_EQ(r.window.x, 7);  // only width and height come from the SRC line
  EXPECT_EQ(r.window.y, 8);
  EXPECT_EQ(r.window.width, 640);
  EXPECT_EQ(r.window.height, 480);
  ASSERT_EQ(r.coefs.n_terms, 9);
  // Four written decimals bound the error by half a unit of the last place, 0.00005.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(r.coefs.coef[i], f.coefs.coef[i], 0.00005) << i;
  // Slots past n_terms come back as zero.
  for (int i = 9; i < ZFR_MAX_TERMS; ++i) EXPECT_EQ(r.coefs.coef[i], 0.0);
}

TEST(FringeRead, SpecialValuesAndLineEnds) {
  for (const char *eol : {"\r\n", "\n"}) {
    // Every mix of CRLF or LF line ends, with or without a trailing 0x1A byte, must read the same.
    for (const char *tail : {"", "\x1a"}) {
      TextFile f = quem::test::small_fringe();
      f.eol = eol;
      // With SSZ 8192 the scale is 4096/8192 = 0.5, and WFR gives sur_flag 0.
      f.line = "wvl 0.55 zfr 4 ssz 8192 wfr nda";  // any order and case; a bare NDA is ignored
      // Values may span lines and may be written as inf, INFINITY, nan, or with a sign and an
      // exponent.
      f.values = std::string("  inf -INFINITY") + eol + "nan +1.5e2" + eol + tail;
      FringeRead r;
      read_fringe(r, f.bytes());
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.coefs.n_terms, 4);
      EXPECT_EQ(r.coefs.coef[0], std::numeric_limits<double>::infinity());
      EXPECT_EQ(r.coefs.coef[1], -std::numeric_limits<double>::infinity());
      EXPECT_TRUE(std::isnan(r.coefs.coef[2]));
      EXPECT_EQ(r.coefs.coef[3], 150.0);
      EXPECT_EQ(r.header.sur_flag, 0);
      EXPECT_EQ(r.header.scale_factor, 0.5f);
      // WVL is read in units a million times the stored wavelength, so 0.55 becomes 0.55e-6.
      EXPECT_EQ(r.header.wavelength, static_cast<float>(0.55f * 0.000001));
      EXPECT_EQ(r.window.width, 9);  // no SRC line: the caller's window stays
    }
  }
}

TEST(FringeRead, CorruptFilesAreRefused) {
  struct Case {
    const char *name;
    std::string line;
    std::string values;
    int code;
    const char *message;
  };
  const std::string ok_values = "1 2 3 4\r\n";
  // 10 is not an allowed count, and 65540 would become 4 if cut to 16 bits. Only unparsable header
  // numbers print the line-4 message. GRD, ZRN, an NDA with a value or a 300-character token make
  // the file no data file. A missing ZFR, type, WVL or SSZ makes it corrupt. Too few or malformed
  // values end as ERR_PREMATURE_EOF.
  const Case cases[] = {
      {"count_10", "ZFR 10 SUR WVL 1 SSZ 1", ok_values, ERR_CORRUPT_DATA_FILE, ""},
      {"count_wraps_to_4", "ZFR 65540 SUR WVL 1 SSZ 1", ok_values, ERR_CORRUPT_DATA_FILE, ""},
      {"count_huge", "ZFR 99999999999999999999999 SUR WVL 1 SSZ 1", ok_values,
       ERR_CORRUPT_DATA_FILE, ""},
      {"count_letters", "ZFR four SUR WVL 1 SSZ 1", ok_values, ERR_CORRUPT_DATA_FILE,
       "Error reading line 4\n"},
      {"grd_token", "ZFR 4 SUR WVL 1 SSZ 1 GRD 2 2", ok_values, ERR_NOT_A_DATA_FILE, ""},
      {"zrn_token", "ZRN ZFR 4 SUR WVL 1 SSZ 1", ok_values, ERR_NOT_A_DATA_FILE, ""},
      {"nda_value", "ZFR 4 SUR WVL 1 SSZ 1 NDA -32768", ok_values, ERR_NOT_A_DATA_FILE, ""},
      {"long_token", "ZFR 4 SUR WVL 1 SSZ 1 " + std::string(300, 'Z'), ok_values,
       ERR_NOT_A_DATA_FILE, ""},
      {"no_zfr", "SUR WVL 1 SSZ 1", ok_values, ERR_CORRUPT_DATA_FILE, ""},
      {"no_type", "ZFR 4 WVL 1 SSZ 1", ok_values, ERR_CORRUPT_DATA_FILE, ""},
      {"no_wvl", "ZFR 4 SUR SSZ 1", ok_values, ERR_CORRUPT_DATA_FILE, ""},
      {"no_ssz", "ZFR 4 SUR WVL 1", ok_values, ERR_CORRUPT_DATA_FILE, ""},
      {"ssz_letters", "ZFR 4 SUR WVL 1 SSZ x", ok_values, ERR_CORRUPT_DATA_FILE,
       "Error reading line 4\n"},
      {"too_few", "ZFR 4 SUR WVL 1 SSZ 1", "1 2 3\r\n", ERR_PREMATURE_EOF, ""},
      {"letters", "ZFR 4 SUR WVL 1 SSZ 1", "1 2 x 4\r\n", ERR_PREMATURE_EOF, ""},
      {"bad_exponent", "ZFR 4 SUR WVL 1 SSZ 1", "1 2 3e+ 4\r\n", ERR_PREMATURE_EOF, ""},
      {"half_infinity", "ZFR 4 SUR WVL 1 SSZ 1", "1 2 3 infin\r\n", ERR_PREMATURE_EOF, ""},
      {"lone_point", "ZFR 4 SUR WVL 1 SSZ 1", "1 2 3 .\r\n", ERR_PREMATURE_EOF, ""},
      {"number_too_long", "ZFR 4 SUR WVL 1 SSZ 1", "1 2 3 " + std::string(2000, '1') + "\r\n",
       ERR_PREMATURE_EOF, ""},
      {"no_fringe_line", "", "", ERR_CORRUPT_DATA_FILE, ""},
  };
  for (const Case &c : cases) {
    TextFile f = quem::test::small_fringe();
    f.line = c.line;
    f.values = c.values;
    // Each corrupt file is also handed to maybe_seed under the fuzz_zfr_read_file name, together
    // with the case name.
    quem::test::maybe_seed("fuzz_zfr_read_file", std::string("corrupt_") + c.name, f.bytes());
    FringeRead r;
    read_fringe(r, f.bytes());
    // err_name turns the code into text for the failure message.
    EXPECT_EQ(r.code, c.code) << c.name << ": " << err_name(r.code);
    EXPECT_EQ(r.err, c.message) << c.name;
  }
  // The file's head.
  FringeRead wrong;
  // A grid file fails at its first line, and the message names the expected "! QUEMZFR" head.
  read_fringe(wrong, quem::test::small_grid().bytes());
  EXPECT_EQ(wrong.code, ERR_NOT_A_DATA_FILE);
  EXPECT_EQ(wrong.err, "Expected line 1 to be \"! QUEMZFR\"\n");
  FringeRead empty;
  // An empty file runs out before its first line.
  read_fringe(empty, "");
  EXPECT_EQ(empty.code, ERR_PREMATURE_EOF);
  FringeRead no_title;
  // The file stops before any title or fringe line, and this is reported as corrupt rather than as
  // a premature end.
  read_fringe(no_title, "! QUEMZFR extra\n! REQ 1 2 3 4 5\n");
  EXPECT_EQ(no_title.code, ERR_CORRUPT_DATA_FILE);
  FringeRead no_req;
  // Without a REQ line the file is corrupt, even though it has a title, a fringe line and three
  // values.
  read_fringe(no_req, "! QUEMZFR\n! TMS 1\nT\nZFR 3 SUR WVL 1 SSZ 1\n1 2 3\n");
  EXPECT_EQ(no_req.code, ERR_CORRUPT_DATA_FILE);
}

TEST(FringeRead, FilesThatCannotBeRead) {
  TempDir dir;
  FringeRead r;
  EXPECT_EQ(zfr_read_file(dir.file("none").c_str(), &r.header, &r.coefs, &r.sw, &r.window),
            ERR_CANT_OPEN_FILE);
  // A directory cannot be opened as a fringe file.
  EXPECT_EQ(zfr_read_file(dir.path().c_str(), &r.header, &r.coefs, &r.sw, &r.window),
            ERR_CANT_OPEN_FILE);
  // /proc/self/mem opens, but reading from its start fails, which gives ERR_CANT_READ_FILE.
  EXPECT_EQ(zfr_read_file("/proc/self/mem", &r.header, &r.coefs, &r.sw, &r.window),
            ERR_CANT_READ_FILE);
  // A null window or coefficient record is refused with ERR_INVALID_PARAM.
  EXPECT_EQ(zfr_read_file("x", &r.header, &r.coefs, &r.sw, nullptr), ERR_INVALID_PARAM);
  EXPECT_EQ(zfr_read_file("x", &r.header, nullptr, &r.sw, &r.window), ERR_INVALID_PARAM);
}

}  // namespace
