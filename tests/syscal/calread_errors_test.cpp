// The calibration file reader on malformed files, the text-form updates and
// the edge cases of single statements.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quem/calfile.h"
#include "quem/dirs.h"
#include "quem/errors.h"
#include "quem/sysinfo.h"
#include "support/capture.h"
#include "syscal/cal_fixtures.h"
#include "sys/textopen.h"

namespace {

using quem::test::CapturePrint;
using quem::test::TempDir;
using quem::test::write_file;

// A valid HLX system in five lines; the cases add their lines after it.
const std::string kValid =
    "HLX 10 12 1234\n"
    "Version Matrox 2 HLX\n"
    "InstrComm COM1\n"
    "Camera Type basler\n"
    "LLC Target 100\n";

// Return code of one file read, together with everything the reader printed during it, so that
// cases can compare the exact message text.
struct Outcome {
  int rc;
  std::string sink;
};

// Writes the text to a new temporary file and reads it into slot 0. path_out hands back the full
// path, because the expected heading quotes it.
Outcome read_file_text(const std::string &content, std::string *path_out = nullptr) {
  TempDir dir;
  const std::string path = dir.file("bad.cal");
  write_file(path, content);
  if (path_out) *path_out = path;
  // Capture begins only after the file is written, so sink holds only what sb_readCal prints. Its
  // text is taken before the capture object goes out of scope.
  CapturePrint sink;
  int rc = sb_readCal(0, path.c_str());
  return {rc, sink.text()};
}

struct BadFile {
  const char *what;
  std::string content;
  // Expected return code of sb_readCal for this content.
  int rc;
  std::string messages;  // after the heading; "" for none at all
};

TEST(CalReadErrors, MalformedFilesGiveTheirCodeAndMessages) {
  const BadFile cases[] = {
      {"unknown first word", kValid + "Bogus 1\nUnit 9\n", ERR_SB_CALFILE_SYNTAX, "Unrecognized token \"Bogus\"\n"},
      {"unknown word printed as written", kValid + "%n%s\n", ERR_SB_CALFILE_SYNTAX,
       "Unrecognized token \"%n%s\"\n"},
      {"range at last line, no line end", kValid + "Unit 9", ERR_SB_CALFILE_VALUE_RANGE,
       "9 out of range [0,7]\nError in line 6.\n"},
      {"range at last line with line end", kValid + "Unit 9\n", ERR_SB_CALFILE_INVALID,
       "9 out of range [0,7]\nError in line 6.\n"},
      {"statements out of order", "HLX 10 12 1234\nCamera Trans 0 5 5\n" + kValid.substr(15),
       ERR_SB_CALFILE_INVALID,
       "A NomMag or SysMag specification must appear\nbefore a Camera Trans specification.\n"},
      {"magnification counts differ", kValid + "SysMag 1 2\nNomMag 1 2 3", ERR_SB_CALFILE_INCONSISTENT,
       "The number of NomMag values and\nthe number of SysMag values are mismatched.\nError in line 7.\n"},
      {"six bad lines", kValid + "Unit 8\nUnit 9\n\nUnit 10\nUnit 11\nUnit 12\nUnit 13\n",
       ERR_SB_CALFILE_VALUE_RANGE,
       "8 out of range [0,7]\nError in line 6.\n9 out of range [0,7]\nError in line 7.\n"
       "10 out of range [0,7]\nError in line 9.\n11 out of range [0,7]\nError in line 10.\n"
       "12 out of range [0,7]\nError in line 11.\n"},
      {"unclosed quote", kValid + "InstrName \"Bench\nUnit 2\n", ERR_SB_CALFILE_INVALID, "Error in line 6.\n"},
      {"unclosed quote at the end", kValid + "InstrName \"Bench", ERR_EOF, ""},
      {"statement cut off by the end", kValid + "Turret", ERR_EOF, ""},
      {"number missing on the next lines", kValid + "Turret\n\n", ERR_EOF, ""},
      {"text missing on its line", kValid + "InstrName\nUnit 1\n", ERR_SB_CALFILE_INVALID, "Error in line 6.\n"},
      {"empty file", "", ERR_SB_CALFILE_INCOMPLETE, "Missing system type info.\n"},
      {"nan", kValid + "ScanCal nan\n", ERR_SB_CALFILE_INVALID, "Expected number.\nError in line 6.\n"},
      {"inf", kValid + "ZAxisCal -inf\n", ERR_SB_CALFILE_INVALID, "Expected number.\nError in line 6.\n"},
      {"hexadecimal real", kValid + "ScanCal 0x1p0\n", ERR_SB_CALFILE_INVALID,
       "Expected number.\nError in line 6.\n"},
      {"real overflow", kValid + "ScanCal 1e999\n", ERR_SB_CALFILE_INVALID,
       "1e999 out of range [0.85,1.15]\nError in line 6.\n"},
      {"integer overflow", kValid + "Unit 99999999999999999999\n", ERR_SB_CALFILE_INVALID,
       "99999999999999999999 out of range [0,7]\nError in line 6.\n"},
      {"32-bit wrap", kValid + "Unit 4294967299\n", ERR_SB_CALFILE_INVALID,
       "4294967299 out of range [0,7]\nError in line 6.\n"},
      {"excluded lower end", kValid + "DiffDiskFraction 0\n", ERR_SB_CALFILE_INVALID,
       "0 out of range (0,2]\nError in line 6.\n"},
      {"bad MAC byte", kValid + "MacAddress 00 11 22 zz 44 55\n", ERR_SB_CALFILE_INVALID,
       "Expected number.\nError in line 6.\n"},
      {"bad wave number", kValid + "DynWaveGen 12x 3 0\n", ERR_SB_CALFILE_INVALID,
       "Expected number.\nError in line 6.\n"},
      {"wave C out of range", kValid + "DynWaveGen 1 3 50\n", ERR_SB_CALFILE_INVALID,
       "50 out of range [96,126] and 0\nError in line 6.\n"},
      {"keyword opening no statement", kValid + "af_gain 3\n", ERR_SB_CALFILE_INVALID,
       "Unexpected token.\nError in line 6.\n"},
      {"word after Camera missing", kValid + "Camera\n", ERR_SB_CALFILE_INVALID,
       "Unexpected end-of-line.\nError in line 6.\n"},
      {"word after ADC wrong", kValid + "ADC Dark 3\n", ERR_SB_CALFILE_INVALID,
       "Unexpected token.\nError in line 6.\n"},
      {"camera type at the end", kValid + "Camera Type", ERR_SB_CALFILE_SYNTAX,
       "Unexpected token.\nError in line 6.\n"},
      {"white light without wavelength", kValid + "Light White\n", ERR_SB_CALFILE_INVALID,
       "At least one wavelength value required.\nError in line 6.\n"},
      {"bad wavelength item", kValid + "Light Diode 0.6 x\n", ERR_SB_CALFILE_INVALID,
       "Syntax error.\nError in line 6.\n"},
      {"sleep timeout too long", kValid + "SleepTimeout 5:47:45\n", ERR_SB_CALFILE_INVALID,
       "Value out-of-range.\nError in line 6.\n"},
      {"period separator", kValid + "SleepTimeout 5;47\n", ERR_SB_CALFILE_INVALID,
       "Syntax error.\nError in line 6.\n"},
      {"gage period too long", kValid + "FTPZeroGagePer 100:0:0:1\n", ERR_SB_CALFILE_INVALID,
       "Value out-of-range.\nError in line 6.\n"},
      {"beta below its range", kValid + "Pifoc 12 1.0 0.001\n", ERR_SB_CALFILE_INVALID,
       "Beta = 0.001 is non-zero and is not in range [0.005,0.1]\nError in line 6.\n"},
      {"too many magnifications", kValid + "NomMag 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n",
       ERR_SB_CALFILE_INVALID, "Too many NomMag or SysMag values.\nError in line 6.\n"},
      {"no magnification", kValid + "SysMag # none\n", ERR_SB_CALFILE_INVALID,
       "Expected number.\nError in line 6.\n"},
      {"too many camera files", kValid + "Camera File a b c d e f g\n", ERR_SB_CALFILE_INVALID,
       "Too many camera file names.\nError in line 6.\n"},
      {"numeric camera file", kValid + "Camera File a 2b\n", ERR_SB_CALFILE_INVALID,
       "Expected non-numeric string.\nError in line 6.\n"},
      {"bad pixel syntax", kValid + "Camera Bad [1;2]\n", ERR_SB_CALFILE_INVALID,
       "Syntax error.\nError in line 6.\n"},
      {"revision letter", kValid + "HLX 10 12 1234 r\n", ERR_SB_CALFILE_INVALID,
       "Unrecognized string.\nError in line 6.\n"},
      {"revision number", kValid + "HLX 10 12 1234 5\n", ERR_SB_CALFILE_INVALID,
       "Expected non-numeric string.\nError in line 6.\n"},
      {"PID set word", kValid + "PidVals_A medium 1 2 3 4 0 5 0 0 0 0\n", ERR_SB_CALFILE_INVALID,
       "Unrecognized string.\nError in line 6.\n"},
      {"FTP row too short", kValid + "NomMag 1\nFTPDisper 0 0.5\n", ERR_SB_CALFILE_INVALID,
       "Not enough FTPDisper or FTPAvg_K0 values.\nError in line 7.\n"},
      {"FTP row before magnifications", kValid + "FTPAvg_K0 0 1 2\n", ERR_SB_CALFILE_INVALID,
       "A NomMag or SysMag specification must appear\nbefore an FTPDisper or FTPAvg_K0 specification.\n"},
      {"tilt centre before magnifications", kValid + "FTPTiltCenter 0 1 2\n", ERR_SB_CALFILE_INVALID,
       "A NomMag or SysMag specification must appear\nbefore an FTPTiltCenter specification.\n"},
      {"wave monitor pair", kValid + "wmTuneRange 5\n", ERR_SB_CALFILE_INVALID,
       "Expected number.\nError in line 6.\n"},
      {"statement on the line of a number", kValid + "Unit\n\n 9\nTurret 1\n", ERR_SB_CALFILE_INVALID,
       "9 out of range [0,7]\nError in line 6.\n"},
      {"missing version", "HLX 10 12 1234\n", ERR_SB_CALFILE_INCOMPLETE,
       "Missing frame grabber and instrument board Version info.\n"},
      {"missing comm", "HLX 10 12 1234\nVersion Matrox 2 HLX\n", ERR_SB_CALFILE_INCOMPLETE,
       "Missing InstrComm info.\n"},
      {"missing MAC", "TXA 10 12 1234\nVersion Matrox 2 CAN\n", ERR_SB_CALFILE_INCOMPLETE,
       "Missing MAC Address for CAN bus.\n"},
      {"missing target", "HLX 10 12 1234\nVersion Matrox 2 HLX\nInstrComm C\n", ERR_SB_CALFILE_INCOMPLETE,
       "Missing LLCTarget info.\n"},
      {"missing camera", "HLX 10 12 1234\nVersion Matrox 2 HLX\nInstrComm C\nLLC Target 64\n",
       ERR_SB_CALFILE_INCOMPLETE, "Missing Camera Type info.\n"},
      {"missing light", "PellXR 10 12 1234\nVersion None 2 XRHX\nInstrComm C\n", ERR_SB_CALFILE_INCOMPLETE,
       "Missing Light info.\n"},
      {"missing pifoc", "PellXR 10 12 1234\nVersion None 2 XRHX\nInstrComm C\nLight HeNe 0.6\n",
       ERR_SB_CALFILE_INCOMPLETE, "Missing PIFOC info.\n"},
      {"bad pixels twice", kValid + "Camera Bad [1,2]\nCamera Bpix 1 bp.dat\n", ERR_SB_CALFILE_INVALID,
       "Bad Camera pixels specified twice using: camera bad or bpixels and camera bpix\n"},
  };
  // SCOPED_TRACE tags any failure with the row's name, so a failing row can be found among the
  // many rows sharing this one loop.
  for (const BadFile &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path;
    Outcome out = read_file_text(c.content, &path);
    // err_name puts the returned code's name into the failure output.
    EXPECT_EQ(out.rc, c.rc) << err_name(out.rc);
    // The heading is printed for every file read that opens. The error block that follows it also
    // names the path and is only expected when the row lists messages.
    std::string expected = "Reading system calibration file: \"" + path + "\"\n";
    if (!c.messages.empty())
      expected += "Error(s) reading system calibration file \"" + path + "\":\n" + c.messages;
    EXPECT_EQ(out.sink, expected);
  }
}

// Checks made after the last line: some omissions only warn and still return 0, while a missing
// wave monitor OPD turns the read into ERR_SB_CALFILE_INCOMPLETE.
TEST(CalReadErrors, WarningsOfTheFinalChecks) {
  Outcome out = read_file_text(
      "FTP 1 1 100\nVersion None 1 FTP\nInstrComm C\nInvertData 1\nPifoc 5\nLight Special 10\n");
  EXPECT_EQ(out.rc, 0);
  EXPECT_NE(out.sink.find("Missing MotionCtrl info.\n"), std::string::npos) << out.sink;
  out = read_file_text("KEV 1 1 100\nVersion None 1 None\nwmComm C\n");
  EXPECT_EQ(out.rc, ERR_SB_CALFILE_INCOMPLETE);
  EXPECT_NE(out.sink.find("Calibration file missing wave monitor OPD info\n"), std::string::npos) << out.sink;
  out = read_file_text("WsHlx 1 1 100\nVersion None 1 None\n");
  EXPECT_EQ(out.rc, 0);
  EXPECT_NE(out.sink.find("Calibration file missing system gain.\n"), std::string::npos);
  out = read_file_text(kValid + "Zoom 2\n");
  EXPECT_EQ(out.rc, 0);
  EXPECT_NE(out.sink.find("This instrument cannot have a motorized zoom.\n"), std::string::npos);
  // On a file read the zoom warning comes with zoomChanger set back to 0. The text form in
  // CalReadUpdate keeps a Zoom 2, because it runs no final checks.
  EXPECT_EQ(sb_sysInfoTable[0].zoomChanger, 0);
}

// A directory and an absent file give the same code and the same message, without a path. The slot
// number is also checked: 4 and -1 give ERR_PARAM_OUT_OF_RANGE, even with the +DEFAULTS text.
TEST(CalReadErrors, DirectoryAndMissingFile) {
  TempDir dir;
  CapturePrint sink;
  EXPECT_EQ(sb_readCal(0, dir.path().c_str()), ERR_CANT_READ_FILE);
  EXPECT_EQ(sink.text(), "Error(s) reading system calibration info:\nCannot access file.\n");
  sink.clear();
  EXPECT_EQ(sb_readCal(0, dir.file("absent.cal").c_str()), ERR_CANT_READ_FILE);
  EXPECT_EQ(sink.text(), "Error(s) reading system calibration info:\nCannot access file.\n");
  EXPECT_EQ(sb_readCal(4, dir.path().c_str()), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(sb_readCal(-1, "+DEFAULTS"), ERR_PARAM_OUT_OF_RANGE);
}

TEST(CalReadErrors, AStreamReadErrorIsNotTheEndOfTheFile) {
  TempDir dir;
  // fopen on a directory can succeed, but reading from the stream then fails. read_text must
  // report that as a failure rather than as an empty file that simply ended.
  std::FILE *stream = std::fopen(dir.path().c_str(), "r");  // reading a directory fails
  ASSERT_NE(stream, nullptr);
  std::string text;
  EXPECT_FALSE(quem::read_text(stream, quem::kCalibrationFileLimit, text));
  std::fclose(stream);
}

TEST(CalReadErrors, ReadingStopsAfterAMessageLimitOfTen) {
  std::string lines = kValid;
  for (int i = 0; i < 8; ++i) lines += "Camera Trans 0 1 1\n";  // one counted message each, no code
  lines += "Unit 9\n";
  lines += "Unit 10\n";
  Outcome out = read_file_text(lines);
  // eight order messages and the two of the first Unit line: the read stops
  // there with that statement's code.
  EXPECT_EQ(out.rc, ERR_SB_CALFILE_VALUE_RANGE);
  // The second Unit line produced nothing, because the read stopped before it.
  EXPECT_EQ(out.sink.find("10 out of range"), std::string::npos);
  std::size_t count = 0;
  for (std::size_t p = out.sink.find("before a Camera Trans"); p != std::string::npos;
       p = out.sink.find("before a Camera Trans", p + 1))
    ++count;
  EXPECT_EQ(count, 8u);
  EXPECT_NE(out.sink.find("Error in line 14.\n"), std::string::npos);
}

// A 300-character port and a 500-character quoted menu name are both stored at full length.
TEST(CalReadErrors, LongTextsAreKeptWhole) {
  const std::string port(300, 'p');
  Outcome out = read_file_text(kValid + "wmComm " + port + "\nPendentMenu \"" + std::string(500, 'q') + "\"\n");
  ASSERT_EQ(out.rc, 0) << out.sink;
  EXPECT_EQ(std::string(sb_sysInfoTable[0].wmComm), port);
  EXPECT_EQ(std::strlen(sb_sysInfoTable[0].pendentMenu), 500u);
}

// ------------------------------------------------------------ text form

// Raw bytes of the record, to show that an update changed nothing else.
std::vector<unsigned char> bytes_of(const sysInfo &r) {
  // Copies the record's raw bytes. Comparing two such copies catches a change to any field, but
  // pointer fields are compared as addresses, not by what they point to.
  std::vector<unsigned char> b(sizeof r);
  std::memcpy(b.data(), &r, sizeof r);
  return b;
}

// A source that begins with '+' is one statement applied to the slot as it stands: no reset, no
// heading, no final checks.
TEST(CalReadUpdate, OneStatementWithoutAReset) {
  CapturePrint sink;
  TempDir dir;
  write_file(dir.file("s.cal"), quem::test::cal::board1_head() + quem::test::cal::common_block());
  ASSERT_EQ(sb_readCal(0, dir.file("s.cal").c_str()), 0);
  sysInfo &r = sb_sysInfoTable[0];

  auto before = bytes_of(r);
  ASSERT_EQ(sb_readCal(0, "+Zoom 2"), 0);
  EXPECT_EQ(r.zoomChanger, 2) << "no derived settings in the text form";
  // Put back the 1 that the file's Zoom line gave, so the comparison shows that no other byte
  // moved.
  r.zoomChanger = 1;
  EXPECT_EQ(bytes_of(r), before) << "only zoomChanger changed";

  // The file listed [1,2] and [3,4] in slots 0 and 1, so the new pixels go into slots 2 and 3, and
  // slot 4 keeps x = -1 as the end mark.
  ASSERT_EQ(sb_readCal(0, "+Camera Bad [5,6] [7,8]"), 0);
  EXPECT_EQ(r.instrBdLink.badPixel[1].y, 4) << "the held pixels stay";
  EXPECT_EQ(r.instrBdLink.badPixel[2].x, 5);
  EXPECT_EQ(r.instrBdLink.badPixel[3].y, 8);
  EXPECT_EQ(r.instrBdLink.badPixel[4].x, -1);

  // Four numbers set two channels, and the second pair lands in llc[1].
  ASSERT_EQ(sb_readCal(0, "+LLC Range 1 2 0 65535"), 0);
  EXPECT_EQ(r.llc[1].rangeHi, 65535) << "channel 2 takes the full range";

  // Wavelengths are written in micrometres and stored in metres (0.8 becomes 0.8e-6). Only four
  // slots are read, so 0.9 and 1.0 are dropped.
  ASSERT_EQ(sb_readCal(0, "+Light Diode 0.5 0.6 0.7 0.8 0.9 1.0"), 0);
  EXPECT_DOUBLE_EQ(r.wavelength[3][0], 0.8e-6) << "four slots, the rest is not read";
  ASSERT_EQ(sb_readCal(0, "+Light Diode 1.5"), 0);
  EXPECT_DOUBLE_EQ(r.wavelength[0][0], 1.5e-6) << "the slots restart at each statement";

  // The first number picks the row (3), and the values fill it from column 0: 7 goes to [3][0] and
  // 8 to [3][1].
  ASSERT_EQ(sb_readCal(0, "+FTPAvg_K0 3 7 8"), 0);
  EXPECT_EQ(r.ftpInfo->avgK0[3][1], 8.0);

  // In the text form the heading quotes the statement instead of a path, and no line number
  // follows.
  sink.clear();
  EXPECT_EQ(sb_readCal(0, "+Unit 9"), ERR_SB_CALFILE_VALUE_RANGE);
  EXPECT_EQ(sink.text(), "Error(s) reading system calibration info\n\"Unit 9\":\n9 out of range [0,7]\n");
  sink.clear();
  EXPECT_EQ(sb_readCal(0, "+Nonsense"), ERR_SB_CALFILE_SYNTAX);
  EXPECT_EQ(sink.text(), "Error(s) reading system calibration info\n\"Nonsense\":\nUnrecognized token \"Nonsense\"\n");

  // +DEFAULTS resets the slot: system type 0, no FTP record and an empty bad pixel list.
  EXPECT_EQ(sb_readCal(0, "+DEFAULTS"), 0);
  EXPECT_EQ(r.sysType, 0);
  EXPECT_EQ(r.ftpInfo, nullptr);
  EXPECT_EQ(r.instrBdLink.badPixel[0].x, -1);
}

// Forty pixel items fill the table, with the fortieth at index 39. One more item, even in a new
// statement, is refused with ERR_SB_CALFILE_VALUE_RANGE.
TEST(CalReadUpdate, FullBadPixelTableRefusesMore) {
  CapturePrint sink;
  sb_readCal(0, "+DEFAULTS");
  std::string items;
  for (int i = 0; i < 40; ++i) items += " [" + std::to_string(i) + ",1]";
  ASSERT_EQ(sb_readCal(0, ("+Camera BPixels" + items).c_str()), 0);
  EXPECT_EQ(sb_sysInfoTable[0].instrBdLink.badPixel[39].x, 39);
  EXPECT_EQ(sb_readCal(0, "+Camera Bad [1,1]"), ERR_SB_CALFILE_VALUE_RANGE);
  EXPECT_NE(sink.text().find("Too many camera bad pixels."), std::string::npos);
}

struct Single {
  const char *statement;
  int rc;
};

// 5:47:44 is 5·3600 + 47·60 + 44 = 20864 seconds. The errors table refuses 5:47:45, one second
// more.
TEST(CalReadUpdate, EdgeCasesOfSingleStatements) {
  CapturePrint sink;
  sysInfo &r = sb_sysInfoTable[0];
  sb_readCal(0, "+DEFAULTS");
  ASSERT_EQ(sb_readCal(0, "+SleepTimeout 5:47:44"), 0);
  EXPECT_EQ(r.sleepTimeout, 20864);
  // A single field of 100 gives 8640000, which is 100 · 86400.
  ASSERT_EQ(sb_readCal(0, "+FTPZeroGagePer 100"), 0);
  EXPECT_EQ(r.ftpInfo->zeroGagePeriod, 8640000);
  ASSERT_EQ(sb_readCal(0, "+Turret 2 # motorized"), 0);
  EXPECT_EQ(r.turret, 2);
  EXPECT_EQ(r.turretPositions, 5);
  // Camera type names match in any case: Basler gives 15 and xc77ce gives 1.
  ASSERT_EQ(sb_readCal(0, "+camera type Basler"), 0);
  EXPECT_EQ(r.cameraType, 15);
  ASSERT_EQ(sb_readCal(0, "+CAMERA TYPE xc77ce"), 0);
  EXPECT_EQ(r.cameraType, 1);
  ASSERT_EQ(sb_readCal(0, "+Light Diode [0.65,0.02] 0.78"), 0);
  EXPECT_DOUBLE_EQ(r.wavelength[0][1], 0.02e-6);
  EXPECT_DOUBLE_EQ(r.wavelength[1][0], 0.78e-6);
  EXPECT_DOUBLE_EQ(r.wavelength[1][1], 0.0);
  // "special" is taken as a system type whose name lookup gives "Unknown".
  ASSERT_EQ(sb_readCal(0, "+special 1 1 100"), 0);
  EXPECT_EQ(r.sysType, SB_SYS_TYPE_SPECIAL);
  EXPECT_STREQ(sb_sysTypeName(r.sysType), "Unknown");
  ASSERT_EQ(sb_readCal(0, "+FTPSI 1 1 100"), 0);
  EXPECT_EQ(r.sysType, 19);
  // With an XRHX board set, a custom camera is accepted. It prints the interlace note and sets
  // customCamera[3] to 1, while a non-numeric argument is a syntax error.
  ASSERT_EQ(sb_readCal(0, "+Version None 1 XRHX"), 0);
  sink.clear();
  ASSERT_EQ(sb_readCal(0, "+Camera Type CUSTOM"), 0);
  EXPECT_EQ(sink.text(), "Setting interlaceFlag to 0\n");
  EXPECT_EQ(r.instrBdLink.customCamera[3], 1);
  EXPECT_EQ(sb_readCal(0, "+Camera Type custom x"), ERR_SB_CALFILE_SYNTAX);
  // With the board set to None, both Camera Type custom and Camera Config are refused.
  ASSERT_EQ(sb_readCal(0, "+Version None 1 None"), 0);
  EXPECT_EQ(sb_readCal(0, "+Camera Type custom"), ERR_SB_CALFILE_SYNTAX) << "no board, no custom camera";
  EXPECT_EQ(sb_readCal(0, "+Camera Config 1 1"), ERR_SB_CALFILE_SYNTAX);
  ASSERT_EQ(sb_readCal(0, "+PosInstr rdi first"), 0);
  EXPECT_EQ(r.posInstr[1], nullptr);
  EXPECT_EQ(sb_readCal(0, "+TempSensor none COM1"), ERR_SB_CALFILE_SYNTAX);
  EXPECT_EQ(sb_readCal(0, "+LLC Instr xyz COM1"), ERR_SB_CALFILE_SYNTAX);
  ASSERT_EQ(sb_readCal(0, "+LLC Instr dorn"), 0);
  EXPECT_EQ(r.llcInstrType, 3);
  // A wave generator statement that fails partway leaves no record behind, and a C of 0 is
  // accepted next to the [96,126] range.
  EXPECT_EQ(sb_readCal(0, "+DynWaveGen 1 2 x"), ERR_SB_CALFILE_SYNTAX);
  EXPECT_EQ(r.dynWaveGen, nullptr) << "a failed statement frees the record";
  ASSERT_EQ(sb_readCal(0, "+DynWaveGen 1 2 0"), 0);
  EXPECT_EQ(r.dynWaveGen->waveC, 0);
  // Released here so that the wave generator record does not stay attached to slot 0 for the tests
  // that follow.
  sb_freeDynWaveGen(&r);
  ASSERT_EQ(sb_readCal(0, "+Pifoc 7 1 0"), 0);
  // The range check on beta applies only to a non-zero value, so 0 passes.
  EXPECT_EQ(r.pifocInfo->beta, 0.0) << "a zero beta is accepted";
  ASSERT_EQ(sb_readCal(0, "+wmMaxBuckets 10 2047"), 0);
  // The second number is taken in units of 1048576 bytes, so 2047 gives 2047 · 1048576.
  EXPECT_EQ(r.wmMaxBytes, 2047LL * 1048576);
  ASSERT_EQ(sb_readCal(0, "+Camera File \"first name.dcf\" \"Second file\""), 0);
  EXPECT_STREQ(r.instrBdLink.cameraFile[1], "Second file");
  ASSERT_EQ(sb_readCal(0, "+InstrComm C:\\ports\\com1"), 0);
  EXPECT_STREQ(r.instrComm, "C:\\ports\\com1") << "a word may hold a colon";
  ASSERT_EQ(sb_readCal(0, "+InstrComm COM4\"rest of it"), 0);
  EXPECT_STREQ(r.instrComm, "COM4") << "a quote ends an unquoted word";
  // An unclosed quote in a statement gives ERR_EOF, the same code a file ending inside a quote
  // gives.
  EXPECT_EQ(sb_readCal(0, "+InstrName \"open"), ERR_EOF);
  EXPECT_EQ(sb_readCal(0, "+"), 0) << "an empty statement";
  ASSERT_EQ(sb_readCal(0, "+Remote \"far away\""), 0);
  // Remote writes the global sb_remoteName, not a field of the slot.
  EXPECT_STREQ(sb_remoteName, "far away");
}

TEST(CalReadEdge, BoardNineOutsideTypeTwentyOneAlwaysGetsItsRange) {
  // The given range 5 6 is not kept: after this read, channel 1 holds 10 to 159.
  Outcome out = read_file_text("TXA 1 1 100\nVersion None 1 NotNeeded\nLLC Range 5 6\nPifoc 1\n");
  ASSERT_EQ(out.rc, 0) << out.sink;
  EXPECT_EQ(sb_sysInfoTable[0].llc[0].rangeLo, 10);
  EXPECT_EQ(sb_sysInfoTable[0].llc[0].rangeHi, 159);
}

// A null source reads the slot's own file, named by u_station_file_name from calFileDigit and
// looked up in the current directory. The chdir here also changes the directory for the tests run
// after this one.
TEST(CalReadEdge, DefaultFileOfTheRecord) {
  TempDir dir;
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  sb_sysInfoTable[2].calFileDigit = 4;
  const char *name = u_station_file_name(4);
  ASSERT_NE(name, nullptr);
  write_file(dir.file(name), kValid);
  CapturePrint sink;
  ASSERT_EQ(sb_readCal(2, nullptr), 0) << sink.text();
  EXPECT_EQ(sb_sysInfoTable[2].sysType, 4);
  // calPath records the file that was read.
  EXPECT_NE(std::string(sb_sysInfoTable[2].calPath).find(name), std::string::npos);
  // An empty source also reads successfully here.
  ASSERT_EQ(sb_readCal(2, ""), 0);
}

}  // namespace

namespace {

// Each statement fails before it stores anything: diffDiskRate keeps its default of -1, unit stays
// 0 and zAxisCal stays 1.0.
TEST(CalReadEdge, AFailedValueLeavesTheFieldAsItWas) {
  CapturePrint sink;
  sysInfo &r = sb_sysInfoTable[0];
  sb_readCal(0, "+DEFAULTS");
  EXPECT_EQ(sb_readCal(0, "+DiffDiskRate 5"), ERR_SB_CALFILE_VALUE_RANGE);
  EXPECT_EQ(r.diffDiskRate, -1.0f);
  EXPECT_EQ(sb_readCal(0, "+Unit x"), ERR_SB_CALFILE_SYNTAX);
  EXPECT_EQ(r.unit, 0);
  EXPECT_EQ(sb_readCal(0, "+ZAxisCal 2"), ERR_SB_CALFILE_VALUE_RANGE);
  EXPECT_EQ(r.zAxisCal, 1.0f);
}

// Lets the first `allowed` allocations through, then fails every one.
int g_allowed = 0;
// The post-decrement lets the counter go negative. With g_allowed = 1 the first call sees 1 and
// allocates, and every later call sees 0 or less and gets null.
void *counting_malloc(size_t size) { return g_allowed-- > 0 ? std::malloc(size) : nullptr; }

// The FTPSys line needs an allocation that fails. The read then ends with ERR_NO_MEM and no line
// message, so Unit 9 on the next line is never applied.
TEST(CalReadEdge, AFailedAllocationEndsTheReadAtOnce) {
  TempDir dir;
  write_file(dir.file("m.cal"), kValid + "FTPSys 0 0 0 0\nUnit 9\n");
  CapturePrint sink;
  auto saved = u_malloc;
  g_allowed = 1;  // the copy of the path
  u_malloc = counting_malloc;
  int rc = sb_readCal(0, dir.file("m.cal").c_str());
  // The allocator is restored right after the read, so nothing else in the test is starved.
  u_malloc = saved;
  EXPECT_EQ(rc, ERR_NO_MEM);
  EXPECT_EQ(sink.text().find("Error in line"), std::string::npos) << sink.text();
  EXPECT_EQ(sb_sysInfoTable[0].ftpInfo, nullptr);
  EXPECT_EQ(sb_sysInfoTable[0].unit, 0) << "nothing after the failed statement is read";
}

TEST(CalReadEdge, ABackslashInTheSourceCountsAsSeparator) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("cfg").c_str(), 0755), 0);
  write_file(dir.file("cfg/sys.cal"), kValid);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  CapturePrint sink;
  // The literal is cfg\sys.cal: the reader treats the backslash as a path separator and opens
  // cfg/sys.cal below the current directory.
  ASSERT_EQ(sb_readCal(0, "cfg\\sys.cal"), 0) << sink.text();
  EXPECT_EQ(sb_sysInfoTable[0].sysType, 4);
}

}  // namespace
