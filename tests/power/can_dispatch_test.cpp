// The board dispatch of inst_on, inst_off, inst_reinit and inst_check_power,
// and the camera / frame grabber / light compatibility check of inst_on.
#include <gtest/gtest.h>

#include <string>

#include "power/can_power.h"
#include "power/power_common.h"
#include "quem/errors.h"
#include "quem/poweron.h"
#include "quem/sysinfo.h"
#include "support/capture.h"
#include "can_power_fixture.h"

namespace quem::test {
namespace {

// Each board in the table runs through inst_on, inst_off, inst_reinit and inst_check_power on a
// fresh record. inst_off returns 0 for every board listed. SB_BOARD_NOTNEEDED returns 0 from all
// four calls. The other boards refuse with ERR_WRONG_INSTR_BOARD or fail in their own way.
TEST(CanDispatch, BoardTypesWithoutAPowerOnAreRefusedAndBoardNineDoesNothing) {
  struct Case {
    int board;
    // The expected return codes of inst_on, inst_off, inst_reinit and inst_check_power, in that
    // order.
    int on, off, reinit, power;
  } cases[] = {
      {SB_BOARD_NONE, ERR_WRONG_INSTR_BOARD, 0, ERR_WRONG_INSTR_BOARD, ERR_WRONG_INSTR_BOARD},
      {SB_BOARD_ZQ, ERR_WRONG_INSTR_BOARD, 0, ERR_WRONG_INSTR_BOARD, ERR_WRONG_INSTR_BOARD},
      {SB_BOARD_GLINT, ERR_WRONG_INSTR_BOARD, 0, ERR_WRONG_INSTR_BOARD, ERR_WRONG_INSTR_BOARD},
      {10, ERR_WRONG_INSTR_BOARD, 0, ERR_WRONG_INSTR_BOARD, ERR_WRONG_INSTR_BOARD},
      {SB_BOARD_NOTNEEDED, 0, 0, 0, 0},
      // No bridge record: the CAN power-on stops at once.
      {SB_BOARD_CAN, ERR_HW_FAIL, 0, 0, 0},
      {SB_BOARD_DORN, ERR_HW_FAIL, 0, ERR_WRONG_INSTR_BOARD, ERR_NOT_IMPLEMENTED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.board);
    sysInfo rec{};
    rec.instrBdType = c.board;
    // With camera 5 and light 1, a refusal comes from the board type and not from the camera or
    // light configuration.
    rec.cameraType = 5;
    rec.lightType = 1;
    CapturePrint cap;
    EXPECT_EQ(inst_on(&rec, 0), c.on);
    // Even the boards whose inst_on returns 0 leave the instrument-on flag clear.
    EXPECT_FALSE(instrument_on(rec)) << "a board without a power-on is never on";
    EXPECT_EQ(inst_off(&rec, 0), c.off);
    // On SB_BOARD_CAN, reinit and the power check go to a bridge, so they are tested with the
    // simulated bridge of the CAN fixture instead.
    if (c.board != SB_BOARD_CAN) {  // the CAN paths need a bridge (can_power_off_test)
      EXPECT_EQ(inst_reinit(&rec), c.reinit);
      EXPECT_EQ(inst_check_power(&rec, 0), c.power);
    }
    // Frees any power-on state these calls created, so the next case starts without one.
    inst_free_state(&rec);
  }
  // A null record is rejected with ERR_INVALID_PARAM before any board dispatch.
  EXPECT_EQ(inst_on(nullptr, 0), ERR_INVALID_PARAM);
  EXPECT_EQ(inst_off(nullptr, 0), ERR_INVALID_PARAM);
  EXPECT_EQ(can_inst_on(nullptr), ERR_INVALID_PARAM);
  sysInfo serial{};
  serial.instrBdType = SB_BOARD_HLX;
  // The CAN-only entry points refuse a record of another board type, here HLX.
  EXPECT_EQ(can_inst_on(&serial), ERR_WRONG_INSTR_BOARD);
  EXPECT_EQ(can_inst_off(&serial), ERR_WRONG_INSTR_BOARD);
  EXPECT_EQ(can_check_bridge_status(&serial, 0), ERR_WRONG_INSTR_BOARD);
}

// Each row sets board, software version, grabber, camera and light, then checks the return code
// and the exact printed text. For example, HLX version 5 refuses camera 7 but version 6 accepts
// it, and XRHX needs version 7 for camera 8.
TEST(CanDispatch, CompatibilityMatrix) {
  struct Case {
    int board, version, grabber, camera, light;
    int expected;
    std::string message;  // exact output
  } cases[] = {
      {SB_BOARD_HLX, 9, 2, 0, 1, ERR_SB_INST_CONFIG, "Unknown camera type\n"},
      {SB_BOARD_HLX, 9, 2, 5, 1, 0, ""},
      {SB_BOARD_HLX, 9, 3, 19, 1, 0, ""},
      {SB_BOARD_HLX, 9, 12, 1, 5, 0, ""},
      {SB_BOARD_HLX, 5, 2, 7, 1, ERR_SB_INST_CONFIG,
       "HLX instr software version 5 is incompatible with camera type XC7500.\n"},
      {SB_BOARD_HLX, 6, 2, 7, 1, 0, ""},
      {SB_BOARD_XRHX, 6, 4, 8, 1, ERR_SB_INST_CONFIG,
       "XRHX instr software version 6 is incompatible with camera type XC7500.\n"},
      {SB_BOARD_XRHX, 7, 4, 8, 1, 0, ""},
      {SB_BOARD_CAN, 0, 2, 7, 1, 0, ""},  // version limits only for boards 1 and 3
      {SB_BOARD_XRHX, 12, 5, 12, 1, ERR_SB_INST_CONFIG,
       "XRHX instr software version 12 is incompatible with camera type CUSTOM.\n"},
      {SB_BOARD_HLX, 7, 6, 12, 1, ERR_SB_INST_CONFIG,
       "HLX instr software version 7 is incompatible with camera type CUSTOM.\n"},
      {SB_BOARD_CAN, 0, 7, 17, 1, 0, ""},
      {SB_BOARD_CAN, 0, 7, 25, 1, 0, ""},
      {SB_BOARD_CAN, 0, 8, 29, 1, 0, ""},
      {SB_BOARD_CAN, 0, 8, 32, 1, 0, ""},
      {SB_BOARD_CAN, 0, 9, 12, 1, 0, ""},
      {SB_BOARD_CAN, 0, 10, 28, 1, 0, ""},
      {SB_BOARD_CAN, 0, 11, 16, 1, 0, ""},
      {SB_BOARD_CAN, 0, 0, 40, 1, 0, ""},
      {SB_BOARD_CAN, 0, 1, 33, 1, 0, ""},
      {SB_BOARD_CAN, 0, 2, 6, 0, ERR_SB_INST_CONFIG, "Unknown light type\n"},
      {SB_BOARD_CAN, 0, 2, 6, 6, ERR_SB_INST_CONFIG, "Unknown light type\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "board " << c.board << " version " << c.version << " grabber "
                                    << c.grabber << " camera " << c.camera << " light " << c.light);
    sysInfo rec{};
    rec.instrBdType = c.board;
    // The record holds the version as a byte; the table's values (0 to 12) fit.
    rec.instrBdSwVersion = static_cast<uint8_t>(c.version);
    rec.frameGrabberType = c.grabber;
    rec.cameraType = c.camera;
    rec.lightType = c.light;
    CapturePrint cap;
    EXPECT_EQ(power::check_compatibility(rec), c.expected);
    EXPECT_EQ(cap.text(), c.message);
    // The instrument counts as on exactly when the check returns 0; a refusal leaves no state or a
    // clear flag.
    EXPECT_EQ(rec.instState != nullptr && rec.instState->instrumentOn, c.expected == 0);
    inst_free_state(&rec);
  }
}

// Cameras a grabber refuses print the grabber's and the camera's names.
TEST(CanDispatch, GrabberMismatchNamesBoth) {
  // Every pair here is refused. The expected text is built from sb_frameGrabberName and
  // sb_cameraTypeName, so the test fixes the message format rather than the names.
  struct Case {
    int grabber, camera;
  } cases[] = {{2, 10}, {3, 17}, {4, 18}, {5, 20}, {6, 29}, {12, 10}, {7, 12}, {7, 19},
               {8, 28}, {8, 17}, {9, 13}, {10, 29}, {10, 13}, {11, 17}, {13, 5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "grabber " << c.grabber << " camera " << c.camera);
    sysInfo rec{};
    rec.instrBdType = SB_BOARD_CAN;
    rec.frameGrabberType = c.grabber;
    rec.cameraType = c.camera;
    rec.lightType = 1;
    CapturePrint cap;
    EXPECT_EQ(power::check_compatibility(rec), ERR_SB_INST_CONFIG);
    EXPECT_EQ(cap.text(), std::string(sb_frameGrabberName(c.grabber)) +
                              " frame grabber is incompatible with camera type " +
                              sb_cameraTypeName(c.camera) + "\n");
    inst_free_state(&rec);
  }
}

// The video flag depends on the board as well as the camera: camera 5 is video on DORN but not on
// HLX, and camera 4 on XRHX but not on CAN.
TEST(CanDispatch, VideoCameraFlag) {
  struct Case {
    int board, camera;
    bool video;
  } cases[] = {{SB_BOARD_XRHX, 4, true}, {SB_BOARD_HLX, 10, true}, {SB_BOARD_ARV, 11, true},
               {SB_BOARD_HLX, 5, false}, {SB_BOARD_DORN, 5, true},      {SB_BOARD_CAN, 4, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "board " << c.board << " camera " << c.camera);
    sysInfo rec{};
    rec.instrBdType = c.board;
    rec.frameGrabberType = 1;
    rec.cameraType = c.camera;
    rec.lightType = 2;
    // ASSERT ends the case on a refusal, because the next line reads instState, which this test
    // only shows being set by an accepted check.
    ASSERT_EQ(power::check_compatibility(rec), 0);
    EXPECT_EQ(rec.instState->videoCamera, c.video);
    inst_free_state(&rec);
  }
}

}  // namespace
}  // namespace quem::test
