// The system information record: defaults, sub-records, name tables.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "quem/errors.h"
#include "quem/sysinfo.h"
#include "syscal/owned.h"

namespace {

// Checks a sample of the values a defaulted record holds, usually one or two elements of each
// array, plus the three sub-record pointers that must stay null until an ensure call creates them;
// it leaves out the board handle, so a record reset by sb_calDefaults is not held to it.
void expect_defaults(const sysInfo &r) {
  EXPECT_EQ(r.sysType, 0);
  EXPECT_EQ(r.lightType, 1);
  EXPECT_DOUBLE_EQ(r.wavelength[0][0], 632.8e-9);
  // Only the first element of each later wavelength row is checked to be zero.
  for (int i = 1; i < SB_MAX_WAVELENGTHS; ++i) EXPECT_EQ(r.wavelength[i][0], 0.0);
  EXPECT_EQ(r.sleepTimeout, 14400);
  EXPECT_STREQ(r.rampConfig, "rampcfg.txt");
  // This compares pointers, not text: the default must be the shared sb_defaultRampConfig string
  // itself, which is how it differs from an owned copy holding the same text.
  EXPECT_EQ(r.rampConfig, sb_defaultRampConfig);
  EXPECT_EQ(r.magCode[14], -2);
  EXPECT_EQ(r.scanCal[1], 1.0);
  EXPECT_EQ(r.llc[0].target, 150);
  EXPECT_EQ(r.llc[0].config, 1);
  EXPECT_EQ(r.llc[1].config, 0);
  EXPECT_EQ(r.llc[1].freq, 35000);
  EXPECT_EQ(r.llc[1].alignModePct, 100.0f);
  EXPECT_EQ(r.pztPwr, -1);
  EXPECT_EQ(r.instrBdLink.cameraPll, 1);
  EXPECT_EQ(r.instrBdLink.badPixel[39].x, -1);
  EXPECT_EQ(r.zAxisCal, 1.0f);
  EXPECT_EQ(r.zAxisBacklash, 5.0);
  EXPECT_EQ(r.posInstrValues.bits, 24);
  EXPECT_DOUBLE_EQ(r.posInstrValues.scale, 1.0002714);
  EXPECT_EQ(r.turretPositions, 5);
  EXPECT_EQ(r.sdcCal[7].c3, FLT_MAX);
  EXPECT_EQ(r.sdcCal[7].a, 0.0);
  EXPECT_EQ(r.usePzt, 1);
  EXPECT_EQ(r.useFocusNdw, 1);
  EXPECT_EQ(r.ringSpot, 0);
  EXPECT_EQ(r.wmTuneRange[0], 0.0);
  EXPECT_EQ(r.wmTuneRange[1], HUGE_VAL);
  EXPECT_EQ(r.wmMaxBuckets, 1900);
  EXPECT_EQ(r.wmMaxBytes, 2147483647);
  EXPECT_EQ(r.diffDiskRate, -1.0f);
  EXPECT_EQ(r.diffDiskFraction, 0.85f);
  EXPECT_EQ(r.ftpInfo, nullptr);
  EXPECT_EQ(r.encZoom, nullptr);
  EXPECT_EQ(r.canInfo, nullptr);
}

// The table entries start out as never-read records; the later tests each work on their own entry
// (1, 2, 3), and gtest runs a file's tests in the order they are defined by default.
TEST(SysInfo, NeverReadRecordHoldsTheDefaults) {
  for (const sysInfo &r : sb_sysInfoTable) {
    expect_defaults(r);
    // The handle is checked here rather than in expect_defaults.
    EXPECT_EQ(r.instrBdLink.handle, INVALID_HANDLE_VALUE);
  }
}

// After a reset, owned strings and PID blocks are freed and nulled, ftp, zoom and CAN records are
// nulled, the pifoc and wave-generator records stay with their contents, and the listed plain
// fields keep their values.
TEST(SysInfo, DefaultsReleaseOwnedPartsAndKeepTheKeptOnes) {
  sysInfo &r = sb_sysInfoTable[1];
  // owned_copy gives heap strings, which the reset must release instead of only overwriting them.
  r.instrName = quem::syscal::owned_copy("bench 7");
  r.rampConfig = quem::syscal::owned_copy("other.txt");
  r.instrBdLink.cameraFile[3] = quem::syscal::owned_copy("cam");
  r.sysType = 23;
  r.lightType = 5;
  r.calFd = 9;
  r.rampMux = 1;
  r.wmSysGain = 2.5f;
  r.instrBdLink.cameraSplitArg = 7;
  r.instrBdLink.customCamera[4] = 3;
  // Each sub-record is created first so that the reset has every kind to either release or keep.
  ASSERT_EQ(sb_ensurePifocInfo(&r), 0);
  ASSERT_EQ(sb_ensureDynWaveGen(&r), 0);
  ASSERT_EQ(sb_ensureFtpInfo(&r), 0);
  ASSERT_EQ(sb_ensureEncZoom(&r), 0);
  ASSERT_EQ(sb_ensureCanInfo(&r), 0);
  ASSERT_EQ(sb_ensurePidBlock(&r, 7), 0);
  // A marker value, so the expectations below can tell the same record kept from a new one made in
  // its place.
  r.pifocInfo->id = 1234;
  pifoc_info *pifoc = r.pifocInfo;
  dyn_wave_gen *wave = r.dynWaveGen;

  // The reset returns the record it was given.
  EXPECT_EQ(sb_calDefaults(&r), &r);
  expect_defaults(r);
  EXPECT_EQ(r.instrName, nullptr);
  EXPECT_EQ(r.instrBdLink.cameraFile[3], nullptr);
  EXPECT_EQ(r.pidVals[7], nullptr);
  EXPECT_EQ(r.pifocInfo, pifoc);
  EXPECT_EQ(r.pifocInfo->id, 1234);
  EXPECT_EQ(r.dynWaveGen, wave);
  EXPECT_EQ(r.calFd, 9);
  EXPECT_EQ(r.rampMux, 1);
  EXPECT_EQ(r.wmSysGain, 2.5f);
  EXPECT_EQ(r.instrBdLink.cameraSplitArg, 7);
  EXPECT_EQ(r.instrBdLink.customCamera[4], 3);
  // The kept records are freed by hand, because the reset leaves them in place.
  sb_freeDynWaveGen(&r);
  EXPECT_EQ(r.dynWaveGen, nullptr);
  u_free(r.pifocInfo);
  r.pifocInfo = nullptr;
  // A null record gives null back.
  EXPECT_EQ(sb_calDefaults(nullptr), nullptr);
}

TEST(SysInfo, SubRecordsStartWithTheirCreationValues) {
  sysInfo &r = sb_sysInfoTable[2];
  ASSERT_EQ(sb_ensureFtpInfo(&r), 0);
  ftp_info *ftp = r.ftpInfo;
  // A second ensure call succeeds without replacing the record that already exists.
  ASSERT_EQ(sb_ensureFtpInfo(&r), 0);
  EXPECT_EQ(r.ftpInfo, ftp) << "an existing record is kept";
  EXPECT_STREQ(ftp->materialsFile, "FtpMaterials.txt");
  EXPECT_STREQ(ftp->logFile, "FtpLog.txt");
  EXPECT_EQ(ftp->materials->allowedMag[2], 1.7);
  EXPECT_EQ(ftp->dmiScale, 2.0);
  EXPECT_EQ(ftp->sys[3], HUGE_VAL);
  EXPECT_EQ(ftp->disper[14][9], HUGE_VAL);
  EXPECT_EQ(ftp->avgK0[0][0], HUGE_VAL);
  EXPECT_EQ(ftp->zeroGagePeriod, 1800);
  EXPECT_EQ(ftp->temperatureValue, 1.0);
  EXPECT_EQ(ftp->logArg1, 1000000);
  EXPECT_EQ(ftp->logArg2, 500000);
  EXPECT_EQ(ftp->magIndex[0], -1);

  ASSERT_EQ(sb_ensureDynWaveGen(&r), 0);
  EXPECT_EQ(r.dynWaveGen->waveA, -1);
  EXPECT_EQ(r.dynWaveGen->waveD, -1);
  ASSERT_EQ(sb_ensureCanInfo(&r), 0);
  EXPECT_EQ(r.canInfo->macAddress[0], 255);
  EXPECT_EQ(r.canInfo->ipAddress[0], 255);
  EXPECT_EQ(r.canInfo->zoomPositions[6], -2);
  ASSERT_EQ(sb_ensurePidBlock(&r, 0), 0);
  EXPECT_EQ(r.pidVals[0]->fast.gain[0], 700);
  EXPECT_EQ(r.pidVals[0]->slow.gain[2], 15050);
  // PID block indices run from 0 to 7: 7 is accepted in the test above and 8 is rejected here.
  EXPECT_EQ(sb_ensurePidBlock(&r, 8), ERR_PARAM_OUT_OF_RANGE);
  ASSERT_EQ(sb_ensureEncZoom(&r), 0);
  EXPECT_EQ(r.encZoom->calTable.count, 0);
  EXPECT_EQ(sb_ensureEncZoom(nullptr), ERR_INVALID_PARAM);
  // Cleanup: the wave generator is freed explicitly, and the reset then releases the other
  // sub-records created here.
  sb_freeDynWaveGen(&r);
  sb_calDefaults(&r);
}

// An allocator that fails: creation leaves the field NULL.
void *failing_malloc(size_t) { return nullptr; }

TEST(SysInfo, FailedCreationLeavesTheFieldEmpty) {
  sysInfo &r = sb_sysInfoTable[3];
  // u_malloc is a replaceable allocator pointer; it is restored before the field checks so that
  // later tests allocate normally.
  auto saved = u_malloc;
  u_malloc = failing_malloc;
  EXPECT_EQ(sb_ensureFtpInfo(&r), ERR_NO_MEM);
  EXPECT_EQ(sb_ensureEncZoom(&r), ERR_NO_MEM);
  EXPECT_EQ(sb_ensurePifocInfo(&r), ERR_NO_MEM);
  EXPECT_EQ(sb_ensureDynWaveGen(&r), ERR_NO_MEM);
  EXPECT_EQ(sb_ensureCanInfo(&r), ERR_NO_MEM);
  u_malloc = saved;
  EXPECT_EQ(r.ftpInfo, nullptr);
  EXPECT_EQ(r.encZoom, nullptr);
  EXPECT_EQ(r.pifocInfo, nullptr);
  EXPECT_EQ(r.dynWaveGen, nullptr);
  EXPECT_EQ(r.canInfo, nullptr);
}

// A local record, zeroed and then defaulted, so that the shared table is untouched.
TEST(SysInfo, DualBrushMotorByBoardAndType) {
  sysInfo r{};
  sb_calDefaults(&r);
  struct Case {
    int board, type, use;
    bool expected;
  } cases[] = {
      {8, 11, 0, true},  {8, 13, 0, true},  {8, 22, 1, true},  {8, 22, 0, false},
      {8, 28, 1, true},  {8, 29, 1, true},  {8, 31, 1, true},  {8, 34, 1, true},
      {8, 35, 0, false}, {8, 23, 1, false}, {3, 11, 1, false}, {3, 22, 1, false},
  };
  for (const Case &c : cases) {
    r.instrBdType = c.board;
    r.sysType = c.type;
    r.useDualBrushMotor = static_cast<uint8_t>(c.use);
    EXPECT_EQ(sb_hasDualBrushMotor(&r), c.expected) << c.board << " " << c.type << " " << c.use;
  }
  // A null record is reported as having no dual brush motor.
  EXPECT_FALSE(sb_hasDualBrushMotor(nullptr));
}

// Each name function returns its table's entry 0 for any code past either end; for example, 35 is
// the last system type with a name, so 36 and -1 both give "Unknown".
TEST(SysInfo, NameTablesMapOutsideCodesToEntryZero) {
  struct Case {
    const char *(*fn)(int);
    int code;
    const char *name;
  } cases[] = {
      {sb_sysTypeName, 35, "TXBP"},       {sb_sysTypeName, 36, "Unknown"},
      {sb_sysTypeName, -1, "Unknown"},    {sb_sysTypeName, 9, "ORT"},
      {sb_instrBdName, 9, "NOTNEEDED"},   {sb_instrBdName, 10, "None"},
      {sb_instrBdName, -5, "None"},       {sb_frameGrabberName, 12, "PC2Vision"},
      {sb_frameGrabberName, 13, "None"},  {sb_cameraTypeName, 10, "INFRACAMA"},
      {sb_cameraTypeName, 32, "A504K"},   {sb_cameraTypeName, 33, "Unknown"},
      {sb_cameraAlignName, 2, "TopLeft"}, {sb_cameraAlignName, 3, "Default"},
      {sb_lightTypeName, 5, "LED"},       {sb_lightTypeName, -2147483647 - 1, "Unknown"},
      {sb_posInstrName, 11, "Renishaw_StepNet"}, {sb_posInstrName, 13, "None"},
      {sb_tempSensorName, 1, "Euro2216e"}, {sb_tempSensorName, 2, "None"},
      {sb_llcInstrName, 2, "DD100MC_B"},  {sb_llcInstrName, 4, "None"},
  };
  for (const Case &c : cases) EXPECT_STREQ(c.fn(c.code), c.name) << c.code;
}

// Words that are not in the table, names that have no keyword, and a null word all give -1.
TEST(SysInfo, KeywordsMapBackToCodes) {
  EXPECT_EQ(sb_codeOfKeyword(SB_TABLE_SYS_TYPE, "FTPSI"), 19);
  EXPECT_EQ(sb_codeOfKeyword(SB_TABLE_SYS_TYPE, "Varo"), 14);
  // "special" maps to its own constant rather than to a table position.
  EXPECT_EQ(sb_codeOfKeyword(SB_TABLE_SYS_TYPE, "special"), SB_SYS_TYPE_SPECIAL);
  EXPECT_EQ(sb_codeOfKeyword(SB_TABLE_SYS_TYPE, "brenn"), -1) << "types 1, 2, 3, 9 have no word";
  EXPECT_EQ(sb_codeOfKeyword(SB_TABLE_INSTR_BOARD, "zq"), -1);
  EXPECT_EQ(sb_codeOfKeyword(SB_TABLE_INSTR_BOARD, "glint"), -1);
  EXPECT_EQ(sb_codeOfKeyword(SB_TABLE_INSTR_BOARD, "varo"), 5);
  EXPECT_EQ(sb_codeOfKeyword(SB_TABLE_CAMERA_TYPE, "xc77"), 1);
  // A display name need not be a keyword: camera code 10 is named "INFRACAMA", yet that word is
  // not found.
  EXPECT_EQ(sb_codeOfKeyword(SB_TABLE_CAMERA_TYPE, "infracama"), -1);
  EXPECT_EQ(sb_codeOfKeyword(SB_TABLE_LLC_INSTR, "DORN"), 3);
  EXPECT_EQ(sb_codeOfKeyword(SB_TABLE_LIGHT_TYPE, nullptr), -1);
}

}  // namespace
