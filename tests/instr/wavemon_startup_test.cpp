// Wave-monitor status and calibration: the reply parsers and unit
// conversion as tables, wm_startup against the simulated monitor for each
// monitor kind, the calibration log, the limits in force, the ramp pair and
// the working state's life.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "instr/wavemon_internal.h"
#include "quem/sysutil.h"
#include "support/capture.h"
#include "wavemon_fixture.h"

namespace qs = quem::sim;
namespace wm = quem::instr::wm;
using quem::test::CapturePrint;
using quem::test::WaveMonTest;

namespace {

// Raw IEEE-754 bits of a float, so float fields can be laid into reply words.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Lays the words out low byte first, the order the parsers read. For example, 0x11223344 becomes
// 44 33 22 11.
qs::Bytes words_le(const std::vector<std::uint32_t> &words) {
  qs::Bytes out;
  for (std::uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  return out;
}

// The rows fit a factor of 1000 per step between the codes 1101 and 1105, with 1103 to 1101 giving
// 1e6. A code outside that span on either side, and the pair 0/0, gives HUGE_VAL.
TEST(WaveMonUnits, FactorsBetweenHertzCodes) {
  struct Row {
    int from, to;
    double factor;
  };
  const Row rows[] = {
      {1103, 1101, 1e6}, {1101, 1103, 1e-6}, {1105, 1101, 1e12}, {1102, 1102, 1.0},
      {1100, 1101, HUGE_VAL}, {1101, 1106, HUGE_VAL}, {0, 0, HUGE_VAL},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(::testing::Message() << r.from << " -> " << r.to);
    EXPECT_DOUBLE_EQ(wm::unit_factor(r.from, r.to), r.factor);
  }
}

// The rows fit this rule: the kind is the top four bits of word 0, and calibration is bit 0 of
// word 0. The calibration time is now minus word 6 when calibrated and 0 otherwise. Example:
// 0x8000F0F1 gives kind 0x80000000, calibrated 1, and a time of 1000000 - 7.
TEST(WaveMonParse, StatusWordsAndWhatTheRecordKeeps) {
  struct Row {
    const char *name;
    std::uint32_t word0;
    std::uint32_t word6;
    std::uint8_t calibrated;
    std::uint32_t kind;
    std::int64_t cal_time;  // with now = 1000000
  };
  const Row rows[] = {
      {"not calibrated", 0x40000000u, 50, 0, 0x40000000u, 0},
      {"calibrated, full kind", 0x40000001u, 50, 1, 0x40000000u, 1000000 - 50},
      {"calibrated, other kind, low bits kept out", 0x8000F0F1u, 7, 1, 0x80000000u, 1000000 - 7},
      {"all kind bits", 0xF0000003u, 0, 1, 0xF0000000u, 1000000},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // Nine words make the 36-byte MS? reply. Words 3 to 5 are the float tune limits in MHz and
    // become monitorLimits[1..3] in Hz (2000 gives 2e9), while monitorLimits[0] stays 0.
    // statusValue 0 to 3 take words 1, 2, 7 and 6, as signed values.
    const qs::Bytes reply = words_le({r.word0, 0xFFFFFFFEu, 17, bits(2000.0f), bits(0.5f), bits(125.0f), r.word6, 99, 0});
    wm_status st{};
    ASSERT_TRUE(wm::parse_status(reply, st));
    EXPECT_EQ(st.word[0], r.word0);
    EXPECT_EQ(st.word[6], r.word6);
    wm_calibration cal{};
    wm::apply_status(st, 1000000, cal);
    EXPECT_EQ(cal.status, r.word0);
    EXPECT_EQ(cal.kindBits, r.kind);
    EXPECT_EQ(cal.calibrated, r.calibrated);
    EXPECT_EQ(cal.calTime, r.cal_time);
    EXPECT_EQ(cal.statusValue[0], -2);
    EXPECT_EQ(cal.statusValue[1], 17);
    EXPECT_EQ(cal.statusValue[2], 99);
    EXPECT_EQ(cal.statusValue[3], static_cast<std::int32_t>(r.word6));
    EXPECT_DOUBLE_EQ(cal.monitorLimits[0], 0.0);
    EXPECT_DOUBLE_EQ(cal.monitorLimits[1], 2e9);
    EXPECT_DOUBLE_EQ(cal.monitorLimits[2], 5e5);
    EXPECT_DOUBLE_EQ(cal.monitorLimits[3], 1.25e8);
  }
  wm_status st{};
  // Only a 36-byte reply is accepted; one byte short or long is refused.
  EXPECT_FALSE(wm::parse_status(qs::Bytes(35, 0), st));
  EXPECT_FALSE(wm::parse_status(qs::Bytes(37, 0), st));
}

// The long form is 40 bytes: four float ADC gains, the float system gain, four 16-bit
// little-endian offsets, and three float phase offsets. The phase offsets are stored as doubles.
TEST(WaveMonParse, ShortAndLongCalibrationReplies) {
  // Long: gains 1.5, 2, -0.25, 8; system gain 3.75; offsets 1, 0x1234,
  // 0xFFFF, 0; phase offsets 0.5, -1, 90.
  qs::Bytes reply = words_le({bits(1.5f), bits(2.0f), bits(-0.25f), bits(8.0f), bits(3.75f)});
  // Offsets low byte first: 01 00 is 1, 34 12 is 0x1234, FF FF is 0xFFFF.
  for (std::uint8_t b : {0x01, 0x00, 0x34, 0x12, 0xFF, 0xFF, 0x00, 0x00}) reply.push_back(b);
  const qs::Bytes phases = words_le({bits(0.5f), bits(-1.0f), bits(90.0f)});
  reply.insert(reply.end(), phases.begin(), phases.end());
  ASSERT_EQ(reply.size(), 40u);
  wm_calibration cal{};
  float gain = 0;
  ASSERT_TRUE(wm::parse_calibration(reply, cal, gain));
  EXPECT_EQ(gain, 3.75f);
  EXPECT_EQ((std::array<float, 4>{cal.adcGain[0], cal.adcGain[1], cal.adcGain[2], cal.adcGain[3]}),
            (std::array<float, 4>{1.5f, 2.0f, -0.25f, 8.0f}));
  EXPECT_EQ((std::array<std::uint16_t, 4>{cal.adcOffset[0], cal.adcOffset[1], cal.adcOffset[2], cal.adcOffset[3]}),
            (std::array<std::uint16_t, 4>{1, 0x1234, 0xFFFF, 0}));
  EXPECT_EQ((std::array<double, 3>{cal.phaseOffset[0], cal.phaseOffset[1], cal.phaseOffset[2]}),
            (std::array<double, 3>{0.5, -1.0, 90.0}));
  // Short: the gain alone; the rest becomes 0.
  ASSERT_TRUE(wm::parse_calibration(words_le({bits(0.125f)}), cal, gain));
  EXPECT_EQ(gain, 0.125f);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(cal.adcGain[i], 0.0f);
    EXPECT_EQ(cal.adcOffset[i], 0);
  }
  for (double p : cal.phaseOffset) EXPECT_EQ(p, 0.0);
  // Only 40 or 4 bytes are accepted.
  EXPECT_FALSE(wm::parse_calibration(qs::Bytes(39, 0), cal, gain));
  EXPECT_FALSE(wm::parse_calibration(qs::Bytes(5, 0), cal, gain));
}

// ---- start-up against the simulated monitor ------------------------------

class WaveMonStartup : public WaveMonTest {
 protected:
  // The fixture's port moves into the record's working state, and h_ becomes invalid so the
  // fixture's TearDown does not close it a second time. A system gain of -1 shows whether start-up
  // wrote a gain.
  void SetUp() override {
    WaveMonTest::SetUp();
    rec_.sysType = 19;
    rec_.instrBdType = SB_BOARD_HLX;
    rec_.wmSysGain = -1.0f;
    *wm_handle(&rec_) = h_;
    h_ = INVALID_HANDLE_VALUE;  // the record's state owns the port now
    // This is the calibration the simulator returns to CC?, in the long form unless the monitor
    // kind asks for the gain alone.
    sim_.set_calibration({1.5f, 2.0f, -0.25f, 8.0f}, 3.75f, {1, 0x1234, 0xFFFF, 0}, {0.5f, -1.0f, 90.0f});
  }
  // Freeing the state must also close the port the state owns.
  void TearDown() override {
    EXPECT_EQ(wm_free_state(&rec_), 0);
    EXPECT_EQ(rec_.wmState, nullptr);
    EXPECT_FALSE(link_.line().is_open());
    WaveMonTest::TearDown();
  }
  // word0 carries the kind and calibration bits, and seconds goes into word 6, the age of the
  // calibration.
  void status(std::uint32_t word0, std::uint32_t seconds) {
    sim_.set_status_words({word0, 5, 6, 0, 0, 0, seconds, 8, 0});
    sim_.set_tune_limits_mhz(2000.0f, 0.5f, 125.0f);
  }
  sysInfo rec_{};
};

// Kind 0x4 reads the full calibration and kind 0x8 the gain alone. With no kind bits, MS? is sent
// again and the kind of that second reply decides.
TEST_F(WaveMonStartup, EachMonitorKindReadsWhatItGives) {
  struct Row {
    const char *name;
    std::uint32_t word0;
    std::uint32_t later;  // word 0 of a second MS? (0: the same)
    std::vector<std::string> commands;
    bool full;
  };
  const Row rows[] = {
      {"full calibration", 0x40000001u, 0, {"MS?", "CC?"}, true},
      {"other kind: gain alone", 0x80000001u, 0, {"MS?", "CC?"}, false},
      {"no kind bits, full on the second read", 0x00000001u, 0x40000001u, {"MS?", "MS?", "CC?"}, true},
      {"no kind bits twice: gain alone", 0x00000001u, 0x00000001u, {"MS?", "MS?", "CC?"}, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    sim_.clear_transcript();
    status(r.word0, 3600);
    if (r.later != 0) sim_.set_later_status_word(r.later);
    const std::size_t before = sim_.commands().size();
    // Taken before wm_startup as the base for the expected calibration time, now minus the status
    // age.
    std::int64_t now = 0;
    u_time_now(&now, nullptr);
    ASSERT_EQ(wm_startup(&rec_), 0);
    const std::vector<std::string> all = sim_.commands();
    // Only this row's commands are compared, from the count taken before start-up.
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), r.commands);
    wm_calibration cal{};
    ASSERT_EQ(wm_get_calibration(&rec_, &cal), 0);
    EXPECT_EQ(cal.calibrated, 1);
    EXPECT_EQ(cal.calTime, now - 3600);
    EXPECT_EQ(cal.statusValue[0], 5);
    EXPECT_EQ(rec_.wmSysGain, 3.75f);
    EXPECT_DOUBLE_EQ(cal.monitorLimits[1], 2e9);
    EXPECT_DOUBLE_EQ(cal.monitorLimits[2], 5e5);
    EXPECT_DOUBLE_EQ(cal.monitorLimits[3], 1.25e8);
    // With the gain alone, the short parse leaves gains, offsets and phases at zero.
    EXPECT_EQ(cal.adcGain[3], r.full ? 8.0f : 0.0f);
    EXPECT_EQ(cal.adcOffset[1], r.full ? 0x1234 : 0);
    EXPECT_EQ(cal.phaseOffset[2], r.full ? 90.0 : 0.0);
  }
}

// Without the calibration bit, start-up sends no CC?, leaves the system gain alone, and the log
// prints a single line.
TEST_F(WaveMonStartup, NotCalibratedStopsAfterTheStatus) {
  status(0x40000000u, 3600);
  ASSERT_EQ(wm_startup(&rec_), 0);
  EXPECT_EQ(sim_.commands(), std::vector<std::string>{"MS?"});
  wm_calibration cal{};
  ASSERT_EQ(wm_get_calibration(&rec_, &cal), 0);
  EXPECT_EQ(cal.calibrated, 0);
  EXPECT_EQ(cal.calTime, 0);
  EXPECT_EQ(cal.kindBits, 0x40000000u);
  EXPECT_EQ(rec_.wmSysGain, -1.0f);  // untouched
  CapturePrint cap;
  EXPECT_EQ(wm_log_calibration(&rec_), 0);
  EXPECT_EQ(cap.text(), "Wave monitor not calibrated\n");
}

// Offsets print in decimal (0x1234 prints as 4660), and phases are labelled by channel pair. The
// gain-only kind prints the heading and the system gain only.
TEST_F(WaveMonStartup, LogOfTheFullAndTheShortCalibration) {
  status(0x40000001u, 60);
  ASSERT_EQ(wm_startup(&rec_), 0);
  wm_calibration cal{};
  ASSERT_EQ(wm_get_calibration(&rec_, &cal), 0);
  char when[U_TIME_TEXT_SIZE];
  const std::string head = std::string("Wave monitor calibrated ") + u_time_text_of(cal.calTime, when) + "\n";
  CapturePrint cap;
  ASSERT_EQ(wm_log_calibration(&rec_), 0);
  EXPECT_EQ(cap.text(), head +
                            "ADC Gain A : 1.500000\nADC Gain B : 2.000000\nADC Gain C : -0.250000\n"
                            "ADC Gain D : 8.000000\nADC Offs A : 1\nADC Offs B : 4660\nADC Offs C : 65535\n"
                            "ADC Offs D : 0\nPhs Offs 01: 0.500000\nPhs Offs 12: -1.000000\n"
                            "Phs Offs 23: 90.000000\nSystem Gain: 3.750000\n");
  status(0x80000001u, 60);
  ASSERT_EQ(wm_startup(&rec_), 0);
  cap.clear();
  ASSERT_EQ(wm_log_calibration(&rec_), 0);
  EXPECT_EQ(cap.text(), head + "System Gain: 3.750000\n");
}

// A NAK on MS?, or silence on CC? after an answered MS?, passes its code up. The system gain stays
// -1 in both cases, so it is written only after a successful CC?.
TEST_F(WaveMonStartup, FailuresPassUp) {
  status(0x40000001u, 60);
  sim_.nak(1);
  {
    CapturePrint cap;
    EXPECT_EQ(wm_startup(&rec_), ERR_WM_NAK);
  }
  EXPECT_EQ(rec_.wmSysGain, -1.0f);
  // MS? answered, CC? silent.
  sim_.script(qs::Fault::delay_first(0));
  sim_.script(qs::Fault::silence());
  CapturePrint cap;
  EXPECT_EQ(wm_startup(&rec_), ERR_WM_TIMEOUT);
  EXPECT_EQ(rec_.wmSysGain, -1.0f);
  EXPECT_EQ(wm_startup(nullptr), ERR_INVALID_PARAM);
}

// Both ramp values come back as signed 32-bit values; 70000 does not fit 16 bits. The request
// carries both signed arguments.
TEST_F(WaveMonStartup, RampPairAndSystemGainReads) {
  sim_.set_ramp_pair(-5, 70000);
  std::int32_t first = 0, second = 0;
  ASSERT_EQ(wm_read_ramp_pair(wm_handle(&rec_), 12, -3, &first, &second), 0);
  EXPECT_EQ(first, -5);
  EXPECT_EQ(second, 70000);
  EXPECT_EQ(sim_.last_ramp_request(), (std::pair<long, long>{12, -3}));
  float gain = 0;
  status(0x80000001u, 0);
  ASSERT_EQ(wm_read_sys_gain(wm_handle(&rec_), &gain), 0);
  EXPECT_EQ(gain, 3.75f);
}

// ---- limits in force ----------------------------------------------------

TEST(WaveMonLimitsInForce, ByKindOfSystemAndCalibration) {
  // calibrated -1 leaves the record without a working state.
  struct Row {
    const char *name;
    int sysType;
    int board;
    int calibrated;  // -1: no working state
    wm_limits want;
  };
  // File limits: range [1e6, 5e9], rate [1e3, 1e9]; monitor: range [0, 2e9],
  // rate [5e5, 1.25e8].
  const Row rows[] = {
      {"monitor, not tunable: file limits", 27, SB_BOARD_HLX, 1, {{1e6, 5e9}, {1e3, 1e9}}},
      {"no monitor: wide limits", 14, SB_BOARD_HLX, 1, {{0, 1.5e11}, {0, HUGE_VAL}}},
      {"monitor type without board: wide limits", 19, SB_BOARD_NONE, 1, {{0, 1.5e11}, {0, HUGE_VAL}}},
      {"tunable, not calibrated: all zero", 19, SB_BOARD_HLX, 0, {{0, 0}, {0, 0}}},
      {"tunable, no state: all zero", 30, SB_BOARD_CAN, -1, {{0, 0}, {0, 0}}},
      {"tunable, calibrated: narrowed", 30, SB_BOARD_CAN, 1, {{1e6, 2e9}, {5e5, 1.25e8}}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    sysInfo rec{};
    rec.sysType = r.sysType;
    rec.instrBdType = r.board;
    rec.wmTuneRange[0] = 1e6;
    rec.wmTuneRange[1] = 5e9;
    rec.wmTuneRate[0] = 1e3;
    rec.wmTuneRate[1] = 1e9;
    if (r.calibrated >= 0) {
      // wm_handle creates the working state on first use, which gives the record a cal to fill in.
      wm_handle(&rec);
      rec.wmState->cal.calibrated = static_cast<std::uint8_t>(r.calibrated);
      rec.wmState->cal.monitorLimits[0] = 0;
      rec.wmState->cal.monitorLimits[1] = 2e9;
      rec.wmState->cal.monitorLimits[2] = 5e5;
      rec.wmState->cal.monitorLimits[3] = 1.25e8;
    }
    wm_limits got{};
    ASSERT_EQ(wm_get_limits(&rec, &got), 0);
    EXPECT_EQ(got.tuneRange[0], r.want.tuneRange[0]);
    EXPECT_EQ(got.tuneRange[1], r.want.tuneRange[1]);
    EXPECT_EQ(got.tuneRate[0], r.want.tuneRate[0]);
    EXPECT_EQ(got.tuneRate[1], r.want.tuneRate[1]);
    // Freeing succeeds whether or not a state was created.
    EXPECT_EQ(wm_free_state(&rec), 0);
  }
  wm_limits out{};
  EXPECT_EQ(wm_get_limits(nullptr, &out), ERR_INVALID_PARAM);
}

// With a board, types 19, 27, 30, 32 and 33 have a monitor, and only 19 and 30 have a tunable
// source. SB_BOARD_NONE gives neither, whatever the type.
TEST(WaveMonSystems, MonitorAndTunableSourceBySystemType) {
  struct Row {
    int sysType, board;
    bool monitor, tunable;
  };
  const Row rows[] = {
      {19, SB_BOARD_HLX, true, true},   {27, SB_BOARD_HLX, true, false}, {30, SB_BOARD_CAN, true, true},
      {32, SB_BOARD_CAN, true, false},  {33, SB_BOARD_CAN, true, false}, {14, SB_BOARD_HLX, false, false},
      {19, SB_BOARD_NONE, false, false}, {31, SB_BOARD_CAN, false, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(::testing::Message() << r.sysType << "/" << r.board);
    sysInfo rec{};
    rec.sysType = r.sysType;
    rec.instrBdType = r.board;
    EXPECT_EQ(wm_has_monitor(&rec), r.monitor);
    EXPECT_EQ(wm_has_tunable_source(&rec), r.tunable);
  }
  EXPECT_FALSE(wm_has_monitor(nullptr));
  EXPECT_FALSE(wm_has_tunable_source(nullptr));
}

// Before a state exists, the calibration reads as not calibrated. The first wm_handle creates the
// state with an invalid port, and later calls return the same pointer. A second free returns 0,
// and only a null record is refused.
TEST(WaveMonState, CreatedOnFirstUseAndFreedWithItsPort) {
  sysInfo rec{};
  EXPECT_EQ(wm_handle(nullptr), nullptr);
  wm_calibration cal{};
  EXPECT_EQ(wm_get_calibration(&rec, &cal), ERR_WM_INST_NOT_CALIBRATED);
  quem_handle *h = wm_handle(&rec);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(*h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(wm_handle(&rec), h);  // the same state again
  EXPECT_EQ(wm_free_state(&rec), 0);
  EXPECT_EQ(rec.wmState, nullptr);
  EXPECT_EQ(wm_free_state(&rec), 0);  // nothing left to free
  EXPECT_EQ(wm_free_state(nullptr), ERR_INVALID_PARAM);
}

}  // namespace
