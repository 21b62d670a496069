// KEV power-on and power-off against the board simulator and the wave
// monitor simulator: both transcripts, the monitor's system-type steps, the
// registry's scan entries, and both ports closed after a failure.
#include <string>
#include <vector>

#include "power_fixture.h"
#include "quem/wavemon.h"
#include "ramp/registry.h"
#include "wavemon_sim.h"

namespace quem::test {
namespace {

using Names = std::vector<std::string>;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// KEV runs on an SB_BOARD_HLX board with software version 13.
class KevPower : public PowerTest {
 public:
  void SetUp() override {
    PowerTest::SetUp();
    ASSERT_EQ(setenv("TQ_CONFIG_DIR", dir_.path().c_str(), 1), 0);
    // Set before each test and again after each failure row, so that every power-on finds a
    // calibrated, full-calibration monitor.
    monitor_.set_status_words({WaveMonSim::kCalibrated | WaveMonSim::kFullCal, 0, 0, 0, 0, 0, 10, 0, 0});
  }
  void TearDown() override {
    // Frees the monitor state before the base fixture frees the board.
    if (board_) wm_free_state(&rec());
    PowerTest::TearDown();
  }
  sysInfo &start_kev(int sys_type) {
    sysInfo &r = start_board(SB_BOARD_HLX, sys_type, 13);
    // A null wmState makes kev_inst_on create the monitor state and open the port named by wmComm.
    r.wmState = nullptr;
    r.wmComm = monitor_name_.data();
    r.wmMonOpd = 0.5;
    r.wmSysGain = 1.25f;
    r.instrBdLink.cameraBpix = 0;
    r.instrBdLink.badPixelCount = 0;
    r.instrBdLink.badPixelTable = nullptr;
    r.instrBdLink.cameraBpixFile = nullptr;
    r.instrBdLink.badPixel[0].x = -1;
    return r;
  }
  bool monitor_open() {
    // A record without monitor state counts as closed, so wm_handle is called only when state
    // exists.
    quem_handle *h = rec().wmState != nullptr ? wm_handle(&rec()) : nullptr;
    return h != nullptr && *h != INVALID_HANDLE_VALUE;
  }

  using WaveMonSim = sim::WaveMonSim;
  WaveMonSim monitor_;
  sim::MemoryLink monitor_link_{monitor_, "/sim/kev-monitor"};
  std::string monitor_name_ = "/sim/kev-monitor";
};

const Names kKevBoard = joined(kCommonStart, {"POWER_CHK_CMD", "DD_VOLTCHK_CMD", "LLC_MODE_READ_CMD", "LLC_MODE_SET_CMD", "WAND_MODE_CMD"});

TEST_F(KevPower, TunableSourceSystemSetsTheMonitorOpdAndTheScanEntries) {
  sysInfo &r = start_kev(19);
  CapturePrint cap;
  ASSERT_EQ(kev_inst_on(&r), 0) << cap.text();
  EXPECT_EQ(transcript(), kKevBoard);
  EXPECT_EQ(camera_work(), Names{});
  const Names sent = monitor_.commands();
  ASSERT_FALSE(sent.empty());
  // For system type 19, the monitor OPD is sent first: wmMonOpd 0.5 goes out as CL=5000000.
  EXPECT_EQ(sent[0], "CL=5000000");
  EXPECT_EQ(monitor_.monitor_opd(), 5000000);
  EXPECT_TRUE(has(cap.text(), "rr_get_ramp_info: ERR_NO_RAMP_INFO\n")) << cap.text();
  EXPECT_TRUE(has(cap.text(), "Instrument on at ")) << cap.text();
  // The full-calibration monitor's two scan entries.
  const rr_registry *reg = ramp::registry_of(&r);
  ASSERT_NE(reg, nullptr);
  ASSERT_EQ(reg->entries.size(), 2u);
  // The second of the two entries; its bucket count and scan length come from the monitor's status
  // words.
  EXPECT_EQ(reg->entries[1].hdr.nBuckets, 80);
  EXPECT_EQ(reg->entries[1].hdr.scanLen, 1250.0f);
  EXPECT_TRUE(link_open());
  EXPECT_TRUE(monitor_open());

  // Off: control mode 1, both ports closed.
  const std::size_t from = board_->sent();
  CapturePrint off;
  EXPECT_EQ(kev_inst_off(&r), 0);
  // Power-off sends only the light-level mode set to the board, then closes both ports.
  EXPECT_EQ(transcript(from), Names{"LLC_MODE_SET_CMD"});
  EXPECT_FALSE(link_open());
  EXPECT_FALSE(monitor_open());
  EXPECT_TRUE(has(off.text(), "Instrument off at ")) << off.text();
}

TEST_F(KevPower, GainSystemSetsTheSystemGain) {
  sysInfo &r = start_kev(27);
  CapturePrint cap;
  ASSERT_EQ(kev_inst_on(&r), 0) << cap.text();
  const Names sent = monitor_.commands();
  ASSERT_FALSE(sent.empty());
  // For system type 27, the gain 1.25 is sent with six decimals, and no "CL=" command follows.
  EXPECT_EQ(sent[0], "SS=1.250000");
  // rfind with position 0 tests for the "CL=" prefix only.
  for (const std::string &c : sent) EXPECT_NE(c.rfind("CL=", 0), 0u) << c;
}

TEST_F(KevPower, AFailureClosesBothPorts) {
  struct Row {
    const char *what;
    void (*arrange)(KevPower &t);
    int rc;
  } rows[] = {
      {"monitor refuses the OPD", [](KevPower &t) { t.monitor_.nak(1); }, ERR_WM_NAK},
      {"power check", [](KevPower &t) { t.dev().set_status("POWER_CHK_CMD", 3); }, ERR_INST_POWER},
      {"light-level mode", [](KevPower &t) { t.dev().refuse_command("LLC_MODE_SET_CMD"); }, ERR_UZ_RECV_FAILED},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    sysInfo &r = start_kev(19);
    row.arrange(*this);
    CapturePrint cap;
    EXPECT_EQ(kev_inst_on(&r), row.rc);
    // Whatever step failed, the power-on prints its own name with the error's name.
    EXPECT_TRUE(has(cap.text(), std::string("kev_inst_on: ") + err_name(row.rc) + "\n")) << cap.text();
    EXPECT_FALSE(link_open());
    EXPECT_FALSE(monitor_open());
    // Both ports can be opened again at once.
    monitor_.set_status_words({WaveMonSim::kCalibrated | WaveMonSim::kFullCal, 0, 0, 0, 0, 0, 10, 0, 0});
    dev().set_status("POWER_CHK_CMD", 0);
    dev().refuse_command("");
    CapturePrint again;
    // Both ports were closed by the failure, so an immediate retry with the faults removed must
    // succeed.
    EXPECT_EQ(kev_inst_on(&r), 0) << again.text();
    // A fresh board and monitor state for the next row.
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace quem::test
