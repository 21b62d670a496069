// The serial motion controller simulator itself, driven through the link:
// axis state behind RS, RP, RE, MV, ST, FH, HS, GC, ZH, JE and JD, its
// refusals and its transcript.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "motion/nova_link.h"
#include "motion_serial_sim.h"
#include "platform/clock.h"
#include "quem/errors.h"
#include "quem/serial.h"

namespace qm = quem::motion;
namespace qp = quem::platform;
namespace qs = quem::sim;
using Sim = qs::MotionSerialSim;

namespace {

// Drives the simulator with raw commands over an in-memory link under a virtual clock, and reads
// its state back through the replies.
class NovaSim : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sio_open(mem_.name().c_str(), &h_), 0);
    ASSERT_EQ(sio_init(h_, nullptr, 0), 0);
    link_.set_handle(h_);
  }
  void TearDown() override {
    if (h_ != INVALID_HANDLE_VALUE) {
      EXPECT_EQ(sio_close(&h_), 0);
    }
  }
  // Queries and parses in one step; if either step fails, the test is marked failed and the
  // returned words stay zero.
  qm::AxisWords words(const char *command, const char *code) {
    std::string reply;
    qm::AxisWords w{};
    EXPECT_EQ(link_.query(command, code, reply), 0) << command;
    EXPECT_EQ(qm::parse_axis_words(reply, code, w), 0) << reply;
    return w;
  }
  std::string ask(const std::string &command, const char *code) {
    std::string reply;
    EXPECT_EQ(link_.query(command, code, reply), 0) << command;
    return reply;
  }

  qp::VirtualClock vc_;
  qp::ScopedClock use_{vc_};
  Sim sim_;
  qs::MemoryLink mem_{sim_, "/sim/motion-serial-state"};
  quem_handle h_ = INVALID_HANDLE_VALUE;
  qm::NovaLink link_;
};

TEST_F(NovaSim, MovesModesAndStatus) {
  // With two move polls, the moved axis shows the moving word on the next two status reads and the
  // stopped word on the third.
  sim_.set_move_polls(2);
  ASSERT_EQ(link_.send_command("MV 1 500"), 0);
  EXPECT_EQ(words("RS ", "RS"), (qm::AxisWords{2, 1, 2, 2, 2, 2, 0}));
  EXPECT_EQ(words("RS ", "RS"), (qm::AxisWords{2, 1, 2, 2, 2, 2, 0}));
  EXPECT_EQ(words("RS ", "RS"), (qm::AxisWords{2, 2, 2, 2, 2, 2, 0}));
  // Relative mode adds; all axes at once with 6.
  ASSERT_EQ(link_.send_command("MM 1 0 "), 0);
  // Moving by -200 in relative mode from 500 leaves axis 1 at 300.
  ASSERT_EQ(link_.send_command("MV 1 -200"), 0);
  ASSERT_EQ(link_.send_command("ST 6 "), 0);
  EXPECT_EQ(sim_.axis(1).position, 300);
  // Axis 6 moves every axis in its own mode: axis 1, still relative, goes from 300 to 307, while
  // the others, absolute, go to 7.
  ASSERT_EQ(link_.send_command("MV 6 7"), 0);
  EXPECT_EQ(ask("RP ", "RP"), "RP 7 307 7 7 7 7");
  // After the all-axis move, every axis reports moving until ST 6 stops them together.
  EXPECT_EQ(words("RS ", "RS"), (qm::AxisWords{1, 1, 1, 1, 1, 1, 0}));
  ASSERT_EQ(link_.send_command("ST 6 "), 0);
  EXPECT_EQ(words("RS ", "RS"), (qm::AxisWords{2, 2, 2, 2, 2, 2, 0}));
}

TEST_F(NovaSim, DriveIntoTheLimitThenZHome) {
  Sim::Axis z;
  z.end_status = Sim::kStoppedOnError;
  z.end_error = 18;
  sim_.set_axis(2, z);
  // One poll shows the axis moving; after that it ends with the status and error set on it.
  sim_.set_move_polls(1);
  ASSERT_EQ(link_.send_command("MV 2 16777215"), 0);
  EXPECT_EQ(words("RS ", "RS")[2], Sim::kMoving);
  EXPECT_EQ(words("RS ", "RS")[2], Sim::kStoppedOnError);
  EXPECT_EQ(words("RE ", "RE")[2], 18);
  sim_.set_z_home_result(0);
  std::uint16_t result = 9;
  ASSERT_EQ(qm::parse_z_home(ask("ZH 8388607", "ZH"), result), 0);
  EXPECT_EQ(result, 0);
}

TEST_F(NovaSim, FindHomeHomeStateConfigAndJoystick) {
  sim_.set_axis(0, {.position = 90, .home_findable = true, .config = 77});
  sim_.set_axis(4, {.home_findable = false});
  std::uint16_t axis = 9, value = 9;
  ASSERT_EQ(qm::parse_pair(ask("HS 0 ", "HS"), "HS", axis, value), 0);
  EXPECT_EQ(value, 0);
  // Finding home on a findable axis answers 1 and moves its position from 90 to 0, after which the
  // home state reads 1; axis 4 cannot be found and answers 0.
  ASSERT_EQ(qm::parse_pair(ask("FH 0 ", "FH"), "FH", axis, value), 0);
  EXPECT_EQ(axis, 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(sim_.axis(0).position, 0);
  ASSERT_EQ(qm::parse_pair(ask("HS 0 ", "HS"), "HS", axis, value), 0);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(qm::parse_pair(ask("FH 4 ", "FH"), "FH", axis, value), 0);
  EXPECT_EQ(value, 0);
  ASSERT_EQ(qm::parse_pair(ask("GC 0 ", "GC"), "GC", axis, value), 0);
  EXPECT_EQ(value, 77);

  // JE 6 puts every axis under the joystick; JD 3 returns only axis 3 to the stopped word.
  ASSERT_EQ(link_.send_command("JE 6 "), 0);
  EXPECT_EQ(words("RS ", "RS"), (qm::AxisWords{6, 6, 6, 6, 6, 6, 0}));
  ASSERT_EQ(link_.send_command("JD 3 "), 0);
  EXPECT_EQ(words("RS ", "RS"), (qm::AxisWords{6, 6, 6, 2, 6, 6, 0}));

  ASSERT_EQ(link_.send_command("AR 2 16383 "), 0);
  EXPECT_EQ(sim_.setting("AR", 2), 16383);
  // A setting never sent to an axis reads back as -1.
  EXPECT_EQ(sim_.setting("AR", 1), -1);
  ASSERT_EQ(link_.send_command("PE "), 0);
  EXPECT_TRUE(sim_.position_reports());

  std::string name;
  std::uint16_t major = 0, minor = 0;
  sim_.set_config("XY.CFG", 4, 2);
  ASSERT_EQ(qm::parse_config(ask("RC ", "RC"), name, major, minor), 0);
  EXPECT_EQ(name, "XY.CFG");
  sim_.set_revision(1, 9);
  ASSERT_EQ(qm::parse_pair(ask("RR ", "RR"), "RR", major, minor), 0);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 9);
}

TEST_F(NovaSim, RefusesWhatItCannotTakeAndKeepsATranscript) {
  // Refused in turn: an unknown code, axis 7, a move without its value, FH for all axes, and an
  // axis that is not a number.
  const char *refused[] = {"QQ 1", "MV 7 10", "MV 1", "FH 6 ", "GC x "};
  for (const char *r : refused) EXPECT_EQ(link_.send_command(r), ERR_MC_RECV_FAILED) << r;
  // Clearing the transcript empties what was sent, yet the line log keeps every refused attempt,
  // as the count below shows.
  sim_.clear_transcript();
  // A line with a wrong checksum is refused and kept apart.
  sim_.on_receive(qs::bytes_of("ST 0 X\n"));
  EXPECT_EQ(sim_.sent(), (qs::Bytes{0x15, 0x55, 0x0A}));
  EXPECT_EQ(sim_.bad_lines(), 1);
  const auto lines = sim_.lines();
  // Each of the five refused commands was tried kTries times, plus the one bad line.
  ASSERT_EQ(lines.size(), 5u * qm::NovaLink::kTries + 1);
  EXPECT_EQ(lines.front().text, "QQ 1");
  EXPECT_TRUE(lines.front().checksum_ok);
  EXPECT_EQ(lines.back().text, "ST 0 X");
  EXPECT_FALSE(lines.back().checksum_ok);
  ASSERT_EQ(link_.flush(), 0);
}

}  // namespace
