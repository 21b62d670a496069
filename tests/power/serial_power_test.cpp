// Power-on and power-off of the XRHX, HLX and ARV boards against the board
// simulator: the commands of a successful power-on in order, the EEPROM
// comparison, the supply windows, the pending error byte, the ramp
// registry's ERR_NO_RAMP_INFO, and the link closed after every failure.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "power_fixture.h"
#include "quem/instrbd.h"
#include "quem/instrcmd.h"
#include "quem/sysutil.h"
#include "support/ramp_builder.h"

namespace quem::test {
namespace {

using Names = std::vector<std::string>;

// Relies on std::string::find, which returns 0 for an empty part, so an empty part always counts
// as present.
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// ---- successful power-ons ----------------------------------------------------

struct OnRow {
  const char *what;
  // The first three fields go to start_board. pzt_pwr, zoom and turret are copied into the record.
  // av_mode becomes the status byte the simulator answers to WAND_MODE_CMD.
  int board, sys_type, version, pzt_pwr, zoom, turret, av_mode;
  // When true, the record's pifocInfo points at a zeroed pifoc_info local to the loop pass.
  bool pifoc;
  Names commands;   // after the common start
  bool secondary;   // the secondary camera selected (and live)
  // This is the kind inst_get_scanner_kind must report. Together with board, it also decides
  // whether the ERR_NO_RAMP_INFO line is expected.
  int scanner;
};

// Each row's commands are compared after kCommonStart. A PZT_POWER_CMD among them switches the
// timing check from "under 1000 ms" to "at least 1000 ms". The ARV row's `{}` value-initialises
// secondary to false. Only the HLX row with av_mode 1 expects the secondary camera live.
const OnRow kOnRows[] = {
    {"XRHX PZT, encoded zoom, motorised turret", SB_BOARD_XRHX, 6, 14, -1, 1, 1, 0, false,
     {"PZT_TYPE_CMD", "EXPANSION_BD_CMD", "PZT_POWER_CMD", "PZT_CHK_CMD", "POWER_CHK_CMD", "ZOOMPOS_REPORT_CMD",
      "MOTOR_READ_CMD", "ADC_P200_READ_CMD", "LLC_SET_CMD"},
     false, INST_SCANNER_PZT},
    {"XRHX PIFOC, encoded turret", SB_BOARD_XRHX, 5, 14, -1, 0, 2, 0, true,
     {"PZT_TYPE_CMD", "LLC_SET_CMD", "PIFOC_LEVEL_CMD", "EXPANSION_BD_CMD", "PZT_POWER_CMD", "PZT_CHK_CMD",
      "POWER_CHK_CMD", "TURRETPOS_REPORT_CMD", "ADC_P200_READ_CMD", "LLC_SET_CMD"},
     false, INST_SCANNER_PIFOC},
    {"XRHX PZT, old software", SB_BOARD_XRHX, 12, 3, -1, 1, 2, 0, false,
     {"PZT_POWER_CMD", "PZT_CHK_CMD", "POWER_CHK_CMD", "ADC_P200_READ_CMD", "LLC_SET_CMD"}, false, INST_SCANNER_PZT},
    {"XRHX without scanner", SB_BOARD_XRHX, 1, 14, -1, 0, 0, 0, false, {"PZT_CHK_CMD", "POWER_CHK_CMD", "LLC_SET_CMD"},
     false, INST_SCANNER_NONE},
    {"HLX with PZT power", SB_BOARD_HLX, 2, 13, 100, 0, 0, 0, false,
     {"PZT_POWER_CMD", "POWER_CHK_CMD", "DD_VOLTCHK_CMD", "PZT_CHK_CMD", "ADC_P200_READ_CMD", "PZT3_CMD",
      "LLC_MODE_READ_CMD", "LLC_MODE_SET_CMD", "WAND_MODE_CMD"},
     false, INST_SCANNER_PZT},
    {"HLX without PZT power, align view on", SB_BOARD_HLX, 2, 13, -1, 0, 0, 1, false,
     {"POWER_CHK_CMD", "DD_VOLTCHK_CMD", "PZT3_CMD", "LLC_MODE_READ_CMD", "LLC_MODE_SET_CMD", "WAND_MODE_CMD"}, true,
     INST_SCANNER_PZT},
    {"ARV", SB_BOARD_ARV, 3, 13, -1, 0, 0, 0, false, {"LOCK_POS_CMD", "SHUTTER_STATE_CMD", "POWER_CHK_CMD"}, {},
     INST_SCANNER_PZT},
};

// Picks the power-on by instrBdType. Any other board gets ERR_WRONG_INSTR_BOARD here without any
// power-on being called or anything sent.
int power_on(sysInfo &r) {
  switch (r.instrBdType) {
    case SB_BOARD_XRHX: return xr_inst_on(&r);
    case SB_BOARD_HLX: return hlx_inst_on(&r);
    case SB_BOARD_ARV: return arv_inst_on(&r);
    default: return ERR_WRONG_INSTR_BOARD;
  }
}

// Every row runs in a fresh fixture, because the transcript, the clock and the link carry over
// between calls.
TEST_F(PowerTest, SuccessfulPowerOnSendsEveryStepInOrder) {
  for (const OnRow &row : kOnRows) {
    SCOPED_TRACE(row.what);
    sysInfo &r = start_board(row.board, row.sys_type, row.version);
    pifoc_info pifoc{};
    // The local outlives the power-on call made in this pass, so the record's pointer is valid
    // while it is used.
    if (row.pifoc) r.pifocInfo = &pifoc;
    r.pztPwr = row.pzt_pwr;
    r.zoomChanger = row.zoom;
    r.turret = row.turret;
    // The cast narrows to the single status byte the simulator returns for the align-view read.
    dev().set_status("WAND_MODE_CMD", static_cast<std::uint8_t>(row.av_mode));
    // Clears earlier camera work so the checks below see only what this power-on did.
    clear_camera_work();
    // Read before the call so the difference below measures only this power-on on the library
    // clock.
    const double before = elapsed_ms();
    // Collects everything printed from here on; the text is streamed into each failing assertion.
    CapturePrint cap;
    ASSERT_EQ(power_on(r), 0) << cap.text();
    // The exact sequence is checked: kCommonStart first, then the row's commands, with nothing
    // extra and nothing missing.
    EXPECT_EQ(transcript(), joined(kCommonStart, row.commands));
    if (row.secondary) {
      EXPECT_TRUE(secondary_live()) << acq_sim_.trace();
    } else {
      EXPECT_EQ(camera_work(), Names{});
    }
    // The empty ramp folder gives ERR_NO_RAMP_INFO, which does not stop it;
    // an XRHX without a scanner builds no registry.
    EXPECT_EQ(has(cap.text(), "rr_get_ramp_info: ERR_NO_RAMP_INFO\n"), row.scanner != INST_SCANNER_NONE || row.board != SB_BOARD_XRHX) << cap.text();
    EXPECT_TRUE(has(cap.text(), "Instrument on at ")) << cap.text();
    EXPECT_EQ(r.instrBdSwVersion, row.version);
    // Starts at -1, which matches no row's kind, so a call that leaves it unchanged fails the next
    // check.
    int kind = -1;
    EXPECT_EQ(inst_get_scanner_kind(&r, &kind), 0);
    EXPECT_EQ(kind, row.scanner);
    // PZT power on is followed by a wait of 1000 ms on the library clock.
    bool powered = false;
    // True for the first, second, third and fifth rows, the ones whose lists contain
    // PZT_POWER_CMD.
    for (const std::string &c : row.commands) powered = powered || c == "PZT_POWER_CMD";
    if (powered)
      EXPECT_GE(elapsed_ms() - before, 1000.0);
    else
      EXPECT_LT(elapsed_ms() - before, 1000.0);
    // A successful power-on leaves the link open; the failure tests below expect the opposite.
    EXPECT_TRUE(link_open());
    // Resets the fixture by hand so the next row starts with an empty transcript and a new board.
    TearDown();
    SetUp();
  }
}

TEST_F(PowerTest, AFailedSecondaryCameraSelectionIsThePowerOnsResult) {
  // Align view on: the selection comes after the align-view read, the last
  // board command; the device library refusing the input is the result.
  sysInfo &r = start_board(SB_BOARD_HLX, 2, 13);
  // Status byte 1 turns align view on, which makes the power-on select the secondary camera.
  dev().set_status("WAND_MODE_CMD", 1);
  acq_sim_.fail("SetCurrentInputDevice", 5);  // "Device Busy"
  CapturePrint cap;
  // The device library's code 5 comes back mapped to ERR_ACQ_DEVICE_BUSY as the power-on's own
  // result.
  EXPECT_EQ(hlx_inst_on(&r), ERR_ACQ_DEVICE_BUSY) << cap.text();
  const Names sent = transcript();
  ASSERT_FALSE(sent.empty());
  // Shows the selection happens after the board commands: the transcript ends at the align-view
  // read.
  EXPECT_EQ(sent.back(), "WAND_MODE_CMD");
  // The end message is printed only when the power-on succeeds.
  EXPECT_FALSE(has(cap.text(), "Instrument on at ")) << cap.text();
  EXPECT_FALSE(secondary_live());
}

TEST_F(PowerTest, TheEndMessageCarriesTheTimeAndItsCalendarText) {
  sysInfo &r = start_board(SB_BOARD_ARV, 3, 13);
  CapturePrint cap;
  ASSERT_EQ(arv_inst_on(&r), 0);
  int64_t now = 0;
  // Gives the current time in seconds. The expected text below formats it as an int, followed by a
  // space.
  u_time_now(&now, nullptr);
  char expected[80];
  std::snprintf(expected, sizeof expected, "Instrument on at %d ", static_cast<int>(now));
  const std::string text = cap.text();
  const auto at = text.find(expected);
  ASSERT_NE(at, std::string::npos) << text;
  // "Www Mmm dd hh:mm:ss yyyy\n"
  const std::string calendar = text.substr(at + std::strlen(expected));
  // 25 = 3 weekday + 1 + 3 month + 1 + 2 day + 1 + 8 time + 1 + 4 year + 1 newline.
  ASSERT_EQ(calendar.size(), 25u) << calendar;
  // Index 3 is the space after the weekday. Index 13 is the colon after the hour: 4 + 3 + 1 + 2 +
  // 1 + 2 = 13.
  EXPECT_EQ(calendar[3], ' ');
  EXPECT_EQ(calendar[13], ':');
  EXPECT_EQ(calendar.back(), '\n');
}

// ---- the EEPROM comparison ---------------------------------------------------

struct EepromRow {
  const char *what;
  sim::BoardDevice::Eeprom eeprom;  // the record says {4711, camera 5, light 1, system 6, board 1, 2312}
  const char *first_line;
  const char *(*name)(int);  // the table of the two names, nullptr: numbers
  // cal is the value printed after "Cal file says" and eeprom_value the one after "instrument
  // EEPROM says". For the out-of-table light code 200, the expected text uses the name of 0.
  int cal, eeprom_value;
};

// The "system type first" row differs in both camera (3) and system (12), yet only the system
// mismatch is expected. That fixes the system type as compared before the camera type.
const EepromRow kEepromRows[] = {
    {"camera 3 vs 5", {4711, 3, 1, 6, 1, 2312}, "Camera type mismatch\n", sb_cameraTypeName, 5, 3},
    {"system type first", {4711, 3, 1, 12, 1, 2312}, "System type mismatch\n", sb_sysTypeName, 6, 12},
    {"light type", {4711, 5, 2, 6, 1, 2312}, "Light type mismatch\n", sb_lightTypeName, 1, 2},
    {"light type, a code outside the table", {4711, 5, 200, 6, 1, 2312}, "Light type mismatch\n", sb_lightTypeName, 1, 0},
    {"serial number", {4712, 5, 1, 6, 1, 2312}, "System serial number mismatch\n", nullptr, 4711, 4712},
    {"date", {4711, 5, 1, 6, 1, 2313}, "System date mismatch\n", nullptr, 2312, 2313},
};

TEST_F(PowerTest, TheFirstEepromMismatchFailsThePowerOnAndClosesTheLink) {
  for (const EepromRow &row : kEepromRows) {
    SCOPED_TRACE(row.what);
    sysInfo &r = start_board(SB_BOARD_XRHX, 6, 14);
    dev().set_eeprom(row.eeprom);
    CapturePrint cap;
    // Every row's mismatch yields the same ERR_SB_INST_CONFIG; only the printed lines differ.
    EXPECT_EQ(xr_inst_on(&r), ERR_SB_INST_CONFIG);
    // Name tables turn both codes into names. Serial number and date rows print plain numbers.
    const std::string second =
        row.name != nullptr
            ? std::string("Cal file says ") + row.name(row.cal) + ", instrument EEPROM says " + row.name(row.eeprom_value) + "\n"
            : "Cal file says " + std::to_string(row.cal) + ", instrument EEPROM says " + std::to_string(row.eeprom_value) + "\n";
    // The whole capture must be exactly three lines: the mismatch, the two values and the failure
    // line.
    EXPECT_EQ(cap.text(), row.first_line + second + "xr_inst_on failed: ERR_SB_INST_CONFIG\n");
    EXPECT_TRUE(has(cap.text(), "xr_inst_on failed: ERR_SB_INST_CONFIG\n")) << cap.text();
    // Only one mismatch is reported.
    EXPECT_EQ(cap.text().find("mismatch"), cap.text().rfind("mismatch")) << cap.text();
    // Nothing after the EEPROM reads; the record keeps the calibration's values.
    EXPECT_EQ(transcript(), Names(kCommonStart.begin(), kCommonStart.end() - 1));
    // The record keeps the calibration's 5, 6 and 4711, so a failed comparison copies nothing from
    // the EEPROM.
    EXPECT_EQ(r.cameraType, 5);
    EXPECT_EQ(r.sysType, 6);
    EXPECT_EQ(r.serialNumber, 4711);
    // Unlike a refused record, an EEPROM mismatch closes the link.
    EXPECT_FALSE(link_open());
    TearDown();
    SetUp();
  }
}

TEST_F(PowerTest, EepromCheckNamesBothCodesAndCopiesWithoutCompare) {
  sysInfo &r = start_board(SB_BOARD_XRHX, 6, 14);
  // Every field differs from the calibration, so the order of the checks decides which single
  // mismatch is printed.
  dev().set_eeprom({99, 3, 2, 12, 1, 2001});
  {
    CapturePrint cap;
    r.instrBdType = SB_BOARD_XRHX;
    // With comparison on, only the system type is reported, though camera, light, serial and date
    // differ too.
    EXPECT_EQ(uz_check_eeprom(&r, 1), ERR_SB_INST_CONFIG);
    const std::string expected = std::string("System type mismatch\nCal file says ") + sb_sysTypeName(6) +
                                 ", instrument EEPROM says " + sb_sysTypeName(12) + "\n";
    EXPECT_EQ(cap.text(), expected);
  }
  // With comparison off, the call succeeds and copies every EEPROM field into the record, as the
  // next five checks show.
  EXPECT_EQ(uz_check_eeprom(&r, 0), 0);
  EXPECT_EQ(r.sysType, 12);
  EXPECT_EQ(r.cameraType, 3);
  EXPECT_EQ(r.lightType, 2);
  EXPECT_EQ(r.serialNumber, 99);
  EXPECT_EQ(r.mfgDate, 2001);
  // After the copy the record matches the EEPROM, so a comparing call now passes.
  EXPECT_EQ(uz_check_eeprom(&r, 1), 0);
  // CAN and NOTNEEDED boards pass without a word on the line.
  const std::size_t sent = board_->sent();
  for (int board : {SB_BOARD_CAN, SB_BOARD_NOTNEEDED}) {
    r.instrBdType = board;
    EXPECT_EQ(uz_check_eeprom(&r, 1), 0);
  }
  EXPECT_EQ(board_->sent(), sent);
}

// ---- supplies ---------------------------------------------------------------

struct SupplyRow {
  int board;
  // The status byte POWER_CHK_CMD answers. The same byte means a different fault on each board.
  int error_byte;
  const char *error_line;
  const char *supply_line;  // nullptr: no supply measured
};

// Byte 5 is over +15 V on HLX but under +12 V on XRHX. The +15 V window is [215,231] on HLX and
// ARV and [212,228] on XRHX and FTP. Rows without a supply line send only the power check.
const SupplyRow kSupplyRows[] = {
    {SB_BOARD_HLX, 5, "Error: Over voltage +15 volt power supply\n", "+15V PS test value 220 out of range [215,231]\n"},
    {SB_BOARD_HLX, 6, "Error: Under voltage +15 volt power supply\n", "+15V PS test value 220 out of range [215,231]\n"},
    {SB_BOARD_HLX, 3, "Error: Over voltage +12 volt power supply\n", "+12V PS test value 203 out of range [197,210]\n"},
    {SB_BOARD_HLX, 8, "Error: Under voltage -15 volt power supply\n", "-15V PS test value 15 out of range [7,22]\n"},
    {SB_BOARD_HLX, 9, "Error: Over voltage +200 volt power supply\n", nullptr},
    {SB_BOARD_XRHX, 6, "Error: Over voltage +15 volt power supply\n", "+15V PS test value 220 out of range [212,228]\n"},
    {SB_BOARD_XRHX, 5, "Error: Under voltage +12 volt power supply\n", "+12V PS test value 203 out of range [197,210]\n"},
    {SB_BOARD_XRHX, 9, "Error: Under voltage -15 volt power supply\n", "-15V PS test value 15 out of range [7,22]\n"},
    {SB_BOARD_XRHX, 3, "Error: PZT ground fault\n", nullptr},
    {SB_BOARD_ARV, 1, "Error: Over voltage +12 volt power supply\n", "+12V PS test value 203 out of range [197,210]\n"},
    {SB_BOARD_ARV, 4, "Error: Under voltage +15 volt power supply\n", "+15V PS test value 220 out of range [215,231]\n"},
    {SB_BOARD_ARV, 6, "Error: Under voltage -15 volt power supply\n", "-15V PS test value 15 out of range [7,22]\n"},
    {SB_BOARD_ARV, 7, nullptr, nullptr},
    {SB_BOARD_FTP, 2, "Error: Over voltage +12 volt power supply\n", "+12V PS test value 203 out of range [197,210]\n"},
    {SB_BOARD_FTP, 5, "Error: Under voltage +15 volt power supply\n", "+15V PS test value 220 out of range [212,228]\n"},
    {SB_BOARD_FTP, 7, "Error: Under voltage -15 volt power supply\n", "-15V PS test value 15 out of range [7,22]\n"},
    {SB_BOARD_FTP, 1, nullptr, nullptr},
};

TEST_F(PowerTest, APowerErrorByteNamingASupplyMeasuresItAgainstItsWindow) {
  for (const SupplyRow &row : kSupplyRows) {
    SCOPED_TRACE(std::to_string(row.board) + " byte " + std::to_string(row.error_byte));
    sysInfo &r = start_board(row.board, 2, 13);
    dev().set_status("POWER_CHK_CMD", static_cast<std::uint8_t>(row.error_byte));
    // Counts frames sent during start-up, so transcript(from) below holds only this test's
    // commands.
    const std::size_t from = board_->sent();
    CapturePrint cap;
    const int rc = uz_power_test(&r, 0);
    // The result is whatever uz_board_error maps the byte to for that board; the next line
    // requires it to be an error.
    EXPECT_EQ(rc, uz_board_error(row.error_byte, row.board, 0));
    EXPECT_NE(rc, 0);
    std::string expected = row.error_line != nullptr ? row.error_line : "";
    if (row.supply_line != nullptr) expected += row.supply_line;
    // Rows without an error line, ARV byte 7 and FTP byte 1, check only the result and the
    // commands.
    if (row.error_line != nullptr) {
      EXPECT_EQ(cap.text(), expected);
    }
    const Names sent = transcript(from);
    // A named supply costs one more command, the supply measurement, after POWER_CHK_CMD.
    EXPECT_EQ(sent.size(), row.supply_line != nullptr ? 2u : 1u);
    EXPECT_EQ(sent[0], "POWER_CHK_CMD");
    TearDown();
    SetUp();
  }
}

TEST_F(PowerTest, HlxVoltageCheckToleratesTheAttenuatorUnlessForbidden) {
  sysInfo &r = start_board(SB_BOARD_HLX, 2, 13);
  // A reading of 20 passes when the second argument is 0 and fails when it is 1. A reading of 19
  // fails even with 0, and 0 passes even with 1.
  dev().set_status("DD_VOLTCHK_CMD", 20);
  EXPECT_EQ(uz_power_test(&r, 0), 0);
  EXPECT_EQ(uz_power_test(&r, 1), ERR_HW_FAIL);
  dev().set_status("DD_VOLTCHK_CMD", 19);
  EXPECT_EQ(uz_power_test(&r, 0), ERR_HW_FAIL);
  dev().set_status("DD_VOLTCHK_CMD", 0);
  EXPECT_EQ(uz_power_test(&r, 1), 0);
  // The last call sent exactly these two commands, in this order.
  EXPECT_EQ(transcript(board_->sent() - 2), (Names{"POWER_CHK_CMD", "DD_VOLTCHK_CMD"}));
}

// The +200 V reading against its window, at the edges.
struct P200Row {
  // pzt_pwr picks the window. XRHX at -1 uses +200 [159,228]. HLX at 0 and 200 uses +200
  // [159,207]. HLX at 201 and 300 uses +250 [162,211].
  int board, pzt_pwr, value;
  const char *line;  // nullptr: inside
};

// Both edges of each window are inside: 159 and 228 pass on XRHX, while 158 and 229 fail.
const P200Row kP200Rows[] = {
    {SB_BOARD_XRHX, -1, 158, "+200 PS test value 158 out of range [159,228]\n"},
    {SB_BOARD_XRHX, -1, 159, nullptr},
    {SB_BOARD_XRHX, -1, 228, nullptr},
    {SB_BOARD_XRHX, -1, 229, "+200 PS test value 229 out of range [159,228]\n"},
    {SB_BOARD_HLX, 0, 158, "+200 PS test value 158 out of range [159,207]\n"},
    {SB_BOARD_HLX, 200, 159, nullptr},
    {SB_BOARD_HLX, 200, 207, nullptr},
    {SB_BOARD_HLX, 200, 208, "+200 PS test value 208 out of range [159,207]\n"},
    {SB_BOARD_HLX, 300, 160, "+250 PS test value 160 out of range [162,211]\n"},
    {SB_BOARD_HLX, 201, 161, "+250 PS test value 161 out of range [162,211]\n"},
    {SB_BOARD_HLX, 201, 162, nullptr},
    {SB_BOARD_HLX, 300, 211, nullptr},
    {SB_BOARD_HLX, 300, 212, "+250 PS test value 212 out of range [162,211]\n"},
};

TEST_F(PowerTest, ThePztSupplyMustLieInItsWindow) {
  for (const P200Row &row : kP200Rows) {
    SCOPED_TRACE(std::to_string(row.board) + " pztPwr " + std::to_string(row.pzt_pwr) + " value " +
                 std::to_string(row.value));
    sysInfo &r = start_board(row.board, 6, 13);
    r.pztPwr = row.pzt_pwr;
    // Every value in the table is at most 229, so the cast to one byte keeps it intact.
    dev().set_status("ADC_P200_READ_CMD", static_cast<std::uint8_t>(row.value));
    CapturePrint cap;
    const int rc = power_on(r);
    if (row.line == nullptr) {
      EXPECT_EQ(rc, 0) << cap.text();
      EXPECT_FALSE(has(cap.text(), "PS test value")) << cap.text();
    } else {
      EXPECT_EQ(rc, ERR_INST_POWER);
      EXPECT_TRUE(has(cap.text(), row.line)) << cap.text();
      // On a failure the ADC read is the last command: nothing follows the failed window check.
      EXPECT_EQ(transcript().back(), "ADC_P200_READ_CMD");
      EXPECT_FALSE(link_open());
    }
    TearDown();
    SetUp();
  }
}

// ---- failures ---------------------------------------------------------------

TEST_F(PowerTest, APendingErrorByteStopsBeforeAnyEepromRead) {
  // XRHX prints "xr_inst_on failed:" while HLX and ARV print only the function name and a colon.
  struct Row {
    int board, error_byte;
    const char *lines;
  } rows[] = {
      {SB_BOARD_XRHX, 1, "Error: Motor movement has timed out\nxr_inst_on failed: ERR_TURRET_TIMEOUT\n"},
      {SB_BOARD_HLX, 2, "Error: PZT ground fault\nhlx_inst_on: ERR_PZT_GROUND_FAULT\n"},
      {SB_BOARD_ARV, 3, "Error: Over voltage +15 volt power supply\narv_inst_on: ERR_INST_POWER\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.board);
    sysInfo &r = start_board(row.board, 6, 13);
    // The pending error byte answers SYSERR_CMD, which each power-on reads before anything else.
    dev().set_status("SYSERR_CMD", static_cast<std::uint8_t>(row.error_byte));
    CapturePrint cap;
    EXPECT_EQ(power_on(r), uz_board_error(row.error_byte, row.board, 0));
    EXPECT_EQ(cap.text(), row.lines);
    // Only the error-byte read went out, so the EEPROM reads and every later step were skipped.
    EXPECT_EQ(transcript(), Names{"SYSERR_CMD"});
    EXPECT_FALSE(link_open());
    TearDown();
    SetUp();
  }
}

// A failed power-on leaves the port closed and out of the device event
// manager (the handle the power-on opened is no longer registered): the
// next power-on opens it again and succeeds.
TEST_F(PowerTest, AFailedPowerOnLeavesThePortFreeForTheNextTry) {
  struct Row {
    int board;
    // XRHX and HLX fail by a refused light-level command. ARV fails by power byte 4.
    const char *refused;  // the light-level command the board refuses, or none: the power byte
  } rows[] = {{SB_BOARD_XRHX, "LLC_SET_CMD"}, {SB_BOARD_HLX, "LLC_MODE_SET_CMD"}, {SB_BOARD_ARV, nullptr}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.board);
    sysInfo &r = start_board(row.board, 6, 13);
    if (row.refused != nullptr)
      dev().refuse_command(row.refused);
    else
      dev().set_status("POWER_CHK_CMD", 4);
    {
      CapturePrint cap;
      // A refused command yields ERR_UZ_RECV_FAILED; the power byte yields ERR_INST_POWER.
      EXPECT_EQ(power_on(r), row.refused != nullptr ? ERR_UZ_RECV_FAILED : ERR_INST_POWER) << cap.text();
    }
    EXPECT_FALSE(link_open());
    // The port is no longer in the device event manager either.
    EXPECT_EQ(dev_device_count(DEV_INSTR_PORT), 0);
    if (row.refused != nullptr) {
      // The light-level step was the last one sent: it failed, nothing after it.
      ASSERT_FALSE(transcript().empty());
      EXPECT_EQ(transcript().back(), row.refused);
      dev().refuse_command("");
    }
    // Clears the power byte so the retry below can succeed on ARV.
    dev().set_status("POWER_CHK_CMD", 0);
    {
      CapturePrint cap;
      EXPECT_EQ(power_on(r), 0) << cap.text();
    }
    EXPECT_TRUE(link_open());
    // The handle now in the record is the one registered, and the count of 1 shows no leftover
    // second port.
    EXPECT_TRUE(dev_is_registered(r.instrBdLink.handle));
    EXPECT_EQ(dev_device_count(DEV_INSTR_PORT), 1);
    TearDown();
    SetUp();
  }
}

TEST_F(PowerTest, ARampRegistryFailureOtherThanNoRampInfoStopsThePowerOn) {
  // A PIFOC system type without its PIFOC record: the registry refuses it.
  sysInfo &r = start_board(SB_BOARD_ARV, 7, 13);
  CapturePrint cap;
  const int rc = arv_inst_on(&r);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, ERR_NO_RAMP_INFO);
  // The failure line names the returned code through err_name.
  EXPECT_TRUE(has(cap.text(), std::string("arv_inst_on: ") + err_name(rc) + "\n")) << cap.text();
  EXPECT_FALSE(has(cap.text(), "Instrument on at")) << cap.text();
  EXPECT_EQ(rc, ERR_WRONG_SYSTEM_TYPE);
  EXPECT_FALSE(link_open());
}

// A refused record leaves the link as it was (here: open) and nothing is sent.
TEST_F(PowerTest, ARefusedRecordLeavesTheLinkAlone) {
  // System type 7 without a PIFOC record is refused before anything is sent, with "No pifoc info"
  // printed first.
  sysInfo &r = start_board(SB_BOARD_XRHX, 7, 14);
  {
    CapturePrint cap;
    EXPECT_EQ(xr_inst_on(&r), ERR_WRONG_SYSTEM_TYPE);
    EXPECT_EQ(cap.text(), "No pifoc info\nxr_inst_on failed: ERR_WRONG_SYSTEM_TYPE\n");
  }
  struct Row {
    int (*on)(sysInfo *);
    int board;
    const char *line;
  } rows[] = {{xr_inst_on, SB_BOARD_HLX, "xr_inst_on failed: ERR_WRONG_INSTR_BOARD\n"},
              {hlx_inst_on, SB_BOARD_XRHX, "hlx_inst_on: ERR_WRONG_INSTR_BOARD\n"},
              {arv_inst_on, SB_BOARD_HLX, "arv_inst_on: ERR_WRONG_INSTR_BOARD\n"},
              {kev_inst_on, SB_BOARD_ARV, "kev_inst_on: ERR_WRONG_INSTR_BOARD\n"}};
  // System type 6 needs no PIFOC record, so in the rows below only the board type is left to
  // reject.
  r.sysType = 6;
  // Each power-on is given a board it does not handle, including kev_inst_on with ARV.
  for (const Row &row : rows) {
    r.instrBdType = row.board;
    CapturePrint cap;
    EXPECT_EQ(row.on(&r), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(cap.text(), row.line);
    EXPECT_TRUE(link_open());
  }
  r.instrBdType = SB_BOARD_XRHX;
  EXPECT_TRUE(link_open());
  // None of the refused calls sent a command, and the link is still open.
  EXPECT_EQ(transcript(), Names{});
}

TEST_F(PowerTest, APztStackFaultSwitchesPztPowerOnAgain) {
  sysInfo &r = start_board(SB_BOARD_HLX, 2, 13);
  r.pztPwr = 100;
  // Status 1 from the PZT check is reported as a stack fault, but the HLX power-on still returns
  // 0.
  dev().set_status("PZT_CHK_CMD", 1);
  CapturePrint cap;
  ASSERT_EQ(hlx_inst_on(&r), 0) << cap.text();
  EXPECT_TRUE(has(cap.text(), "Error: PZT stack fault\n")) << cap.text();
  const Names t = transcript(kCommonStart.size());
  ASSERT_GE(t.size(), 5u);
  // The answer to the fault is a second PZT_POWER_CMD right after PZT_CHK_CMD.
  EXPECT_EQ(Names(t.begin(), t.begin() + 5),
            (Names{"PZT_POWER_CMD", "POWER_CHK_CMD", "DD_VOLTCHK_CMD", "PZT_CHK_CMD", "PZT_POWER_CMD"}));
}

TEST_F(PowerTest, XrhxPifocStackFaultResetsTheDriveBeforePztPowerOnAgain) {
  sysInfo &r = start_board(SB_BOARD_XRHX, 5, 14);
  pifoc_info pifoc{};
  r.pifocInfo = &pifoc;
  // Status 2 is also a stack fault, here on an XRHX with a PIFOC drive.
  dev().set_status("PZT_CHK_CMD", 2);
  CapturePrint cap;
  ASSERT_EQ(xr_inst_on(&r), 0) << cap.text();
  EXPECT_TRUE(has(cap.text(), "Error: PZT stack fault\n")) << cap.text();
  const Names t = transcript(kCommonStart.size());
  // Compared with a fault-free PIFOC power-on, PIFOC_LEVEL_CMD and a second PZT_POWER_CMD are
  // inserted right after PZT_CHK_CMD.
  EXPECT_EQ(t, (Names{"PZT_TYPE_CMD", "LLC_SET_CMD", "PIFOC_LEVEL_CMD", "EXPANSION_BD_CMD", "PZT_POWER_CMD",
                      "PZT_CHK_CMD", "PIFOC_LEVEL_CMD", "PZT_POWER_CMD", "POWER_CHK_CMD", "ADC_P200_READ_CMD",
                      "LLC_SET_CMD"}));
  // Drops the pointer before the local pifoc_info goes out of scope.
  r.pifocInfo = nullptr;
}

TEST_F(PowerTest, HlxSoftwareBelow13HasNoRingSpot) {
  for (const int version : {12, 13}) {
    SCOPED_TRACE(version);
    sysInfo &r = start_board(SB_BOARD_HLX, 2, version);
    r.ringSpot = 1;
    CapturePrint cap;
    ASSERT_EQ(hlx_inst_on(&r), 0) << cap.text();
    // Version 12 clears ringSpot to 0, and version 13 keeps the 1.
    EXPECT_EQ(r.ringSpot, version < 13 ? 0 : 1);
    TearDown();
    SetUp();
  }
}

TEST_F(PowerTest, TheLargeAperturePztIsResetAndTested) {
  struct Row {
    // trips is the overcurrent status byte. 5 is bits 0 and 2, printed as #1 #3; 2 is bit 1,
    // printed as #2.
    int connected_after, on, trips, rc;
    const char *line;
  } rows[] = {
      {0, 1, 0, ERR_INST_POWER, "Large Aperture PZT Not Connected\n"},
      {1, 0, 0, ERR_INST_POWER, "Large Aperture PZT Switch Not On\n"},
      {1, 1, 5, ERR_PZT_TRIP, "Large Aperture PZT Overcurrent Trip #1 #3\n"},
      {1, 1, 2, ERR_PZT_TRIP, "Large Aperture PZT Overcurrent Trip #2\n"},
      {1, 1, 0, 0, nullptr},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.trips);
    sysInfo &r = start_board(SB_BOARD_HLX, 2, 13);
    // The connection read starts at 1. The next lines set the switch and trip bytes the later
    // reads answer.
    dev().set_status("PZT3_CMD", 1);
    dev().set_status("PZT3_STATUS_CMD", static_cast<std::uint8_t>(row.on));
    dev().set_status("PZT3_PWRCHK_CMD", static_cast<std::uint8_t>(row.trips));
    // The reset makes the connection read answer what the row says.
    if (row.connected_after == 0) dev().set_status("PZT3_CMD", 0);
    CapturePrint cap;
    const int rc = hlx_inst_on(&r);
    // A connection read of 0 after the reset means no large-aperture PZT, so the power-on succeeds
    // without a word about it.
    if (row.connected_after == 0) {
      // Without a connection read of 1 the large-aperture PZT is not there at all.
      EXPECT_EQ(rc, 0) << cap.text();
      EXPECT_FALSE(has(cap.text(), "Large Aperture")) << cap.text();
    } else {
      EXPECT_EQ(rc, row.rc) << cap.text();
      if (row.line != nullptr) {
        EXPECT_TRUE(has(cap.text(), row.line)) << cap.text();
      }
      const Names t = transcript(kCommonStart.size());
      // Positions 2 to 4 after the common start: read the connection, reset, then read it again.
      EXPECT_EQ(Names(t.begin() + 2, t.begin() + 5), (Names{"PZT3_CMD", "PZT3_RESET_CMD", "PZT3_CMD"}));
    }
    TearDown();
    SetUp();
  }
}

// ---- power-offs --------------------------------------------------------------

TEST_F(PowerTest, XrhxPowerOffRunsEveryStepAndReturnsTheFirstFailure) {
  sysInfo &r = start_board(SB_BOARD_XRHX, 6, 14);
  r.zoomChanger = 1;
  r.turret = 2;
  {
    CapturePrint cap;
    // Powers on first so the zoom and turret settings are live for the power-off.
    ASSERT_EQ(xr_inst_on(&r), 0) << cap.text();
  }
  clear_camera_work();
  dev().refuse_command("LLC_SET_CMD");
  const std::size_t from = board_->sent();
  CapturePrint cap;
  // The refused light step decides the result, yet the steps after it still run.
  EXPECT_EQ(xr_inst_off(&r), ERR_UZ_RECV_FAILED);
  EXPECT_EQ(camera_work(), Names{});
  // The light goes off first (refused: the link sends it three times), then
  // every other step.
  EXPECT_EQ(transcript(from), (Names{"LLC_SET_CMD", "LLC_SET_CMD", "LLC_SET_CMD", "PZT_POWER_CMD",
                                     "ZOOMPOS_REPORT_CMD", "TURRETPOS_REPORT_CMD"}));
  // The zoom report carries 1, the value set at power-on.
  EXPECT_EQ(data_of("ZOOMPOS_REPORT_CMD"), sim::Bytes{1});  // on at power-on
  const auto frames = board_->frames();
  // Byte 2 of a frame is its first data byte. Every frame after the three light attempts carries
  // 0.
  for (std::size_t i = from + 3; i < frames.size(); ++i) EXPECT_EQ(frames[i][2], 0) << i;  // off
  EXPECT_TRUE(has(cap.text(), "Instrument off at ")) << cap.text();
  // XRHX power-off leaves the link open, unlike HLX and ARV below.
  EXPECT_TRUE(link_open());
}

TEST_F(PowerTest, HlxAndArvPowerOffsCloseTheLink) {
  {
    sysInfo &r = start_board(SB_BOARD_HLX, 2, 13);
    r.pztPwr = 0;
    const std::size_t from = board_->sent();
    CapturePrint cap;
    EXPECT_EQ(hlx_inst_off(&r), 0);
    // HLX power-off sends only the light-mode set and the PZT power command.
    EXPECT_EQ(transcript(from), (Names{"LLC_MODE_SET_CMD", "PZT_POWER_CMD"}));
    EXPECT_EQ(camera_work(), Names{});
    EXPECT_TRUE(has(cap.text(), "Instrument off at ")) << cap.text();
    EXPECT_FALSE(link_open());
    TearDown();
    SetUp();
  }
  sysInfo &r = start_board(SB_BOARD_ARV, 3, 13);
  const std::size_t from = board_->sent();
  CapturePrint cap;
  EXPECT_EQ(arv_inst_off(&r), 0);
  EXPECT_EQ(transcript(from), Names{"SHUTTER_STATE_CMD"});
  EXPECT_EQ(data_of("SHUTTER_STATE_CMD"), sim::Bytes{0});
  // rfind with position 0 only matches at the start, so the capture must begin with this line.
  EXPECT_EQ(cap.text().rfind("Disabling shutter gate\n", 0), 0u) << cap.text();
  EXPECT_FALSE(link_open());
}

}  // namespace
}  // namespace quem::test

namespace quem::test {
namespace {

// The XRHX power-off of a PIFOC system keeps its books: a failing step (the
// leakage measurement, refused by the board) does not keep the books from
// being saved, the drive from going to level 0 or PZT power from going off.
TEST_F(PowerTest, XrhxPowerOffKeepsThePifocBooksWhenAStepFails) {
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "leakage refused" : "all steps pass");
    sysInfo &r = start_board(SB_BOARD_XRHX, 5, 14);
    pifoc_info pifoc{};
    pifoc.id = 4711;
    pifoc.factor = 0.928655;
    pifoc.beta = 0.0144;
    pifoc.levelB = pifoc.level = 30000;
    pifoc.levelU = 20000;
    pifoc.mode = 1;
    pifoc.state = 1;
    pifoc.timeOn = 1000;
    // Sets the last update 100 s before the simulated wall clock, in seconds.
    pifoc.lastUpdate = vc_.wall() / platform::kNanosPerSecond - 100;
    pifoc.levelTime = 0.0;  // at levelB long enough for a leakage measurement
    r.pifocInfo = &pifoc;
    r.scannerKind = INST_SCANNER_PIFOC;
    r.expansionBd = 1;
    const std::string books = dir_.file("pifoc.4711");
    // Removed first, so the exists check below proves this power-off wrote the books.
    std::filesystem::remove(books);
    // Makes the leakage measurement's ADC command fail in the second pass.
    if (refuse) board_->dev().refuse_command("PC_ADC_SET_CMD");
    CapturePrint cap;
    const int rc = xr_inst_off(&r);
    if (refuse) {
      // The refused step's failure becomes the result, yet the books, level and power steps below
      // still run.
      EXPECT_NE(rc, 0) << cap.text();
    } else {
      EXPECT_EQ(rc, 0) << cap.text();
    }
    const Names t = transcript();
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[0], "LLC_SET_CMD");  // the light off first
    EXPECT_EQ(t[1], "PC_ADC_SET_CMD");
    EXPECT_EQ(Names(t.end() - 2, t.end()), (Names{"PIFOC_LEVEL_CMD", "PZT_POWER_CMD"}));
    // Two zero data bytes set the drive to level 0, and PZT power gets 0.
    EXPECT_EQ(data_of("PIFOC_LEVEL_CMD"), (sim::Bytes{0, 0}));
    EXPECT_EQ(data_of("PZT_POWER_CMD"), sim::Bytes{0});
    EXPECT_TRUE(std::filesystem::exists(books));
    EXPECT_TRUE(has(cap.text(), "Pifoc effective time on: ")) << cap.text();
    EXPECT_TRUE(has(cap.text(), "Instrument off at ")) << cap.text();
    // Drops the pointer before the local pifoc_info goes out of scope.
    r.pifocInfo = nullptr;
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace quem::test


namespace quem::test {
namespace {

// A PIFOC system with a ramp of its drive: the registry is built, the PIFOC
// books start at the ramp's level, the time on is reported after the end
// message; the power-off saves the books and takes the drive to level 0.
TEST_F(PowerTest, XrhxPifocPowerOnStartsTheBooksAndPowerOffSavesThem) {
  sysInfo &r = start_board(SB_BOARD_XRHX, 5, 14);
  pifoc_info pifoc{};
  pifoc.id = 12345;
  pifoc.factor = 0.928655;
  pifoc.beta = 0.0144;
  r.pifocInfo = &pifoc;
  // Serial number 4711 goes into the record before the registry is built from the ramp file below.
  r.serialNumber = 4711;
  write_file(dir_.file("d10s81c25.b12345"), RampFileBuilder::usable(RR_TYPE_SWLI, 12345).bytes());
  CapturePrint cap;
  ASSERT_EQ(xr_inst_on(&r), 0) << cap.text();
  // Exactly one ramp is registered from the file just written.
  EXPECT_EQ(rr_ramp_count(&r), 1);
  // 3000 is the level the ramp gives. The books start there, both levelB and level.
  const int level = 1000 + 100 * 20;  // the ramp's offset
  EXPECT_EQ(pifoc.levelB, level);
  EXPECT_EQ(pifoc.level, level);
  EXPECT_EQ(pifoc.mode, 1);
  EXPECT_EQ(r.scannerKind, INST_SCANNER_PIFOC);
  const std::string text = cap.text();
  const auto on = text.find("Instrument on at ");
  const auto report = text.find("Pifoc effective time on: ");
  ASSERT_NE(on, std::string::npos) << text;
  ASSERT_NE(report, std::string::npos) << text;
  // The time-on report follows the end message.
  EXPECT_LT(on, report);
  EXPECT_EQ(camera_work(), Names{});
  // The light off before the drive reset (the count 4095 - 4000), 25 percent at the end.
  EXPECT_EQ(data_of("LLC_SET_CMD"), (sim::Bytes{0x00, 0x5F}));
  EXPECT_EQ(r.llc[0].level, 3000);
  const sim::Bytes last_frame = board_->frames().back();
  ASSERT_GE(last_frame.size(), 4u);
  // 0x0447 is 1095, which is 4095 - 3000, matching llc[0].level 3000 in the last frame.
  EXPECT_EQ(sim::Bytes(last_frame.begin() + 2, last_frame.begin() + 4), (sim::Bytes{0x04, 0x47}));  // 4095 - 3000
  // The last level the drive got is the ramp's.
  const Names t = transcript();
  const auto frames = board_->frames();
  // Starts at t.size() as "not found", which the assertion below rejects.
  std::size_t last_level = t.size();
  for (std::size_t i = 0; i < t.size(); ++i)
    if (t[i] == "PIFOC_LEVEL_CMD") last_level = i;
  ASSERT_LT(last_level, t.size());
  // Transcript and frame indexes match. The data bytes sit between index 2 and the frame's last
  // byte, high byte first: 3000 is 0x0B, 0xB8.
  EXPECT_EQ(sim::Bytes(frames[last_level].begin() + 2, frames[last_level].end() - 1),
            (sim::Bytes{static_cast<std::uint8_t>(level >> 8), static_cast<std::uint8_t>(level & 0xFF)}));

  const std::size_t from = board_->sent();
  CapturePrint off;
  EXPECT_EQ(xr_inst_off(&r), 0) << off.text();
  // No PC_ADC_SET_CMD appears here, unlike the power-off test above: only the light, level 0 and
  // PZT power.
  EXPECT_EQ(transcript(from), (Names{"LLC_SET_CMD", "PIFOC_LEVEL_CMD", "PZT_POWER_CMD"}));
  EXPECT_EQ(board_->frames()[from][2], 0x00);  // the light off: 4095 - 4000
  EXPECT_EQ(board_->frames()[from][3], 0x5F);
  EXPECT_EQ(board_->frames()[from + 1][2], 0);
  EXPECT_EQ(board_->frames()[from + 1][3], 0);
  // The books are saved under the PIFOC id.
  EXPECT_TRUE(std::filesystem::exists(dir_.file("pifoc.12345")));
  // Drops the pointer before the local pifoc_info goes out of scope.
  r.pifocInfo = nullptr;
}

}  // namespace
}  // namespace quem::test
