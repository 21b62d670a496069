// Building blocks of the serial motion controller's operations against the
// simulated controller on a memory line (virtual clock): command texts, axis
// numbers, the status query with its retries, waiting for home, and the Z
// home that drives into the limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "motion/nova_ops.h"
#include "motion_serial_sim.h"
#include "platform/clock.h"
#include "quem/errors.h"
#include "quem/serial.h"
#include "support/capture.h"

namespace qm = quem::motion;
namespace qp = quem::platform;
namespace qs = quem::sim;
using quem::test::CapturePrint;
using Sim = qs::MotionSerialSim;

namespace {

// Both are durations on the virtual clock, and the tests compare elapsed virtual time exactly, so
// the expected waits below are written in these units rather than as raw nanoseconds.
constexpr qp::Nanos kMs = qp::kNanosPerMilli;
constexpr qp::Nanos kSecond = qp::kNanosPerSecond;

// Counts occurrences of what in text; each search starts one past the previous hit, so overlapping
// matches count, e.g. "aa" in "aaa" gives 2. Used to count repeated log lines in the captured
// output.
std::size_t count_of(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Only the plain, axis and axis-value builders end their text with a space; the move and Z home
// texts do not. Numbers are written in decimal, so 0xFFFFFF goes out as 16777215.
TEST(NovaOps, CommandTexts) {
  EXPECT_EQ(qm::cmd_plain("RS"), "RS ");
  EXPECT_EQ(qm::cmd_axis("GC", 3), "GC 3 ");
  EXPECT_EQ(qm::cmd_axis_value("AA", 2, 32767), "AA 2 32767 ");
  EXPECT_EQ(qm::cmd_axis_value("MM", 6, 1), "MM 6 1 ");
  EXPECT_EQ(qm::cmd_move(1, -5), "MV 1 -5");
  EXPECT_EQ(qm::cmd_move(2, 0xFFFFFF), "MV 2 16777215");
  EXPECT_EQ(qm::cmd_z_home(8388607), "ZH 8388607");
  struct Label {
    const char *label;
    bool ok;
    const char *text;
  };
  // An accepted label is right-aligned in four columns after "FK ", so "AB" becomes two spaces
  // plus "AB", and an empty label becomes four spaces. A label of five characters, or one holding
  // a space or a line end, is refused.
  const Label labels[] = {{"ABCD", true, "FK ABCD "}, {"AB", true, "FK   AB "}, {"", true, "FK      "},
                          {"ABCDE", false, ""},       {"A B", false, ""},       {"A\n", false, ""}};
  for (const Label &l : labels) {
    std::string out;
    EXPECT_EQ(qm::cmd_fkey_label(l.label, out), l.ok) << l.label;
    EXPECT_EQ(out, l.text) << l.label;  // untouched when refused
  }
}

// Without the controller flag, axes 0 to 5 keep their number and 8 becomes 6. With it, 9 becomes
// 7. The numbers 6 and 7, 9 without the flag, and anything outside 0 to 9 are refused.
TEST(NovaOps, AxisNumbersOnTheWire) {
  struct Case {
    int axis;
    bool controller;
    int rc;
    std::uint16_t wire;
  };
  const Case cases[] = {
      {0, false, 0, 0}, {5, false, 0, 5}, {8, false, 0, 6}, {9, true, 0, 7},
      {6, true, ERR_MC_INVALID_AXIS, 99}, {7, true, ERR_MC_INVALID_AXIS, 99},
      {9, false, ERR_MC_INVALID_AXIS, 99}, {-1, true, ERR_MC_INVALID_AXIS, 99}, {10, true, ERR_MC_INVALID_AXIS, 99},
  };
  for (const Case &c : cases) {
    // Preset to 99 so that a refused axis is seen to leave the output untouched.
    std::uint16_t wire = 99;
    EXPECT_EQ(qm::wire_axis(c.axis, c.controller, wire), c.rc) << c.axis;
    EXPECT_EQ(wire, c.wire) << c.axis;
  }
}

// Each group of serials is probed at its first and last member and just past its end, for example
// 50000, 52999 and 53000. Five-digit and six-digit serials of a group share one profile. A type of
// -2 in the table means the lookup must return null.
TEST(NovaOps, ZHomeProfiles) {
  struct Case {
    long serial;
    int type;  // -2: no profile
    double speed;
    int direction;
    int limit;
  };
  const Case cases[] = {
      {49999, -2, 0, 0, 0},         {50000, 5, 56.584576, -1, 120}, {52999, 5, 56.584576, -1, 120},
      {53000, -2, 0, 0, 0},         {501000, 5, 56.584576, -1, 120}, {529999, 5, 56.584576, -1, 120},
      {530000, -2, 0, 0, 0},        {59000, 5, 50, 1, 120},          {599999, 5, 50, 1, 120},
      {73000, 5, 50, 1, 120},       {739999, 5, 50, 1, 120},         {71000, 5, 50, 1, 120},
      {71999, 5, 50, 1, 120},       {72000, -2, 0, 0, 0},            {65000, 1, 812.7616, 1, 200},
      {659999, 1, 812.7616, 1, 200}, {680000, -1, 150, -1, 120},      {689999, -1, 150, -1, 120},
      {690000, -2, 0, 0, 0},
  };
  for (const Case &c : cases) {
    const qm::ZHomeProfile *p = qm::z_home_profile(c.serial);
    if (c.type == -2) {
      EXPECT_EQ(p, nullptr) << c.serial;
      continue;
    }
    ASSERT_NE(p, nullptr) << c.serial;
    EXPECT_EQ(p->home_type, c.type) << c.serial;
    EXPECT_DOUBLE_EQ(p->speed, c.speed) << c.serial;
    EXPECT_EQ(p->direction, c.direction) << c.serial;
    EXPECT_EQ(p->limit_seconds, c.limit) << c.serial;
  }
}

// A drive is planned only on firmware major 2 or later, for a serial with a profile, and with the
// home type that group needs; the 680000 group takes any home type. Otherwise the plan falls back
// to finding home or reports a bad configuration.
TEST(NovaOps, ZHomePlans) {
  struct Case {
    unsigned major;
    long serial;
    int home_type;
    qm::ZHomePlan plan;
  };
  const Case cases[] = {
      {1, 52000, 5, qm::ZHomePlan::find_home},       // old firmware
      {2, 52000, 1, qm::ZHomePlan::invalid_config},  // wrong home type
      {2, 52000, 5, qm::ZHomePlan::drive},
      {2, 59500, 1, qm::ZHomePlan::invalid_config},
      {2, 65000, 5, qm::ZHomePlan::find_home},       // this group finds home instead
      {2, 65000, 1, qm::ZHomePlan::drive},
      {2, 680000, 3, qm::ZHomePlan::drive},          // any home type
      {2, 12345, 5, qm::ZHomePlan::find_home},       // no profile
  };
  for (const Case &c : cases) {
    const qm::ZHomeProfile *p = reinterpret_cast<const qm::ZHomeProfile *>(1);
    EXPECT_EQ(qm::plan_z_home(c.major, c.serial, c.home_type, p), c.plan) << c.serial << " " << c.home_type;
    EXPECT_EQ(p != nullptr, c.plan == qm::ZHomePlan::drive) << c.serial;
  }
}

TEST(NovaOps, ZHomeTargets) {
  struct Case {
    long serial;
    double axis_speed;
    double scale;
    int rc;
    std::int32_t target;
  };
  // e = speed / 25.4 * scale; target 8388607 -/+ e, cut toward zero.
  const Case cases[] = {
      {50000, 0, 1000, 0, 8386379},    // 8388607 - 2227.739...
      {59000, 0, 1000, 0, 8390575},    // 8388607 + 1968.503...
      {59000, 100, 1000, 0, 8392544},  // the axis's own speed: + 3937.007...
      {65000, -1, 10, 0, 8388926},     // 8388607 + 319.98...
      {59000, 0, 1e12, ERR_MC_RANGE, -1},
      {50000, 0, 1e12, ERR_MC_RANGE, -1},
      {59000, 0, std::numeric_limits<double>::quiet_NaN(), ERR_MC_RANGE, -1},
  };
  // Every serial here has a profile, so the dereference holds. An axis speed of zero or below
  // falls back to the profile's speed. Example for 50000: 56.584576 / 25.4 * 1000 = 2227.739, and
  // since the profile direction is -1, 8388607 - 2227.739 cut to 8386379. Target starts at -1 to
  // show that a range error leaves it unwritten.
  for (const Case &c : cases) {
    std::int32_t target = -1;
    EXPECT_EQ(qm::z_home_target(*qm::z_home_profile(c.serial), c.axis_speed, c.scale, target), c.rc) << c.serial;
    EXPECT_EQ(target, c.target) << c.serial << " " << c.scale;
  }
}

// The port must come up at 9600 baud, 8 data bits, no parity and no XON on output.
TEST(NovaOpsPort, OpenCloseAndReopen) {
  qp::VirtualClock vc;
  qp::ScopedClock use(vc);
  Sim sim;
  qs::MemoryLink mem(sim, "/sim/motion-serial-port");
  qm::NovaLink link;
  quem_handle h = INVALID_HANDLE_VALUE;
  ASSERT_EQ(qm::open_port(link, mem.name().c_str(), h), 0);
  EXPECT_EQ(link.handle(), h);
  const qp::LineSettings s = mem.line().settings();
  EXPECT_EQ(s.baud, 9600u);
  EXPECT_EQ(s.data_bits, 8);
  EXPECT_EQ(s.parity, qp::LineParity::none);
  EXPECT_FALSE(s.xon_output);
  // Opening again closes first: the memory port takes one open at a time.
  ASSERT_EQ(qm::open_port(link, mem.name().c_str(), h), 0);
  ASSERT_EQ(link.send_command("ST 0 "), 0);
  ASSERT_EQ(qm::close_port(link, h), 0);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(mem.line().is_open());
  EXPECT_EQ(link.handle(), INVALID_HANDLE_VALUE);

  CapturePrint cap;
  // A failed open returns ERR_MC_COMM and leaves the handle invalid, while the printed line
  // carries the underlying serial error code.
  EXPECT_EQ(qm::open_port(link, "/sim/no-such-port", h), ERR_MC_COMM);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(cap.text(), "mc_open_comm_nova() error opening /sim/no-such-port err=" +
                            std::to_string(ERR_CANT_OPEN_SERIAL) + "\n");
}

// A port opened with the library's standard settings and bound to a link with no hooks, on which
// each test drives one operation.
class NovaOpsSim : public ::testing::Test {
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
  // True if any line the controller accepted with a right checksum equals text exactly, trailing
  // space included.
  bool sent(const std::string &text) const {
    const auto c = sim_.commands();
    return std::find(c.begin(), c.end(), text) != c.end();
  }

  qp::VirtualClock vc_;
  qp::ScopedClock use_{vc_};
  Sim sim_;
  qs::MemoryLink mem_{sim_, "/sim/motion-serial-ops"};
  quem_handle h_ = INVALID_HANDLE_VALUE;
  qm::NovaLink link_;
};

TEST_F(NovaOpsSim, StatusQueryRetries) {
  CapturePrint cap;
  qm::AxisWords w{};
  // Five refusals use up all five sends of the first attempt, which fails with error 290; the
  // single retry then succeeds. The reply words are six axes at 2 and the controller status 3.
  sim_.nak(5);  // the first attempt is refused five times
  sim_.set_controller_status(3);
  ASSERT_EQ(qm::query_status(link_, 100 * kMs, w), 0);
  EXPECT_EQ(w, (qm::AxisWords{2, 2, 2, 2, 2, 2, 3}));
  EXPECT_EQ(cap.text(), "mc_get_status_nova: send error 290\nmc_get_status_nova retry\n");

  // A reply cut short times out; five of them give up.
  cap.clear();
  // Cut after the ACK line's 3 bytes and 5 bytes of the reply, so the reply line never ends and
  // each attempt waits out the read time-out.
  for (int i = 0; i < 5; ++i) sim_.script(qs::Fault::truncate(3 + 5));
  const qp::Nanos start = vc_.now();
  EXPECT_EQ(qm::query_status(link_, 100 * kMs, w), ERR_MC_CANT_GET_STATUS);
  // Five attempts at the 2000 ms total read time-out, with the 100 ms pause passed in taking place
  // between attempts only: 10000 + 400 ms.
  EXPECT_EQ(vc_.now() - start, 5 * 2000 * kMs + 4 * 100 * kMs);
  EXPECT_EQ(count_of(cap.text(), "mc_get_status_nova: recv error 291\n"), 5u);
  EXPECT_EQ(count_of(cap.text(), "mc_get_status_nova retry\n"), 4u);
  EXPECT_NE(cap.text().find("mc_get_status_nova failed: ERR_MC_CANT_GET_STATUS\n"), std::string::npos);
}

TEST_F(NovaOpsSim, WaitForHome) {
  CapturePrint cap;
  // The simulated axis 4 never finds home, which gives the "not found" case its error.
  sim_.set_axis(4, {.home_findable = false});
  struct Case {
    const char *name;
    std::uint16_t axis;
    bool abort;
    int rc;
  };
  const Case cases[] = {
      {"found", 2, false, 0},
      {"not found", 4, false, ERR_MC_CANT_FIND_HOME},
      {"aborted", 1, true, ERR_RIZEVAZA_ABORTED},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(link_.send_command(qm::cmd_axis("FH", c.axis)), 0) << c.name;
    EXPECT_EQ(qm::wait_for_home(link_, c.axis, [&] { return c.abort; }), c.rc) << c.name;
    // A stop is sent to the axis only on abort; the found and not-found cases end without one.
    EXPECT_EQ(sent(qm::cmd_axis("ST", c.axis)), c.abort) << c.name;
  }
  // A reply for another axis.
  sim_.send_line("FH 3 1 ");
  // A home reply naming axis 3 while waiting on axis 2 is a general error, not a time-out.
  EXPECT_EQ(qm::wait_for_home(link_, 2, {}), ERR_MC_MISC);
  EXPECT_NE(cap.text().find("mc_find_home_nova failed\n"), std::string::npos);
}

TEST_F(NovaOpsSim, WaitForHomeGivesUpAfterAHundredRounds) {
  const qp::Nanos start = vc_.now();
  EXPECT_EQ(qm::wait_for_home(link_, 0, {}), ERR_MC_CANT_FIND_HOME);
  // 100 rounds of a 2 s read time-out and a 500 ms pause, then the stop.
  EXPECT_EQ(vc_.now() - start, 100 * 2500 * kMs + 250 * kMs);
  EXPECT_TRUE(sent("ST 0 "));
}

TEST_F(NovaOpsSim, DriveZHome) {
  struct Case {
    const char *name;
    std::uint16_t end_status;
    std::uint16_t end_error;
    int polls;
    std::uint16_t zh_result;
    bool abort;
    int rc;
    const char *message;  // "" for none
  };
  const Case cases[] = {
      {"homed", Sim::kStoppedOnError, 18, 3, 0, false, 0, ""},
      {"another error", Sim::kStoppedOnError, 5, 1, 0, false, ERR_MC_CANT_FIND_Z_HOME,
       "mc_z_home_nova: mcErr != MC_ERR_LIMIT_SIGNAL\n"},
      {"ZH refused", Sim::kStoppedOnError, 18, 1, 2, false, ERR_MC_CANT_FIND_Z_HOME,
       "mc_z_home_nova: mcErr != MC_ERR_NO_ERROR\n"},
      {"stopped without error", Sim::kNotMoving, 0, 1, 0, false, ERR_MC_CANT_FIND_Z_HOME, ""},
      {"never stops", Sim::kNotMoving, 0, 1000, 0, false, ERR_MC_CANT_FIND_Z_HOME, "mc_z_home_nova: timeout\n"},
      {"aborted", Sim::kNotMoving, 0, 1000, 0, true, ERR_RIZEVAZA_ABORTED, ""},
  };
  for (const Case &c : cases) {
    sim_.clear_transcript();
    Sim::Axis z;
    z.end_status = c.end_status;
    z.end_error = c.end_error;
    sim_.set_axis(2, z);
    sim_.set_move_polls(c.polls);
    sim_.set_z_home_result(c.zh_result);
    CapturePrint cap;
    const qp::Nanos start = vc_.now();
    const std::size_t before = sim_.commands().size();
    // Each case must start with a move of the Z axis to 16777215. A clean home ends with ZH and
    // the target, and every failure ends with a stop. The 5 is the limit in seconds that "never
    // stops" runs into.
    EXPECT_EQ(qm::drive_z_home(link_, 2, 8386379, 5, 100 * kMs, [&] { return c.abort; }), c.rc) << c.name;
    const auto commands = sim_.commands();
    ASSERT_GT(commands.size(), before) << c.name;
    EXPECT_EQ(commands[before], "MV 2 16777215") << c.name;
    if (c.rc == 0) {
      EXPECT_EQ(commands.back(), "ZH 8386379") << c.name;
      EXPECT_EQ(cap.text(), "") << c.name;
      // With three polls configured to read as moving and polls one second apart, the limit stop
      // is seen at 3 s.
      EXPECT_EQ(vc_.now() - start, 3 * kSecond) << c.name;  // three polls found it moving
    } else {
      EXPECT_EQ(commands.back(), "ST 2 ") << c.name;
      EXPECT_NE(cap.text().find(c.message), std::string::npos) << c.name;
      // The failure log names the abort error when aborted and the Z home error otherwise, which
      // in this table is the same as c.rc.
      EXPECT_NE(cap.text().find(std::string("mc_z_home_nova failed: ") + err_name(c.rc == ERR_RIZEVAZA_ABORTED
                                                                                       ? ERR_RIZEVAZA_ABORTED
                                                                                       : ERR_MC_CANT_FIND_Z_HOME)),
                std::string::npos)
          << c.name << cap.text();
    }
    if (std::string(c.name) == "never stops") {
      // Polls at 0..5 s; the one at 5 s sees the limit passed; then the stop.
      EXPECT_EQ(vc_.now() - start, 5 * kSecond + 250 * kMs);
    }
  }
}

}  // namespace
