// The board link on a pseudo-terminal: the port settings of ur_initUZ pass
// the bytes a cooked terminal would act on (XON, XOFF, FS, EOT, NAK) through
// unchanged in both directions, and resends work in real time.
#include <gtest/gtest.h>

#include <string>

#include "board_sim.h"
#include "quem/devevent.h"
#include "quem/errors.h"
#include "quem/instrbd.h"

namespace qs = quem::sim;

namespace {

class PtyBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(link_.ok());
    ASSERT_EQ(dev_init_cntrl(1), 0);
    comm_ = link_.path();
    rec_.instrBdType = SB_BOARD_HLX;
    rec_.instrComm = comm_.data();
    rec_.instrBdLink.handle = INVALID_HANDLE_VALUE;
    ASSERT_EQ(ur_initUZ(&rec_), 0);
  }
  void TearDown() override {
    if (rec_.instrBdLink.handle != INVALID_HANDLE_VALUE) {
      EXPECT_EQ(ur_closeUZ(&rec_.instrBdLink.handle), 0);
    }
    rec_.instrBdType = saved_type_;
    rec_.instrComm = saved_comm_;
    dev_close_cntrl();
  }

  qs::BoardSim sim_{SB_BOARD_HLX};
  qs::PtyLink link_{sim_};
  sysInfo &rec_ = sb_sysInfoTable[1];
  int saved_type_ = sb_sysInfoTable[1].instrBdType;
  char *saved_comm_ = sb_sysInfoTable[1].instrComm;
  std::string comm_;
};

TEST_F(PtyBoard, ControlBytesPassBothWaysUnchanged) {
  // Out: EE_SERIAL_SET (7) with 11 13 1C 04, LLC_SET (3) with 15.
  ASSERT_EQ(uz_send_u32(&rec_, 7, 0x11131C04u, 6), 0);
  ASSERT_EQ(uz_send_u8(&rec_, 3, 0x15, 3), 0);
  EXPECT_EQ(sim_.received(), (qs::Bytes{0x06, 0x07, 0x11, 0x13, 0x1C, 0x04, 0x4B, 0x03, 0x03, 0x15, 0x18}));
  EXPECT_EQ(sim_.bad_frames(), 0);
  // Back: EE_SERIAL_READ (8) answers 15 11 13 04; the software version
  // request (0x1C) answers 1C 11 (checksum 0x2D).
  sim_.set_reply_data(8, {0x15, 0x11, 0x13, 0x04});
  sim_.set_reply_data(0x1C, {0x11});
  std::uint8_t buf[UR_FRAME_SIZE] = {};
  ASSERT_EQ(uz_query(&rec_, 8, buf, 2), 0);
  EXPECT_EQ((qs::Bytes(buf, buf + 6)), (qs::Bytes{0x08, 0x15, 0x11, 0x13, 0x04, 0x45}));
  ASSERT_EQ(uz_query(&rec_, 0x1C, buf, 2), 0);
  EXPECT_EQ((qs::Bytes(buf, buf + 3)), (qs::Bytes{0x1C, 0x11, 0x2D}));
}

TEST_F(PtyBoard, RefusalsAndReportsInRealTime) {
  sim_.nak(2);
  sim_.reports_before(2, 0x87, 12);
  EXPECT_EQ(uz_send_cmd(&rec_, 46, 2), 0);
  EXPECT_EQ(sim_.frames().size(), 3u);
  sim_.send_report(0x9D, 1);
  int kind = -1, value = -1;
  EXPECT_EQ(uz_read_event(&rec_, &kind, &value), 0);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(value, 1);
}

}  // namespace
