// The board command operations against a simulated board with device state:
// the bytes each operation puts on the wire on each board family (or that
// nothing is sent), the results unpacked from the board's replies, the board
// error tables, and the align-view and ring-spot waits on the virtual clock.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "board_device.h"
#include "platform/clock.h"
#include "quem/devevent.h"
#include "quem/errors.h"
#include "quem/instrbd.h"
#include "quem/instrcmd.h"
#include "support/board_fixture.h"
#include "support/capture.h"

namespace qp = quem::platform;
namespace qs = quem::sim;
using quem::test::CapturePrint;

namespace {

// The order of the four families must match the four columns of WireRow::code, ErrorRow::byte and
// the WireTable parameter.
constexpr int kBoards[4] = {SB_BOARD_XRHX, SB_BOARD_HLX, SB_BOARD_ARV, SB_BOARD_FTP};
// Both sentinels are negative, so they can never clash with a real command code in the table.
constexpr int kDash = -1;  // ERR_WRONG_INSTR_BOARD, nothing sent
constexpr int kSkip = -2;  // 0, nothing sent

// A board of the given type on its own memory line, its port open.
class Board : public quem::test::SimBoard {
 public:
  // Every board uses the same memory-line path.
  explicit Board(int type) : SimBoard(type, "/sim/board-cmd") {}
};

// vc_ is declared before use_, so the clock exists before the ScopedClock takes it and outlives
// it. The waits below are measured against vc_.now().
class BoardCmd : public ::testing::Test {
 protected:
  qp::VirtualClock vc_;
  qp::ScopedClock use_{vc_};
};

// ---- what goes on the wire -------------------------------------------------

// One operation on the four boards: the code each sends (or a dash or skip)
// and the request data, the same on every board unless `per_board` is set.
struct WireRow {
  // The table row name appears in the failure trace.
  const char *name;
  // Runs the operation against the board's record and returns its result code.
  std::function<int(sysInfo &)> call;
  // Holds a command code, or kDash or kSkip, for each family in kBoards order.
  std::array<int, 4> code;  // XRHX, HLX, ARV, FTP
  // The request payload expected on every board, used unless board_data is set.
  qs::Bytes data;
  // Per-family payloads, used instead of data only when board_data is true.
  std::array<qs::Bytes, 4> per_board{};
  bool board_data = false;
};

// These globals only receive the outputs of the read operations. The wire table checks the bytes
// sent, not the values read back.
int out;  // results of the read operations in the wire table
int32_t out32;
int16_t out16;
std::uint8_t buf[UR_FRAME_SIZE];
std::uint16_t head16[2];
std::uint32_t values32[5];

const std::vector<WireRow> &wire_rows() {
  // Built once on first use. The lambdas capture nothing and write their results into the globals
  // above.
  static const std::vector<WireRow> rows = {
      // identity EEPROM, supplies, status
      {"ee_serial_set", [](sysInfo &r) { return uz_ee_serial_set(&r, 0x01020304); }, {10, 7, 5, 8}, {1, 2, 3, 4}},
      {"ee_serial_read", [](sysInfo &r) { return uz_ee_serial_read(&r, &out32); }, {11, 8, 6, 9}, {}},
      {"ee_camera_set", [](sysInfo &r) { return uz_ee_camera_set(&r, 7); }, {12, 9, 7, 10}, {7}},
      {"ee_camera_read", [](sysInfo &r) { return uz_ee_camera_read(&r, &out32); }, {13, 10, 8, 11}, {}},
      {"ee_light_set", [](sysInfo &r) { return uz_ee_light_set(&r, 3); }, {14, 11, 9, 12}, {3}},
      {"ee_light_read", [](sysInfo &r) { return uz_ee_light_read(&r, &out32); }, {15, 12, 10, 13}, {}},
      {"ee_system_set", [](sysInfo &r) { return uz_ee_system_set(&r, 9); }, {16, 13, 11, 14}, {9}},
      {"ee_system_read", [](sysInfo &r) { return uz_ee_system_read(&r, &out32); }, {17, 14, 12, 15}, {}},
      {"ee_sysdate_set", [](sysInfo &r) { return uz_ee_sysdate_set(&r, 0x07D2); }, {18, 15, 13, 16}, {0x07, 0xD2}},
      {"ee_sysdate_read", [](sysInfo &r) { return uz_ee_sysdate_read(&r, &out16); }, {19, 16, 14, 17}, {}},
      {"ee_instrbd_set", [](sysInfo &r) { return uz_ee_instrbd_set(&r, 3); }, {20, 17, 15, 18}, {3}},
      {"ee_instrbd_read", [](sysInfo &r) { return uz_ee_instrbd_read(&r, &out32); }, {21, 18, 16, 19}, {}},
      {"adc_p12_read", [](sysInfo &r) { return uz_adc_p12_read(&r, &out); }, {22, 19, 17, 20}, {}},
      {"adc_n15_read", [](sysInfo &r) { return uz_adc_n15_read(&r, &out); }, {23, 20, 18, 21}, {}},
      {"adc_p15_read", [](sysInfo &r) { return uz_adc_p15_read(&r, &out); }, {24, 21, 19, 22}, {}},
      {"adc_p200_read", [](sysInfo &r) { return uz_adc_p200_read(&r, &out); }, {25, 22, kDash, kDash}, {}},
      {"syserr_read", [](sysInfo &r) { return uz_syserr_read(&r, &out); }, {26, 23, 20, 23}, {}},
      {"pzt_chk", [](sysInfo &r) { return uz_pzt_chk(&r, &out); }, {27, 24, kDash, kDash}, {}},
      {"power_chk", [](sysInfo &r) { return uz_power_chk(&r, &out); }, {41, 49, 38, 36}, {}},
      {"reset_uart", [](sysInfo &r) { return uz_reset_uart(&r); }, {28, 25, 21, 24}, {}},
      {"sw_version", [](sysInfo &r) { return uz_sw_version(&r, &out); }, {31, 28, 24, 27}, {}},
      {"read_io 4096", [](sysInfo &r) { return uz_read_io(&r, 4096, &out); }, {29, 52, 40, 25}, {0x10, 0x00}},
      {"read_io 6143", [](sysInfo &r) { return uz_read_io(&r, 6143, &out); }, {29, 52, 40, 25}, {0x17, 0xFF}},
      {"write_io", [](sysInfo &r) { return uz_write_io(&r, 4097, 0xAB); }, {30, 53, 41, 26}, {0x10, 0x01, 0xAB}},
      // PZT, light level, camera
      {"pzt_set", [](sysInfo &r) { return uz_pzt_set(&r, 1, 2, 3); }, {3, 1, 1, kDash}, {},
       {qs::Bytes{0, 1, 0, 2, 0, 3}, qs::Bytes{0, 1, 0, 2, 0, 3}, qs::Bytes{0, 3}, qs::Bytes{}}, true},
      {"pzt_power", [](sysInfo &r) { return uz_pzt_power(&r, 1); }, {4, 2, kDash, kDash}, {1}},
      {"llc_set 0", [](sysInfo &r) { return uz_llc_set(&r, 0); }, {5, 3, 3, 3}, {},
       {qs::Bytes{0x0F, 0xFF}, qs::Bytes{0}, qs::Bytes{0}, qs::Bytes{0x0E, 0x65}}, true},
      {"llc_set 159", [](sysInfo &r) { return uz_llc_set(&r, 159); }, {5, 3, 3, 3}, {},
       {qs::Bytes{0x0F, 0x60}, qs::Bytes{159}, qs::Bytes{159}, qs::Bytes{0x0D, 0xC6}}, true},
      {"llc_read", [](sysInfo &r) { return uz_llc_read(&r, &out); }, {6, 4, 4, 4}, {}},
      {"write_llcMode", [](sysInfo &r) { return uz_write_llcMode(&r, 2, 0x0102); }, {7, 5, kDash, kDash}, {},
       {qs::Bytes{2, 0x01, 0x02}, qs::Bytes{2, 0x02}, qs::Bytes{}, qs::Bytes{}}, true},
      {"llc_mode_read", [](sysInfo &r) { return uz_llc_mode_read(&r, &out); }, {8, 6, kDash, kDash}, {}},
      {"llc_stable", [](sysInfo &r) { return uz_llc_stable(&r, &out); }, {kSkip, 34, 28, kSkip}, {}},
      {"camera_res", [](sysInfo &r) { return uz_camera_res(&r, 2); }, {44, 54, kDash, kDash}, {2}},
      // ramps
      {"ramp_load",
       [](sysInfo &r) {
         // The header goes out as 12 bytes after the slot number 5. The first field contributes
         // only its low byte (0x34), the second one byte, and each remaining 16-bit field is sent
         // high byte first, so 0x0203 becomes 2, 3.
         const uz_ramp_header h{0x1234, 1, 0x0203, 0x0405, 0x0607, 0x0809, 0x0A0B};
         return uz_ramp_load(&r, 5, &h);
       },
       {32, 29, 25, 28}, {5, 0x34, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"ramp_complete", [](sysInfo &r) { return uz_ramp_complete(&r); }, {35, 46, 35, 31}, {}},
      {"ramp_dac", [](sysInfo &r) { return uz_ramp_dac(&r, 0x1234); }, {33, 30, 26, 29}, {0x12, 0x34}},
      {"ramp_start", [](sysInfo &r) { return uz_ramp_start(&r, 2); }, {39, 26, 22, 35}, {2}},
      {"ramp_delete", [](sysInfo &r) { return uz_ramp_delete(&r, 2); }, {37, 47, 36, 33}, {2}},
      {"ramp_idle", [](sysInfo &r) { return uz_ramp_idle(&r, &out); }, {38, 48, 37, 34}, {}},
      {"ramp_request", [](sysInfo &r) { return uz_ramp_request(&r, buf); }, {9, 27, 23, 7}, {}},
      {"ramp_abort", [](sysInfo &r) { return uz_ramp_abort(&r); }, {36, kSkip, kSkip, 32}, {}},
      {"ramp_updaterate", [](sysInfo &r) { return uz_ramp_updaterate(&r, 1, 0x0203, &out); },
       {53, kDash, kDash, 40}, {1, 2, 3}},
      // panel, views, shutters
      {"wand", [](sysInfo &r) { return uz_wand(&r, 4); }, {kSkip, 31, 27, kSkip}, {4}},
      {"wand_motion", [](sysInfo &r) { return uz_wand_motion(&r, &out); }, {kSkip, 38, 32, kSkip}, {}},
      {"av_mode", [](sysInfo &r) { return uz_av_mode(&r, &out); }, {kSkip, 39, 33, kSkip}, {}},
      {"lock_pos", [](sysInfo &r) { return uz_lock_pos(&r, 1); }, {kSkip, 37, 31, kSkip}, {1}},
      {"video_pr", [](sysInfo &r) { return uz_video_pr(&r); }, {kSkip, 36, 30, kSkip}, {}},
      {"wand_mode2", [](sysInfo &r) { return uz_wand_mode2(&r, &out); }, {kSkip, 60, kSkip, kSkip}, {}},
      {"change_alignview", [](sysInfo &r) { return uz_change_alignview(&r, 1, 0); }, {kSkip, 59, kSkip, kSkip}, {1}},
      {"av_moving", [](sysInfo &r) { return uz_av_moving(&r, &out); }, {kSkip, 61, kSkip, kSkip}, {}},
      {"change_ringspot", [](sysInfo &r) { return uz_change_ringspot(&r, 0, 0); }, {kSkip, 58, kSkip, kSkip}, {0}},
      {"rs_moving", [](sysInfo &r) { return uz_rs_moving(&r, &out); }, {kSkip, 62, kSkip, kSkip}, {}},
      {"shutter_state", [](sysInfo &r) { return uz_shutter_state(&r, 1); }, {kSkip, kSkip, 2, kSkip}, {1}},
      {"shutter_output", [](sysInfo &r) { return uz_shutter_output(&r, 1); }, {kSkip, kSkip, 42, kSkip}, {1}},
      // HLX position head, third PZT, voltage check
      {"tolvan_init", [](sysInfo &r) { return uz_tolvan_init(&r); }, {kSkip, 32, kSkip, kSkip}, {}},
      {"tolvan_pos", [](sysInfo &r) { return uz_tolvan_pos(&r, &out32, buf); }, {kSkip, 33, kSkip, kSkip}, {}},
      {"tolvan", [](sysInfo &r) { return uz_tolvan(&r, &out); }, {kSkip, 50, kSkip, kSkip}, {}},
      {"pzt3", [](sysInfo &r) { return uz_pzt3(&r, &out); }, {kSkip, 40, kSkip, kSkip}, {}},
      {"pzt3_reset", [](sysInfo &r) { return uz_pzt3_reset(&r); }, {kSkip, 41, kSkip, kSkip}, {}},
      {"pzt3_status", [](sysInfo &r) { return uz_pzt3_status(&r, &out); }, {kSkip, 42, kSkip, kSkip}, {}},
      {"pzt3_pwrchk", [](sysInfo &r) { return uz_pzt3_pwrchk(&r, &out); }, {kSkip, 43, kSkip, kSkip}, {}},
      {"pzt3_ramp", [](sysInfo &r) { return uz_pzt3_ramp(&r, 1, 0x0203, 4); }, {kSkip, 44, kSkip, kSkip},
       {0, 1, 2, 3, 0, 4}},
      {"dd_voltchk", [](sysInfo &r) { return uz_dd_voltchk(&r, &out); }, {kSkip, 51, kSkip, kSkip}, {}},
      // XRHX motors, reports, compensation
      {"motor_move", [](sysInfo &r) { return xr_motor_move(&r, 1, 9, 5); }, {1, kDash, kDash, kDash}, {1, 9, 5}},
      {"motor_read", [](sysInfo &r) { return xr_motor_read(&r, 1, &out); }, {2, kDash, kDash, kDash}, {1}},
      {"pzt_type", [](sysInfo &r) { return xr_pzt_type(&r, 2); }, {45, kDash, kDash, kDash}, {2}},
      {"pzt3_disconnect", [](sysInfo &r) { return xr_pzt3_disconnect(&r, 1); }, {40, kDash, kDash, kDash}, {1}},
      {"lczdrive", [](sysInfo &r) { return xr_lczdrive(&r, 1); }, {52, kDash, kDash, kDash}, {1}},
      {"expansion_bd", [](sysInfo &r) { return xr_expansion_bd(&r, &out); }, {51, kDash, kDash, kDash}, {}},
      {"zoompos_report", [](sysInfo &r) { return xr_zoompos_report(&r, 1); }, {57, kDash, kDash, kDash}, {1}},
      {"turretpos_report", [](sysInfo &r) { return xr_turretpos_report(&r, 0); }, {58, kDash, kDash, kDash}, {0}},
      {"pc_adc_set", [](sysInfo &r) { return xr_pc_adc_set(&r, 5, 3, 1, 0x0102); }, {47, kDash, kDash, kDash},
       {5, 3, 1, 1, 2}},
      {"ramp_comp_load",
       [](sysInfo &r) {
         // The eight compensation bytes go out unchanged, and the 0 argument does not appear in
         // the data.
         const std::uint8_t c[8] = {1, 2, 3, 4, 5, 6, 7, 8};
         return xr_ramp_comp_load(&r, 0, c);
       },
       {49, kDash, kDash, kDash}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"pc_ramp_done", [](sysInfo &r) { return xr_pc_ramp_done(&r); }, {50, kDash, kDash, kDash}, {}},
      {"pc_read", [](sysInfo &r) { return xr_pc_read(&r, head16, values32, &out); }, {46, kDash, kDash, kDash}, {}},
      {"pc_adc_read", [](sysInfo &r) { return xr_pc_adc_read(&r, 1, values32, &out); }, {48, kDash, kDash, kDash},
       {1}},
      // FTP interferometer
      {"rdi_lockedp", [](sysInfo &r) { return ftp_read_rdi_lockedp(&r, &out); }, {kDash, kDash, kDash, 5}, {}},
      {"rdi_measerr", [](sysInfo &r) { return ftp_read_rdi_measerr(&r, &out); }, {kDash, kDash, kDash, 6}, {}},
      {"reset_rdi", [](sysInfo &r) { return ftp_reset_rdi(&r); }, {kDash, kDash, kDash, 39}, {}},
  };
  return rows;
}

class WireTable : public BoardCmd, public ::testing::WithParamInterface<int> {};

// Runs every table row on one board of the family at this parameter index, counting the frames
// that are expected to go out.
TEST_P(WireTable, EachOperationSendsItsCodeAndDataOrNothing) {
  const int at = GetParam();
  Board b(kBoards[at]);
  std::size_t sending = 0;
  for (const WireRow &row : wire_rows()) {
    SCOPED_TRACE(std::string(row.name) + " on board " + std::to_string(kBoards[at]));
    // sent() is cumulative, so each row is judged by its change from the count before the call.
    const std::size_t before = b.sent();
    const int rc = row.call(b.rec());
    const int code = row.code[static_cast<std::size_t>(at)];
    // A dash must return ERR_WRONG_INSTR_BOARD and a skip must return 0, and in both cases not a
    // single frame may reach the board.
    if (code == kDash || code == kSkip) {
      EXPECT_EQ(rc, code == kDash ? ERR_WRONG_INSTR_BOARD : 0);
      EXPECT_EQ(b.sent(), before) << "nothing is sent";
      continue;
    }
    ++sending;
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(b.sent(), before + 1);
    // Per-family payloads are used only when the row asks for them; otherwise the shared payload
    // applies.
    const qs::Bytes &data = row.board_data ? row.per_board[static_cast<std::size_t>(at)] : row.data;
    // The expected frame is built by the simulator's own framing from the code and the payload, so
    // this checks the code and the data rather than the frame layout.
    EXPECT_EQ(b.last(), qs::board_frame(static_cast<std::uint8_t>(code), data));
  }
  // The total sent must equal the number of rows that should send, so no row may send more than
  // its one frame.
  EXPECT_EQ(b.sent(), sending);
  // More than 20 sending rows ensures the table really exercises each family.
  EXPECT_GT(sending, 20u);
  // The simulated device accepted and parsed every frame it received.
  EXPECT_EQ(b.dev().bad_frames(), 0);
}

// Turns the 0..3 parameter into a family name for the test instance labels.
std::string family_name(const ::testing::TestParamInfo<int> &info) {
  static const char *const names[] = {"XRHX", "HLX", "ARV", "FTP"};
  return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Families, WireTable, ::testing::Values(0, 1, 2, 3), family_name);

// Board without the serial protocol: operations with a record test refuse,
// those without skip or refuse by their table, nothing is sent anywhere.
TEST_F(BoardCmd, RecordWithoutSerialBoardIsRefusedOrSkipped) {
  // The record is not tied to any simulated board, so any operation that tried to send would have
  // nowhere to go.
  sysInfo r{};
  r.instrBdType = SB_BOARD_CAN;
  // The ring spot is present and the software version is 13. Version 12 and ringSpot 0 change
  // results in the table below, so here only the board type decides each outcome.
  r.ringSpot = 1;
  r.instrBdSwVersion = 13;
  // Serial-protocol operations that check the record refuse a board of this type.
  EXPECT_EQ(uz_ee_serial_set(&r, 1), ERR_WRONG_INSTR_BOARD);
  EXPECT_EQ(uz_llc_set(&r, 1), ERR_WRONG_INSTR_BOARD);
  EXPECT_EQ(uz_read_io(&r, 4096, &out), ERR_WRONG_INSTR_BOARD);
  // Operations that only some families support return 0 and do nothing, as the kSkip entries do.
  EXPECT_EQ(uz_wand(&r, 1), 0);
  EXPECT_EQ(uz_tolvan_init(&r), 0);
  EXPECT_EQ(xr_lczdrive(&r, 1), ERR_WRONG_INSTR_BOARD);
  EXPECT_EQ(ftp_reset_rdi(&r), ERR_WRONG_INSTR_BOARD);
  EXPECT_EQ(uz_ramp_abort(&r), ERR_WRONG_INSTR_BOARD);
  // llc_stable is a kSkip operation on XRHX and FTP and likewise returns 0 here.
  EXPECT_EQ(uz_llc_stable(&r, &out), 0);
}

// ---- checks before sending ---------------------------------------------------

struct RefusedRow {
  const char *name;
  int board;
  std::function<int(sysInfo &)> call;
  int rc;
};

TEST_F(BoardCmd, RangeAndModeChecksSendNothing) {
  // Each row runs on a fresh board, so any frame sent would show in that board's count. The level
  // limits show the ranges: XRHX 0..4095, HLX 0..159, ARV 0..255, FTP 0..3685. I/O addresses run
  // from 4096 to 6143.
  const std::vector<RefusedRow> rows = {
      {"llc_set 4096 XRHX", SB_BOARD_XRHX, [](sysInfo &r) { return uz_llc_set(&r, 4096); }, ERR_PARAM_OUT_OF_RANGE},
      {"llc_set 160 HLX", SB_BOARD_HLX, [](sysInfo &r) { return uz_llc_set(&r, 160); }, ERR_PARAM_OUT_OF_RANGE},
      {"llc_set 256 ARV", SB_BOARD_ARV, [](sysInfo &r) { return uz_llc_set(&r, 256); }, ERR_PARAM_OUT_OF_RANGE},
      {"llc_set 3686 FTP", SB_BOARD_FTP, [](sysInfo &r) { return uz_llc_set(&r, 3686); }, ERR_PARAM_OUT_OF_RANGE},
      // A negative level would wrap to a byte or over the top on the wire.
      {"llc_set -1 HLX", SB_BOARD_HLX, [](sysInfo &r) { return uz_llc_set(&r, -1); }, ERR_PARAM_OUT_OF_RANGE},
      {"llc_set -1 XRHX", SB_BOARD_XRHX, [](sysInfo &r) { return uz_llc_set(&r, -1); }, ERR_PARAM_OUT_OF_RANGE},
      {"read_io 4095", SB_BOARD_HLX, [](sysInfo &r) { return uz_read_io(&r, 4095, &out); }, ERR_PARAM_OUT_OF_RANGE},
      {"read_io 6144", SB_BOARD_ARV, [](sysInfo &r) { return uz_read_io(&r, 6144, &out); }, ERR_PARAM_OUT_OF_RANGE},
      {"write_io 6144", SB_BOARD_FTP, [](sysInfo &r) { return uz_write_io(&r, 6144, 1); }, ERR_PARAM_OUT_OF_RANGE},
      {"camera_set custom", SB_BOARD_HLX,
       [](sysInfo &r) {
         // Camera type 12 is the custom camera. Setting it refuses uz_ee_camera_set before
         // anything is sent.
         r.cameraType = 12;
         return uz_ee_camera_set(&r, 1);
       },
       ERR_INVALID_PARAM},
      {"camera_res custom", SB_BOARD_ARV,  // camera tested before the board
       [](sysInfo &r) {
         r.cameraType = 12;
         return uz_camera_res(&r, 1);
       },
       ERR_INVALID_PARAM},
      {"custom_camera not custom", SB_BOARD_XRHX, [](sysInfo &r) { return uz_custom_camera(&r); }, ERR_INVALID_PARAM},
      {"custom_camera ARV", SB_BOARD_ARV,
       [](sysInfo &r) {
         r.cameraType = 12;
         return uz_custom_camera(&r);
       },
       ERR_WRONG_INSTR_BOARD},
      {"ramp_data 552", SB_BOARD_HLX,
       [](sysInfo &r) {
         // 552 samples is one more than the 551 the ramp data accepts.
         static const std::vector<std::uint16_t> s(552, 1);
         return uz_ramp_data(&r, 552, s.data(), &out);
       },
       ERR_PARAM_OUT_OF_RANGE},
      {"motor_move position 0", SB_BOARD_XRHX, [](sysInfo &r) { return xr_motor_move(&r, 0, 1, 0); },
       ERR_PARAM_OUT_OF_RANGE},
      {"motor_move position 6", SB_BOARD_XRHX, [](sysInfo &r) { return xr_motor_move(&r, 0, 1, 6); },
       ERR_PARAM_OUT_OF_RANGE},
      {"motor_move motor 2", SB_BOARD_XRHX, [](sysInfo &r) { return xr_motor_move(&r, 2, 1, 1); },
       ERR_PARAM_OUT_OF_RANGE},
      {"motor_read motor 2", SB_BOARD_XRHX, [](sysInfo &r) { return xr_motor_read(&r, 2, &out); }, ERR_INVALID_PARAM},
      {"zoompos_report 2", SB_BOARD_XRHX, [](sysInfo &r) { return xr_zoompos_report(&r, 2); }, ERR_INVALID_PARAM},
      {"turretpos_report 2", SB_BOARD_XRHX, [](sysInfo &r) { return xr_turretpos_report(&r, 2); }, ERR_INVALID_PARAM},
      {"pc_adc_set mode 2", SB_BOARD_XRHX, [](sysInfo &r) { return xr_pc_adc_set(&r, 2, 0, 0, 0); },
       ERR_PARAM_OUT_OF_RANGE},
      {"pc_adc_set channel 4", SB_BOARD_XRHX, [](sysInfo &r) { return xr_pc_adc_set(&r, 0, 4, 0, 0); },
       ERR_PARAM_OUT_OF_RANGE},
      {"pc_adc_set enable 2", SB_BOARD_XRHX, [](sysInfo &r) { return xr_pc_adc_set(&r, 7, 0, 2, 0); },
       ERR_PARAM_OUT_OF_RANGE},
      {"pc_adc_read channel 2", SB_BOARD_XRHX, [](sysInfo &r) { return xr_pc_adc_read(&r, 2, values32, &out); },
       ERR_PARAM_OUT_OF_RANGE},
      {"change_alignview on 2", SB_BOARD_HLX, [](sysInfo &r) { return uz_change_alignview(&r, 2, 0); },
       ERR_INVALID_PARAM},
      {"change_alignview version 12", SB_BOARD_HLX,
       [](sysInfo &r) {
         r.instrBdSwVersion = 12;
         return uz_change_alignview(&r, 1, 0);
       },
       ERR_NOT_IMPLEMENTED},
      {"av_moving version 12", SB_BOARD_HLX,
       [](sysInfo &r) {
         r.instrBdSwVersion = 12;
         return uz_av_moving(&r, &out);
       },
       ERR_NOT_IMPLEMENTED},
      {"rs_moving version 12", SB_BOARD_HLX,
       [](sysInfo &r) {
         r.instrBdSwVersion = 12;
         return uz_rs_moving(&r, &out);
       },
       ERR_NOT_IMPLEMENTED},
      {"change_ringspot without ring spot", SB_BOARD_HLX,
       [](sysInfo &r) {
         // Without a ring spot, the change returns 0 and sends nothing.
         r.ringSpot = 0;
         return uz_change_ringspot(&r, 1, 1);
       },
       0},
      {"rs_moving without ring spot", SB_BOARD_HLX,
       [](sysInfo &r) {
         r.ringSpot = 0;
         out = 7;
         const int rc = uz_rs_moving(&r, &out);
         // Folds the stored output into the return code, so the row can be checked like the
         // others.
         return rc == 0 && out == 0 ? 0 : -100;  // stored as 0 first
       },
       0},
      {"wand_mode2 without ring spot", SB_BOARD_HLX,
       [](sysInfo &r) {
         r.ringSpot = 0;
         return uz_wand_mode2(&r, &out);
       },
       0},
      {"dd_voltchk system 18", SB_BOARD_HLX,
       [](sysInfo &r) {
         // For this system type the voltage check is skipped and returns 0.
         r.sysType = 18;
         return uz_dd_voltchk(&r, &out);
       },
       0},
      {"pifoc_level other system", SB_BOARD_XRHX, [](sysInfo &r) { return uz_pifoc_level(&r, 1); }, 0},
      {"pifoc_reset FTP system", SB_BOARD_FTP,
       [](sysInfo &r) {
         r.sysType = 16;
         return uz_pifoc_reset(&r, 1, 1);
       },
       0},
  };
  for (const RefusedRow &row : rows) {
    SCOPED_TRACE(row.name);
    Board b(row.board);
    EXPECT_EQ(row.call(b.rec()), row.rc);
    // Whatever the result, a refused or skipped operation must not reach the board.
    EXPECT_EQ(b.sent(), 0u) << "nothing is sent";
  }
}

// ---- board errors -------------------------------------------------------------

// The boards' error numbering: text, byte on XRHX, HLX, ARV, FTP (0: none), code.
struct ErrorRow {
  const char *text;
  std::array<int, 4> byte;
  int code;
};

// A 0 byte means that family has no such error. The same text can sit at different bytes on
// different families. The printed message must match the text exactly.
const ErrorRow kErrorRows[] = {
    {"Motor movement has timed out", {1, 0, 0, 1}, ERR_TURRET_TIMEOUT},
    {"PZT stack fault", {2, 1, 0, 0}, ERR_PZT_STACK_FAULT},
    {"PZT ground fault", {3, 2, 0, 0}, ERR_PZT_GROUND_FAULT},
    {"Over voltage +12 volt power supply", {4, 3, 1, 2}, ERR_INST_POWER},
    {"Under voltage +12 volt power supply", {5, 4, 2, 3}, ERR_INST_POWER},
    {"Over voltage +15 volt power supply", {6, 5, 3, 4}, ERR_INST_POWER},
    {"Under voltage +15 volt power supply", {7, 6, 4, 5}, ERR_INST_POWER},
    {"Over voltage -15 volt power supply", {8, 7, 5, 6}, ERR_INST_POWER},
    {"Under voltage -15 volt power supply", {9, 8, 6, 7}, ERR_INST_POWER},
    {"Over voltage +200 volt power supply", {10, 9, 0, 0}, ERR_INST_POWER},
    {"Under voltage +200 volt power supply", {11, 10, 0, 0}, ERR_INST_POWER},
    {"No LCA installed", {12, 11, 0, 8}, ERR_HW_FAIL},
    {"LCA INIT* stuck hi", {13, 0, 0, 9}, ERR_HW_FAIL},
    {"LCA INIT* stuck high", {0, 12, 7, 0}, ERR_HW_FAIL},
    {"LCA INIT* stuck lo", {14, 0, 0, 10}, ERR_HW_FAIL},
    {"LCA INIT* stuck low", {0, 13, 8, 0}, ERR_HW_FAIL},
    {"LCA READY* stuck low", {15, 14, 9, 11}, ERR_HW_FAIL},
    {"LCA READY* stuck high", {16, 15, 10, 12}, ERR_HW_FAIL},
    {"LCA early done", {17, 16, 11, 13}, ERR_HW_FAIL},
    {"LCA no done", {18, 17, 12, 14}, ERR_HW_FAIL},
    {"Fatal turret hardware problem", {19, 0, 0, 15}, ERR_HW_FAIL},
    {"Diffuser disc error voltage too high", {0, 18, 0, 0}, ERR_HW_FAIL},
    {"Ramp DAC output voltage incorrect", {0, 19, 0, 0}, ERR_HW_FAIL},
    {"Attenuator in out position", {0, 20, 0, 0}, ERR_HW_FAIL},
    {"Invalid ramp type", {20, 0, 0, 16}, ERR_INVALID_PARAM},
    {"Invalid motor type", {21, 0, 0, 17}, ERR_INVALID_PARAM},
    {"Motor already moving", {22, 0, 0, 18}, ERR_HW_FAIL},
    {"Invalid ramp index", {23, 0, 0, 19}, ERR_INVALID_PARAM},
    {" Invalid motor position", {0, 0, 0, 20}, ERR_INVALID_PARAM},
};

// For each family, every listed byte must map to its code. It must print "Error: " and the text
// when the print flag is 1, and print nothing when the flag is 0.
TEST(BoardError, EveryByteOfEveryBoardGivesItsCodeAndText) {
  // These are the highest byte for each family and also its number of table entries, so each
  // family's bytes run from 1 to this value.
  const int last[4] = {23, 20, 12, 20};
  for (std::size_t at = 0; at < 4; ++at) {
    int found = 0;
    for (const ErrorRow &row : kErrorRows) {
      if (row.byte[at] == 0) continue;
      SCOPED_TRACE(std::string(row.text) + " on board " + std::to_string(kBoards[at]));
      ++found;
      CapturePrint cap;
      EXPECT_EQ(uz_board_error(row.byte[at], kBoards[at], 1), row.code);
      EXPECT_EQ(cap.text(), std::string("Error: ") + row.text + "\n");
      cap.clear();
      EXPECT_EQ(uz_board_error(row.byte[at], kBoards[at], 0), row.code);
      EXPECT_EQ(cap.text(), "");
    }
    // The count must match, so no family can have a byte left out of the table.
    EXPECT_EQ(found, last[at]);
    // The byte after the table's last entry is unknown.
    CapturePrint cap;
    // The byte just past each family's range falls through to ERR_UNKNOWN, and its number is
    // printed.
    EXPECT_EQ(uz_board_error(last[at] + 1, kBoards[at], 1), ERR_UNKNOWN);
    EXPECT_EQ(cap.text(), "Error: Unrecognized instrument board error " + std::to_string(last[at] + 1) + "\n");
  }
}

TEST(BoardError, ZeroUnknownAndBoardsWithoutTable) {
  CapturePrint cap;
  // Byte 0 means no error: it returns 0 and prints nothing even with the print flag set, on any
  // board.
  EXPECT_EQ(uz_board_error(0, SB_BOARD_XRHX, 1), 0);
  EXPECT_EQ(uz_board_error(0, SB_BOARD_CAN, 1), 0);
  EXPECT_EQ(cap.text(), "");
  // 48 is beyond ARV's range of 1..12.
  EXPECT_EQ(uz_board_error(48, SB_BOARD_ARV, 1), ERR_UNKNOWN);
  EXPECT_EQ(cap.text(), "Error: Unrecognized instrument board error 48\n");
  cap.clear();
  EXPECT_EQ(uz_board_error(2, SB_BOARD_CAN, 1), ERR_UNKNOWN);
  EXPECT_EQ(cap.text(), "Error: Unrecognized instrument board error 2\n");
  cap.clear();
  EXPECT_EQ(uz_board_error(2, SB_BOARD_HLX, 0), ERR_PZT_GROUND_FAULT);
  // Negative bytes are unknown too, and the flag still keeps them silent.
  EXPECT_EQ(uz_board_error(-1, SB_BOARD_HLX, 0), ERR_UNKNOWN);
  EXPECT_EQ(cap.text(), "");
}

// ---- results from the board's device state -----------------------------------

TEST_F(BoardCmd, EepromIdentityGoesOutFromTheRecordAndComesBack) {
  // Writes the whole identity from the record, checks it in the device's EEPROM, clears the
  // record, and reads it back.
  for (int type : kBoards) {
    SCOPED_TRACE(type);
    Board b(type);
    sysInfo &r = b.rec();
    r.sysType = 7;
    r.cameraType = 4;
    r.lightType = 2;
    r.serialNumber = 0x12345678;
    r.mfgDate = 2419;
    ASSERT_EQ(uz_ee_write_all(&r), 0);
    const qs::BoardDevice::Eeprom e = b.dev().eeprom();
    EXPECT_EQ(e.system, 7);
    EXPECT_EQ(e.camera, 4);
    EXPECT_EQ(e.light, 2);
    EXPECT_EQ(e.board, type);
    EXPECT_EQ(e.serial, 0x12345678u);
    EXPECT_EQ(e.date, 2419);
    // Six frames go out, one per identity field: system, camera, light, board, serial and date.
    EXPECT_EQ(b.sent(), 6u);
    // The fields are cleared so the values that come back can only have come from the board.
    r.sysType = r.cameraType = r.lightType = 0;
    r.serialNumber = 0;
    r.mfgDate = 0;
    ASSERT_EQ(uz_ee_read_all(&r), 0);
    EXPECT_EQ(r.sysType, 7);
    EXPECT_EQ(r.cameraType, 4);
    EXPECT_EQ(r.lightType, 2);
    // The board type read back is the one stored in the EEPROM, which here equals the family.
    EXPECT_EQ(r.instrBdType, type);
    EXPECT_EQ(r.serialNumber, 0x12345678);
    EXPECT_EQ(r.mfgDate, 2419);
  }
}

TEST_F(BoardCmd, ReadAllGoesOnWithTheBoardThatAnswersWhateverTypeItsEepromHolds) {
  Board b(SB_BOARD_FTP);
  qs::BoardDevice::Eeprom e;
  // With an unprogrammed board type in the EEPROM, the read still runs all six exchanges using FTP
  // codes.
  e.board = SB_BOARD_NONE;  // never programmed
  e.serial = 42;
  e.date = 2301;
  b.dev().set_eeprom(e);
  ASSERT_EQ(uz_ee_read_all(&b.rec()), 0);
  EXPECT_EQ(b.sent(), 6u);
  // The last exchange uses code 17, which is the FTP column of ee_sysdate_read in the wire table.
  EXPECT_EQ(b.last(), qs::board_frame(17, qs::Bytes{}));  // the FTP date read
  EXPECT_EQ(b.rec().serialNumber, 42);
  EXPECT_EQ(b.rec().mfgDate, 2301);
  // The record takes the EEPROM's board type even though the exchanges went by the simulated FTP
  // board.
  EXPECT_EQ(b.rec().instrBdType, SB_BOARD_NONE);
  b.rec().instrBdType = SB_BOARD_FTP;
}

TEST_F(BoardCmd, WriteAllStopsAtTheCustomCamera) {
  Board b(SB_BOARD_HLX);
  b.rec().cameraType = 12;
  EXPECT_EQ(uz_ee_write_all(&b.rec()), ERR_INVALID_PARAM);
  // The system type goes out first, and the custom camera check stops the write before the camera
  // frame.
  EXPECT_EQ(b.sent(), 1u);  // the system type only
}

// Each level set must reach the device, and a level the device holds must read back. On XRHX and
// FTP the wire value counts down from the top, as the wire table shows. On XRHX it is 4095 -
// level, so 159 becomes 0x0F60. On FTP it is 3685 - level, so 159 becomes 0x0DC6.
TEST_F(BoardCmd, LightLevelCountsDownOnXrhxAndFtp) {
  struct Row {
    int board, level;
  } rows[] = {{SB_BOARD_XRHX, 0}, {SB_BOARD_XRHX, 4095}, {SB_BOARD_HLX, 159}, {SB_BOARD_ARV, 255},
              {SB_BOARD_FTP, 100}, {SB_BOARD_FTP, 3685}};
  for (const Row &row : rows) {
    SCOPED_TRACE(std::to_string(row.board) + " level " + std::to_string(row.level));
    Board b(row.board);
    ASSERT_EQ(uz_llc_set(&b.rec(), row.level), 0);
    // The device reports the level, not the counted-down wire value, so the conversion must
    // round-trip.
    EXPECT_EQ(b.dev().light_level(), row.level);
    b.dev().set_light_level(row.level / 2);
    int level = -1;
    ASSERT_EQ(uz_llc_read(&b.rec(), &level), 0);
    EXPECT_EQ(level, row.level / 2);
  }
  Board x(SB_BOARD_XRHX);
  int level = -1;
  // A device level of 0 goes out as 4095, and the read converts it back to 0.
  x.dev().set_light_level(0);  // the board sends 0x0F 0xFF
  ASSERT_EQ(uz_llc_read(&x.rec(), &level), 0);
  EXPECT_EQ(level, 0);
}

TEST_F(BoardCmd, IoRegistersAndStatusBytes) {
  Board b(SB_BOARD_FTP);
  // 6143 is the top I/O address accepted. The address goes out high byte first, followed by the
  // value.
  ASSERT_EQ(uz_write_io(&b.rec(), 6143, 0x5A), 0);
  EXPECT_EQ(b.dev().io(6143), 0x5A);
  // set_status picks which reply the device gives to a named command.
  b.dev().set_io(4096, 0x33);
  int v = 0;
  ASSERT_EQ(uz_read_io(&b.rec(), 4096, &v), 0);
  EXPECT_EQ(v, 0x33);
  b.dev().set_status("SYSERR_CMD", 11);
  ASSERT_EQ(uz_syserr_read(&b.rec(), &v), 0);
  EXPECT_EQ(v, 11);
  // The FTP status byte 11 is the "LCA READY* stuck low" entry, so it maps to ERR_HW_FAIL.
  EXPECT_EQ(uz_board_error(v, SB_BOARD_FTP, 0), ERR_HW_FAIL);
  b.dev().set_status("SW_VERSION_CMD", 14);
  ASSERT_EQ(uz_sw_version(&b.rec(), &v), 0);
  EXPECT_EQ(v, 14);
  b.dev().set_status("ADC_P12_READ_CMD", 200);
  ASSERT_EQ(uz_adc_p12_read(&b.rec(), &v), 0);
  EXPECT_EQ(v, 200);
}

// Loads a header into slot 2, sends three samples, and completes the ramp. The device's slot must
// then hold the samples, a complete flag, and the header as it was sent.
TEST_F(BoardCmd, RampSlotLoadDataCompleteAndStatus) {
  Board b(SB_BOARD_XRHX);
  const uz_ramp_header h{7, 1, 3, 0, 0, 2, 100};
  ASSERT_EQ(uz_ramp_load(&b.rec(), 2, &h), 0);
  const std::uint16_t samples[3] = {0x0102, 0x0304, 0x0506};
  int result = -1;
  ASSERT_EQ(uz_ramp_data(&b.rec(), 3, samples, &result), 0);
  EXPECT_EQ(result, 0);
  // [4][34][0 3][sum 37] samples [sum 0x15]
  EXPECT_EQ(b.last(), (qs::Bytes{4, 34, 0, 3, 37, 1, 2, 3, 4, 5, 6, 0x15}));
  ASSERT_EQ(uz_ramp_complete(&b.rec()), 0);
  const qs::BoardDevice::RampSlot slot = b.dev().ramp_slot(2);
  EXPECT_TRUE(slot.complete);
  EXPECT_EQ(slot.samples, (std::vector<std::uint16_t>{0x0102, 0x0304, 0x0506}));
  // The header fields {7, 1, 3, 0, 0, 2, 100} are stored as one byte, one byte, then five 16-bit
  // fields high byte first. This is the same layout as the ramp_load row in the wire table.
  EXPECT_EQ(slot.header, (qs::Bytes{7, 1, 0, 3, 0, 0, 0, 0, 0, 2, 0, 100}));
  EXPECT_EQ(b.dev().bad_frames(), 0);
}

TEST_F(BoardCmd, RampDataTakesAtMost551Samples) {
  Board b(SB_BOARD_ARV);
  const uz_ramp_header h{1, 0, 551, 0, 0, 0, 1};
  ASSERT_EQ(uz_ramp_load(&b.rec(), 0, &h), 0);
  std::vector<std::uint16_t> s(552);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint16_t>(i * 257);
  int result = -1;
  const std::size_t before = b.sent();
  // Refused counts, both over the limit and negative, send nothing and leave result untouched.
  EXPECT_EQ(uz_ramp_data(&b.rec(), 552, s.data(), &result), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(uz_ramp_data(&b.rec(), -1, s.data(), &result), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(b.sent(), before);
  EXPECT_EQ(result, -1);
  ASSERT_EQ(uz_ramp_data(&b.rec(), 551, s.data(), &result), 0);
  EXPECT_EQ(result, 0);
  // 551 samples take 1102 bytes, plus the 5-byte head and the 1-byte sum.
  EXPECT_EQ(b.last().size(), 2u * 551 + 6);
  // Only the first 551 samples were sent, so the 552nd is dropped before comparing.
  s.pop_back();
  EXPECT_EQ(b.dev().ramp_slot(0).samples, s);
  EXPECT_EQ(b.dev().bad_frames(), 0);
}

// The whole output buffer is filled with 0xFF, then only the bytes the board returns are copied
// over it: 12 on XRHX and FTP, 4 on HLX and ARV.
TEST_F(BoardCmd, RampRequestFillsWithFFThenCopiesTheBoardsBytes) {
  const qs::Bytes status{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  struct Row {
    int board;
    std::size_t copied;
  } rows[] = {{SB_BOARD_XRHX, 12}, {SB_BOARD_HLX, 4}, {SB_BOARD_ARV, 4}, {SB_BOARD_FTP, 12}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.board);
    Board b(row.board);
    b.dev().set_ramp_status(status);
    std::uint8_t got[UZ_RAMP_REQUEST_BYTES] = {};
    ASSERT_EQ(uz_ramp_request(&b.rec(), got), 0);
    // Bytes past the copied count must still hold the 0xFF fill.
    for (std::size_t i = 0; i < UZ_RAMP_REQUEST_BYTES; ++i)
      EXPECT_EQ(got[i], i < row.copied ? status[i] : 0xFF) << "byte " << i;
  }
}

TEST_F(BoardCmd, UpdateRateInvalidIndexIsTheBoardsOwnByte) {
  for (int type : {SB_BOARD_XRHX, SB_BOARD_FTP}) {
    SCOPED_TRACE(type);
    Board b(type);
    int result = -1;
    EXPECT_EQ(uz_ramp_updaterate(&b.rec(), 1, 500, &result), 0);
    EXPECT_EQ(result, 0);
    // Index 9 is rejected by the board itself, and result receives the board's error byte.
    EXPECT_EQ(uz_ramp_updaterate(&b.rec(), 9, 500, &result), ERR_INVALID_RAMP_INDEX);
    // 23 on XRHX and 19 on FTP are both the "Invalid ramp index" entry in kErrorRows.
    EXPECT_EQ(result, type == SB_BOARD_XRHX ? 23 : 19);
  }
}

TEST_F(BoardCmd, PositionHeadAndTolvanInit) {
  Board b(SB_BOARD_HLX);
  // The position is signed, so -2 must come back as -2, followed by the two status bytes.
  b.dev().set_position(-2, 0xA1, 0xB2);
  int32_t pos = 0;
  std::uint8_t st[2] = {};
  ASSERT_EQ(uz_tolvan_pos(&b.rec(), &pos, st), 0);
  EXPECT_EQ(pos, -2);
  EXPECT_EQ(st[0], 0xA1);
  EXPECT_EQ(st[1], 0xB2);
  EXPECT_EQ(uz_tolvan_init(&b.rec()), 0);
  b.dev().set_status("TOLVAN_INIT_CMD", 3);
  // A nonzero reply to the init command turns into ERR_TOLVAN_INIT.
  EXPECT_EQ(uz_tolvan_init(&b.rec()), ERR_TOLVAN_INIT);
}

TEST_F(BoardCmd, CustomCameraBytesInTheBoardsOrder) {
  const std::uint8_t cam[10] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  struct Row {
    int board, code;
    qs::Bytes data;
  } rows[] = {{SB_BOARD_XRHX, 54, {12, 13, 14, 15, 16, 18, 17, 19}},
              {SB_BOARD_HLX, 56, {10, 11}},
              {SB_BOARD_FTP, 41, {12, 13, 14, 15, 16, 18, 17, 19}}};
  // XRHX and FTP send the custom-camera bytes 2..9 with bytes 7 and 8 swapped. HLX sends only
  // bytes 0 and 1. ARV is refused earlier.
  for (const Row &row : rows) {
    SCOPED_TRACE(row.board);
    Board b(row.board);
    b.rec().cameraType = 12;
    std::memcpy(b.rec().instrBdLink.customCamera, cam, sizeof cam);
    ASSERT_EQ(uz_custom_camera(&b.rec()), 0);
    // Each family has its own command code for the custom camera.
    EXPECT_EQ(b.last(), qs::board_frame(static_cast<std::uint8_t>(row.code), row.data));
  }
}

// The level goes out high byte first: 0x0102 becomes 1, 2. The code is 42 on XRHX for systems 5
// and 20 and 37 on FTP for system 16. Other systems are skipped, as the refusal table shows.
TEST_F(BoardCmd, PifocGoesBySystemType) {
  struct Row {
    int board, sys, code;
    qs::Bytes data;
  } rows[] = {{SB_BOARD_XRHX, 5, 42, {1, 2}}, {SB_BOARD_XRHX, 20, 42, {1, 2}}, {SB_BOARD_FTP, 16, 37, {1, 2}}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.sys);
    Board b(row.board);
    b.rec().sysType = row.sys;
    ASSERT_EQ(uz_pifoc_level(&b.rec(), 0x0102), 0);
    EXPECT_EQ(b.last(), qs::board_frame(static_cast<std::uint8_t>(row.code), row.data));
  }
  Board x(SB_BOARD_XRHX);
  x.rec().sysType = 13;
  // The reset sends its 16-bit value high byte first and then the flag, under code 43.
  ASSERT_EQ(uz_pifoc_reset(&x.rec(), 0x0304, 1), 0);
  EXPECT_EQ(x.last(), qs::board_frame(43, qs::Bytes{3, 4, 1}));
}

TEST_F(BoardCmd, CompensationAndAdcReachTheBoard) {
  Board b(SB_BOARD_XRHX);
  const std::uint8_t c[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  ASSERT_EQ(xr_ramp_comp_load(&b.rec(), 1, c), 0);
  EXPECT_EQ(b.dev().compensation(), (qs::Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
  // The ADC setting is stored as mode, channel and enable, then the 16-bit value high byte first.
  ASSERT_EQ(xr_pc_adc_set(&b.rec(), 6, 2, 0, 0x0A0B), 0);
  EXPECT_EQ(b.dev().adc_setting(), (qs::Bytes{6, 2, 0, 0x0A, 0x0B}));
}

// ---- align view and ring spot waits ------------------------------------------

struct WaitRow {
  // The row name appears in the failure trace.
  const char *name;
  int (*change)(sysInfo *, int, int);
  // A count n means the flag clears on the n-th read.
  int polls;  // moving-flag reads until it clears; -1: never
  int rc;
  int reads;
};

// Each poll of the moving flag costs 250 ms on the virtual clock, and at most 501 polls are made.
// A flag that clears on poll 501 still succeeds. A flag that never clears times out after 501
// reads, which is 125.25 s of virtual time.
TEST_F(BoardCmd, WaitsPollTheMovingFlagOnTheClock) {
  const WaitRow rows[] = {
      {"align view clears after 3", uz_change_alignview, 3, 0, 3},
      {"ring spot clears after 1", uz_change_ringspot, 1, 0, 1},
      {"align view never clears", uz_change_alignview, -1, ERR_AV_TIMEOUT, 501},
      {"ring spot never clears", uz_change_ringspot, -1, ERR_RS_TIMEOUT, 501},
      // The flag clears on the last poll: not a time-out.
      {"align view clears on poll 501", uz_change_alignview, 501, 0, 501},
      {"ring spot clears on poll 501", uz_change_ringspot, 501, 0, 501},
  };
  for (const WaitRow &row : rows) {
    SCOPED_TRACE(row.name);
    Board b(SB_BOARD_HLX);
    b.dev().set_moving_polls(row.polls);
    const qp::Nanos start = vc_.now();
    EXPECT_EQ(row.change(&b.rec(), 1, 1), row.rc);
    EXPECT_EQ(b.dev().moving_reads(), row.reads);
    // The elapsed virtual time is exactly one 250 ms wait per flag read, so a wait comes before
    // each poll.
    EXPECT_EQ(vc_.now() - start, row.reads * 250 * qp::kNanosPerMilli);
  }
}

TEST_F(BoardCmd, WaitEndsWithAFailingRead) {
  {
    // The change goes unanswered: its code, no polls.
    Board b(SB_BOARD_HLX);
    // The flag would never clear, but the change request itself gets no answer, so polling never
    // starts.
    b.dev().set_moving_polls(-1);
    b.dev().script(qs::Fault::silence());
    EXPECT_EQ(uz_change_alignview(&b.rec(), 1, 1), ERR_UZ_RECV_TIMEOUT);
    EXPECT_EQ(b.dev().moving_reads(), 0);
  }
  // The third read of the flag is refused (three times, one exchange):
  // the wait ends there with the read's code.
  const int reads_per_exchange = 3;
  // Both waits share the same polling path, so the same failure is checked on each.
  for (auto change : {uz_change_alignview, uz_change_ringspot}) {
    Board b(SB_BOARD_HLX);
    b.dev().set_moving_polls(-1);
    // Reads 1 and 2 succeed, and read 3 is refused on every try within its exchange.
    b.dev().refuse_moving_reads_from(3);
    const qp::Nanos start = vc_.now();
    EXPECT_EQ(change(&b.rec(), 1, 1), ERR_UZ_RECV_FAILED);
    // Two good reads plus three tries of the refused one give five reads at the device.
    EXPECT_EQ(b.dev().moving_reads(), 2 + reads_per_exchange);
    // Three polls were started, so three 250 ms waits elapsed before the wait ended.
    EXPECT_EQ(vc_.now() - start, 3 * 250 * qp::kNanosPerMilli);
  }
}

TEST_F(BoardCmd, RampDataFrameOnEveryFamily) {
  struct Row {
    int board, code;
  } rows[] = {{SB_BOARD_XRHX, 34}, {SB_BOARD_HLX, 45}, {SB_BOARD_ARV, 34}, {SB_BOARD_FTP, 30}};
  const std::uint16_t samples[2] = {0xFFFF, 0x0180};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.board);
    Board b(row.board);
    const uz_ramp_header h{1, 0, 2, 0, 0, 0, 1};
    ASSERT_EQ(uz_ramp_load(&b.rec(), 1, &h), 0);
    int result = -1;
    ASSERT_EQ(uz_ramp_data(&b.rec(), 2, samples, &result), 0);
    EXPECT_EQ(result, 0);
    const auto c = static_cast<std::uint8_t>(row.code);
    // The head sum is the code plus the length bytes 0 and 2, as the 37 in the single-board ramp
    // test shows.
    const auto head_sum = static_cast<std::uint8_t>(c + 2);
    // The samples go out high byte first. The trailing 0x7F is the low byte of 0xFF + 0xFF + 0x01
    // + 0x80 = 0x27F.
    EXPECT_EQ(b.last(), (qs::Bytes{4, c, 0, 2, head_sum, 0xFF, 0xFF, 0x01, 0x80, 0x7F}));
    EXPECT_EQ(b.dev().bad_frames(), 0);
  }
}

// Each read fails in a different way: no reply, refusals, or a reply with the wrong code. In every
// case the caller's output keeps its earlier value.
TEST_F(BoardCmd, ResultsAreStoredOnlyOnSuccess) {
  Board b(SB_BOARD_ARV);
  b.dev().script(qs::Fault::silence());
  int v = 77;
  // No reply gives the receive time-out code.
  EXPECT_EQ(uz_sw_version(&b.rec(), &v), ERR_UZ_RECV_TIMEOUT);
  EXPECT_EQ(v, 77);
  b.dev().nak(3);
  int32_t serial = 5;
  // Refused replies give ERR_UZ_RECV_FAILED.
  EXPECT_EQ(uz_ee_serial_read(&b.rec(), &serial), ERR_UZ_RECV_FAILED);
  EXPECT_EQ(serial, 5);
  b.dev().wrong_code(1);
  int level = 9;
  // A reply carrying the wrong command code is treated as a failed receive as well.
  EXPECT_EQ(uz_llc_read(&b.rec(), &level), ERR_UZ_RECV_FAILED);
  EXPECT_EQ(level, 9);
}

}  // namespace
