// Calibration file texts shared by the reader tests: one head per board
// family (system type, Version, communication and the family's own
// statements) and a block of statements every family accepts.
#pragma once

#include <string>

#include "quem/sysinfo.h"

namespace quem::test::cal {

// Every test reads into slot 0 of the global table, so this hands out a reference to that one
// record rather than a copy.
inline sysInfo &rec0() { return sb_sysInfoTable[0]; }

// Slot 0 as a fresh process has it: the defaults, and the sub-records that
// outlive a reset (PIFOC, wave generator) dropped too, so that every case and
// every run starts from the same record.
inline void fresh_slot() {
  // Defaults go in first; the two sub-records are then released by hand because the defaults call
  // leaves their pointers as they were.
  sysInfo &r = rec0();
  sb_calDefaults(&r);
  // Free only a PIFOC record that exists, then null the pointer so that a later read allocates a
  // new one and nothing frees the old block twice.
  if (r.pifocInfo != nullptr) u_free(r.pifocInfo);
  r.pifocInfo = nullptr;
  // The wave generator record has its own release call, so a DynWaveGen statement from an earlier
  // case does not carry into the next one.
  sb_freeDynWaveGen(&r);
}

// Statements with no family-specific head, to be appended after one of the board heads below.
// Keywords are mixed in case ("camera align", "axiscomp_z"), some lines carry trailing # comments,
// and ZAxisCal takes its number from the next line. NomMag and SysMag come before Camera Trans and
// have the same count (three each), which the reader requires. Values sit inside the ranges the
// error tests check: Unit 3 in [0,7], ScanCal in [0.85,1.15], DiffDiskFraction 2 at the closed end
// of (0,2], DynWaveGen C 100 in [96,126].
inline std::string common_block() {
  // The texts are C++ literals, so "\\" stands for one backslash in the file and "\"" stands for a
  // quote that keeps a text with spaces together.
  return "# statements every family shares\n"
         "unit 3   # unit number\n"
         "INSTRNAME \"Bench Seven West\"\n"
         "Camera DARK 120\n"
         "camera align TopLeft\n"
         "Camera File cam1.dcf NULL cam3.dcf\n"
         "Camera Options 4096\n"
         "Camera Period\n"
         "Camera PLL 0\n"
         "Camera SplitX 640 3\n"
         "NomMag 1.0 2.5 5.0\n"
         "SysMag 1.01 2.52 5.03\n"
         "Camera Trans 1 -5 7\n"
         "ADC Clock 300\n"
         "Ramp Configuration ramps\\cfg.txt\n"
         "LLC Config 3 4\n"
         "LLC Freq 40000\n"
         "LLC AlignModePct 55.5\n"
         "LLC AvgCurLimit 500 600 700 800\n"
         "LLC FwdVoltage 1000 2000\n"
         "LLC Options 7\n"
         "LLC Instr dd100mc COM7\n"
         "PztPwr 500\n"
         "PifocType 2\n"
         "PifocPolarity -1\n"
         "ScanCal 0.9 1.1\n"
         "Turret 2 7 9\n"
         "Zoom 1   # encoded\n"
         "InvertData 4\n"
         "NoIntensAvg\n"
         "TouchScreen\n"
         "IgnorePZT\n"
         "IgnoreLAPS\n"
         "IgnoreWand\n"
         "IgnoreZoom\n"
         "IgnoreFocusNDW\n"
         "DiffDiskRate 20\n"
         "DiffDiskFraction 2\n"
         "XAxisBacklash 12.3\n"
         "YAxisBacklash 0.1\n"
         "ZAxisBacklash 50\n"
         "ZAxisCal\n"
         "   1.05\n"
         "ZEncoder 1\n"
         "ZCanClosedLoop 1\n"
         "SdcCal 3 1 2 3 4 5 6 7 8\n"
         "RadCrvFocCal -2.5\n"
         "RadCrvPwrCal 3.5\n"
         "MotionCtrl motion.cfg motion.dev\n"
         "PosInstr heid \"settings A\" extra\n"
         "TempSensor Euro2216e COM9\n"
         "PendentMenu pendant.mnu\n"
         "AxisComp_A comp_a.txt\n"
         "axiscomp_z \"comp z.txt\"\n"
         "PidVals_X fast 1 -2 3 4 1 5 0.5 -0.5 1 -1\n"
         "PidVals_X Slow 10 20 30 40 0 50 0.1 0.2 0.3 0.4\n"
         "PidVals_Y 7 8 9 10 1 11 1.5 -1.5 2 -2\n"
         "PidVals_B slow 3 4 5 6 0 7 0 0 0 0\n"
         "wmComm COM5\n"
         "wmSysGain 2.5\n"
         "wmMonOPD 1.25\n"
         "wmTuneRange 1 2\n"
         "wmTuneRate 3 4\n"
         "wmMaxBuckets 2500 4096\n"
         "FtpsiInvertData 9\n"
         "AbsWaveMeter 1 COM6\n"
         "DynWaveGen -5 12 100\n"
         "SleepTimeout 2:30:15\n"
         "EncodedRadiusScale 1 0.5 0.25 4\n"
         "IntfRadiusScale 1 0.1 0.2 3 0.3\n"
         "HlxEncZoomConfig 17\n"
         "HlxEncZoomBacklash -20\n"
         "HlxEncZoomProgLim 100 50000\n"
         "HlxEncZoomWandLim 200 40000\n"
         "HlxEncZoomStdMags 1 2 4 8\n"
         "HlxEncZoomCalFile HLX\\ZoomCal.txt\n"
         "Remote station9\n";
}

// Head of an XRHX board: the system type line ends in a revision letter, and it gives both the
// Light and Pifoc lines that the reader asks for on this board.
inline std::string board1_head() {
  // The bracketed wavelength [0.65,0.02] gives a value and a second number, and the plain 0.78
  // gives a wavelength whose second number is 0.
  return "# XRHX bench\n"
         "PellXR 11 23 4567 R\n"
         "Version Pulsar 99999 XRHX\n"
         "InstrComm COM1\n"
         "Camera Type Custom 1\n"
         "Camera Config 1 0 3 1 0 1 0 1\n"
         "Light Diode [0.65,0.02] 0.78\n"
         "LLC Range 100 3000\n"
         "LLC Target 99\n"
         "Pifoc 4321 1.5 0.05\n"
         "Camera Bad [1,2] [3,4]\n";
}

// Head of an HLX system: it gives the LLC Target the reader asks for on HLX, and it lists its bad
// pixels through a Camera Bpix file, so appending a Camera Bad line would be rejected as
// specifying them twice.
inline std::string board3_head() {
  return "hlx 12 30 1234\n"
         "VERSION matrox 2 Hlx\n"
         "InstrComm \"COM 2\"\n"
         "Camera Type XC77\n"
         "Camera Config 1 9\n"
         "Light HeNe\n"
         "LLC Target 120\n"
         "RingSpot\n"
         "Camera Bpix 1 \"bpix a.dat\"\n"
         "PztId 777\n";
}

// Head with a white light, which needs at least one wavelength, and a four-number LLC Range that
// sets two channels.
inline std::string board5_head() {
  return "Dorn 5 6 600\n"
         "Version Genesis 1 Varo\n"
         "Camera Type su320\n"
         "Light white 10.5 [12,0.5]\n"
         "LLC Range 5 4000 2 60000\n"
         "RingSpot\n";
}

// Minimal head: a custom camera with its config line, an LED wavelength and one LLC range pair.
inline std::string board6_head() {
  return "ARV 7 8 800\n"
         "Version Corona 4 arv\n"
         "InstrComm COM4\n"
         "Camera Type custom 1\n"
         "Camera Config 0 15\n"
         "Light LED 0.45\n"
         "LLC Range 20 200\n";
}

// FTP head. NomMag is repeated here because the FTPDisper, FTPAvg_K0 and FTPTiltCenter rows must
// come after a magnification list. It also carries colon-separated periods and quoted file names
// with spaces.
inline std::string board7_head() {
  return "FTP 9 10 9000\n"
         "Version CameraLink 5 FTP\n"
         "InstrComm COM3\n"
         "Camera Type A311F\n"
         "Camera Config 1 1 2 0 0 0 0 0\n"
         "Light Special 10.6\n"
         "Pifoc 55\n"
         "NomMag 1.0 2.5 5.0\n"
         "FTPMaterials \"My Materials.txt\"\n"
         "FTPSys 0.5 0.25 -0.5 5\n"
         "FTPDmiScale 2.1\n"
         "FTPImageRot 0.3\n"
         "FTPZeroPtPos 1 -2\n"
         "FTPDisper 0 0.1 0.2 0.3\n"
         "FTPAvg_K0 1 50 60\n"
         "ftpavgk0 2 1 2\n"
         "FTPDmiCenter 0 1.5 -1.5\n"
         "FTPTiltCenter 1 2 3\n"
         "FTPSysInitPer 0:1\n"
         "FTPZeroGagePer 1:2:3:4\n"
         "FTPTemperature 0:1:0:0 2.5\n"
         "FTPLog \"ftp log.txt\" 2000000 300000\n";
}

// CAN head: it gives the MacAddress the reader asks for on a CAN board, with bytes written in
// mixed case and one with a 0x prefix.
inline std::string board8_22_head() {
  return "TXA 20 40 222222\n"
         "Version GigE 10 CAN\n"
         "MacAddress 00 1A 2b 0x3C 4d 5E\n"
         "Camera Type custom 1\n"
         "Light LED 0.53\n"
         "Pifoc 11\n"
         "IgnoreDualBrushMotor\n";
}

// Second CAN head, with decimal MAC bytes, a full 0 to 65000 LLC range and an LLC Target.
inline std::string board8_23_head() {
  return "HlxCan 21 41 232323\n"
         "Version Pulsar 1 can\n"
         "MacAddress 1 2 3 4 5 6\n"
         "Camera Type basler\n"
         "Light HeNe\n"
         "LLC Range 0 65000\n"
         "LLC Target 200\n"
         "RingSpot\n";
}

// CAN-version head that gives an InstrComm port and a Pifoc line.
inline std::string board8_31_head() {
  return "TXB 22 42 313131\n"
         "Version Matrox 3 CAN\n"
         "InstrComm COM8\n"
         "Camera Type tm6740\n"
         "Light diode 0.66\n"
         "Pifoc 31\n";
}

// Head whose board word is NotNeeded, so no InstrComm line is given.
inline std::string board9_head() {
  return "Osken 1 2 333\n"
         "Version X64LVDS 0 NotNeeded\n"
         "Camera Type dgfly1024\n"
         "Light HeNe\n"
         "LLC Range 100 200\n";
}

// CR LF line ends and a trailing Ctrl-Z, as a Windows editor leaves a file.
inline std::string to_windows(const std::string &text) {
  // Each '\n' becomes "\r\n", so "a\nb\n" turns into "a\r\nb\r\n" followed by the final byte.
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  // The 0x1A end mark is appended whether or not the text ends with a line end.
  return out + '\x1a';
}

}  // namespace quem::test::cal
