// The wrapper back end's open and close: the open on its own thread while
// u_idle runs (the simulator holds the open until the test lets it go), open
// failures and their codes, the configuration file and the bridge MAC passed,
// close and a second open (the library initialised again), CAN events
// reaching the CAN event queues, and the program's own CAN handlers given
// back after a failed open, registration or close (without a bridge their
// registration reports the bridge's "not connected"; with the CAN simulator
// connected it succeeds), and the open on the caller's thread when its own
// thread cannot start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "can/bridge.h"
#include "can/can_fixture.h"
#include "can/decoder_state.h"
#include "motion/vtx.h"
#include "quem/canevents.h"
#include "quem/devevent.h"
#include "quem/errors.h"
#include "quem/motion.h"
#include "support/capture.h"
#include "vtx_fixture.h"

namespace vtx = quem::motion::vtx;
using quem::test::CapturePrint;
using quem::test::SimMwi;

namespace {

// The program's own CAN handlers registered again, without a bridge.
const char kRestored[] =
    "can_register_events canErr = -2\n"
    "Error registering for VT processing of CAN events\n";

class VtxOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    sip_.instrBdType = SB_BOARD_CAN;
    bridge_.macAddress[0] = 0x00;
    bridge_.macAddress[1] = 0x1a;
    bridge_.macAddress[5] = 0x42;
    sip_.canInfo = &bridge_;
  }
  void TearDown() override {
    vtx::set_thread_starter(nullptr);
    mc_close_comm(&m_);
  }
  // Opens as mc_init does, with the system and a configuration path.
  int open(const char *config = "stage.cfg", int flag = 0) {
    const vtx::ScopedOpenContext context({&sip_, config});
    return mc_open_comm(&m_, "VantorisX", flag, 0);
  }
  SimMwi sim_{QUEM_SIM_MWI};
  mci m_ = quem::test::wrapper_record();
  can_bridge_info bridge_{};
  sysInfo sip_{};
  CapturePrint capture_;
};

int idle_calls = 0;
SimMwi *idle_sim = nullptr;
// Lets the held open go once it was seen waiting and two idle calls passed.
void idle_releasing() {
  ++idle_calls;
  if (idle_calls >= 2 && idle_sim->open_waiting() != 0) idle_sim->release_open();
}

TEST_F(VtxOpen, SlowOpenRunsOnItsOwnThreadWhileIdleIsCalled) {
  sim_.slow_open(1);
  idle_calls = 0;
  idle_sim = &sim_;
  void (*previous)(void) = u_idle;
  u_idle = idle_releasing;
  const auto start = sim_.clock().now();
  EXPECT_EQ(open(), 0);
  u_idle = previous;
  EXPECT_GE(idle_calls, 2);
  EXPECT_GE(sim_.clock().now() - start, 2 * quem::platform::kNanosPerSecond);
  EXPECT_EQ(sim_.open_waiting(), 0);
  EXPECT_EQ(m_.handle, 7);
  EXPECT_EQ(sim_.is_open(), 1);
}

int starts = 0;
std::thread no_thread(void (*)(void *), void *) {
  ++starts;
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}
std::thread no_memory(void (*)(void *), void *) {
  ++starts;
  throw std::bad_alloc();
}
int idle_count = 0;
void count_idle() { ++idle_count; }

// The open thread cannot start: the starter threw, so no thread exists, and
// the open (its success and its failures) happens on the caller's thread
// without an idle call or a second's wait.
TEST_F(VtxOpen, OpenRunsOnTheCallersThreadWhenNoThreadStarts) {
  struct Case {
    const char *what;
    vtx::ThreadStarter starter;
    int library;  // OpenComm_MWI's answer
    int result;
  };
  const Case cases[] = {
      {"no thread", no_thread, 0, 0},
      {"no memory for the thread", no_memory, 0, 0},
      {"no thread, configuration missing", no_thread, 278, ERR_MC_CONFIG_MISSING},
  };
  void (*previous)(void) = u_idle;
  for (const Case &c : cases) {
    vtx::set_thread_starter(c.starter);
    sim_.fail("OpenComm_MWI", c.library);
    starts = 0;
    idle_count = 0;
    u_idle = count_idle;
    const auto start = sim_.clock().now();
    EXPECT_EQ(open(), c.result) << c.what;
    u_idle = previous;
    EXPECT_EQ(starts, 1) << c.what;
    EXPECT_EQ(idle_count, 0) << c.what;
    EXPECT_EQ(sim_.clock().now(), start) << c.what;
    EXPECT_EQ(m_.handle, c.result == 0 ? 7 : -1) << c.what;
    EXPECT_EQ(sim_.is_open(), c.result == 0 ? 1 : 0) << c.what;
    EXPECT_EQ(mc_close_comm(&m_), 0) << c.what;
  }
  // The ordinary starter again: the open runs on its thread while the caller
  // idles a second at a time.
  vtx::set_thread_starter(nullptr);
  sim_.fail("OpenComm_MWI", 0);
  sim_.slow_open(1);
  idle_calls = 0;
  idle_sim = &sim_;
  u_idle = idle_releasing;
  EXPECT_EQ(open(), 0);
  u_idle = previous;
  EXPECT_GE(idle_calls, 2);
  EXPECT_EQ(m_.handle, 7);
}

TEST_F(VtxOpen, OpenPassesConfigurationFlagAndMac) {
  struct Case {
    int board;
    bool bridge;
    const char *mac;
  };
  const Case cases[] = {{SB_BOARD_CAN, true, "00:1a:00:00:00:42"},
                        {SB_BOARD_CAN, false, "00:00:00:00:00:00"},
                        {SB_BOARD_CAN - 1, true, "00:00:00:00:00:00"}};
  for (const Case &c : cases) {
    sip_.instrBdType = c.board;
    sip_.canInfo = c.bridge ? &bridge_ : nullptr;
    sim_.clear_transcript();
    capture_.clear();
    ASSERT_EQ(open("/etc/stage.cfg", 3), 0);
    EXPECT_TRUE(sim_.saw(std::string("OpenCommFlagValue_MWI /etc/stage.cfg ") + c.mac + " 3 1"))
        << sim_.transcript();
    EXPECT_EQ(capture_.text(), "  Effective motion config file: stage_effective.cfg\n");
    EXPECT_TRUE(sim_.saw("RegisterCanEvents_MWI 7"));
    ASSERT_EQ(mc_close_comm(&m_), 0);
  }
}

TEST_F(VtxOpen, OpenFailuresAndTheirCodes) {
  struct Case {
    int library, converted, result;
  };
  const Case cases[] = {{278, ERR_MC_CONFIG_MISSING, ERR_MC_CONFIG_MISSING},
                        {279, ERR_MC_CONFIG_CORRUPT, ERR_MC_CONFIG_CORRUPT},
                        {277, ERR_MC_CONFIRM_INIT, ERR_MC_CONFIRM_INIT},
                        {21, ERR_MC_KILL_SWITCH, ERR_MC_KILL_SWITCH_DURING_INIT},
                        {12, ERR_MC_AXIS_BUSY, ERR_MC_COMM},
                        {300, ERR_MC_MISC, ERR_MC_COMM}};
  for (const Case &c : cases) {
    sim_.fail("OpenComm_MWI", c.library);
    capture_.clear();
    EXPECT_EQ(open(), c.result) << c.library;
    EXPECT_EQ(m_.handle, -1);
    EXPECT_EQ(capture_.text(), "mc_open_comm_vtx() error opening stage.cfg err=" +
                                   std::to_string(c.converted) +
                                   "\nmc_open_comm_vtx() error message\nOpenComm_MWI failed with "
                                   "code " + std::to_string(c.library) + "\n" + kRestored);
  }
}

TEST_F(VtxOpen, CloseAndOpenAgainInitialisesTheLibraryAgain) {
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(sim_.init_calls(), 1);
  sim_.clear_transcript();
  capture_.clear();
  ASSERT_EQ(mc_close_comm(&m_), 0);
  EXPECT_EQ(m_.handle, -1);
  EXPECT_EQ(sim_.transcript(),
            "UnregisterCanEvents_MWI 7\nGetErrorString_MWI 7\nCloseComm_MWI 7\n"
            "CloseDoreraDidevezIzazarivo_MWI\n");
  EXPECT_EQ(capture_.text(), kRestored);
  EXPECT_EQ(mc_close_comm(&m_), 0);  // closed already: nothing happens
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(sim_.init_calls(), 2);
  EXPECT_EQ(sim_.is_open(), 1);
  // An open over an open controller closes it first.
  sim_.clear_transcript();
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(sim_.transcript().rfind("CloseComm_MWI 7\n", 0), std::string::npos);
  EXPECT_TRUE(sim_.saw("CloseComm_MWI 7"));
  EXPECT_EQ(sim_.init_calls(), 3);
}

TEST_F(VtxOpen, CanEventsReachTheCanQueues) {
  sip_.sysType = 11;  // a turret position PDO decodes into event 14
  sip_.turret = 2;
  quem::can::reset_decoder_state();
  ASSERT_EQ(open(), 0);
  const std::uint8_t pdo[8] = {3, 0, 0, 0, 0, 0, 0, 8};
  const std::uint8_t five[5] = {1, 2, 3, 4, 77};
  ASSERT_EQ(sim_.send_can(0x1BF, 5, pdo, 10, 11, 12, 13, five, 14), 0);
  EXPECT_TRUE(can_process_events(&sip_));
  can_event_record event{};
  ASSERT_TRUE(can_take_event(&event));
  EXPECT_EQ(event.kind, CAN_EVENT_EMERGENCY);
  EXPECT_EQ(event.emcy.valueA, 10u);
  EXPECT_EQ(event.emcy.valueB, 11u);
  EXPECT_EQ(event.emcy.valueC, 12u);
  EXPECT_EQ(event.emcy.valueD, 13);
  EXPECT_EQ(event.emcy.data[4], 77);
  EXPECT_EQ(event.emcy.valueE, 14);
  EXPECT_FALSE(can_take_event(&event));
  can_decoded_event decoded{};
  ASSERT_TRUE(can_take_decoded_event(&decoded));
  EXPECT_EQ(decoded.code, CAN_EV_TURRET_CHANGED);
  EXPECT_EQ(decoded.pdo.cobId, 0x1BFu);
  EXPECT_EQ(decoded.pdo.word2, 5u);
  EXPECT_EQ(decoded.pdo.data[7], 8);
  EXPECT_FALSE(can_take_decoded_event(&decoded));
  // After the close the library holds no pass-through.
  ASSERT_EQ(mc_close_comm(&m_), 0);
  EXPECT_EQ(sim_.send_can(0x1BF, 5, pdo, 10, 11, 12, 13, five, 14), -1);
}

TEST_F(VtxOpen, FailedRegistrationGivesTheHandlersBack) {
  sim_.can_answers(0, 1);
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(capture_.text(),
            std::string("  Effective motion config file: stage_effective.cfg\n"
                        "mc_open_comm_vtx() failed to register for PDO and EMCY events\n"
                        "register refused\n") +
                kRestored);
  // Nothing registered: the close does not unregister.
  sim_.clear_transcript();
  ASSERT_EQ(mc_close_comm(&m_), 0);
  EXPECT_FALSE(sim_.saw("UnregisterCanEvents_MWI 7"));
}

TEST_F(VtxOpen, FailedCloseKeepsTheHandleAndGivesTheHandlersBack) {
  ASSERT_EQ(open(), 0);
  sim_.fail("CloseComm_MWI", 256);
  sim_.can_answers(1, 0);
  capture_.clear();
  EXPECT_EQ(mc_close_comm(&m_), ERR_MC_COMM);
  EXPECT_EQ(m_.handle, 7);
  const std::string text = capture_.text();
  EXPECT_EQ(text.rfind("mc_close_comm_vtx() error unregistering PDO and EMCY events\nunregister "
                       "refused\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("mc_close_comm_vtx failed: ERR_MC_COMM; CloseComm_MWI failed with code 256\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.substr(text.size() - std::strlen(kRestored)), kRestored);
  EXPECT_FALSE(sim_.saw("CloseDoreraDidevezIzazarivo_MWI"));
  sim_.fail("CloseComm_MWI", 0);
  EXPECT_EQ(mc_close_comm(&m_), 0);
}

TEST_F(VtxOpen, WrongKindIsRefused) {
  mci other = quem::test::wrapper_record();
  other.kind = MC_KIND_SERIAL;
  other.handle = 7;
  const quem::motion::Backend table = vtx::table();
  EXPECT_EQ(table.open_comm(&other, "stage.cfg", 0, 0), ERR_MC_WRONG_MC);
  EXPECT_EQ(table.close_comm(&other), ERR_MC_WRONG_MC);
  EXPECT_EQ(sim_.transcript(), "");
}

TEST(VtxOpenNarrow, UnknownConfigurationAndNoPassThrough) {
  struct Case {
    const char *path;
    const char *effective;
    bool registers;
  };
  for (const Case &c : {Case{QUEM_SIM_MWI_NARROW, "Unknown - Look in SystemInfo.config", true},
                        Case{QUEM_SIM_MWI_NOUNREG, "stage_effective.cfg", false}}) {
    SimMwi sim(c.path);
    mci m = quem::test::wrapper_record();
    CapturePrint capture;
    ASSERT_EQ(vtx::load_library(), 0);
    capture.clear();
    ASSERT_EQ(mc_open_comm(&m, "stage.cfg", 0, 0), 0);
    EXPECT_EQ(capture.text(), std::string("  Effective motion config file: ") + c.effective + "\n");
    EXPECT_EQ(sim.saw("RegisterCanEvents_MWI 7"), c.registers) << sim.transcript();
    EXPECT_EQ(mc_close_comm(&m), 0);
  }
}

// With the bridge connected (the CAN simulator loaded by the bridge loader),
// giving the CAN events back to the program's own handlers succeeds: after
// a failed open, a refused pass-through registration and a close.
class VtxOpenBridge : public VtxOpen {
 protected:
  void SetUp() override {
    VtxOpen::SetUp();
    setenv(quem::can::kBridgeLibraryEnv, QUEM_SIM_CAN, 1);
    quem::can::reset_bridge_for_tests();
    ASSERT_EQ(quem::can::load_bridge(), quem::can::BridgeSource::library);
    can_.reset();
    can_.add_bridge({192, 168, 1, 20}, {0x00, 0x1a, 0x00, 0x00, 0x00, 0x42});
    ASSERT_EQ(quem::can::bridge_api().Connect(192u | 168u << 8 | 1u << 16 | 20u << 24), 1);
  }
  void TearDown() override {
    VtxOpen::TearDown();
    can_.reset();
    quem::can::reset_bridge_for_tests();
    unsetenv(quem::can::kBridgeLibraryEnv);
  }
  // How often the bridge got the program's handlers.
  int handlers_given() const {
    const auto lines = can_.transcript();
    return static_cast<int>(std::count(lines.begin(), lines.end(), "CAN_RegisterEvents set"));
  }
  quem::test::SimCan can_;
};

TEST_F(VtxOpenBridge, HandlersGivenBackReportSuccess) {
  const std::string given = "VT registered for processing of CAN events\n";
  struct Case {
    const char *what;
    int open_code;        // OpenComm_MWI's answer
    int register_answer;  // RegisterCanEvents_MWI's answer (0: refused)
    int result;
    std::string text;     // what the open prints before the handlers go back
  };
  const Case cases[] = {
      {"open refused", 278, 1, ERR_MC_CONFIG_MISSING,
       "mc_open_comm_vtx() error opening stage.cfg err=" + std::to_string(ERR_MC_CONFIG_MISSING) +
           "\nmc_open_comm_vtx() error message\nOpenComm_MWI failed with code 278\n"},
      {"pass-through refused", 0, 0, 0,
       "  Effective motion config file: stage_effective.cfg\n"
       "mc_open_comm_vtx() failed to register for PDO and EMCY events\nregister refused\n"},
  };
  for (const Case &c : cases) {
    sim_.fail("OpenComm_MWI", c.open_code);
    sim_.can_answers(c.register_answer, 1);
    const int before = handlers_given();
    capture_.clear();
    EXPECT_EQ(open(), c.result) << c.what;
    EXPECT_EQ(capture_.text(), c.text + given) << c.what;
    EXPECT_EQ(handlers_given(), before + 1) << c.what;
    EXPECT_EQ(mc_close_comm(&m_), 0) << c.what;
  }
  // A close after a good open gives them back too; the open itself does not.
  sim_.fail("OpenComm_MWI", 0);
  sim_.can_answers(1, 1);
  ASSERT_EQ(open(), 0);
  const int before = handlers_given();
  capture_.clear();
  ASSERT_EQ(mc_close_comm(&m_), 0);
  EXPECT_EQ(capture_.text(), given);
  EXPECT_EQ(handlers_given(), before + 1);
}

// The whole initialisation through the core: mc_init with "VantorisX".
TEST(VtxInit, InitThroughTheCore) {
  SimMwi sim(QUEM_SIM_MWI);
  ASSERT_EQ(dev_init_cntrl(1), 0);
  sysInfo sip{};
  CapturePrint capture;
  ASSERT_EQ(mc_init(&sip, "/cfg/stage.cfg", "VantorisX", 2, 0), 0) << capture.text();
  mci *m = sip.motionCtrlInfo;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->kind, MC_KIND_WRAPPER);
  EXPECT_EQ(m->handle, 7);
  EXPECT_TRUE(sim.saw("OpenCommFlagValue_MWI /cfg/stage.cfg 00:00:00:00:00:00 2 1"))
      << sim.transcript();
  EXPECT_EQ(m->x_axis, 0);
  EXPECT_EQ(m->z_axis, 2);
  EXPECT_EQ(m->axis[5].label, 'T');
  EXPECT_TRUE(dev_is_registered(static_cast<quem_handle>(m->handle)));
  // The device event manager finds the controller when the library has an
  // event, through the wrapper's poll hook.
  dev_event found{};
  EXPECT_EQ(dev_data_read(DEV_MOTION, &found, 0), DEV_NO_INPUT);
  sim.event(4, 2, 1234);
  EXPECT_EQ(dev_data_read(DEV_MOTION, &found, 0), DEV_MOTION);
  EXPECT_EQ(found.record, m);
  int event = 0, axis = 0;
  std::int32_t value = 0;
  ASSERT_EQ(mc_get_event(m, &event, &axis, &value), 0);
  EXPECT_EQ(event, 4);
  EXPECT_EQ(axis, 2);
  EXPECT_EQ(value, 1234);
  EXPECT_EQ(dev_data_read(DEV_MOTION, &found, 0), DEV_NO_INPUT);
  EXPECT_EQ(mc_done(&sip), 0);
  EXPECT_EQ(sim.is_open(), 0);
  dev_close_cntrl();
}

}  // namespace
