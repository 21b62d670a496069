// wm_init_ramp_info: the registry entries of a wave-monitor system get
// their slots and header words; a tunable source's entries are set aside
// for its two scan entries, whose constants follow the monitor's kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "quem/errors.h"
#include "quem/ramp.h"
#include "quem/wavemon.h"
#include "ramp/registry.h"
#include "serial_peer.h"
#include "support/capture.h"
#include "wavemon_sim.h"

namespace quem::test {
namespace {

class WmRampInfo : public ::testing::Test {
 public:
  void SetUp() override {
    // HLX board with no open handle: start_monitor opens the link itself, and the refusal tests
    // never touch the board.
    rec_.instrBdType = SB_BOARD_HLX;
    rec_.instrBdLink.handle = INVALID_HANDLE_VALUE;
  }
  void TearDown() override {
    // Runs after every test, so a registry or monitor state left by a failed assertion is not
    // carried into the next test.
    rr_free_ramp_info(&rec_);
    wm_free_state(&rec_);
  }
  // A registry of `n` entries named r0, r1, ..., every header word 189..196 at 7.
  void registry(int n) {
    // Creates the registry on the record if it has none, so repeated calls append to the same
    // entry list unless rr_free_ramp_info ran in between.
    rr_registry &reg = ramp::ensure_registry(rec_);
    for (int i = 0; i < n; ++i) {
      ramp::RegistryEntry e;
      e.name = "r" + std::to_string(i);
      // Both header words start at 7 so the checks can see that wm_init_ramp_info overwrote them
      // rather than found zeros.
      e.hdr.unused189[0] = e.hdr.unused189[1] = 7;
      // Monitor systems must leave this 13 untouched, while the tunable-source path replaces it
      // with the kind's bucket count.
      e.hdr.nBuckets = 13;
      reg.entries.push_back(e);
    }
  }
  // The monitor's start-up read with the given status word.
  void start_monitor(std::uint32_t word0) {
    // Only the first status word varies between rows; it decides the monitor kind that the
    // scan-entry constants follow.
    monitor_.set_status_words({word0, 0, 0, 0, 0, 0, 10, 0, 0});
    quem_handle *h = wm_handle(&rec_);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(wm_comm_open_fd(h, link_.name().c_str()), 0);
    // Silences what the start-up prints, so it cannot mix into the output other tests capture.
    CapturePrint quiet;
    ASSERT_EQ(wm_startup(&rec_), 0);
  }

  // Members are built in declaration order: the virtual clock before the scope that installs it,
  // and the simulator before the link that refers to it.
  platform::VirtualClock vc_;
  platform::ScopedClock use_{vc_};
  sysInfo rec_{};
  sim::WaveMonSim monitor_;
  sim::MemoryLink link_{monitor_, "/sim/wm-ramp-info"};
};

// Each refused type prints the same one-line message; sysType 27 is refused only because the board
// type is zeroed, and a null record gets ERR_INVALID_PARAM instead.
TEST_F(WmRampInfo, SystemsWithoutAMonitorAreRefused) {
  for (int sys_type : {0, 6, 18, 31}) {
    rec_.sysType = sys_type;
    CapturePrint cap;
    EXPECT_EQ(wm_init_ramp_info(&rec_), ERR_UNKNOWN);
    EXPECT_EQ(cap.text(), "wm_init_ramp_info: invalid system type\n");
  }
  rec_.sysType = 27;
  rec_.instrBdType = 0;
  EXPECT_EQ(wm_init_ramp_info(&rec_), ERR_UNKNOWN);
  EXPECT_EQ(wm_init_ramp_info(nullptr), ERR_INVALID_PARAM);
}

// On types 27, 32 and 33 each entry gets slot i, word 0 set to 0 and word 1 set to 1, its bucket
// count stays 13, and nothing is set aside.
TEST_F(WmRampInfo, MonitorSystemsNumberTheSlotsAndSetTheHeaderWords) {
  struct Row {
    int sys_type, word;
  } rows[] = {{27, 0}, {32, 0}, {33, 0}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.sys_type);
    rec_.sysType = row.sys_type;
    registry(3);
    ASSERT_EQ(wm_init_ramp_info(&rec_), 0);
    const rr_registry *reg = ramp::registry_of(&rec_);
    ASSERT_EQ(reg->entries.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      const ramp::RegistryEntry &e = reg->entries[static_cast<std::size_t>(i)];
      EXPECT_EQ(e.slot, i);
      EXPECT_EQ(e.hdr.unused189[0], row.word);
      EXPECT_EQ(e.hdr.unused189[1], 1);
      EXPECT_EQ(e.hdr.nBuckets, 13);
    }
    EXPECT_TRUE(reg->setAside.empty());
    // Freeing between rows makes the next registry(3) build three fresh entries instead of six.
    rr_free_ramp_info(&rec_);
  }
  // Without ramp files (no registry) there is nothing to set up.
  EXPECT_EQ(wm_init_ramp_info(&rec_), 0);
  EXPECT_EQ(ramp::registry_of(&rec_), nullptr);
}

// Rows: full-cal kind gives 80 buckets, rate 4000, 19000 points, scan length 1250; the other kind
// 240, 1000, 30000, 1.625; a calibrated monitor with neither flag gives all zeros.
TEST_F(WmRampInfo, ATunableSourceGetsTwoScanEntriesByTheMonitorKind) {
  struct Row {
    int sys_type;
    std::uint32_t word0;
    int buckets, rate, points;
    float scan_len;
  } rows[] = {
      {19, sim::WaveMonSim::kCalibrated | sim::WaveMonSim::kFullCal, 80, 4000, 19000, 1250.0f},
      {30, sim::WaveMonSim::kCalibrated | sim::WaveMonSim::kOtherKind, 240, 1000, 30000, 1.625f},
      {19, sim::WaveMonSim::kCalibrated, 0, 0, 0, 0.0f},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.buckets);
    rec_.sysType = row.sys_type;
    start_monitor(row.word0);
    registry(3);
    ASSERT_EQ(wm_init_ramp_info(&rec_), 0);
    const rr_registry *reg = ramp::registry_of(&rec_);
    // The three file entries are replaced by exactly two scan entries with empty samples.
    ASSERT_EQ(reg->entries.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      const ramp::RegistryEntry &e = reg->entries[static_cast<std::size_t>(i)];
      EXPECT_EQ(e.slot, i);
      EXPECT_EQ(e.hdr.nBuckets, row.buckets);
      EXPECT_EQ(e.hdr.updateRate, row.rate);
      EXPECT_EQ(e.hdr.nPoints, row.points);
      EXPECT_EQ(e.hdr.scanLen, row.scan_len);
      EXPECT_EQ(e.hdr.unused189[0], 0);
      EXPECT_EQ(e.hdr.rampType, 0);
      EXPECT_TRUE(e.samples.empty());
    }
    // The ramps from the files, treated as on the other systems, are kept aside.
    ASSERT_EQ(reg->setAside.size(), 3u);
    EXPECT_EQ(reg->setAside[2].name, "r2");
    EXPECT_EQ(reg->setAside[2].slot, 2);
    // Set-aside entries keep name and slot, but here word 0 is 1, not the 0 the monitor-only
    // systems get.
    EXPECT_EQ(reg->setAside[2].hdr.unused189[0], 1);
    EXPECT_EQ(reg->setAside[2].hdr.unused189[1], 1);
    rr_free_ramp_info(&rec_);
    // Dropping the monitor state lets the next row's start_monitor open the link and start up
    // again.
    wm_free_state(&rec_);
  }
}

}  // namespace
}  // namespace quem::test
