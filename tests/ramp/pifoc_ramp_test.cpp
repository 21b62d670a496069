// The PIFOC operations on the ramp registry: initialisation (levels from
// the registry, the books read or started afresh, the log, the cook, the
// compensation measurement on old boards), the compensation gain and its
// limits, the compensation measurement on the reference ramp, and the
// conditioning cycles, against the simulated board on the virtual clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pifoc_fixture.h"
#include "quem/errors.h"
#include "quem/pifoc.h"
#include "quem/ramp.h"
#include "ramp/registry.h"

namespace qp = quem::ramp::pifoc;
namespace qr = quem::ramp;
namespace qs = quem::sim;
namespace qpf = quem::platform;
using quem::test::be16_bytes;
using quem::test::CapturePrint;
using Call = quem::test::Call;

namespace {

// Command codes, as the simulated board receives them, for the ramp and compensation exchanges
// these tests check.
constexpr int kRampStart = 39, kRampAbort = 36, kRampIdle = 38, kCompLoad = 49, kRampDone = 50, kCompRead = 46;
constexpr qpf::Nanos kS = qpf::kNanosPerSecond, kMs = qpf::kNanosPerMilli;

// The defaults describe a bipolar SWLI ramp: scan length 10.2, offset 30000, no slot, 1 s long,
// with compensation gain 1 and filter 5. Each test overrides fields with designated initializers.
struct RampSpec {
  int type = RR_TYPE_SWLI;
  float scan_len = 10.2f;
  char polar = 'b';
  int offset = 30000;
  int slot = qr::kNoSlot;
  int duration_ms = 1000;
  double sort_key = 9.4;
  int comp_gain = 1, comp_filter = 5;
  int adc_mid = 100000, leakage = 0, grab_skip = 1;
  float scan_cal = 0.0f;
};

// Builds the compensation read reply. It holds four zero bytes, then the values 0, 0, first, mid
// and last as big-endian 32-bit words, then the shift byte. For example, mid 100000 becomes 00 01
// 86 A0.
qs::Bytes comp_reply(std::uint32_t first, std::uint32_t mid, std::uint32_t last) {
  qs::Bytes b(4, 0);
  for (std::uint32_t v : {0u, 0u, first, mid, last})
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
  b.push_back(4);  // shift byte: values as they stand
  return b;
}

// The abort hook's answers, in order.
std::vector<int> g_answers;
int g_asked = 0;
// Returns the scripted answers in order, then 0 (carry on). g_asked counts every call.
int scripted_abort(int) {
  const int i = g_asked++;
  return i < static_cast<int>(g_answers.size()) ? g_answers[static_cast<std::size_t>(i)] : 0;
}

std::vector<int> g_progress;
// Records each count-down value the cycles report. The user pointer is not used.
void record_progress(int left, void *) { g_progress.push_back(left); }

class PifocRamp : public quem::test::PifocTest {
 protected:
  // Installs the scripted abort hook and clears the scripts and the recorded progress. It also
  // sets the simulated RAMP_IDLE_CMD status to 1 before each test.
  PifocRamp() : saved_hook_(u_abort_check) {
    u_abort_check = scripted_abort;
    g_answers.clear();
    g_asked = 0;
    g_progress.clear();
    board_.dev().set_status("RAMP_IDLE_CMD", 1);
  }
  // Frees the ramp information the test built in the record before putting the saved abort hook
  // back.
  ~PifocRamp() override {
    rr_free_ramp_info(&rec());
    u_abort_check = saved_hook_;
  }
  // Appends a four-sample entry to the record's registry, creating the registry on first use.
  // Entries are named r0, r1 and so on, and rampID is the index plus one. The index is returned
  // for the calls that take a ramp.
  int add(const RampSpec &s) {
    rr_registry &reg = qr::ensure_registry(rec());
    qr::RegistryEntry e;
    e.name = "r" + std::to_string(reg.entries.size());
    e.hdr.magicNumber = RR_RAMP_MAGIC;
    e.hdr.rampType = s.type;
    e.hdr.rampID = static_cast<int>(reg.entries.size()) + 1;
    e.hdr.nPoints = 4;
    e.hdr.instrBdType = SB_BOARD_XRHX;
    e.hdr.scanLen = s.scan_len;
    e.hdr.polar = s.polar;
    e.hdr.offset = s.offset;
    e.hdr.compGain = s.comp_gain;
    e.hdr.compFilter = s.comp_filter;
    e.hdr.adcMid = s.adc_mid;
    e.hdr.leakage = s.leakage;
    e.hdr.grabSkip = s.grab_skip;
    e.hdr.scanCal = s.scan_cal;
    e.samples = {1, 2, 3, 4};
    e.slot = s.slot;
    e.duration = s.duration_ms;
    e.sortKey = s.sort_key;
    // An entry given a slot is also written into the slot table under its rampID. Entries with
    // kNoSlot get no table entry.
    if (s.slot != qr::kNoSlot) reg.slotTable[static_cast<std::size_t>(s.slot)] = static_cast<std::uint8_t>(e.hdr.rampID);
    reg.entries.push_back(e);
    return static_cast<int>(reg.entries.size()) - 1;
  }
  const std::string now_date() { return qp::date_text(); }
  int (*saved_hook_)(int);
};

// levelB is taken from the bipolar ramps (30000) and levelU from the unipolar ones (20000), with
// mode 1 and level 30000. With no information file, the read's failure message comes first, and
// the books then start over with timeOn 1, lastUpdate now and leakage 0. The cook sends 50000,
// 10000 and 30000, and the working level 30000 is sent once more after it. The log starts with a
// "#====" header. It ends with a 76-character entry line dated in UTC, because the fixture sets
// TZ.
TEST_F(PifocRamp, InitTakesTheLevelsStartsTheBooksAfreshAndCooks) {
  add({.type = RR_TYPE_PMI, .polar = 'u', .offset = 20000});
  add({.polar = 'b', .offset = 30000});
  add({.polar = 'b', .offset = 35000});
  add({.polar = 'u', .offset = 25000});
  pifoc().timeOn = 0;
  pifoc().cooked = 0;
  const std::int64_t t0 = now_s();
  const std::size_t first = board_.sent();
  CapturePrint cap;
  ASSERT_EQ(xr_init_pifoc(&rec()), 0);
  EXPECT_EQ(pifoc().levelB, 30000);
  EXPECT_EQ(pifoc().levelU, 20000);
  EXPECT_EQ(pifoc().mode, 1);
  EXPECT_EQ(pifoc().level, 30000);
  EXPECT_EQ(pifoc().state, 1);
  EXPECT_EQ(pifoc().timeOn, 1);
  EXPECT_EQ(pifoc().lastUpdate, t0);
  EXPECT_EQ(pifoc().leakage, 0);
  EXPECT_EQ(pifoc().cooked, 1);
  EXPECT_EQ(pifoc().noBooks, 0);
  EXPECT_EQ(calls_from(first), (std::vector<Call>{{kLevelCode, be16_bytes(50000)},
                                                  {kLevelCode, be16_bytes(10000)},
                                                  {kLevelCode, be16_bytes(30000)},
                                                  {kLevelCode, be16_bytes(30000)}}));
  EXPECT_EQ(cap.text().rfind("Cannot open pifoc info file " + info_file() + "\n", 0), 0u) << cap.text();
  const std::string log = quem::test::read_file(log_file());
  EXPECT_EQ(log.substr(log.size() - 76), "       0  0.0000   0     0  0.0000  0.0000  0.0000 0.0000 11/14/23 22:13:20\n");
  EXPECT_EQ(log.rfind("#====", 0), 0u);
}

TEST_F(PifocRamp, InitReadsTheBooksOnceAndLogsAResetAfter) {
  add({.polar = 'b', .offset = 30000});
  // −2232488 counts is about −1.0000 µA, which is the leakage the log line shows. The drive is
  // already cooked, so no cook runs and no skip message is printed.
  quem::test::write_file(info_file(), "500 " + std::to_string(now_s() - 100) + " -2232488\n");
  pifoc().timeOn = 0;
  pifoc().cooked = 1;
  CapturePrint cap;
  ASSERT_EQ(xr_init_pifoc(&rec()), 0);
  // Off for 100 s since the file was written: 10^8 / (100 + 10^8 / 500).
  EXPECT_EQ(pifoc().timeOn, 499);
  EXPECT_EQ(pifoc().lastUpdate, now_s());
  EXPECT_EQ(pifoc().leakage, -2232488);
  EXPECT_EQ(pifoc().state, 1);
  EXPECT_EQ(cap.text().find("skipped pifoc cook"), std::string::npos);
  const std::string log = quem::test::read_file(log_file());
  EXPECT_EQ(log.substr(log.size() - 76), "       0 -1.0000   0     0  0.0000  0.0000  0.0000 0.0000 11/14/23 22:13:20\n");
  // A later initialisation keeps the books and marks the log.
  pifoc().timeOn = 777;
  // The books are read only on the first initialisation. A later one keeps timeOn at 777 and
  // appends "### RESET" to the log.
  ASSERT_EQ(xr_init_pifoc(&rec()), 0);
  EXPECT_EQ(pifoc().timeOn, 777);
  EXPECT_EQ(quem::test::read_file(log_file()), log + "### RESET\n");
}

TEST_F(PifocRamp, InitRefusalsAndTheCasesWithoutBooks) {
  CapturePrint cap;
  // Without any registry the call refuses with ERR_NO_RAMP_INFO. It refuses the same way with only
  // a PMI ramp of polarity 'a' and offset 1, which yields neither level.
  EXPECT_EQ(xr_init_pifoc(&rec()), ERR_NO_RAMP_INFO);  // no registry
  add({.type = RR_TYPE_PMI, .polar = 'a', .offset = 1});
  EXPECT_EQ(xr_init_pifoc(&rec()), ERR_NO_RAMP_INFO);  // neither level
  add({.polar = 'u', .offset = 22222});
  // Only levelU: mode 2. No books: no file, no log, no cook.
  rec().expansionBd = 0;
  pifoc().factor = 1.0;
  pifoc().beta = 0.0;
  pifoc().timeOn = 0;
  pifoc().cooked = 0;
  const std::size_t first = board_.sent();
  cap.clear();
  ASSERT_EQ(xr_init_pifoc(&rec()), 0);
  EXPECT_EQ(pifoc().noBooks, 1);
  EXPECT_EQ(pifoc().mode, 2);
  EXPECT_EQ(pifoc().level, 22222);
  EXPECT_EQ(pifoc().levelU, 22222);
  EXPECT_EQ(pifoc().levelB, 0);
  EXPECT_EQ(pifoc().state, -1);
  EXPECT_EQ(pifoc().timeOn, 0);
  EXPECT_EQ(pifoc().cooked, 0);
  EXPECT_EQ(calls_from(first), (std::vector<Call>{{kLevelCode, be16_bytes(22222)}}));
  EXPECT_EQ(cap.text(), "");
  EXPECT_FALSE(std::filesystem::exists(log_file()));
  // Books, but the cook switched off.
  pifoc().beta = 0.0144;
  qp::globals().cook_at_init = false;
  ASSERT_EQ(xr_init_pifoc(&rec()), 0);
  EXPECT_NE(cap.text().find("xr_init_pifoc: skipped pifoc cook\n"), std::string::npos);
  EXPECT_EQ(pifoc().cooked, 0);
  EXPECT_EQ(pifoc().timeOn, 1);
}

// On board software 5, initialisation also runs the compensation measurement. With only a scan
// length 5 ramp there is no ramp to measure, so the measurement fails with ERR_NO_RAMP_INFO. That
// error is printed while the initialisation still returns 0. The only time spent is the 131 ms of
// settling before the measurement.
TEST_F(PifocRamp, InitOnAnOldBoardReportsAFailedCompensationMeasurementAndSucceeds) {
  add({.scan_len = 5.0f, .polar = 'b', .offset = 30000});
  rec().instrBdSwVersion = 5;
  pifoc().cooked = 1;
  CapturePrint cap;
  const auto t0 = vc_.now();
  ASSERT_EQ(xr_init_pifoc(&rec()), 0);
  EXPECT_NE(cap.text().find("xr_init_pifoc: xr_pifoc_comp_deglitch error: ERR_NO_RAMP_INFO\n"), std::string::npos)
      << cap.text();
  EXPECT_EQ(vc_.now() - t0, 131 * kMs);  // settled before the measurement
}

// One compensation gain row. grab_skip is 1 for the narrow limits and 3 for the wide ones.
// since_init is the number of seconds since the last initialisation.
struct GainCase {
  const char *name;
  int grab_skip;
  double since_init;
  std::uint32_t mid;
  int rc;
  const char *limits;  // the out-of-range limits, "" inside
};

// With adcMid 100000 and both leakages 0, gain = 100000 / mid. The limits depend on grabSkip and
// on how long ago the last initialisation was (700 s counts as warm, 100 s as cold): narrow warm
// [0.8,1.3], narrow cold [0.8,1.5], wide warm [0.2,2.2] and wide cold [0.2,3]. For example, mid
// 71429 gives 1.39999, refused warm and accepted cold. A mid of 0 is logged as 9.9999 and refused.
TEST_F(PifocRamp, CompensationGainAndItsLimits) {
  const int at = add({.sort_key = 9.4});
  ASSERT_EQ(rr_set_current_ramp(&rec(), at), 0);
  rr_registry &reg = *qr::registry_of(&rec());
  pifoc().leakage = 0;
  // gain = 100000 / mid.
  const GainCase cases[] = {
      {"narrow, warm, 1.25", 1, 700, 80000, 0, ""},
      {"narrow, warm, 1.4", 1, 700, 71429, ERR_PIFOC_GAIN, "[0.8,1.3]"},
      {"narrow, cold, 1.4", 1, 100, 71429, 0, ""},
      {"narrow, cold, 1.6", 1, 100, 62500, ERR_PIFOC_GAIN, "[0.8,1.5]"},
      {"narrow, 0.75", 1, 700, 133333, ERR_PIFOC_GAIN, "[0.8,1.3]"},
      {"wide, warm, 2.1", 3, 700, 47619, 0, ""},
      {"wide, warm, 2.5", 3, 700, 40000, ERR_PIFOC_GAIN, "[0.2,2.2]"},
      {"wide, cold, 2.5", 3, 100, 40000, 0, ""},
      {"wide, cold, 0.1", 3, 100, 1000000, ERR_PIFOC_GAIN, "[0.2,3]"},
      {"mid equals the leakage: 9.9999", 3, 100, 0, ERR_PIFOC_GAIN, "[0.2,3]"},
  };
  for (const GainCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log_file());
    reg.entries[static_cast<std::size_t>(at)].hdr.grabSkip = c.grab_skip;
    // Moves the last initialisation time back by since_init seconds to choose warm or cold.
    qp::globals().last_init = u_time_now_double() - c.since_init;
    // The log entry for the measurement begins with this prefix.
    qp::globals().prefix = "PREFIX";
    board_.dev().set_reply_data(kCompRead, comp_reply(11, c.mid, 33));
    const std::size_t first = board_.sent();
    CapturePrint cap;
    double gain = -1;
    EXPECT_EQ(xr_get_pifoc_comp_gain(&rec(), &gain), c.rc);
    // Every call, refused or not, sends ramp done and then the compensation read, with no data.
    EXPECT_EQ(calls_from(first), (std::vector<Call>{{kRampDone, {}}, {kCompRead, {}}}));
    const double g = c.mid == 0 ? 9.9999 : 100000.0 / c.mid;
    char scan[80];
    std::snprintf(scan, sizeof scan, "   9 %7.4f %7.4f %7.4f %6.4f", 11 * XR_PIFOC_UA_PER_COUNT,
                  c.mid * XR_PIFOC_UA_PER_COUNT, 33 * XR_PIFOC_UA_PER_COUNT, g);
    std::string log = "PREFIX " + std::string(scan) + " 11/14/23 22:13:20\n";
    // An accepted gain is returned and nothing is printed. A refused one sets the gain to 0,
    // prints the limits, and adds a "### GAIN IS OUT OF RANGE" line to the log.
    if (c.rc == 0) {
      EXPECT_NEAR(gain, g, 1e-12);
      EXPECT_EQ(cap.text(), "");
    } else {
      EXPECT_EQ(gain, 0);
      log += std::string("### GAIN IS OUT OF RANGE ") + c.limits + "\n";
      char text[120];
      std::snprintf(text, sizeof text, "xr_get_pifoc_comp_gain: gain = %g is out of range %s\n", g, c.limits);
      EXPECT_EQ(cap.text(), text);
    }
    EXPECT_EQ(quem::test::read_file(log_file()), log);
  }
}

// The gain is (adcMid − ramp leakage) / (mid − drive leakage) / scanCal. That is (120000 − 20000)
// / (70000 + 10000) = 1.25, which is checked against the limits and then divided by 2 to give
// 0.625.
TEST_F(PifocRamp, CompensationGainUsesTheRampsLeakageAndScanCalibration) {
  const int at = add({.adc_mid = 120000, .leakage = 20000, .scan_cal = 2.0f});
  ASSERT_EQ(rr_set_current_ramp(&rec(), at), 0);
  pifoc().leakage = -10000;
  qp::globals().last_init = u_time_now_double();
  board_.dev().set_reply_data(kCompRead, comp_reply(0, 70000, 0));
  CapturePrint cap;
  double gain = 0;
  ASSERT_EQ(xr_get_pifoc_comp_gain(&rec(), &gain), 0);
  EXPECT_NEAR(gain, (120000.0 - 20000) / (70000 + 10000) / 2.0, 1e-12);  // 1.25 checked, then / 2
}

// A refusal returns before any exchange. ERR_NO_RAMP_INFO means there is no registry.
// ERR_INVALID_PARAM covers no current ramp, adcMid 0, expansionBd 0 and a null out pointer.
TEST_F(PifocRamp, CompensationGainRefusalsSendNothing) {
  double gain = 0;
  const std::size_t first = board_.sent();
  EXPECT_EQ(xr_get_pifoc_comp_gain(&rec(), &gain), ERR_NO_RAMP_INFO);
  const int at = add({.adc_mid = 0});
  EXPECT_EQ(xr_get_pifoc_comp_gain(&rec(), &gain), ERR_INVALID_PARAM);  // no current ramp
  ASSERT_EQ(rr_set_current_ramp(&rec(), at), 0);
  EXPECT_EQ(xr_get_pifoc_comp_gain(&rec(), &gain), ERR_INVALID_PARAM);  // adcMid 0
  qr::registry_of(&rec())->entries[0].hdr.adcMid = 5;
  rec().expansionBd = 0;
  EXPECT_EQ(xr_get_pifoc_comp_gain(&rec(), &gain), ERR_INVALID_PARAM);
  EXPECT_EQ(xr_get_pifoc_comp_gain(&rec(), nullptr), ERR_INVALID_PARAM);
  EXPECT_TRUE(calls_from(first).empty());
}

// A mid word of 0x007FFFFF is rejected with ERR_PIFOC_COMP. The same "###" line is printed and
// written to the log.
TEST_F(PifocRamp, CompensationGainWithAnInvalidMidValue) {
  const int at = add({});
  ASSERT_EQ(rr_set_current_ramp(&rec(), at), 0);
  board_.dev().set_reply_data(kCompRead, comp_reply(1, 0x007FFFFF, 3));
  CapturePrint cap;
  double gain = -1;
  EXPECT_EQ(xr_get_pifoc_comp_gain(&rec(), &gain), ERR_PIFOC_COMP);
  EXPECT_EQ(cap.text(), "### uz_pifoc_comp: bad mid value 0x007fffff\n");
  EXPECT_EQ(quem::test::read_file(log_file()), "### uz_pifoc_comp: bad mid value 0x007fffff\n");
}

// The measurement plays the slot 2 ramp, not the scan length 25 one. It loads the ramp's
// compensation gain and filter as two big-endian 32-bit words (00 00 01 02, then 03 04 05 06) and
// starts slot 2. It then aborts, returns to idle, restores level 30000, and reads the values. The
// measured ramp becomes the current one, and its last use is stamped when it started, 3 s before
// the end.
TEST_F(PifocRamp, CompensationMeasurementPlaysTheReferenceRamp) {
  add({.scan_len = 25.0f});
  const int at = add({.slot = 2, .duration_ms = 2500, .comp_gain = 0x0102, .comp_filter = 0x03040506});
  qp::globals().last_init = u_time_now_double();
  qp::globals().run_start = u_time_now_double();
  pifoc().levelTime = u_time_now_double();  // no leakage measurement now
  board_.dev().set_reply_data(kCompRead, comp_reply(1, 100000, 3));
  const std::size_t first = board_.sent();
  const auto t0 = vc_.now();
  CapturePrint cap;
  ASSERT_EQ(xr_pifoc_comp_deglitch(&rec()), 0) << cap.text();
  EXPECT_EQ(rr_current_ramp(&rec()), at);
  EXPECT_EQ(calls_from(first), (std::vector<Call>{{kCompLoad, {0, 0, 1, 2, 3, 4, 5, 6}},
                                                  {kRampStart, {2}},
                                                  {kRampAbort, {}},
                                                  {kRampIdle, {}},
                                                  {kLevelCode, be16_bytes(30000)},
                                                  {kRampDone, {}},
                                                  {kCompRead, {}}}));
  EXPECT_EQ(vc_.now() - t0, 3 * kS + 5 * kMs);  // 2.5 s rounded to 3, then 5 ms before the wait
  EXPECT_EQ(rr_ramp_last_use(&rec(), at), now_s() - 3);
  // The entry line prepared by the forced leakage update, with the gain.
  char line[120];
  // The entry date lies 3 s after the fixture's start, and the gain is 100000 / 100000 = 1.0000.
  std::snprintf(line, sizeof line, "       0  0.0000   0     9 %7.4f %7.4f %7.4f 1.0000 11/14/23 22:13:23\n",
                XR_PIFOC_UA_PER_COUNT, 100000 * XR_PIFOC_UA_PER_COUNT, 3 * XR_PIFOC_UA_PER_COUNT);
  EXPECT_EQ(quem::test::read_file(log_file()), line);
}

TEST_F(PifocRamp, CompensationMeasurementNeedsACompensatedReferenceRamp) {
  CapturePrint cap;
  // Without a registry, and with only a scan length 12 ramp, the call refuses with
  // ERR_NO_RAMP_INFO.
  EXPECT_EQ(xr_pifoc_comp_deglitch(&rec()), ERR_NO_RAMP_INFO);
  add({.scan_len = 12.0f});
  EXPECT_EQ(xr_pifoc_comp_deglitch(&rec()), ERR_NO_RAMP_INFO);
  add({.comp_filter = 0});
  // A ramp whose compensation filter is 0 is refused as not compensated.
  EXPECT_EQ(xr_pifoc_comp_deglitch(&rec()), ERR_RAMP_NOT_COMP);
  rec().expansionBd = 0;
  EXPECT_EQ(xr_pifoc_comp_deglitch(&rec()), ERR_INVALID_PARAM);
}

// With only a scan length 10.2 ramp, each cycle holds 40000 and then 20000 for 2 s each, with no
// ramp played. Two cycles take 8 s plus the 131 ms return to 30000. Progress counts down in 2 s
// steps from 8 to 0, and the abort hook is asked twice.
TEST_F(PifocRamp, CyclesBetweenTwoLevelsWithoutTheRamp) {
  add({.scan_len = 10.2f});
  const std::size_t first = board_.sent();
  const auto t0 = vc_.now();
  pifoc().cooked = 0;
  ASSERT_EQ(xr_pifoc_cycle(&rec(), 2, record_progress, nullptr), 0);
  EXPECT_EQ(g_progress, (std::vector<int>{8, 6, 4, 2, 0}));
  EXPECT_EQ(calls_from(first), (std::vector<Call>{{kLevelCode, be16_bytes(40000)},
                                                  {kLevelCode, be16_bytes(20000)},
                                                  {kLevelCode, be16_bytes(40000)},
                                                  {kLevelCode, be16_bytes(20000)},
                                                  {kLevelCode, be16_bytes(30000)}}));
  EXPECT_EQ(vc_.now() - t0, 8 * kS + 131 * kMs);
  EXPECT_EQ(g_asked, 2);
  EXPECT_EQ(pifoc().cooked, 1);
  // An abort after the high level of the first cycle.
  g_answers = {1};
  g_asked = 0;
  pifoc().cooked = 0;
  const std::size_t again = board_.sent();
  EXPECT_EQ(xr_pifoc_cycle(&rec(), 3, nullptr, nullptr), ERR_RIZEVAZA_ABORTED);
  EXPECT_EQ(calls_from(again), (std::vector<Call>{{kLevelCode, be16_bytes(40000)}, {kLevelCode, be16_bytes(30000)}}));
  EXPECT_EQ(pifoc().cooked, 0);
}

// With the slot 1 ramp of scan length 25, each cycle starts the ramp, holds it for its 3 s, then
// aborts it, returns to idle and sets 30000. Progress counts 10, 5, 0, and the hook is asked three
// times per 3 s run. The ramp's last use is stamped when the final run started.
TEST_F(PifocRamp, CyclesPlayTheRampOfScanLength25) {
  const int at = add({.scan_len = 25.0f, .slot = 1, .duration_ms = 3000});
  const std::size_t first = board_.sent();
  const auto t0 = vc_.now();
  ASSERT_EQ(xr_pifoc_cycle(&rec(), 2, record_progress, nullptr), 0);
  EXPECT_EQ(g_progress, (std::vector<int>{10, 5, 0}));
  const std::vector<Call> one = {{kRampStart, {1}}, {kRampAbort, {}}, {kRampIdle, {}}, {kLevelCode, be16_bytes(30000)}};
  std::vector<Call> expect = one;
  expect.insert(expect.end(), one.begin(), one.end());
  expect.push_back({kLevelCode, be16_bytes(30000)});
  EXPECT_EQ(calls_from(first), expect);
  EXPECT_EQ(vc_.now() - t0, 2 * (3 * kS + 5 * kMs) + 131 * kMs);
  EXPECT_EQ(g_asked, 6);
  EXPECT_EQ(pifoc().cooked, 1);
  EXPECT_EQ(rr_ramp_last_use(&rec(), at), now_s() - 3);
  // An abort in the second second of the first ramp stops it.
  g_answers = {0, 1};
  g_asked = 0;
  pifoc().cooked = 0;
  const std::size_t again = board_.sent();
  // An abort during the first ramp run still ends it with abort, idle and 30000. The return to
  // 30000 is then sent once more, and the drive stays uncooked.
  EXPECT_EQ(xr_pifoc_cycle(&rec(), 2, nullptr, nullptr), ERR_RIZEVAZA_ABORTED);
  std::vector<Call> stopped = {{kRampStart, {1}}, {kRampAbort, {}}, {kRampIdle, {}}, {kLevelCode, be16_bytes(30000)},
                               {kLevelCode, be16_bytes(30000)}};
  EXPECT_EQ(calls_from(again), stopped);
  EXPECT_EQ(pifoc().cooked, 0);
}

TEST_F(PifocRamp, CyclesLoadTheRampFirstWhenItIsNotInTheInstrument) {
  const int at = add({.scan_len = 25.0f, .duration_ms = 1000});
  ASSERT_EQ(xr_pifoc_cycle(&rec(), 1, record_progress, nullptr), 0);
  EXPECT_EQ(g_progress, (std::vector<int>{11, 0}));  // 1 s + 2 per cycle, and 8 for the load
  // After the cycle the ramp has a slot, and the simulated board holds that slot complete.
  EXPECT_NE(rr_ramp_slot(&rec(), at), qr::kNoSlot);
  EXPECT_TRUE(board_.dev().ramp_slot(rr_ramp_slot(&rec(), at)).complete);
}

}  // namespace
