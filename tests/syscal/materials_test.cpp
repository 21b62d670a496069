// FTP materials file: small files with their result codes and the exact
// report, the table that a good read leaves, the magnification check and the
// load through the system record.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "quem/errors.h"
#include "quem/materials.h"
#include "quem/sysinfo.h"
#include "support/capture.h"

namespace {

using quem::test::CapturePrint;
using quem::test::TempDir;
using quem::test::write_file;

// The only heading accepted; a different format number or a heading without one is refused.
const std::string kHeading = "## Vantoris FTP Materials File - Format 1\n";
// A valid line: a quoted name, seven numbers (N, K, PCOR, Disper[0..3]) and a '#' comment.
const std::string kGood = "\"Aluminum\"  23.0  85.0  0.035766  0  0  0  0  # 606\n";
const std::string kErrHead = "Error(s) reading FTP materials file:\n";

// Printed when no material line is accepted. 6.28319 is 2*pi rounded, the bound on the phase
// fields.
const std::string kHelp =
    "No acceptable material specs found\n"
    "File heading (required):\n\n## Vantoris FTP Materials File - Format 1\n"
    "Line format description:\n\n"
    "##\n"
    "## Name      = Material name in quotes (up to 20 chars)\n"
    "## N         = N [0,100]\n"
    "## K         = K [0,100]\n"
    "## PCOR      = Phase Change On Reflection [-6.28319,6.28319] rad \n"
    "## Disper[0] = Dispersion for 0.8X mag (75mm FOV) [-6.28319,6.28319] rad \n"
    "## Disper[1] = Dispersion for 1.0X mag (65mm FOV) [-6.28319,6.28319] rad \n"
    "## Disper[2] = Dispersion for 1.7X mag (35mm FOV) [-6.28319,6.28319] rad \n"
    "## Disper[3] = Dispersion for 4.0X mag (15mm FOV) [-6.28319,6.28319] rad \n"
    "## Comment   = Optional comment beginning with '#' (up to 100 chars)\n"
    "##\n"
    "Sample line:\n\n"
    "\"Aluminum\"              023.000000  085.000000  00.035766  00.000000  00.000000  "
    "00.000000  00.000000  # 606\n\n";

// The hint printed under a bad numeric field, naming its closed range [lo, hi].
std::string number_hint(const char *label, const char *lo, const char *hi) {
  return std::string("\t\tThe ") + label + " value must be a number\n\tgreater than or equal to " +
         lo + " and\n\tless than or equal to " + hi + "\n";
}

// One bad material line after the heading and one good line: the report of
// the one error and the accepted count.
std::string one_error(const std::string &message, const std::string &line, const std::string &hint) {
  return kErrHead + "\t" + message + "\n\tError in line 2:\n  " + line + "\n" + hint +
         "Accepted 1 of 2 material specs\n";
}

struct FileCase {
  const char *what;
  std::string content;
  int code;
  // report is all printed text after the "Reading FTP materials file" line.
  std::string report;  // after the "Reading ..." line
};

TEST(MaterialsRead, FilesCodesAndReports) {
  // A 21-character name, one more than the 20 allowed.
  const std::string name21 = "\"ABCDEFGHIJKLMNOPQRSTU\"  1 1 0 0 0 0 0";
  // A bad material line alone does not fail the read: the good line is accepted and the code is 0.
  // Only file-level faults give ERR_FTP_CORRUPT_MATLS_FILE: no accepted material, a missing or
  // unsupported heading, or a line over 200 characters ("# " plus 199 x is 201). The message
  // quotes the raw token, so a quoted name shows doubled quotes. Fields count from 1, with the
  // name as field 1. Missing values and extra tokens get no hint.
  const FileCase cases[] = {
      {"empty file", "", ERR_FTP_CORRUPT_MATLS_FILE, kHelp},
      {"heading only", kHeading, ERR_FTP_CORRUPT_MATLS_FILE, kHelp},
      {"material before heading", kGood + kHeading, ERR_FTP_CORRUPT_MATLS_FILE,
       kErrHead + "\tMissing heading\n"},
      {"format 2", "## Vantoris FTP Materials File - Format 2\n" + kGood,
       ERR_FTP_CORRUPT_MATLS_FILE,
       kErrHead +
           "\tFile format 2 is not supported\n\tError in line 1:\n  ## Vantoris FTP Materials "
           "File - Format 2\n"},
      {"heading without number", "# Vantoris FTP Materials File - Format\n" + kGood,
       ERR_FTP_CORRUPT_MATLS_FILE,
       kErrHead +
           "\tHeading is missing a file format specification\n\tError in line 1:\n  # Vantoris "
           "FTP Materials File - Format\n"},
      {"name of 21 characters", kHeading + name21 + "\n" + kGood, 0,
       one_error("Invalid Name value \"\"ABCDEFGHIJKLMNOPQRSTU\"\" (field 1)", name21,
                 "\tThe Name must be quoted text up to 20 characters long\n")},
      {"name not quoted", kHeading + "Alu 1 1 0 0 0 0 0\n" + kGood, 0,
       one_error("Invalid Name value \"Alu\" (field 1)", "Alu 1 1 0 0 0 0 0",
                 "\tThe Name must be quoted text up to 20 characters long\n")},
      {"quotes that differ", kHeading + "\"Alu' 1 1 0 0 0 0 0\n" + kGood, 0,
       one_error("Invalid Name value \"\"Alu'\" (field 1)", "\"Alu' 1 1 0 0 0 0 0",
                 "\tThe Name must be quoted text up to 20 characters long\n")},
      {"N out of range", kHeading + "\"X\" 1e3 1 0 0 0 0 0\n" + kGood, 0,
       one_error("Invalid N value \"1e3\" (field 2)", "\"X\" 1e3 1 0 0 0 0 0",
                 number_hint("N", "0", "100"))},
      {"K not a number", kHeading + "\"X\" 1 12abc 0 0 0 0 0\n" + kGood, 0,
       one_error("Invalid K value \"12abc\" (field 3)", "\"X\" 1 12abc 0 0 0 0 0",
                 number_hint("K", "0", "100"))},
      {"NaN refused", kHeading + "\"X\" 1 1 nan 0 0 0 0\n" + kGood, 0,
       one_error("Invalid PCOR value \"nan\" (field 4)", "\"X\" 1 1 nan 0 0 0 0",
                 number_hint("PCOR", "-6.28319", "6.28319"))},
      {"infinity refused", kHeading + "\"X\" 1 1 0 0 0 0 inf\n" + kGood, 0,
       one_error("Invalid Disper[3] value \"inf\" (field 8)", "\"X\" 1 1 0 0 0 0 inf",
                 number_hint("Disper[3]", "-6.28319", "6.28319"))},
      {"phase beyond 2 pi", kHeading + "\"X\" 1 1 0 6.3 0 0 0\n" + kGood, 0,
       one_error("Invalid Disper[0] value \"6.3\" (field 5)", "\"X\" 1 1 0 6.3 0 0 0",
                 number_hint("Disper[0]", "-6.28319", "6.28319"))},
      {"missing value", kHeading + "\"X\" 1 1 0 0 0 0\n" + kGood, 0,
       one_error("Missing Disper[3] value (field 8)", "\"X\" 1 1 0 0 0 0", "")},
      {"unexpected token", kHeading + "\"X\" 1 1 0 0 0 0 0 extra\n" + kGood, 0,
       one_error("Unexpected token \"extra\" (field 9)", "\"X\" 1 1 0 0 0 0 0 extra", "")},
      {"line too long", kHeading + "# " + std::string(199, 'x') + "\n" + kGood,
       ERR_FTP_CORRUPT_MATLS_FILE,
       kErrHead + "\tLine longer than 200 characters\n\tError in line 2\n"},
  };
  TempDir dir;
  for (const FileCase &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("m.txt");
    write_file(path, c.content);
    // The table starts null; a failed read must leave it null.
    ftp_material *table = nullptr;
    CapturePrint capture;
    EXPECT_EQ(ftp_read_materials(path.c_str(), &table), c.code);
    EXPECT_EQ(capture.text(), "Reading FTP materials file \"" + path + "\"\n" + c.report);
    if (c.code == 0) {
      ASSERT_NE(table, nullptr);
      // Only the good line is in the table when the code is 0.
      EXPECT_EQ(ftp_materials_count(table), 1);
      EXPECT_STREQ(table[0].name, "Aluminum");
    } else {
      EXPECT_EQ(table, nullptr);
    }
    // Called on both paths, including a null table.
    ftp_free_materials(&table);
  }
}

TEST(MaterialsRead, GoodFileFillsTheTable) {
  TempDir dir;
  const std::string path = dir.file("m.txt");
  // Exactly 20 characters, so the name fills its field and still leaves room for the terminator.
  const std::string name20 = "ABCDEFGHIJ KLMNOPQRS";  // 20 characters, one blank
  const std::string long_comment = "# " + std::string(120, 'c');
  // Exercises CRLF endings, a single-quoted name, a tab separator, "*" and "?" as unknown values,
  // a 122-character comment, and a Ctrl-Z that ends the text.
  write_file(path, "# first comment, before the heading\r\n" + kHeading +
                       "## Name  N  K  PCOR  Disper[0]  Disper[1]  Disper[2]  Disper[3] # Comment\r\n"
                       "\r\n"
                       "'" + name20 + "'\t1.5 * -6.283185307179586 0.1 ? -0.2 6.283185307179586 " +
                       long_comment + "\r\n" + kGood + "\x1A\r\nnot read: the Ctrl-Z ended the text\r\n");
  ftp_material *table = nullptr;
  CapturePrint capture;
  ASSERT_EQ(ftp_read_materials(path.c_str(), &table), 0) << capture.text();
  // No error lines: the comment before the heading, the "##" column line and the blank line are
  // all accepted.
  EXPECT_EQ(capture.text(), "Reading FTP materials file \"" + path + "\"\n");
  ASSERT_EQ(ftp_materials_count(table), 3);
  // The comment before the heading becomes an entry of its own, with index -1 and an empty name;
  // materials are numbered from 0.
  EXPECT_EQ(table[0].index, -1);
  EXPECT_STREQ(table[0].name, "");
  EXPECT_STREQ(table[0].comment, "# first comment, before the heading");

  const ftp_material &m = table[1];
  EXPECT_EQ(m.index, 0);
  EXPECT_EQ(std::string(m.name), name20);  // fits with its terminator
  EXPECT_EQ(m.n, 1.5);
  EXPECT_EQ(m.k, HUGE_VAL);                // "*" is unknown
  EXPECT_EQ(m.pcor, -6.283185307179586);
  EXPECT_EQ(m.disper[0], 0.1);
  EXPECT_EQ(m.disper[1], HUGE_VAL);        // "?" is unknown
  EXPECT_EQ(m.disper[2], -0.2);
  EXPECT_EQ(m.disper[3], 6.283185307179586);
  // The comment is cut to its first 100 characters.
  EXPECT_EQ(std::string(m.comment), long_comment.substr(0, 100));

  EXPECT_EQ(table[2].index, 1);
  EXPECT_STREQ(table[2].name, "Aluminum");
  EXPECT_EQ(table[2].n, 23.0);
  EXPECT_STREQ(table[2].comment, "# 606");
  // The entry after the last one is all zero.
  const ftp_material zero{};
  EXPECT_EQ(std::memcmp(&table[3], &zero, sizeof zero), 0);
  ftp_free_materials(&table);
  // Freeing also sets the caller's pointer to null.
  EXPECT_EQ(table, nullptr);
}

TEST(MaterialsRead, TableGrowsPastItsFirstBlock) {
  TempDir dir;
  const std::string path = dir.file("m.txt");
  std::string content = kHeading;
  // Twelve materials, enough per the test name to grow the table past its first block; indices
  // stay 0 to 11.
  for (int i = 0; i < 12; ++i) content += "\"M" + std::to_string(i) + "\" 1 1 0 0 0 0 0\n";
  write_file(path, content);
  ftp_material *table = nullptr;
  CapturePrint capture;
  ASSERT_EQ(ftp_read_materials(path.c_str(), &table), 0);
  ASSERT_EQ(ftp_materials_count(table), 12);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(table[i].index, i);
    EXPECT_EQ(std::string(table[i].name), "M" + std::to_string(i));
  }
  ftp_free_materials(&table);
}

TEST(MaterialsRead, ThreeGoodTwoBadIsAccepted) {
  TempDir dir;
  const std::string path = dir.file("m.txt");
  // Five material lines: "x" is not a number for N, and "\"C\" 1" stops before K, so K is reported
  // as the first missing field.
  write_file(path, kHeading + kGood + "\"B\" x 1 0 0 0 0 0\n" + kGood + "\"C\" 1\n" + kGood);
  ftp_material *table = nullptr;
  CapturePrint capture;
  ASSERT_EQ(ftp_read_materials(path.c_str(), &table), 0);
  EXPECT_NE(capture.text().find("Invalid N value \"x\" (field 2)"), std::string::npos);
  EXPECT_NE(capture.text().find("Missing K value (field 3)"), std::string::npos);
  EXPECT_NE(capture.text().find("Accepted 3 of 5 material specs\n"), std::string::npos);
  EXPECT_EQ(ftp_materials_count(table), 3);
  // Indices count accepted lines only, so the third good line gets index 2 even though it is the
  // fifth material line.
  EXPECT_EQ(table[2].index, 2);
  ftp_free_materials(&table);
}

TEST(MaterialsRead, ElevenErrorsEndTheRead) {
  TempDir dir;
  const std::string path = dir.file("m.txt");
  // N = 101 is just above the range [0,100].
  const std::string bad = "\"B\" 101 1 0 0 0 0 0\n";
  // Heading, one good line and ten bad lines: 11 specs, 1 accepted.
  std::string ten = kHeading + kGood;
  for (int i = 0; i < 10; ++i) ten += bad;
  const std::string eleven = ten + bad + kGood;

  ftp_material *table = nullptr;
  {
    // Ten errors: the read goes on and keeps the good line.
    write_file(path, ten);
    CapturePrint capture;
    ASSERT_EQ(ftp_read_materials(path.c_str(), &table), 0);
    EXPECT_EQ(capture.text().find("Too many errors"), std::string::npos);
    EXPECT_NE(capture.text().find("Accepted 1 of 11 material specs\n"), std::string::npos);
  }
  // Kept so the test can show the failing read neither replaces nor frees the table from the first
  // read.
  ftp_material *kept = table;
  {
    // The eleventh ends it; the table held before stays.
    write_file(path, eleven);
    CapturePrint capture;
    EXPECT_EQ(ftp_read_materials(path.c_str(), &table), ERR_FTP_CORRUPT_MATLS_FILE);
    const std::string &t = capture.text();
    std::size_t count = 0;
    for (std::size_t at = t.find("Invalid N value"); at != std::string::npos;
         at = t.find("Invalid N value", at + 1))
      ++count;
    // All eleven errors are reported before the read stops.
    EXPECT_EQ(count, 11u);
    EXPECT_NE(t.find("\tError in line 13:\n"), std::string::npos);
    EXPECT_TRUE(t.ends_with("Too many errors reading FTP materials file\n")) << t;
    EXPECT_EQ(table, kept);
  }
  // Frees the table kept from the first read.
  ftp_free_materials(&table);
}

TEST(MaterialsRead, BadArgumentsAndMissingFile) {
  ftp_material *table = nullptr;
  EXPECT_EQ(ftp_read_materials(nullptr, &table), ERR_INVALID_PARAM);
  // An empty path is refused like a null one.
  EXPECT_EQ(ftp_read_materials("", &table), ERR_INVALID_PARAM);
  EXPECT_EQ(ftp_read_materials("x", nullptr), ERR_INVALID_PARAM);
  TempDir dir;
  const std::string path = dir.file("absent.txt");
  CapturePrint capture;
  // A missing file gives ERR_CANT_OPEN_FILE and "Cannot open", and the table stays null.
  EXPECT_EQ(ftp_read_materials(path.c_str(), &table), ERR_CANT_OPEN_FILE);
  EXPECT_EQ(capture.text(), "Cannot open FTP materials file \"" + path + "\"\n");
  EXPECT_EQ(table, nullptr);
}

// A record with an FTP block and the given nominal magnifications.
struct FtpRecord {
  sysInfo rec{};
  explicit FtpRecord(std::initializer_list<double> mags) {
    // Resets the record to defaults, then adds an FTP block; the given magnifications fill nomMag
    // from slot 0.
    sb_calDefaults(&rec);
    EXPECT_EQ(sb_ensureFtpInfo(&rec), 0);
    int i = 0;
    for (double m : mags) rec.nomMag[i++] = m;
    // magCount is the number of magnifications given.
    rec.magCount = i;
  }
  ~FtpRecord() {
    sb_calDefaults(&rec);
    sb_freeDynWaveGen(&rec);
    if (rec.pifocInfo != nullptr) u_free(rec.pifocInfo);
    if (rec.calPath != nullptr) u_free(rec.calPath);
  }
};

TEST(MaterialsMags, MapsWithinTheTolerance) {
  struct Case {
    std::initializer_list<double> mags;
    int code;
    std::vector<int> index;
    const char *message;
  };
  // The allowed magnifications 0.8, 1.0, 1.7 and 4.0 map to indices 0 to 3, matching Disper[0..3].
  // 0.9991, 1.7009 and 3.99905 (off by at most 0.0009) still map, but 1.0011 (off by 0.0011) is
  // refused. The refused value prints with one decimal, and entries from it onward stay -1. An
  // empty list maps nothing.
  const Case cases[] = {
      {{1.0, 4.0}, 0, {1, 3, -1}, ""},
      {{0.8, 1.7}, 0, {0, 2, -1}, ""},
      {{0.9991, 1.7009, 3.99905}, 0, {1, 2, 3, -1}, ""},
      {{1.0, 1.0011, 4.0}, ERR_FTP_INVALID_MAGNIFICATION, {1, -1, -1},
       "Magnification 1.0 is not allowed on an FTP system\n"},
      {{2.0}, ERR_FTP_INVALID_MAGNIFICATION, {-1, -1},
       "Magnification 2.0 is not allowed on an FTP system\n"},
      {{}, 0, {-1}, ""},
  };
  for (const Case &c : cases) {
    FtpRecord r(c.mags);
    // Presets every slot to 7 so the check must write -1 into each slot it does not map.
    for (int32_t &m : r.rec.ftpInfo->magIndex) m = 7;
    CapturePrint capture;
    EXPECT_EQ(ftp_check_mags(&r.rec, r.rec.ftpInfo), c.code);
    EXPECT_EQ(capture.text(), c.message);
    for (std::size_t i = 0; i < c.index.size(); ++i) EXPECT_EQ(r.rec.ftpInfo->magIndex[i], c.index[i]);
    EXPECT_EQ(r.rec.ftpInfo->magIndex[SB_MAX_MAGS - 1], -1);
  }
  sysInfo empty{};
  // A null record gives ERR_SYS_INFO_NOT_AVAIL; a record without an FTP block gives
  // ERR_FTP_NO_FTP_INFO.
  EXPECT_EQ(ftp_check_mags(nullptr, nullptr), ERR_SYS_INFO_NOT_AVAIL);
  EXPECT_EQ(ftp_check_mags(&empty, nullptr), ERR_FTP_NO_FTP_INFO);
}

TEST(MaterialsLoad, ResolvesInTheConfigFolderAndKeepsTheName) {
  TempDir dir;
  // Sets the variable for the whole process; relative material file names are looked up in this
  // folder.
  ASSERT_EQ(setenv("TQ_CONFIG_DIR", dir.path().c_str(), 1), 0);
  write_file(dir.file("FtpMaterials.txt"), kHeading + kGood);
  FtpRecord r({1.0, 4.0});
  CapturePrint capture;
  ASSERT_EQ(ftp_load_materials(&r.rec), 0) << capture.text();
  // The record keeps the name as configured, not the resolved path.
  EXPECT_STREQ(r.rec.ftpInfo->materialsFile, "FtpMaterials.txt");
  EXPECT_EQ(ftp_materials_count(r.rec.ftpInfo->materials->table), 1);
  // The load also runs the magnification check: 1.0 and 4.0 map to 1 and 3.
  EXPECT_EQ(r.rec.ftpInfo->magIndex[0], 1);
  EXPECT_EQ(r.rec.ftpInfo->magIndex[1], 3);
  // A second load reads the same configured name again.
  ASSERT_EQ(ftp_load_materials(&r.rec), 0);
  EXPECT_STREQ(r.rec.ftpInfo->materialsFile, "FtpMaterials.txt");

  // A name written with Windows separators is found, and kept as written.
  std::filesystem::create_directory(dir.path() / "sub");
  write_file(dir.file("sub/m.txt"), kHeading + kGood + kGood);
  // The name is replaced with one allocated by u_malloc, since the record's names are released
  // with u_free.
  u_free(r.rec.ftpInfo->materialsFile);
  r.rec.ftpInfo->materialsFile = static_cast<char *>(u_malloc(sizeof "sub\\m.txt"));
  std::strcpy(r.rec.ftpInfo->materialsFile, "sub\\m.txt");
  ASSERT_EQ(ftp_load_materials(&r.rec), 0) << capture.text();
  EXPECT_STREQ(r.rec.ftpInfo->materialsFile, "sub\\m.txt");
  EXPECT_EQ(ftp_materials_count(r.rec.ftpInfo->materials->table), 2);
}

TEST(MaterialsLoad, FailuresEmptyTheTable) {
  TempDir dir;
  ASSERT_EQ(setenv("TQ_CONFIG_DIR", dir.path().c_str(), 1), 0);
  const std::string good = dir.file("good.txt");
  const std::string bad = dir.file("bad.txt");
  write_file(good, kHeading + kGood);
  // A file with only the heading has no material, so reading it fails as corrupt.
  write_file(bad, kHeading);

  FtpRecord r({1.0});
  ftp_info *ftp = r.rec.ftpInfo;
  // Frees the current name and installs a copy of name; null leaves no name at all.
  auto set_name = [&](const char *name) {
    u_free(ftp->materialsFile);
    ftp->materialsFile = nullptr;
    if (name != nullptr) {
      ftp->materialsFile = static_cast<char *>(u_malloc(std::strlen(name) + 1));
      std::strcpy(ftp->materialsFile, name);
    }
  };
  set_name(good.c_str());
  ASSERT_EQ(ftp_load_materials(&r.rec), 0);
  ASSERT_NE(ftp->materials->table, nullptr);

  {
    set_name("absent.txt");
    CapturePrint capture;
    // A missing file prints "Cannot access" and the inner code name. It returns
    // ERR_FTP_CANT_READ_MATLS_FILE and drops the table loaded earlier.
    EXPECT_EQ(ftp_load_materials(&r.rec), ERR_FTP_CANT_READ_MATLS_FILE);
    EXPECT_EQ(capture.text(), "Cannot access FTP materials file \"absent.txt\"\nERR_CANT_READ_FILE\n");
    EXPECT_EQ(ftp->materials->table, nullptr);
  }
  {
    set_name(bad.c_str());
    CapturePrint capture;
    EXPECT_EQ(ftp_load_materials(&r.rec), ERR_FTP_CANT_READ_MATLS_FILE);
    // The read's own report comes first, so only the end of the output is compared; it ends with
    // the inner code ERR_FTP_CORRUPT_MATLS_FILE.
    EXPECT_TRUE(capture.text().ends_with("Error reading FTP materials file \"" + bad +
                                         "\"\nERR_FTP_CORRUPT_MATLS_FILE\n"))
        << capture.text();
    EXPECT_EQ(ftp->materials->table, nullptr);
  }
  {
    set_name("");
    CapturePrint capture;
    // An empty name is refused and reported as a NULL name.
    EXPECT_EQ(ftp_load_materials(&r.rec), ERR_INVALID_PARAM);
    EXPECT_EQ(capture.text(), "FTP materials file name is NULL\n");
  }
  {
    set_name(good.c_str());
    // 2.0 is not an allowed magnification; the materials are read first, so the table stays loaded
    // while the call fails.
    r.rec.nomMag[0] = 2.0;
    CapturePrint capture;
    EXPECT_EQ(ftp_load_materials(&r.rec), ERR_FTP_INVALID_MAGNIFICATION);
    EXPECT_NE(ftp->materials->table, nullptr);  // loaded before the check
  }
  sysInfo no_ftp{};
  EXPECT_EQ(ftp_load_materials(nullptr), ERR_SYS_INFO_NOT_AVAIL);
  EXPECT_EQ(ftp_load_materials(&no_ftp), ERR_FTP_NO_FTP_INFO);
}

TEST(MaterialsHelp, BuiltOnceAndStable) {
  const char *a = nullptr;
  const char *b = nullptr;
  // Both calls return the same pointer, so the help text is built once and kept.
  ASSERT_EQ(ftp_materials_help(&a), 0);
  ASSERT_EQ(ftp_materials_help(&b), 0);
  EXPECT_EQ(a, b);
  // The help begins with the "##" field description block that kHelp also shows.
  EXPECT_TRUE(std::string(a).starts_with("##\n## Name      = Material name in quotes (up to 20 chars)\n"));
  EXPECT_EQ(ftp_materials_help(nullptr), ERR_INVALID_PARAM);
}

}  // namespace

// A FIFO without a writer and an endless device are refused at once, never
// waited on or read without bound (alarm ends the test if the read blocks).
TEST(MaterialsRead, FifoAndDeviceRefusedAtOnce) {
  TempDir dir;
  const std::string fifo = dir.file("materials.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  CapturePrint capture;
  alarm(20);
  for (const std::string &path : {fifo, std::string("/dev/zero")}) {
    // Output is cleared for each path so each message is checked on its own.
    capture.clear();
    ftp_material *table = nullptr;
    EXPECT_EQ(ftp_read_materials(path.c_str(), &table), ERR_CANT_READ_FILE) << path;
    EXPECT_EQ(table, nullptr);
    // Neither a FIFO nor a character device like /dev/zero is a regular file, so both are refused
    // before any read and the table stays null.
    EXPECT_EQ(capture.text(), "Cannot read FTP materials file \"" + path +
                                  "\": not a regular file of at most 4194304 bytes\n");
  }
  // Cancels the pending alarm once both paths have returned.
  alarm(0);
}
