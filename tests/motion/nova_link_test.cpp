// The serial motion controller link against the simulated controller on a
// memory line under a virtual clock: bytes on the wire, refusals and
// retries, time-outs, the controller's own lines in every reader mode,
// events, line ends and the per-controller lock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "motion/nova_link.h"
#include "motion_serial_sim.h"
#include "platform/clock.h"
#include "quem/errors.h"
#include "quem/serial.h"
#include "support/capture.h"

namespace qm = quem::motion;
namespace qp = quem::platform;
namespace qs = quem::sim;
using quem::test::CapturePrint;

namespace {

constexpr qp::Nanos kMs = qp::kNanosPerMilli;

qs::Bytes bytes(std::string_view text) { return qs::Bytes(text.begin(), text.end()); }

// The controller on a memory line, its port open with the library's
// standard settings and time-outs, and a link on that port whose hooks
// record what the controller's own lines did.
class NovaLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sio_open(mem_.name().c_str(), &h_), 0);
    ASSERT_EQ(sio_init(h_, nullptr, 0), 0);
    link_.set_handle(h_);
    qm::NovaHooks hooks;
    hooks.controller_state = [this](int s) { states_.push_back(s); };
    hooks.positions = [this](const qm::AxisSteps &p) { positions_.push_back(p); };
    hooks.function_key = [this](int k) { keys_.push_back(k); };
    link_.set_hooks(std::move(hooks));
    qm::set_position_report_holdoff(-1.0e9);
  }
  void TearDown() override {
    if (h_ != INVALID_HANDLE_VALUE) {
      EXPECT_EQ(sio_close(&h_), 0);
    }
  }
  // Lines the controller received with a right checksum.
  std::size_t sends() const { return sim_.commands().size(); }

  qp::VirtualClock vc_;
  qp::ScopedClock use_{vc_};
  qs::MotionSerialSim sim_;
  qs::MemoryLink mem_{sim_, "/sim/motion-serial"};
  quem_handle h_ = INVALID_HANDLE_VALUE;
  qm::NovaLink link_;
  std::vector<int> states_;
  std::vector<qm::AxisSteps> positions_;
  std::vector<int> keys_;
};

TEST_F(NovaLink, BytesOnTheWire) {
  std::string reply;
  ASSERT_EQ(link_.query("RS ", "RS", reply), 0);
  EXPECT_EQ(sim_.received(), (qs::Bytes{0x52, 0x53, 0x20, 0x45, 0x0A}));
  const qs::Bytes sent = sim_.sent();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(qs::Bytes(sent.begin(), sent.begin() + 3), (qs::Bytes{0x06, 0x46, 0x0A}));
  EXPECT_EQ(reply, "RS 2 2 2 2 2 2 0");

  // A refusal is the line 15 55 0A; the command goes out again unchanged.
  sim_.nak(1);
  sim_.clear_transcript();
  ASSERT_EQ(link_.send_command("ST 0 "), 0);
  EXPECT_EQ(sim_.sent(), (qs::Bytes{0x15, 0x55, 0x0A, 0x06, 0x46, 0x0A}));
  const qs::Bytes st = bytes("ST 0 \x57\n");
  qs::Bytes twice = st;
  twice.insert(twice.end(), st.begin(), st.end());
  EXPECT_EQ(sim_.received(), twice);
}

TEST_F(NovaLink, RefusalsAreSentAgainUpToFiveSends) {
  struct Case {
    int naks;
    int rc;
    std::size_t sends;
  };
  const Case cases[] = {{0, 0, 1}, {1, 0, 2}, {4, 0, 5}, {5, ERR_MC_RECV_FAILED, 5}, {7, ERR_MC_RECV_FAILED, 5}};
  for (const Case &c : cases) {
    sim_.clear_transcript();
    const std::size_t before = sends();
    sim_.nak(c.naks);
    EXPECT_EQ(link_.send_command("MV 1 100"), c.rc) << c.naks;
    EXPECT_EQ(sends() - before, c.sends) << c.naks;
    ASSERT_EQ(link_.flush(), 0);
    sim_.nak(0);
    // Refusals left over from a case that ran out of sends are used up here.
    while (link_.send_command("ST 6 ") != 0) {
    }
  }
}

TEST_F(NovaLink, BadChecksumFailsAtOnceAndDiscardsInput) {
  CapturePrint cap;
  sim_.bad_checksum(1);
  const unsigned purges = mem_.line().purge_count();
  std::string reply;
  EXPECT_EQ(link_.query("RS ", "RS", reply), ERR_MC_RECV_FAILED);
  EXPECT_EQ(sends(), 1u);  // not sent again
  EXPECT_GT(mem_.line().purge_count(), purges);
  EXPECT_NE(cap.text().find("checksum error"), std::string::npos);
  // The RS reply that followed the bad ACK was discarded with it.
  ASSERT_EQ(link_.query("RR ", "RR", reply), 0);
  EXPECT_EQ(reply, "RR 2 0 ");
}

TEST_F(NovaLink, SilenceTimesOutOnThePortTimeouts) {
  sim_.script(qs::Fault::silence());
  const qp::Nanos start = vc_.now();
  EXPECT_EQ(link_.send_command("ST 0 "), ERR_MC_RECV_TIMEOUT);
  EXPECT_EQ(vc_.now() - start, 2000 * kMs);  // the standard total read time-out
  EXPECT_EQ(sends(), 1u);
}

TEST_F(NovaLink, SlowAndTruncatedAnswers) {
  struct Case {
    const char *name;
    qs::Fault fault;
    int rc;
  };
  const Case cases[] = {
      {"slow within the time-out", qs::Fault::delay_first(1900 * kMs), 0},
      {"too slow", qs::Fault::delay_first(2100 * kMs), ERR_MC_RECV_TIMEOUT},
      {"reply cut", qs::Fault::truncate(7), ERR_MC_RECV_TIMEOUT},  // ACK and "RS 0"
  };
  for (const Case &c : cases) {
    sim_.script(c.fault);
    std::string reply;
    EXPECT_EQ(link_.query("RS ", "RS", reply), c.rc) << c.name;
    ASSERT_EQ(link_.flush(), 0);
    // The next exchange is clean: nothing of a cut line sticks to it.
    ASSERT_EQ(link_.query("RP ", "RP", reply), 0) << c.name;
    EXPECT_EQ(reply, "RP 0 0 0 0 0 0") << c.name;
  }
}

TEST_F(NovaLink, ControllerLinesBetweenAnswers) {
  struct Case {
    const char *line;
    std::vector<int> states;
  };
  const Case cases[] = {
      {"RP 1 2 3 4 5 6", {}},  // skipped, no effect outside event reads
      {"RF 2", {}},
      {"EP", {qm::kStateKillSwitch}},
      {"EL", {qm::kStateNeedsReset}},
  };
  for (const Case &c : cases) {
    states_.clear();
    sim_.inject_before_ack(c.line);
    sim_.inject_before_reply(c.line);
    std::string reply;
    ASSERT_EQ(link_.query("RS ", "RS", reply), 0) << c.line;
    EXPECT_EQ(reply, "RS 2 2 2 2 2 2 0") << c.line;
    std::vector<int> twice = c.states;
    twice.insert(twice.end(), c.states.begin(), c.states.end());
    EXPECT_EQ(states_, twice) << c.line;
  }
  EXPECT_TRUE(positions_.empty());
  EXPECT_TRUE(keys_.empty());
  // A position query takes the RP line as its reply.
  sim_.set_axis(0, {.position = 42});
  std::string reply;
  ASSERT_EQ(link_.query("RP ", "RP", reply), 0);
  EXPECT_EQ(reply, "RP 42 0 0 0 0 0");
}

TEST_F(NovaLink, UnexpectedLineFailsAndDiscardsInput) {
  struct Case {
    const char *line;
    bool before_ack;
  };
  const Case cases[] = {{"XY 1", true}, {"RR 2 0 ", false}, {"\x15", false}};
  for (const Case &c : cases) {
    if (c.before_ack) sim_.inject_before_ack(c.line);
    else sim_.inject_before_reply(c.line);
    const unsigned purges = mem_.line().purge_count();
    std::string reply;
    EXPECT_EQ(link_.query("RS ", "RS", reply), ERR_MC_RECV_FAILED) << c.line;
    EXPECT_GT(mem_.line().purge_count(), purges) << c.line;
    ASSERT_EQ(link_.query("RS ", "RS", reply), 0) << c.line;
  }
}

TEST_F(NovaLink, LineEndsAndLongLines) {
  // CR LF, CR alone and LF alone all end a line; the LF of a CR LF pair is
  // no empty line.
  sim_.send_raw(bytes(qs::motion_line("EP").substr(0, 3) + "\r\n"));
  sim_.send_raw(bytes(qs::motion_line("EL").substr(0, 3) + "\r"));
  sim_.send_raw(bytes(qs::motion_line("RF 1")));
  qm::NovaEvent e;
  ASSERT_EQ(link_.read_event(e), 0);
  EXPECT_EQ(e.kind, qm::kEventEstop);
  ASSERT_EQ(link_.read_event(e), 0);
  EXPECT_EQ(e.kind, qm::kEventReset);
  ASSERT_EQ(link_.read_event(e), 0);
  EXPECT_EQ(e.kind, qm::kEventFunctionKey);

  // An empty line is refused.
  sim_.send_raw(bytes("\n"));
  EXPECT_EQ(link_.read_event(e), ERR_MC_RECV_FAILED);

  // The longest line (255 with its checksum) is read; one byte more is
  // refused, and the reader goes on with the next line.
  const std::string longest = "RF" + std::string(251, ' ') + "3";
  ASSERT_EQ(longest.size() + 1, qm::kMaxLine);
  sim_.send_line(longest);
  ASSERT_EQ(link_.read_event(e), 0);
  EXPECT_EQ(e.value, 3);
  CapturePrint cap;
  sim_.send_line(longest + " ");
  EXPECT_EQ(link_.read_event(e), ERR_MC_RECV_FAILED);
  EXPECT_NE(cap.text().find("longer than 255"), std::string::npos);
  sim_.send_estop();
  ASSERT_EQ(link_.read_event(e), 0);
  EXPECT_EQ(e.kind, qm::kEventEstop);
}

TEST_F(NovaLink, EventsAndTheirEffects) {
  CapturePrint cap;
  qm::NovaEvent e;
  sim_.set_axis(2, {.position = -7});
  sim_.send_position_report();
  ASSERT_EQ(link_.read_event(e), 0);
  EXPECT_EQ(e.kind, qm::kEventPositions);
  EXPECT_EQ(e.steps, (qm::AxisSteps{0, 0, -7, 0, 0, 0}));
  ASSERT_EQ(positions_.size(), 1u);

  sim_.send_function_key(3);
  ASSERT_EQ(link_.read_event(e), 0);
  EXPECT_EQ(e.kind, qm::kEventFunctionKey);
  EXPECT_EQ(e.value, 3);
  EXPECT_EQ(keys_, std::vector<int>{3});
  sim_.send_function_key(4);
  EXPECT_EQ(link_.read_event(e), ERR_MC_RECV_FAILED);
  EXPECT_EQ(keys_, std::vector<int>{3});

  cap.clear();
  sim_.send_estop();
  ASSERT_EQ(link_.read_event(e), 0);
  EXPECT_EQ(e.kind, qm::kEventEstop);
  sim_.send_reset();
  ASSERT_EQ(link_.read_event(e), 0);
  EXPECT_EQ(e.kind, qm::kEventReset);
  EXPECT_EQ(states_, (std::vector<int>{qm::kStateKillSwitch, qm::kStateNeedsReset}));
  EXPECT_EQ(cap.text(),
            "mc_get_event_nova *mcState = MC_STATE_ESTOP\n"
            "mc_get_event_nova *mcState = MC_STATE_RESET\n");

  // A position report line missing a field is an error, not a report.
  sim_.send_line("RP 1 2 3 4 5");
  EXPECT_EQ(link_.read_event(e), ERR_MC_RECV_FAILED);
  // An ACK is no event.
  sim_.send_line("\x06");
  EXPECT_EQ(link_.read_event(e), ERR_MC_RECV_FAILED);
  EXPECT_EQ(positions_.size(), 1u);
}

TEST_F(NovaLink, PositionReportsHeldOffForThreeSeconds) {
  qm::set_position_report_holdoff(qm::clock_seconds());
  qm::NovaEvent e;
  struct Step {
    qp::Nanos advance;
    int kind;
  };
  const Step steps[] = {{0, qm::kEventNone}, {2999 * kMs, qm::kEventNone}, {1 * kMs, qm::kEventPositions}};
  for (const Step &s : steps) {
    vc_.advance(s.advance);
    sim_.send_position_report();
    ASSERT_EQ(link_.read_event(e), 0);
    EXPECT_EQ(e.kind, s.kind) << s.advance;
  }
  EXPECT_EQ(positions_.size(), 1u);
}

TEST_F(NovaLink, DrainReadsWhatWaits) {
  sim_.send_function_key(1);
  sim_.send_estop();
  sim_.send_position_report();
  int count = -1;
  EXPECT_EQ(link_.drain_events(&count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(keys_, std::vector<int>{1});
  EXPECT_EQ(states_, std::vector<int>{qm::kStateKillSwitch});
  EXPECT_EQ(link_.drain_events(&count), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(NovaLink, ReadTimeoutIsPutBackExactly) {
  const sio_timeouts odd = {7, 3, 1234, 5, 678};
  ASSERT_EQ(sio_set_timeouts(h_, &odd), 0);
  const qp::Nanos start = vc_.now();
  std::string text;
  EXPECT_EQ(link_.read_reply(qm::ReadMode::event, {}, text, 500), ERR_MC_RECV_TIMEOUT);
  EXPECT_EQ(vc_.now() - start, 500 * kMs);
  sio_timeouts now{};
  ASSERT_EQ(sio_get_timeouts(h_, &now), 0);
  EXPECT_EQ(std::memcmp(&now, &odd, sizeof now), 0);
  // Without a read time of its own, a read waits as the port says
  // (multiplier 3 for one byte plus 1234).
  const qp::Nanos again = vc_.now();
  EXPECT_EQ(link_.read_reply(qm::ReadMode::event, {}, text), ERR_MC_RECV_TIMEOUT);
  EXPECT_EQ(vc_.now() - again, 1237 * kMs);
}

TEST_F(NovaLink, TextsThatAreNoLineAreRefusedUnsent) {
  EXPECT_EQ(link_.send_command("RS\n"), ERR_INVALID_PARAM);
  EXPECT_EQ(link_.send_command(std::string(qm::kMaxLine, 'A')), ERR_INVALID_PARAM);
  EXPECT_TRUE(sim_.received().empty());
}

TEST_F(NovaLink, ClosedPortIsASendFailure) {
  ASSERT_EQ(sio_close(&h_), 0);
  EXPECT_EQ(link_.send_command("RS "), ERR_MC_SEND_FAILED);
}

// Two threads querying one controller at once each get their own reply:
// the link's lock keeps a transaction whole. On a pseudo-terminal in real
// time, so that the two threads' exchanges overlap.
TEST(NovaLinkThreads, TransactionsDoNotInterleave) {
  qs::MotionSerialSim sim;
  qs::PtyLink pty(sim);
  ASSERT_TRUE(pty.ok());
  quem_handle h = INVALID_HANDLE_VALUE;
  ASSERT_EQ(sio_open(pty.path().c_str(), &h), 0);
  ASSERT_EQ(sio_init(h, nullptr, 0), 0);
  qm::NovaLink link(h);
  constexpr int kRounds = 100;
  int failures[2] = {0, 0};
  auto worker = [&](int id, const char *command, const char *code) {
    for (int i = 0; i < kRounds; ++i) {
      std::string reply;
      if (link.query(command, code, reply) != 0 || reply.compare(0, 2, code) != 0) ++failures[id];
    }
  };
  std::thread a(worker, 0, "RS ", "RS");
  std::thread b(worker, 1, "RR ", "RR");
  a.join();
  b.join();
  EXPECT_EQ(failures[0], 0);
  EXPECT_EQ(failures[1], 0);
  EXPECT_EQ(sim.commands().size(), 2u * kRounds);
  EXPECT_EQ(sio_close(&h), 0);
}

}  // namespace
