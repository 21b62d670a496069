// A calibration file read over a record that was read before: what the new
// file does not name returns to its default, the sub-records that outlive a
// reset (PIFOC, wave generator) included; and the FTP record keeps the path
// of the materials file it loaded.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "quem/calfile.h"
#include "quem/calwrite.h"
#include "quem/errors.h"
#include "quem/materials.h"
#include "quem/sysinfo.h"
#include "support/capture.h"
#include "syscal/cal_fixtures.h"

namespace {

using quem::test::CapturePrint;
using quem::test::read_file;
using quem::test::TempDir;
using quem::test::write_file;

using quem::test::cal::fresh_slot;
using quem::test::cal::rec0;

const std::string kHlx =
    "HLX 10 5 12345\nVersion None 2 HLX\nInstrComm COM1\nCamera Type basler\nLLC Target 100\n";

int read_text(const TempDir &dir, const std::string &text) {
  write_file(dir.file("a.cal"), text);
  CapturePrint capture;
  int rc = sb_readCal(0, dir.file("a.cal").c_str());
  EXPECT_EQ(capture.text().find("Error"), std::string::npos) << capture.text();
  return rc;
}

TEST(CalReread, PifocAndWaveGeneratorFollowTheFileReadLast) {
  TempDir dir;
  fresh_slot();
  ASSERT_EQ(read_text(dir, kHlx + "Pifoc 4321 1.5 0.05\nPifocType 2\nDynWaveGen 5 10 100\n"), 0);
  sysInfo &r = rec0();
  ASSERT_NE(r.pifocInfo, nullptr);
  ASSERT_NE(r.dynWaveGen, nullptr);
  // Working values of the PIFOC books and the wave generator's buffers.
  pifoc_info *pifoc = r.pifocInfo;
  pifoc->timeOn = 777;
  dyn_wave_gen *wave = r.dynWaveGen;
  wave->buffers[0] = u_malloc(16);

  // A file that names both keeps the records with their working values and
  // takes only the values it gives: the PIFOC type returns to 0.
  ASSERT_EQ(read_text(dir, kHlx + "PztId 55\nDynWaveGen 1 2 0\n"), 0);
  ASSERT_EQ(r.pifocInfo, pifoc);
  EXPECT_EQ(pifoc->id, 55);
  EXPECT_EQ(pifoc->type, 0);
  EXPECT_EQ(pifoc->factor, 0.928655);
  EXPECT_EQ(pifoc->beta, 0.0144);
  EXPECT_EQ(pifoc->timeOn, 777);
  ASSERT_EQ(r.dynWaveGen, wave);
  EXPECT_EQ(wave->waveA, 1);
  EXPECT_EQ(wave->waveB, 2);
  EXPECT_EQ(wave->waveC, 0);
  EXPECT_NE(wave->buffers[0], nullptr);

  // A PifocType alone leaves no id behind from the file before.
  ASSERT_EQ(read_text(dir, kHlx + "PifocType 1\n"), 0);
  ASSERT_NE(r.pifocInfo, nullptr);
  EXPECT_EQ(r.pifocInfo->id, 0);
  EXPECT_EQ(r.pifocInfo->type, 1);
  EXPECT_EQ(r.dynWaveGen, nullptr);

  // A file that names neither leaves neither, and a save writes neither.
  ASSERT_EQ(read_text(dir, kHlx), 0);
  EXPECT_EQ(r.pifocInfo, nullptr);
  EXPECT_EQ(r.dynWaveGen, nullptr);
  CapturePrint capture;
  ASSERT_EQ(sb_writeCal(0, dir.file("b.cal").c_str()), 0) << capture.text();
  const std::string written = read_file(dir.file("b.cal"));
  EXPECT_EQ(written.find("Pifoc"), std::string::npos) << written;
  EXPECT_EQ(written.find("DynWaveGen"), std::string::npos) << written;
  fresh_slot();
}

TEST(CalReread, ResetAndTextUpdatesStillKeepTheSubRecords) {
  TempDir dir;
  fresh_slot();
  ASSERT_EQ(read_text(dir, kHlx + "Pifoc 12\nDynWaveGen 5 10 100\n"), 0);
  sysInfo &r = rec0();
  ASSERT_EQ(sb_readCal(0, "+Unit 3"), 0);
  ASSERT_NE(r.pifocInfo, nullptr);
  EXPECT_EQ(r.pifocInfo->id, 12);
  ASSERT_NE(r.dynWaveGen, nullptr);
  ASSERT_EQ(sb_readCal(0, "+DEFAULTS"), 0);
  ASSERT_NE(r.pifocInfo, nullptr);
  EXPECT_EQ(r.pifocInfo->id, 12);
  ASSERT_NE(r.dynWaveGen, nullptr);
  EXPECT_EQ(r.dynWaveGen->waveA, 5);
  fresh_slot();
}

TEST(CalReread, FtpRecordKeepsTheMaterialsPathItLoaded) {
  TempDir dir;
  ASSERT_EQ(setenv("TQ_CONFIG_DIR", dir.path().c_str(), 1), 0);
  std::filesystem::create_directory(dir.path() / "sub");
  write_file(dir.file("sub/m.txt"),
             "## Vantoris FTP Materials File - Format 1\n"
             "\"Aluminum\"  23.0  85.0  0.035766  0  0  0  0  # 606\n");
  fresh_slot();
  const std::string ftp =
      "FTP 08 12 2020\nVersion CameraLink 7 FTP\nInstrComm COM6\nCamera Type dgfly640\nLight HeNe\n"
      "InvertData 1\nPifoc 77\nMotionCtrl m.cfg d.cfg\nNomMag 1 4\nSysMag 1.02 3.98\n"
      "FTPMaterials sub\\m.txt\n";
  write_file(dir.file("ftp.cal"), ftp);
  CapturePrint capture;
  ASSERT_EQ(sb_readCal(0, dir.file("ftp.cal").c_str()), 0) << capture.text();
  sysInfo &r = rec0();
  ASSERT_NE(r.ftpInfo, nullptr);
  EXPECT_EQ(r.ftpInfo->materialsLoaded, nullptr);
  ASSERT_EQ(ftp_load_materials(&r), 0) << capture.text();
  EXPECT_STREQ(r.ftpInfo->materialsFile, "sub\\m.txt");
  ASSERT_NE(r.ftpInfo->materialsLoaded, nullptr);
  EXPECT_TRUE(std::filesystem::equivalent(r.ftpInfo->materialsLoaded, dir.path() / "sub" / "m.txt"))
      << r.ftpInfo->materialsLoaded;

  // A load that fails leaves no path behind, as it leaves no table.
  std::filesystem::remove(dir.path() / "sub" / "m.txt");
  EXPECT_EQ(ftp_load_materials(&r), ERR_FTP_CANT_READ_MATLS_FILE);
  EXPECT_EQ(r.ftpInfo->materialsLoaded, nullptr);
  EXPECT_EQ(r.ftpInfo->materials->table, nullptr);
  fresh_slot();
}

}  // namespace
