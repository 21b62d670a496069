// The calibration file reader on one complete file per board family: every
// statement the family accepts, in mixed case, with comments, a number on the
// next line and quoted names with blanks. The same files with CR LF line ends
// and a trailing Ctrl-Z give the same record.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <sstream>
#include <string>

#include "quem/calfile.h"
#include "quem/errors.h"
#include "quem/sysinfo.h"
#include "support/capture.h"
#include "syscal/cal_fixtures.h"

namespace {

using quem::test::CapturePrint;
using quem::test::TempDir;
using quem::test::write_file;
using namespace quem::test::cal;

// Reads text as a file into slot 0; returns the result.
int read_text(const std::string &text, const std::string &name = "system.cal") {
  TempDir dir;
  write_file(dir.file(name), text);
  // Slot 0 is the record every test here inspects through sb_sysInfoTable[0]; the return value is
  // the reader's code, and the tests treat 0 as success.
  return sb_readCal(0, dir.file(name).c_str());
}

// Streaming a null char pointer into an ostream is undefined behaviour, so describe passes every
// text field through here. A field left unset prints as "(null)", and an empty text prints as
// nothing, so the two stay apart.
const char *str(const char *s) { return s != nullptr ? s : "(null)"; }

// Everything the statements set, as text, for comparing two reads.
std::string describe(const sysInfo &r) {
  // describe flattens every field the statements can set into one string, so that two reads of the
  // same file can be compared with a single EXPECT_EQ.
  std::ostringstream o;
  // Seventeen significant digits are enough to tell any two different doubles apart. At the
  // default precision of six, 0.1 and 0.1000001 would print alike and hide a difference between
  // the two reads.
  o.precision(17);
  // Fields are separated by '|' and array elements by ',' or ';', so a value that moves into a
  // neighbouring field still changes the string. The int casts make these fields print as
  // integers, so a char-typed field never appears as a raw character.
  o << str(r.instrName) << '|' << r.frameGrabberType << '|' << r.instrBdVersion << '|' << int(r.unit) << '|'
    << r.mfgDate << '|' << r.serialNumber << '|' << int(r.revR) << '|' << r.instrBdType << '|' << r.sysType
    << '|' << r.cameraType << '|' << r.lightType << '|';
  // Each wavelength row contributes both of its values.
  for (auto &w : r.wavelength) o << w[0] << ',' << w[1] << ';';
  // The loop runs over all SB_MAX_MAGS entries, not just magCount, so entries past the count must
  // match too.
  for (int i = 0; i < SB_MAX_MAGS; ++i) o << r.nomMag[i] << ',' << r.sysMag[i] << ';';
  o << r.magCount << '|' << r.scanCal[0] << ',' << r.scanCal[1] << '|';
  // The range-for visits every channel in the llc array, whether or not the file names it.
  for (const llc_channel &c : r.llc)
    o << c.rangeLo << ',' << c.rangeHi << ',' << c.target << ',' << int(c.config) << ',' << c.freq << ','
      << c.avgCurLimit << ',' << c.avgCurLimitB << ',' << c.fwdVoltage << ',' << c.fwdVoltageB << ','
      << c.alignModePct << ';';
  o << r.llcOptions << '|' << r.pztPwr << '|' << r.pifocPolarity << '|' << str(r.rampConfig) << '|'
    << str(r.instrComm) << '|';
  // Pointer sub-records are printed only when present, so a sub-record that exists after one read
  // but not after the other changes the string.
  if (r.pifocInfo) o << r.pifocInfo->id << ',' << r.pifocInfo->type << ',' << r.pifocInfo->factor << ','
                     << r.pifocInfo->beta << '|';
  const sb_instr_bd_link &l = r.instrBdLink;
  o << l.cameraDark << ',' << l.adcClock << ',' << l.cameraSplitAxis << ',' << l.cameraSplitLoc << ','
    << l.cameraSplitArg << ',' << int(l.cameraAlign) << ',' << l.cameraPll << ',' << int(l.cameraBpix) << ','
    << str(l.cameraBpixFile) << ',' << l.cameraOptions << ';';
  // Entries can be null, as expect_common shows for the second camera file, so each one goes
  // through str.
  for (const char *f : l.cameraFile) o << str(f) << ',';
  for (auto &t : l.cameraTrans) o << t.x << ',' << t.y << ';';
  for (auto &b : l.badPixel) o << b.x << ',' << b.y << ';';
  // The custom camera bytes are printed as numbers.
  for (uint8_t c : l.customCamera) o << int(c) << ',';
  o << '|' << str(r.motionCtrl[0]) << ',' << str(r.motionCtrl[1]) << '|' << r.zAxisCal << ',' << r.zAxisBacklash
    << ',' << int(r.zEncoder) << ',' << int(r.zExternalClosedLoop) << ',' << r.xAxisBacklash << ','
    << r.yAxisBacklash << '|' << r.posInstrType << ',' << str(r.posInstr[0]) << ',' << str(r.posInstr[1]) << '|'
    << r.tempSensorType << ',' << str(r.tempSensorComm) << '|' << r.llcInstrType << ',' << str(r.llcInstrComm)
    << '|' << r.turret << ',' << r.turretPositions << ',' << r.zoomChanger << ',' << int(r.invertData) << ','
    << int(r.touchScreen) << '|';
  for (const sdc_cal &s : r.sdcCal)
    o << s.a << ',' << s.b << ',' << s.c0 << ',' << s.c1 << ',' << s.c2 << ',' << s.c3 << ',' << s.c4 << ','
      << s.c5 << ';';
  o << r.radCrvFocCal << ',' << r.radCrvPwrCal << ',' << int(r.noIntensAvg) << int(r.usePzt) << int(r.useLaps)
    << int(r.useWand) << int(r.useZoom) << int(r.ringSpot) << int(r.useDualBrushMotor) << int(r.useFocusNdw)
    << '|';
  // Only the MAC bytes of canInfo enter the text; ipAddress is not part of the comparison.
  if (r.canInfo)
    for (uint8_t b : r.canInfo->macAddress) o << int(b) << ':';
  o << '|' << str(r.pendentMenu) << '|';
  for (const char *a : r.axisComp) o << str(a) << ',';
  // Null PID blocks are skipped and print nothing.
  for (const pid_block *p : r.pidVals) {
    if (!p) continue;
    // The fast and slow sets of each block are printed in the same layout: gains, then flag and
    // limit, then coefficients.
    for (const pid_set *s : {&p->fast, &p->slow}) {
      for (int g : s->gain) o << g << ',';
      o << int(s->flag) << ',' << s->limit << ',';
      for (float c : s->coef) o << c << ',';
    }
  }
  o << '|' << str(r.wmComm) << ',' << r.wmSysGain << ',' << r.wmMonOpd << ',' << r.wmTuneRange[0] << ','
    << r.wmTuneRange[1] << ',' << r.wmTuneRate[0] << ',' << r.wmTuneRate[1] << ',' << r.wmMaxBuckets << ','
    << r.wmMaxBytes << ',' << int(r.ftpsiInvertData) << ',' << r.absWaveMeter << ','
    << str(r.absWaveMeterComm) << '|';
  // Only the three wave values are compared, not the generator's buffers.
  if (r.dynWaveGen) o << r.dynWaveGen->waveA << ',' << r.dynWaveGen->waveB << ',' << r.dynWaveGen->waveC;
  o << '|' << r.sleepTimeout << ',' << r.diffDiskRate << ',' << r.diffDiskFraction << '|';
  if (r.encZoom) {
    const enc_zoom &z = *r.encZoom;
    o << z.config << ',' << z.progLim[0] << ',' << z.progLim[1] << ',' << z.wandLim[0] << ',' << z.wandLim[1]
      << ',' << z.backlash << ',' << z.stdMagCount << ',' << str(z.calFile) << ';';
    // Only the first stdMagCount standard magnifications are printed; entries beyond the count are
    // left out.
    for (int i = 0; i < z.stdMagCount; ++i) o << z.stdMags[i] << ',';
  }
  // Both radius-scale records use the same layout, with given and on written as two adjacent
  // digits.
  for (const radius_scale *s : {&r.encodedRadiusScale, &r.intfRadiusScale})
    o << '|' << int(s->given) << int(s->on) << ',' << s->s1 << ',' << s->s2 << ',' << s->n << ',' << s->s3;
  // The FTP record's per-magnification arrays are printed for all SB_MAX_MAGS entries.
  if (r.ftpInfo) {
    const ftp_info &f = *r.ftpInfo;
    o << '|' << str(f.materialsFile) << ',' << f.dmiScale << ',' << f.imageRot << ',' << f.zeroPtPos[0] << ','
      << f.zeroPtPos[1] << ',' << f.zeroGagePeriod << ',' << f.temperaturePeriod << ',' << f.temperatureValue
      << ',' << str(f.logFile) << ',' << f.logArg1 << ',' << f.logArg2 << ';';
    for (double s : f.sys) o << s << ',';
    for (int m = 0; m < SB_MAX_MAGS; ++m) {
      for (double d : f.disper[m]) o << d << ',';
      for (double d : f.avgK0[m]) o << d << ',';
      o << f.dmiCenter[m][0] << ',' << f.dmiCenter[m][1] << ',' << f.tiltCenter[m][0] << ','
        << f.tiltCenter[m][1] << ';';
    }
  }
  return o.str();
}

// The values of the statements every family file shares.
void expect_common(const sysInfo &r) {
  // These are the values of common_block, which is appended to every family's head, so each family
  // must reproduce them all.
  EXPECT_EQ(r.unit, 3);
  EXPECT_STREQ(r.instrName, "Bench Seven West");
  const sb_instr_bd_link &l = r.instrBdLink;
  EXPECT_EQ(l.cameraDark, 120);
  EXPECT_EQ(l.cameraAlign, 2);
  EXPECT_STREQ(l.cameraFile[0], "cam1.dcf");
  // The second camera file is expected to stay null while the first and third are set.
  EXPECT_EQ(l.cameraFile[1], nullptr);
  EXPECT_STREQ(l.cameraFile[2], "cam3.dcf");
  EXPECT_EQ(l.cameraOptions, 4096);
  EXPECT_EQ(l.cameraPll, 0);
  EXPECT_EQ(l.cameraSplitAxis, 1);
  EXPECT_EQ(l.cameraSplitLoc, 640);
  EXPECT_EQ(l.cameraSplitArg, 3);
  EXPECT_EQ(r.magCount, 3);
  EXPECT_EQ(r.nomMag[2], 5.0);
  EXPECT_EQ(r.sysMag[1], 2.52);
  EXPECT_EQ(l.cameraTrans[1].x, -5);
  EXPECT_EQ(l.cameraTrans[1].y, 7);
  EXPECT_EQ(l.adcClock, 300);
  EXPECT_STREQ(r.rampConfig, "ramps\\cfg.txt") << "a path is kept as written";
  EXPECT_EQ(r.llc[0].config, 3);
  // 5 is 4 + 1, so bit 0 is set.
  EXPECT_EQ(r.llc[1].config, 5) << "bit 0 is forced";
  EXPECT_EQ(r.llc[0].freq, 40000);
  EXPECT_EQ(r.llc[1].freq, 40000);
  EXPECT_EQ(r.llc[1].alignModePct, 55.5f);
  EXPECT_EQ(r.llc[0].avgCurLimit, 500);
  EXPECT_EQ(r.llc[0].avgCurLimitB, 600);
  EXPECT_EQ(r.llc[1].avgCurLimit, 700);
  EXPECT_EQ(r.llc[1].avgCurLimitB, 800);
  EXPECT_EQ(r.llc[0].fwdVoltage, 1000);
  EXPECT_EQ(r.llc[0].fwdVoltageB, 2000);
  EXPECT_EQ(r.llc[1].fwdVoltage, 0);
  EXPECT_EQ(r.llcOptions, 7);
  EXPECT_EQ(r.llcInstrType, 1);
  EXPECT_STREQ(r.llcInstrComm, "COM7");
  EXPECT_EQ(r.pztPwr, 500);
  ASSERT_NE(r.pifocInfo, nullptr);
  EXPECT_EQ(r.pifocInfo->type, 2);
  EXPECT_EQ(r.pifocPolarity, -1);
  EXPECT_EQ(r.scanCal[0], 0.9);
  EXPECT_EQ(r.scanCal[1], 1.1);
  EXPECT_EQ(r.invertData, 4);
  EXPECT_EQ(r.noIntensAvg, 1);
  EXPECT_EQ(r.touchScreen, 1);
  EXPECT_EQ(r.usePzt, 0);
  EXPECT_EQ(r.useLaps, 0);
  EXPECT_EQ(r.useWand, 0);
  EXPECT_EQ(r.useZoom, 0);
  EXPECT_EQ(r.useFocusNdw, 0);
  EXPECT_EQ(r.diffDiskRate, 20.0f);
  EXPECT_EQ(r.diffDiskFraction, 2.0f);
  // 12.3f widened to double is 12.300000190734863…, not 12.3, so comparing with the double literal
  // 12.3 would fail. The same holds for 0.1f on the next line.
  EXPECT_EQ(r.xAxisBacklash, static_cast<double>(12.3f)) << "rounded to single precision";
  EXPECT_EQ(r.yAxisBacklash, static_cast<double>(0.1f));
  EXPECT_EQ(r.zAxisBacklash, 50.0);
  EXPECT_EQ(r.zAxisCal, 1.05f) << "the number stood on the next line";
  EXPECT_EQ(r.zEncoder, 1);
  EXPECT_EQ(r.zExternalClosedLoop, 1);
  const sdc_cal &s = r.sdcCal[3];
  // Together these expectations fix the order the statement's numbers fill: c2 to c5 hold 1 to 4,
  // c0 and c1 hold 5 and 6, then b holds 7 and a holds 8.
  EXPECT_EQ(s.c2, 1.0f);
  EXPECT_EQ(s.c3, 2.0f);
  EXPECT_EQ(s.c4, 3.0f);
  EXPECT_EQ(s.c5, 4.0f);
  EXPECT_EQ(s.c0, 5.0f);
  EXPECT_EQ(s.c1, 6.0f);
  EXPECT_EQ(s.b, 7.0);
  EXPECT_EQ(s.a, 8.0);
  // FLT_MAX is an exact float value, so EXPECT_EQ can compare it exactly.
  EXPECT_EQ(r.sdcCal[4].c0, FLT_MAX);
  EXPECT_EQ(r.radCrvFocCal, -2.5f);
  EXPECT_EQ(r.radCrvPwrCal, 3.5f);
  EXPECT_STREQ(r.motionCtrl[0], "motion.cfg");
  EXPECT_STREQ(r.motionCtrl[1], "motion.dev");
  EXPECT_EQ(r.posInstrType, 3);
  EXPECT_STREQ(r.posInstr[0], "settings A");
  EXPECT_STREQ(r.posInstr[1], "extra");
  EXPECT_EQ(r.tempSensorType, 1);
  EXPECT_STREQ(r.tempSensorComm, "COM9");
  EXPECT_STREQ(r.pendentMenu, "pendant.mnu");
  EXPECT_STREQ(r.axisComp[0], "comp_a.txt");
  EXPECT_STREQ(r.axisComp[7], "comp z.txt");
  ASSERT_NE(r.pidVals[5], nullptr);
  EXPECT_EQ(r.pidVals[5]->fast.gain[1], -2);
  EXPECT_EQ(r.pidVals[5]->fast.coef[3], -1.0f);
  EXPECT_EQ(r.pidVals[5]->slow.gain[0], 10);
  EXPECT_EQ(r.pidVals[5]->slow.limit, 50);
  ASSERT_NE(r.pidVals[6], nullptr);
  EXPECT_EQ(r.pidVals[6]->fast.gain[3], 10);
  EXPECT_EQ(r.pidVals[6]->slow.coef[1], -1.5f) << "no word: both sets";
  ASSERT_NE(r.pidVals[1], nullptr);
  EXPECT_EQ(r.pidVals[1]->fast.gain[0], 700) << "a set not named starts from the default set";
  EXPECT_EQ(r.pidVals[1]->fast.gain[2], 15050);
  EXPECT_EQ(r.pidVals[1]->slow.gain[0], 3);
  EXPECT_STREQ(r.wmComm, "COM5");
  EXPECT_EQ(r.wmSysGain, 2.5f);
  EXPECT_EQ(r.wmMonOpd, 1.25);
  EXPECT_EQ(r.wmTuneRange[0], 1e9);
  EXPECT_EQ(r.wmTuneRange[1], 2e9);
  EXPECT_EQ(r.wmTuneRate[0], 3e9);
  EXPECT_EQ(r.wmTuneRate[1], 4e9);
  EXPECT_EQ(r.wmMaxBuckets, 2500);
  // 4096 × 1048576 is 4294967296, which is more than INT32_MAX (2147483647). The LL suffix makes
  // the product 64-bit, so the expected value itself does not overflow.
  EXPECT_EQ(r.wmMaxBytes, 4096LL * 1048576) << "more than 2047 megabytes fit";
  EXPECT_EQ(r.ftpsiInvertData, 9);
  EXPECT_EQ(r.absWaveMeter, 1);
  EXPECT_STREQ(r.absWaveMeterComm, "COM6");
  ASSERT_NE(r.dynWaveGen, nullptr);
  EXPECT_EQ(r.dynWaveGen->waveA, -5);
  EXPECT_EQ(r.dynWaveGen->waveB, 12);
  EXPECT_EQ(r.dynWaveGen->waveC, 100);
  // 9015 seconds: the statement's value is taken as hours, minutes and seconds.
  EXPECT_EQ(r.sleepTimeout, 2 * 3600 + 30 * 60 + 15);
  EXPECT_EQ(r.encodedRadiusScale.given, 1);
  EXPECT_EQ(r.encodedRadiusScale.s2, 0.25);
  EXPECT_EQ(r.encodedRadiusScale.n, 4);
  EXPECT_EQ(r.encodedRadiusScale.s3, 0.0);
  EXPECT_EQ(r.intfRadiusScale.given, 1);
  EXPECT_EQ(r.intfRadiusScale.s3, 0.3);
  ASSERT_NE(r.encZoom, nullptr);
  EXPECT_EQ(r.encZoom->config, 17);
  EXPECT_EQ(r.encZoom->backlash, -20);
  EXPECT_EQ(r.encZoom->progLim[1], 50000);
  EXPECT_EQ(r.encZoom->wandLim[0], 200);
  EXPECT_EQ(r.encZoom->stdMagCount, 4);
  EXPECT_EQ(r.encZoom->stdMags[3], 8.0);
  EXPECT_STREQ(r.encZoom->calFile, "HLX\\ZoomCal.txt");
  // sb_remoteName is a global rather than a field of the slot, and it too is expected to be set by
  // the read.
  EXPECT_STREQ(sb_remoteName, "station9");
}

// Each family pairs a name for SCOPED_TRACE, a head that is placed before common_block, and a
// check for the fields only that family sets. check is a plain function pointer, so the
// captureless lambdas in kFamilies convert to it.
struct Family {
  const char *name;
  std::string head;  // system type, Version, communication and the family's own statements
  void (*check)(const sysInfo &);
};

const Family kFamilies[] = {
    {"board 1 XRHX", board1_head(),
     [](const sysInfo &r) {
       EXPECT_EQ(r.sysType, 5);
       EXPECT_EQ(r.mfgDate, 1123);
       EXPECT_EQ(r.serialNumber, 4567);
       EXPECT_EQ(r.revR, 1);
       EXPECT_EQ(r.frameGrabberType, 3);
       EXPECT_EQ(r.instrBdVersion, 99999u);
       EXPECT_EQ(r.instrBdType, 1);
       EXPECT_STREQ(r.instrComm, "COM1");
       EXPECT_EQ(r.cameraType, 12);
       const uint8_t custom[10] = {1, 0, 1, 0, 3, 1, 0, 0, 1, 1};
       for (int i = 0; i < 10; ++i) EXPECT_EQ(r.instrBdLink.customCamera[i], custom[i]) << i;
       EXPECT_EQ(r.lightType, 2);
       // Unlike the exact EXPECT_EQ used elsewhere, EXPECT_DOUBLE_EQ tolerates a few units in the
       // last place of these small wavelength values.
       EXPECT_DOUBLE_EQ(r.wavelength[0][0], 0.65e-6);
       EXPECT_DOUBLE_EQ(r.wavelength[0][1], 0.02e-6);
       EXPECT_DOUBLE_EQ(r.wavelength[1][0], 0.78e-6);
       EXPECT_DOUBLE_EQ(r.wavelength[2][0], 0.6328e-6) << "not given: the preset stays";
       EXPECT_EQ(r.llc[0].rangeLo, 100);
       EXPECT_EQ(r.llc[0].rangeHi, 3000);
       EXPECT_EQ(r.llc[1].rangeHi, 100) << "derived second range";
       EXPECT_EQ(r.llc[0].target, 99);
       EXPECT_EQ(r.pifocInfo->id, 4321);
       EXPECT_EQ(r.pifocInfo->factor, 1.5);
       EXPECT_EQ(r.pifocInfo->beta, 0.05);
       EXPECT_EQ(r.instrBdLink.badPixel[0].x, 1);
       EXPECT_EQ(r.instrBdLink.badPixel[1].y, 4);
       EXPECT_EQ(r.instrBdLink.badPixel[2].x, -1);
       EXPECT_EQ(r.turret, 2);
       EXPECT_EQ(r.turretPositions, 7);
     }},
    {"board 3 HLX", board3_head(),
     [](const sysInfo &r) {
       EXPECT_EQ(r.sysType, 4);
       EXPECT_EQ(r.instrBdType, 3);
       EXPECT_STREQ(r.instrComm, "COM 2");
       EXPECT_EQ(r.cameraType, 1);
       EXPECT_EQ(r.instrBdLink.customCamera[0], 1);
       EXPECT_EQ(r.instrBdLink.customCamera[1], 9);
       EXPECT_EQ(r.lightType, 1);
       EXPECT_DOUBLE_EQ(r.wavelength[3][0], 0.6328e-6);
       EXPECT_EQ(r.llc[0].rangeLo, 10);
       EXPECT_EQ(r.llc[0].rangeHi, 159);
       EXPECT_EQ(r.llc[0].target, 120);
       EXPECT_EQ(r.ringSpot, 1);
       EXPECT_EQ(r.instrBdLink.cameraBpix, 1);
       EXPECT_STREQ(r.instrBdLink.cameraBpixFile, "bpix a.dat");
       EXPECT_EQ(r.pifocInfo->id, 777);
       EXPECT_EQ(r.pifocInfo->factor, 0.928655);
       EXPECT_EQ(r.pifocInfo->beta, 0.0144);
     }},
    {"board 5 Dorn", board5_head(),
     [](const sysInfo &r) {
       EXPECT_EQ(r.sysType, 14);
       EXPECT_EQ(r.instrBdType, 5);
       EXPECT_EQ(r.frameGrabberType, 4);
       // No communication port at all is expected on this board.
       EXPECT_EQ(r.instrComm, nullptr);
       EXPECT_EQ(r.cameraType, 16);
       EXPECT_EQ(r.lightType, 3);
       EXPECT_DOUBLE_EQ(r.wavelength[0][0], 10.5e-6);
       EXPECT_DOUBLE_EQ(r.wavelength[1][0], 12e-6);
       EXPECT_DOUBLE_EQ(r.wavelength[1][1], 0.5e-6);
       EXPECT_EQ(r.wavelength[2][0], 0.0);
       EXPECT_EQ(r.llc[0].rangeHi, 4000);
       EXPECT_EQ(r.llc[1].rangeLo, 2);
       EXPECT_EQ(r.llc[1].rangeHi, 60000) << "channel 2 takes 0..65535";
       EXPECT_EQ(r.ringSpot, 0) << "RingSpot is ignored on this board";
     }},
    {"board 6 ARV", board6_head(),
     [](const sysInfo &r) {
       EXPECT_EQ(r.sysType, 15);
       EXPECT_EQ(r.instrBdType, 6);
       EXPECT_EQ(r.cameraType, 12);
       EXPECT_EQ(r.instrBdLink.customCamera[0], 0) << "Camera Config after Camera Type";
       EXPECT_EQ(r.instrBdLink.customCamera[1], 15);
       EXPECT_EQ(r.instrBdLink.customCamera[9], 1) << "fieldCtrl";
       EXPECT_EQ(r.lightType, 5);
       EXPECT_DOUBLE_EQ(r.wavelength[0][0], 0.45e-6);
       EXPECT_EQ(r.llc[0].rangeLo, 20);
       EXPECT_EQ(r.llc[0].rangeHi, 200);
     }},
    {"board 7 FTP", board7_head(),
     [](const sysInfo &r) {
       EXPECT_EQ(r.sysType, 16);
       EXPECT_EQ(r.instrBdType, 7);
       EXPECT_EQ(r.cameraType, 21);
       EXPECT_EQ(r.instrBdLink.customCamera[2], 1);
       EXPECT_EQ(r.instrBdLink.customCamera[4], 2);
       EXPECT_EQ(r.lightType, 4);
       EXPECT_DOUBLE_EQ(r.wavelength[0][0], 10.6e-6);
       EXPECT_EQ(r.wavelength[1][0], 0.0);
       EXPECT_EQ(r.llc[0].rangeHi, 3685);
       EXPECT_EQ(r.pifocInfo->id, 55);
       ASSERT_NE(r.ftpInfo, nullptr);
       const ftp_info &f = *r.ftpInfo;
       EXPECT_STREQ(f.materialsFile, "My Materials.txt");
       EXPECT_EQ(f.sys[2], -0.5);
       EXPECT_EQ(f.dmiScale, 2.1);
       EXPECT_EQ(f.imageRot, 0.3);
       EXPECT_EQ(f.zeroPtPos[1], -2.0);
       EXPECT_EQ(f.disper[0][2], 0.3);
       // HUGE_VAL is positive infinity on IEEE platforms, and EXPECT_EQ compares it exactly.
       EXPECT_EQ(f.disper[0][3], HUGE_VAL);
       EXPECT_EQ(f.avgK0[1][1], 60.0) << "FTPAvg_K0 as the writer spells it";
       EXPECT_EQ(f.avgK0[2][0], 1.0) << "FTPAvgK0";
       EXPECT_EQ(f.dmiCenter[0][1], -1.5f);
       EXPECT_EQ(f.tiltCenter[1][0], 2.0f);
       // 93784 seconds: the period is read with a days field ahead of hours, minutes and seconds.
       EXPECT_EQ(f.zeroGagePeriod, 86400 + 2 * 3600 + 3 * 60 + 4);
       EXPECT_EQ(f.temperaturePeriod, 3600);
       EXPECT_EQ(f.temperatureValue, 2.5);
       EXPECT_STREQ(f.logFile, "ftp log.txt");
       EXPECT_EQ(f.logArg1, 2000000);
       EXPECT_EQ(f.logArg2, 300000);
     }},
    {"board 8 type 22", board8_22_head(),
     [](const sysInfo &r) {
       EXPECT_EQ(r.sysType, 22);
       EXPECT_EQ(r.instrBdType, 8);
       ASSERT_NE(r.canInfo, nullptr);
       const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
       // All six MAC bytes are checked in order; the hex digits in the file can be in either case.
       for (int i = 0; i < 6; ++i) EXPECT_EQ(r.canInfo->macAddress[i], mac[i]);
       EXPECT_EQ(r.canInfo->ipAddress[0], 255);
       EXPECT_EQ(r.cameraType, 12);
       EXPECT_EQ(r.instrBdLink.customCamera[0], 1);
       EXPECT_EQ(r.lightType, 5);
       EXPECT_DOUBLE_EQ(r.wavelength[0][0], 0.53e-6);
       EXPECT_DOUBLE_EQ(r.wavelength[1][0], 0.0) << "no preset on a CAN board";
       EXPECT_EQ(r.llc[0].rangeHi, 65535);
       EXPECT_EQ(r.llc[1].rangeHi, 65535);
       EXPECT_EQ(r.useDualBrushMotor, 0);
       EXPECT_EQ(r.turret, 0) << "no dual brush motor board";
       EXPECT_EQ(r.turretPositions, 1);
       EXPECT_EQ(r.zoomChanger, 0);
     }},
    {"board 8 type 23", board8_23_head(),
     [](const sysInfo &r) {
       EXPECT_EQ(r.sysType, 23);
       EXPECT_EQ(r.ringSpot, 1);
       EXPECT_EQ(r.llc[0].target, 200);
       EXPECT_EQ(r.llc[1].rangeLo, 0);
       EXPECT_EQ(r.llc[1].rangeHi, 65535);
       EXPECT_EQ(r.llc[0].rangeHi, 65000);
       EXPECT_EQ(r.zoomChanger, 1);
     }},
    {"board 8 type 31", board8_31_head(),
     [](const sysInfo &r) {
       EXPECT_EQ(r.sysType, 31);
       EXPECT_EQ(r.useDualBrushMotor, 1);
       EXPECT_EQ(r.turret, 2) << "a dual brush motor board moves the turret";
       EXPECT_EQ(r.turretPositions, 7);
       EXPECT_EQ(r.ringSpot, 0);
       EXPECT_EQ(r.pifocInfo->id, 31);
     }},
    {"board 9", board9_head(),
     [](const sysInfo &r) {
       EXPECT_EQ(r.sysType, 21);
       EXPECT_EQ(r.instrBdType, 9);
       EXPECT_EQ(r.cameraType, 18);
       EXPECT_EQ(r.llc[0].rangeLo, 2);
       EXPECT_EQ(r.llc[0].rangeHi, 800) << "type 21 with camera 18, whatever the file said";
       EXPECT_DOUBLE_EQ(r.wavelength[0][0], 0.655e-6);
       EXPECT_DOUBLE_EQ(r.wavelength[1][0], 0.0);
     }},
};

// For every family, the file read from disk must return 0, print no line errors, record its path,
// and give both the common and the family-specific values.
TEST(CalReadFamilies, EveryStatementOfEachFamilyReads) {
  for (const Family &f : kFamilies) {
    // SCOPED_TRACE adds the family name to every failure inside this iteration.
    SCOPED_TRACE(f.name);
    // The sink collects everything the reader prints, so that a failure can show it.
    CapturePrint sink;
    // A failed ASSERT returns from the whole test body, so families after the one that fails are
    // not checked.
    ASSERT_EQ(read_text(f.head + common_block()), 0) << sink.text();
    // A read can return 0 yet still print line errors, so the printed text is checked on its own.
    EXPECT_EQ(sink.text().find("Error in line"), std::string::npos) << sink.text();
    // After a read from a file, the record must hold a path.
    EXPECT_NE(sb_sysInfoTable[0].calPath, nullptr);
    expect_common(sb_sysInfoTable[0]);
    f.check(sb_sysInfoTable[0]);
  }
}

TEST(CalReadFamilies, WindowsLineEndsAndCtrlZGiveTheSameRecord) {
  for (const Family &f : kFamilies) {
    SCOPED_TRACE(f.name);
    CapturePrint sink;
    const std::string text = f.head + common_block();
    ASSERT_EQ(read_text(text), 0);
    // The record is described right after the plain read, before the second read into slot 0
    // overwrites it, because describe reads the live record.
    const std::string plain = describe(sb_sysInfoTable[0]);
    ASSERT_EQ(read_text(to_windows(text)), 0) << sink.text();
    // Every field describe covers must come out equal, for each family.
    EXPECT_EQ(describe(sb_sysInfoTable[0]), plain);
  }
}

TEST(CalReadFamilies, CustomCameraMessagesAndOtherBoards) {
  CapturePrint sink;
  ASSERT_EQ(read_text(board1_head() + common_block()), 0);
  // Board 1's custom camera setup must announce the interlace flag.
  EXPECT_NE(sink.text().find("Setting interlaceFlag to 1\n"), std::string::npos) << sink.text();
  // The sink is cleared between reads, so each find sees only the latest read's output.
  sink.clear();
  ASSERT_EQ(read_text(board6_head() + common_block()), 0);
  EXPECT_NE(sink.text().find("Setting fieldCtrl to 1\n"), std::string::npos) << sink.text();
  sink.clear();
  // Board 8 type 22 has no dual brush motor board, so both the turret message and the zoom message
  // are expected.
  ASSERT_EQ(read_text(board8_22_head() + common_block()), 0);
  EXPECT_NE(sink.text().find("This instrument cannot have a motorized turret, no dual brush motor board.\n"),
            std::string::npos)
      << sink.text();
  EXPECT_NE(sink.text().find("This instrument cannot have a motorized zoom, no dual brush motor board.\n"),
            std::string::npos);
}

}  // namespace
