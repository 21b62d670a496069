// Calibration file writer: every board family survives read -> write -> read
// -> write byte for byte, the text follows the statement formats, texts are
// quoted where needed, and a failed save leaves the destination as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "quem/calfile.h"
#include "quem/calwrite.h"
#include "quem/dirs.h"
#include "quem/errors.h"
#include "quem/sysinfo.h"
#include "support/capture.h"
#include "syscal/cal_fixtures.h"
#include "sys/savefile.h"

namespace {

using quem::test::CapturePrint;
using quem::test::read_file;
using quem::test::TempDir;
using quem::test::write_file;

using quem::test::cal::fresh_slot;
using quem::test::cal::rec0;

// Each family holds a name for the trace, the text read first, and lines that must appear in the
// file written from it.
struct Family {
  const char *name;
  std::string file;
  std::vector<std::string> lines;  // lines the written file must hold
};

// The keyword is padded to 22 characters; the writer then puts two spaces before the values, so
// they start in column 25, as in the full texts below. A keyword longer than 22 characters makes
// the unsigned count wrap, and the string constructor throws.
std::string pad(const std::string &keyword) { return keyword + std::string(22 - keyword.size(), ' '); }

const std::string kXrhx =
    "InstrName \"Lab bench 2\"\n"
    "PellXR 11 23 4711 R\n"
    "Version Matrox 3 XRHX\n"
    "InstrComm COM1\n"
    "Camera Type custom 1\n"
    "Camera Config 1 0 2 1 0 1 1 0\n"
    "Camera File cam.cfg NULL second.cfg\n"
    "Camera Dark 12\n"
    "Camera Bad [1,2] [3,4] [5,6] [7,8] [9,10] [11,12] [13,14]\n"
    "Light HeNe 0.6328\n"
    "LLC Range 5 4000 1 99\n"
    "LLC Config 3 5\n"
    "LLC AvgCurLimit 10 20\n"
    "PztPwr 500\n"
    "Pifoc 1234 1.5 0.02\n"
    "PifocPolarity -1\n"
    "NomMag 1 2.5\n"
    "SysMag 1.01 2.49\n"
    "Camera SplitX 320 2\n"
    "Camera Trans 0 1 -1\n"
    "ScanCal 1.05\n"
    "Turret 2 7\n"
    "ZAxisBacklash 0\n"
    "SleepTimeout 1:30\n";

const std::string kHlx =
    "HLX 10 5 12345\n"
    "Version Pulsar 2 HLX\n"
    "InstrComm \"COM 3\"\n"
    "Camera Type basler\n"
    "Light Diode [0.65,0.02] 0.78\n"
    "LLC Target 200\n"
    "LLC Instr dorn\n"
    "wmComm COM4\n"
    "wmTuneRange 1.5 2.5\n"
    "wmTuneRate 0.25 0.75\n"
    "RingSpot\n"
    "IgnorePZT\n"
    "IgnoreZoom\n"
    "DiffDiskRate 20\n"
    "EncodedRadiusScale 1 0.5 0.25 3\n";

// The least an HLX system needs.
const std::string kMinimal =
    "HLX 10 5 12345\nVersion None 2 HLX\nInstrComm COM1\nCamera Type basler\nLLC Target 100\n";

// The list is built on the first call, after kXrhx and kHlx have been initialised.
const std::vector<Family> &families() {
  static const std::vector<Family> list = {
      {"XRHX", kXrhx, {pad("ZAxisBacklash") + "  0", pad("PifocPolarity") + "  -1"}},
      {"HLX", kHlx, {pad("LLC Instr") + "  DORN", pad("InstrComm") + "  \"COM 3\""}},
      {"Dorn",
       "Dorn 12 30 555\nVersion None 1 Dorn\nCamera Type xc77\nLight White 10.6\nInvertData 0\n"
       "NomMag 1 2 3\nSysMag 1 0 3\nLLC Instr dd100mc COM5\nLLC Target 90\nLLC FwdVoltage 0 0 7 8\n",
       {pad("InvertData") + "  0", pad("NomMag") + "  1.0000  2.0000  3.0000",
        pad("SysMag") + "  1.0000  0.0000  3.0000", pad("LLC Instr") + "  DD100MC  COM5",
        pad("LLC Target") + "  90", pad("LLC FwdVoltage") + "  0  0  7  8"}},
      {"ARV",
       "ARV 09 1 1001\nVersion Genesis 4 ARV\nInstrComm COM2\nCamera Type custom 1\n"
       "Camera Config 0 7\nLight HeNe 0.6328\nLLC Target 100\nMotionCtrl motion.cfg dev.cfg\n"
       "PidVals_X 1 2 3 4 1 5 0.5 -0.5 0.25 0\nPidVals_Y Fast 9 8 7 6 0 5 0 0 0 0\n"
       "PidVals_Y slow 700 0 15050 0 0 0 0 0 0 0.125\nAxisComp_Z \"z comp.txt\"\nCamera Pll 0\n"
       "LLC AlignModePct 50.5\nTurret 0 3\n",
       {"PidVals_X  1  2  3  4  1  5  0.5  -0.5  0.25  0", pad("PidVals_Y Fast") + "  9  8  7  6  0  5  0  0  0  0",
        pad("PidVals_Y Slow") + "  700  0  15050  0  0  0  0  0  0  0.125",
        pad("AxisComp_Z") + "  \"z comp.txt\"", pad("Camera Pll") + "  0",
        pad("LLC AlignModePct") + "  50.5", pad("Turret") + "  0  3"}},
      {"FTP",
       "FTP 08 12 2020\nVersion CameraLink 7 FTP\nInstrComm COM6\nCamera Type dgfly640\nLight HeNe\n"
       "InvertData 1\nPifoc 77\nMotionCtrl m.cfg d.cfg\nNomMag 1 4\nSysMag 1.02 3.98\n"
       "FTPMaterials \"my mats.txt\"\nFTPSys 0.5 0.25 -0.5 5\nFTPDmiScale 2.1\nFTPImageRot 0.5\n"
       "FTPZeroPtPos 1.5 -2.5\nFTPDisper 0 0.1 0.2 0.3\n"
       "FTPDisper 7 1 2 3 4 5 6 -1 -2 -3 -4\nFTPAvg_K0 1 1 2 3\nFTPDmiCenter 0 1.5 2.5\n"
       "FTPTiltCenter 1 -1 1\nFTPZeroGagePer 100\nFTPTemperature 0:1:0:0 2.5\n"
       "FTPLog log.txt 100 200\nZAxisCal 1.1\nXAxisBacklash 0.3\n",
       {pad("FTPMaterials") + "  \"my mats.txt\"", pad("FTPZeroGagePer") + "  100:00:00:00",
        pad("FTPDisper") + "  7  1  2  3  4  5  6  -1  -2  -3  -4",
        pad("FTPLog") + "  log.txt  100  200", pad("XAxisBacklash") + "  0.3"}},
      {"CAN",
       "TXA 20 1 300\nVersion GigE 1 CAN\nMacAddress 00 1a 2B 3c 4d 5e\nCamera Type a311f\n"
       "Light LED 0.455\nLLC Freq 40000\nLLC Range 0 60000 0 4000\nIgnoreDualBrushMotor\n"
       "ZEncoder 1\nSdcCal 3 1 2 3 4 5 6 7 8\nSdcCal 4 1.5 2.5\nPifoc 88\n"
       "wmTuneRange 0 5\nwmMonOPD 0.25\n",
       {pad("MacAddress") + "  00  1A  2B  3C  4D  5E", pad("LLC Range") + "  0  60000  0  4000",
        pad("SdcCal") + "  4  1.5  2.5", pad("wmTuneRange") + "  0.000  5.000",
        pad("Pifoc") + "  88"}},
      {"CAN without a CAN record",
       "TXAS 20 1 301\nVersion GigE 1 CAN\nInstrComm COM9\nCamera Type custom 1\nLight LED 0.455\n"
       "Pifoc 89 1.2 0\n",
       {pad("InstrComm") + "  COM9", pad("Camera Type") + "  CUSTOM  1",
        pad("Pifoc") + "  89  1.200000  0.000000"}},
      {"NOTNEEDED",
       "Osken 15 10 999\nVersion X64LVDS 2 NotNeeded\nCamera Type dgfly1024\nLight Special 0.5\n"
       "HlxEncZoomConfig 3\nHlxEncZoomBacklash -5\nHlxEncZoomProgLim 10 20\n"
       "HlxEncZoomStdMags 1 2 4\nDynWaveGen 5 10 100\nwmMaxBuckets 100 50\nSleepTimeout 0:0:1\n",
       {pad("HlxEncZoomBacklash") + "  -5", pad("wmMaxBuckets") + "  100  50",
        pad("DynWaveGen") + "  5  10  100", pad("SleepTimeout") + "  0:00:01"}},
      {"no board", "PellVS 1 1 100\nVersion None 0 None\n", {pad("Version") + "  None  0  None"}},
      {"KEV on a FTP board",
       "KEV 1 1 100\nVersion Corona 1 FTP\nInstrComm COM1\nCamera Type su320\nLight HeNe 1.5\n"
       "wmComm COM2\nwmMonOPD 0\nPifocType 2\n",
       {pad("wmMonOPD") + "  0.000000", pad("PifocType") + "  2"}},
  };
  return list;
}

// Reads a, writes b, reads b, writes c: all succeed and b equals c.
void round_trip(const std::string &a, const std::string &b, const std::string &c) {
  CapturePrint capture;
  ASSERT_EQ(sb_readCal(0, a.c_str()), 0) << capture.text();
  ASSERT_EQ(sb_writeCal(0, b.c_str()), 0) << capture.text();
  ASSERT_EQ(sb_readCal(0, b.c_str()), 0) << capture.text() << read_file(b);
  ASSERT_EQ(sb_writeCal(0, c.c_str()), 0) << capture.text();
  EXPECT_EQ(read_file(b), read_file(c));
}

TEST(CalWrite, EveryFamilyRoundTrips) {
  TempDir dir;
  for (const Family &f : families()) {
    SCOPED_TRACE(f.name);
    // A fresh slot for each family keeps fields from leaking over from the family before.
    fresh_slot();
    const std::string a = dir.file("a.cal"), b = dir.file("b.cal"), c = dir.file("c.cal");
    write_file(a, f.file);
    round_trip(a, b, c);
    const std::string text = read_file(b);
    // Appending the newline ties each expected text to a line end.
    for (const std::string &l : f.lines) EXPECT_NE(text.find(l + "\n"), std::string::npos) << l << "\n" << text;
  }
  fresh_slot();
}

TEST(CalWrite, TextFollowsTheStatementFormats) {
  TempDir dir;
  // The expected text shows the writer's normal form. Keywords are spelled as the table writes
  // them, and "Camera Bad" becomes "Camera BPixels", with six pairs per line, so seven pairs take
  // two lines. Light fills all four wavelengths, magnifications get four decimals, and
  // SleepTimeout 1:30 becomes 1:30:00. An extra Camera Trans line appears, and the statement order
  // differs from the input (SysMag before NomMag).
  const std::string xrhx =
      "# Quem System Calibration File\n"
      "InstrName               \"Lab bench 2\"\n"
      "PellXR                  11  23  4711  R\n"
      "Version                 Matrox  3  XRHX\n"
      "InstrComm               COM1\n"
      "Camera Type             CUSTOM  1\n"
      "Camera File             cam.cfg NULL  second.cfg\n"
      "Camera Config           1  0  2  1  0  1  1  0\n"
      "Camera Dark             12\n"
      "Camera BPixels          [1,2] [3,4] [5,6] [7,8] [9,10] [11,12]\n"
      "Camera BPixels          [13,14]\n"
      "Light HeNe              0.632800 0.632800 0.632800 0.632800\n"
      "LLC Range               5  4000  1  99\n"
      "LLC Config              3  5\n"
      "LLC AvgCurLimit         10  20\n"
      "PztPwr                  500\n"
      "Pifoc                   1234  1.500000  0.020000\n"
      "PifocPolarity           -1\n"
      "SysMag                  1.0100  2.4900\n"
      "NomMag                  1.0000  2.5000\n"
      "Camera SplitX           320  2\n"
      "Camera Trans            0  1  -1\n"
      "Camera Trans            1  0  0\n"
      "ScanCal                 1.05\n"
      "Turret                  2  7\n"
      "ZAxisBacklash           0\n"
      "SleepTimeout            1:30:00\n";
  // For HLX, 5 is written as 05 with two trailing spaces, and the bracketed pair in Light is kept.
  // Bare flags stand alone on their lines, the instrument name is upper-cased, and
  // EncodedRadiusScale gains a fifth value, 0.
  const std::string hlx =
      "# Quem System Calibration File\n"
      "HLX                     10  05  12345  \n"
      "Version                 Pulsar  2  HLX\n"
      "InstrComm               \"COM 3\"\n"
      "Camera Type             BASLER\n"
      "Light Diode             [0.650000,0.020000] 0.780000 0.632800 0.632800\n"
      "LLC Instr               DORN\n"
      "LLC Target              200\n"
      "IgnoreZoom\n"
      "IgnorePZT\n"
      "RingSpot\n"
      "DiffDiskRate            20\n"
      "wmComm                  COM4\n"
      "wmTuneRange             1.500  2.500\n"
      "wmTuneRate              0.250  0.750\n"
      "EncodedRadiusScale      1  0.5  0.25  3  0\n";
  const struct {
    // The members are references to the file-scope strings and the local texts, which all outlive
    // the loop.
    const std::string &in;
    const std::string &out;
  } cases[] = {{kXrhx, xrhx}, {kHlx, hlx}};
  for (const auto &c : cases) {
    fresh_slot();
    write_file(dir.file("a.cal"), c.in);
    CapturePrint capture;
    ASSERT_EQ(sb_readCal(0, dir.file("a.cal").c_str()), 0) << capture.text();
    ASSERT_EQ(sb_writeCal(0, dir.file("b.cal").c_str()), 0) << capture.text();
    EXPECT_EQ(read_file(dir.file("b.cal")), c.out);
  }
  fresh_slot();
}

TEST(CalWrite, TextsAreQuotedWhereTheReaderNeedsIt) {
  TempDir dir;
  const struct {
    const char *text;
    const char *written;
  } cases[] = {
      {"menu.txt", "menu.txt"},          {"my menu.txt", "\"my menu.txt\""},
      {"", "\"\""},                      {"#menu", "\"#menu\""},
      {",menu", "\",menu\""},            {"[menu]", "\"[menu]\""},
      {":menu", "\":menu\""},            {"a#b", "a#b"},
      {"tab\there", "\"tab\there\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    fresh_slot();
    write_file(dir.file("a.cal"), kMinimal);
    CapturePrint capture;
    ASSERT_EQ(sb_readCal(0, dir.file("a.cal").c_str()), 0) << capture.text();
    // The text is allocated with u_malloc, matching the u_free used on the record's texts
    // elsewhere in this file.
    rec0().pendentMenu = static_cast<char *>(u_malloc(std::strlen(c.text) + 1));
    std::strcpy(rec0().pendentMenu, c.text);
    ASSERT_EQ(sb_writeCal(0, dir.file("b.cal").c_str()), 0) << capture.text();
    EXPECT_NE(read_file(dir.file("b.cal")).find(pad("PendentMenu") + "  " + c.written + "\n"),
              std::string::npos);
    ASSERT_EQ(sb_readCal(0, dir.file("b.cal").c_str()), 0) << capture.text();
    ASSERT_NE(rec0().pendentMenu, nullptr);
    // Reading back must give the exact original, the empty text and the tab included.
    EXPECT_STREQ(rec0().pendentMenu, c.text);
  }
  fresh_slot();
}

TEST(CalWrite, BadPixelFileAndSleepTimeout) {
  TempDir dir;
  fresh_slot();
  write_file(dir.file("a.cal"), kMinimal +
                                "Camera Bpix 1 bpix_cam.dat\nSleepTimeout 1\n");
  CapturePrint capture;
  ASSERT_EQ(sb_readCal(0, dir.file("a.cal").c_str()), 0) << capture.text();
  ASSERT_EQ(sb_writeCal(0, dir.file("b.cal").c_str()), 0) << capture.text();
  const std::string text = read_file(dir.file("b.cal"));
  EXPECT_NE(text.find(pad("Camera Bpix") + "  1  bpix_cam.dat\n"), std::string::npos) << text;
  // ends_with checks that SleepTimeout 1 becomes 1:00:00 and is the last line written.
  EXPECT_TRUE(text.ends_with(pad("SleepTimeout") + "  1:00:00\n")) << text;
  fresh_slot();
}

TEST(CalWrite, IncompleteRecordsAreNotSaved) {
  TempDir dir;
  const std::string a = dir.file("a.cal");
  const std::string dest = dir.file("dest.cal");
  write_file(a, kMinimal);
  const struct {
    const char *what;
    void (*spoil)(sysInfo &);
    int code;
    const char *message;
  } cases[] = {
      {"special system type", [](sysInfo &r) { r.sysType = SB_SYS_TYPE_SPECIAL; }, ERR_SB_CAL_INFO_INCOMPLETE,
       "System type undefined."},
      {"camera type 0 on a board", [](sysInfo &r) { r.cameraType = 0; }, ERR_SB_CAL_INFO_INCOMPLETE,
       "Camera Type undefined."},
      {"light type 0 on a board", [](sysInfo &r) { r.lightType = 0; }, ERR_SB_CAL_INFO_INCOMPLETE,
       "Light Type undefined."},
      {"CAN board without record or port",
       [](sysInfo &r) {
         r.instrBdType = SB_BOARD_CAN;
         u_free(r.instrComm);
         r.instrComm = nullptr;
       },
       ERR_INVALID_PARAM, "canInfo = NULL"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fresh_slot();
    // The destination is pre-filled, so any write to it by a refused save would show.
    write_file(dest, "old contents\n");
    CapturePrint capture;
    ASSERT_EQ(sb_readCal(0, a.c_str()), 0) << capture.text();
    // The sink is cleared after the read, so only the writer's message is compared, and compared
    // in full.
    capture.clear();
    c.spoil(rec0());
    EXPECT_EQ(sb_writeCal(0, dest.c_str()), c.code);
    // The message quotes a, the path the record was read from, not the destination.
    EXPECT_EQ(capture.text(), "Error writing system calibration file \"" + a + "\":\n" + c.message + "\n");
    EXPECT_EQ(read_file(dest), "old contents\n");
  }
  fresh_slot();
  // Valid slots run from 0 to SB_SYSINFO_SLOTS − 1; both neighbours of that range are rejected.
  EXPECT_EQ(sb_writeCal(-1, dest.c_str()), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(sb_writeCal(SB_SYSINFO_SLOTS, dest.c_str()), ERR_PARAM_OUT_OF_RANGE);
}

TEST(CalWrite, DefaultDestinationAndDescriptor) {
  TempDir dir;
  ASSERT_EQ(setenv("TQ_CONFIG_DIR", dir.path().c_str(), 1), 0);
  fresh_slot();
  const std::string a = dir.file("a.cal");
  write_file(a, kMinimal);
  CapturePrint capture;
  ASSERT_EQ(sb_readCal(0, a.c_str()), 0) << capture.text();
  // With a null destination, the save goes to the station file that u_station_file_name gives for
  // this digit, in the folder set by TQ_CONFIG_DIR.
  rec0().calFileDigit = 3;
  const int fd = ::open(a.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // An open descriptor held in calFd is expected to be closed by the save, with calFd reset to 0.
  rec0().calFd = fd;
  ASSERT_EQ(sb_writeCal(0, nullptr), 0) << capture.text();
  EXPECT_EQ(rec0().calFd, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed
  const char *station = u_station_file_name(3);
  ASSERT_NE(station, nullptr);
  EXPECT_TRUE(read_file(dir.file(station)).starts_with("# Quem System Calibration File\n"));
  fresh_slot();
}

// Runs the save in a child process (which may change its user or its limits)
// and checks from outside that the destination is unchanged and that the
// folder holds nothing else.
void save_fails_in_child(mode_t mode, void (*prepare)(), int expected) {
  TempDir dir;
  // The folder is opened to all users, so a child that switched to another user can still create
  // and list files in it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string a = dir.file("a.cal");
  const std::string dest = dir.file("dest.cal");
  write_file(a, kXrhx);
  fresh_slot();
  {
    CapturePrint capture;
    ASSERT_EQ(sb_readCal(0, a.c_str()), 0) << capture.text();
  }
  const std::string old = "# the calibration that was there\n";
  write_file(dest, old);
  ASSERT_EQ(::chmod(dest.c_str(), mode), 0);
  ::fflush(nullptr);
  // Output buffers are flushed just before the fork, so text pending in the parent is not written
  // out a second time by the child.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's prints are silenced; the parent's capture cannot collect them anyway.
    u_print = u_print_none;
    prepare();
    // The child exits with 0 when the code matches. Otherwise it exits with 100 plus the code
    // modulo 100, so an unexpected success exits 100.
    int code = sb_writeCal(0, dest.c_str());
    ::_exit(code == expected ? 0 : 100 + (code % 100));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal, such as SIGXFSZ when it is not ignored, fails here instead of at
  // the exit status.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(dest), old);
  std::vector<std::string> names;
  // Only the source and the destination may remain; a temporary file left by the failed save would
  // appear in this list.
  for (const auto &e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.cal", "dest.cal"}));
  fresh_slot();
}

TEST(CalWrite, ReadOnlyDestinationStaysAsItWas) {
  save_fails_in_child(
      0444,
      [] {
        // Root may write any file: give up the privilege first.
        if (::geteuid() == 0) {
          const passwd *nobody = ::getpwnam("nobody");
          // If no nobody entry exists, 65534 is used for both the user and the group.
          const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
          const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
          // setgid must come first: once setuid has dropped root, the process may no longer change
          // its group. Exit code 90 marks a failed setup.
          if (::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(90);
        }
      },
      ERR_CANT_CREATE_FILE);
}

TEST(CalWrite, WriteCutShortStaysAsItWas) {
  save_fails_in_child(
      0644,
      [] {
        // The file-size limit makes the write fail (EFBIG) partway.
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, writing past the limit makes write return an error instead of
        // killing the child. 100 bytes is far less than the file written from kXrhx.
        const rlimit limit{100, 100};
        // Exit code 91 marks a failed setrlimit.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(91);
      },
      ERR_CANT_WRITE_FILE);
}

// The calibration is saved by the synced policy: the new file is synced
// before the rename and its folder after it, and a sync that fails fails the
// save before the rename, leaving the old file and no temporary file.
std::vector<std::string> g_synced;
// A nonzero value is the errno that record_sync reports for every sync.
int g_sync_error = 0;
// Each synced descriptor is logged as "file" or "folder" by its fstat mode. If fstat fails, -1 is
// returned without logging.
int record_sync(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  g_synced.push_back(S_ISDIR(st.st_mode) ? "folder" : "file");
  if (g_sync_error != 0) {
    errno = g_sync_error;
    return -1;
  }
  return 0;
}

TEST(CalWrite, SavedFileAndFolderAreSynced) {
  TempDir dir;
  const std::string a = dir.file("a.cal");
  const std::string dest = dir.file("dest.cal");
  write_file(a, kXrhx);
  fresh_slot();
  CapturePrint capture;
  ASSERT_EQ(sb_readCal(0, a.c_str()), 0) << capture.text();
  const std::string old = "# the calibration that was there\n";
  write_file(dest, old);

  struct Case {
    int sync_error;
    int expected;
    std::vector<std::string> syncs;
  };
  // On success the file is synced and then the folder. When the first sync fails with EIO, the
  // save stops with only the file synced.
  const Case cases[] = {
      {0, 0, {"file", "folder"}},
      {EIO, ERR_CANT_WRITE_FILE, {"file"}},
  };
  for (const Case &c : cases) {
    g_synced.clear();
    g_sync_error = c.sync_error;
    // The hook is installed only around this call and removed with nullptr afterwards, so later
    // saves use the normal sync.
    quem::SaveFile::set_sync_function(record_sync);
    const int rc = sb_writeCal(0, dest.c_str());
    quem::SaveFile::set_sync_function(nullptr);
    EXPECT_EQ(rc, c.expected) << c.sync_error;
    EXPECT_EQ(g_synced, c.syncs) << c.sync_error;
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.cal", "dest.cal"})) << c.sync_error;
  }
  // The failed save (the last case) left the file of the successful one.
  EXPECT_TRUE(read_file(dest).starts_with("# Quem System Calibration File\n"));
  // The message is printed by the failing case.
  EXPECT_NE(capture.text().find("Cannot replace \"" + dest + "\" by its temp file."), std::string::npos);
  fresh_slot();
}

}  // namespace
