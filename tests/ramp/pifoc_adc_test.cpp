// The compensation board through the PIFOC books: value scaling, the
// leakage measurement's exact exchange with the simulated board, the
// compensation read and its invalid values, and the leakage book-keeping
// with the lines it writes to the diagnostic log.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pifoc_fixture.h"
#include "quem/errors.h"
#include "quem/instrcmd.h"
#include "quem/pifoc.h"

namespace qp = quem::ramp::pifoc;
namespace qs = quem::sim;
using quem::test::CapturePrint;
using Call = quem::test::Call;

namespace {

// Command codes the PIFOC calls are matched against in calls_from.
constexpr int kAdcSet = 47, kAdcRead = 48, kCompRead = 46;

// Values go high byte first, the order in which the board's replies carry them.
qs::Bytes be32_bytes(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}
qs::Bytes adc_reply(std::uint32_t value, std::uint8_t shift) {
  qs::Bytes b = be32_bytes(value);
  b.push_back(shift);
  return b;
}
// Compensation reply layout: two 16-bit head words, five 32-bit values, then the shift byte, all
// high byte first.
qs::Bytes comp_reply(std::uint16_t h0, std::uint16_t h1, const std::uint32_t (&v)[5], std::uint8_t shift) {
  qs::Bytes b = {static_cast<std::uint8_t>(h0 >> 8), static_cast<std::uint8_t>(h0),
                 static_cast<std::uint8_t>(h1 >> 8), static_cast<std::uint8_t>(h1)};
  for (std::uint32_t x : v) {
    const qs::Bytes w = be32_bytes(x);
    b.insert(b.end(), w.begin(), w.end());
  }
  b.push_back(shift);
  return b;
}

class PifocAdc : public quem::test::PifocTest {
 protected:
  // The leakage measurement's reads: one dropped, then ten.
  void queue_reads(std::uint32_t dropped, const std::vector<std::uint32_t> &ten, std::uint8_t shift = 4) {
    // The first reply is the read the measurement drops; the ten after it are averaged.
    std::vector<qs::Bytes> r{adc_reply(dropped, shift)};
    for (std::uint32_t v : ten) r.push_back(adc_reply(v, shift));
    board_.dev().queue_adc_reads(r);
  }
  // Ready for a leakage measurement: at levelB for over a minute.
  void settled_at_level_b() {
    pifoc().level = pifoc().levelB;
    // levelTime 61 s in the past is enough; the gating test shows that exactly 60 s is not.
    pifoc().levelTime = u_time_now_double() - 61;
  }
};

// Raw is read as signed and shifted left by 4 minus the shift byte, or right when the shift byte
// is larger: 0xFFFFFF00 (-256) with shift 2 gives -1024, with shift 8 gives -16; an arithmetic
// right shift by 251 leaves -1 for negatives and 0 otherwise.
TEST(PifocScale, ShiftsBy4LessTheShiftByteIn64Bits) {
  struct Case {
    std::uint32_t raw;
    int shift;
    std::int64_t value;
  } cases[] = {
      {0x00000100, 4, 256},           {0x00000100, 0, 4096},
      {0xFFFFFF00, 2, -1024},         {0xFFFFFF00, 8, -16},
      {0x7FFFFFFF, 0, 0x7FFFFFFFLL * 16}, {0x80000001, 0, -0x7FFFFFFFLL * 16},
      {0xFFFFFFFF, 255, -1},          {0x00001000, 255, 0},
      {0x00001000, 67, 0},            {0xFFFFF000, 5, -2048},
  };
  for (const auto &c : cases) EXPECT_EQ(qp::scale(c.raw, c.shift), c.value) << std::hex << c.raw << " " << c.shift;
}

TEST_F(PifocAdc, LeakageIsTheMeanOfTenReadsAfterOneDropped) {
  // -1000 .. -1009: mean -1004.5, truncated toward zero; the dropped read
  // would pull it far off.
  std::vector<std::uint32_t> ten;
  // Ten values -1000 to -1009 sum to -10045, whose mean -1004.5 truncates to -1004.
  for (int i = 0; i < 10; ++i) ten.push_back(static_cast<std::uint32_t>(-1000 - i));
  queue_reads(0x00400000, ten);
  const std::size_t first = board_.sent();
  const auto t0 = vc_.now();
  int32_t counts = 0;
  ASSERT_EQ(xr_pifoc_measure_leakage(&rec(), nullptr, &counts), 0);
  EXPECT_EQ(counts, -1004);
  // The first set command is followed by the read that gets dropped; the second set, differing in
  // its first byte, precedes the ten averaged reads; bytes 0x02 0x71 hold 625 high byte first.
  std::vector<Call> expect = {{kAdcSet, {1, 2, 1, 0x02, 0x71}}, {kAdcRead, {1}}, {kAdcSet, {0, 2, 1, 0x02, 0x71}}};
  for (int i = 0; i < 10; ++i) expect.push_back({kAdcRead, {1}});
  EXPECT_EQ(calls_from(first), expect);
  EXPECT_EQ(vc_.now() - t0, 360 * quem::platform::kNanosPerMilli);  // 625 * 9000 / 15625 ms
}

// compFilter 1250 appears as 0x04 0xE2 in both set commands, and the wait is 1250 * 9000 / 15625 =
// 720 ms; compGain 3 replaces the default 2.
TEST_F(PifocAdc, LeakageTakesChannelAndIntegrationFromAHeaderAndScales) {
  rr_ramp_hdr_t h{};
  h.compGain = 3;
  h.compFilter = 1250;
  // Shift byte 2: each value times 4.
  queue_reads(0, std::vector<std::uint32_t>(10, 0xFFFFFF00u), 2);
  const std::size_t first = board_.sent();
  const auto t0 = vc_.now();
  int32_t counts = 0;
  ASSERT_EQ(xr_pifoc_measure_leakage(&rec(), &h, &counts), 0);
  EXPECT_EQ(counts, -1024);
  const auto calls = calls_from(first);
  ASSERT_EQ(calls.size(), 13u);
  EXPECT_EQ(calls[0], (Call{kAdcSet, {1, 3, 1, 0x04, 0xE2}}));
  EXPECT_EQ(calls[2], (Call{kAdcSet, {0, 3, 1, 0x04, 0xE2}}));
  EXPECT_EQ(vc_.now() - t0, 720 * quem::platform::kNanosPerMilli);
}

TEST_F(PifocAdc, InvalidAdcValueEndsTheMeasurementAndIsLogged) {
  // The three raw values the read rejects; each ends the measurement, leaves the output untouched
  // at 77 and returns ERR_PIFOC_LEAKAGE.
  const std::uint32_t invalid[] = {0x80000000u, 0x007FFFFFu, 0xFF800000u};
  for (std::uint32_t bad : invalid) {
    SCOPED_TRACE(bad);
    std::filesystem::remove(log_file());
    // The bad value is the fourth averaged read, so exactly seven calls reach the board before the
    // measurement stops.
    queue_reads(0, {1, 2, 3, bad, 5, 6, 7, 8, 9, 10});
    const std::size_t first = board_.sent();
    CapturePrint cap;
    int32_t counts = 77;
    EXPECT_EQ(xr_pifoc_measure_leakage(&rec(), nullptr, &counts), ERR_PIFOC_LEAKAGE);
    EXPECT_EQ(counts, 77);
    EXPECT_EQ(calls_from(first).size(), 7u);  // set, dropped read, set, four reads
    char line[80];
    std::snprintf(line, sizeof line, "### uz_pifoc_adcRead: invalid ADC value = 0x%8.8x\n", bad);
    EXPECT_EQ(cap.text(), line);
    // The same rejection line goes both to the print output and to the diagnostic log.
    EXPECT_EQ(quem::test::read_file(log_file()), line);
  }
}

// A Dorn board is refused before any command is sent.
TEST_F(PifocAdc, LeakageNeedsASerialBoard) {
  rec().instrBdType = SB_BOARD_DORN;
  const std::size_t first = board_.sent();
  int32_t counts = 0;
  EXPECT_EQ(xr_pifoc_measure_leakage(&rec(), nullptr, &counts), ERR_WRONG_INSTR_BOARD);
  EXPECT_TRUE(calls_from(first).empty());
}

TEST_F(PifocAdc, BoardReadsUnpackTheirReplies) {
  const std::uint32_t v[5] = {0x01020304, 0xF1F2F3F4, 5, 0x00400000, 0xFFFFFFFF};
  board_.dev().set_reply_data(kCompRead, comp_reply(0xA1A2, 0xB1B2, v, 7));
  std::uint16_t head[2] = {0, 0};
  std::uint32_t values[5] = {};
  int shift = -1;
  // Head words, values and shift are handed back exactly as the reply holds them, with no scaling.
  ASSERT_EQ(xr_pc_read(&rec(), head, values, &shift), 0);
  EXPECT_EQ(head[0], 0xA1A2);
  EXPECT_EQ(head[1], 0xB1B2);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(values[i], v[i]) << i;
  EXPECT_EQ(shift, 7);
  board_.dev().queue_adc_reads({adc_reply(0x89ABCDEF, 3)});
  std::uint32_t value = 0;
  ASSERT_EQ(xr_pc_adc_read(&rec(), 0, &value, &shift), 0);
  EXPECT_EQ(value, 0x89ABCDEFu);
  EXPECT_EQ(shift, 3);
}

// Values are checked in the order min, max, first, mid, last: with max and mid both bad only max
// is reported, and the check uses raw values, so shift 0 does not hide 0x007FFFFF.
TEST_F(PifocAdc, CompensationValuesAreCheckedBeforeTheyAreScaled) {
  struct Case {
    const char *name;
    std::uint32_t v[5];
    std::uint8_t shift;
    int rc;
    const char *line;
  } cases[] = {
      // Shift byte 0 would move every value 4 bits; the check sees the raw value.
      {"mid over range", {1, 2, 3, 0x007FFFFF, 5}, 0, ERR_PIFOC_COMP, "### uz_pifoc_comp: bad mid value 0x007fffff\n"},
      {"min under range", {0xFF800000, 2, 3, 4, 5}, 4, ERR_PIFOC_COMP, "### uz_pifoc_comp: bad min value 0xff800000\n"},
      {"max before mid", {1, 0x007FFFFF, 3, 0xFF800000, 5}, 4, ERR_PIFOC_COMP,
       "### uz_pifoc_comp: bad max value 0x007fffff\n"},
      {"first", {1, 2, 0xFF800000, 4, 5}, 4, ERR_PIFOC_COMP, "### uz_pifoc_comp: bad first value 0xff800000\n"},
      {"last", {1, 2, 3, 4, 0x007FFFFF}, 4, ERR_PIFOC_COMP, "### uz_pifoc_comp: bad last value 0x007fffff\n"},
      {"all valid", {1, 2, 3, 0x80000000, 5}, 3, 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log_file());
    board_.dev().set_reply_data(kCompRead, comp_reply(1, 2, c.v, c.shift));
    CapturePrint cap;
    qp::Compensation comp;
    EXPECT_EQ(qp::read_compensation(&rec(), comp), c.rc);
    EXPECT_EQ(cap.text(), c.line);
    EXPECT_EQ(quem::test::read_file(log_file()), c.line);
    if (c.rc == 0) {
      EXPECT_EQ(comp.min, 2);
      EXPECT_EQ(comp.max, 4);
      EXPECT_EQ(comp.first, 6);
      EXPECT_EQ(comp.mid, -0x80000000LL * 2);
      EXPECT_EQ(comp.last, 10);
      EXPECT_EQ(comp.head[1], 2);
    }
  }
}

// -2232488 counts: -0.99999... uA, written -1.0000.
constexpr std::int32_t kMinusOneUa = -2232488;

TEST_F(PifocAdc, LeakageUpdateStoresAGoodValueAndLogsIt) {
  // Elapsed seconds since run_start, truncated to 42, open the log line.
  qp::globals().run_start = u_time_now_double() - 42.5;
  settled_at_level_b();
  queue_reads(0, std::vector<std::uint32_t>(10, static_cast<std::uint32_t>(kMinusOneUa)));
  CapturePrint cap;
  // A good value is stored, nothing is printed, and one entry is appended with the leakage and
  // measurement flag 1.
  ASSERT_EQ(xr_update_pifoc_leakage(&rec(), 0), 0);
  EXPECT_EQ(pifoc().leakage, kMinusOneUa);
  EXPECT_EQ(cap.text(), "");
  // 1 700 000 000 s of the virtual clock in UTC.
  EXPECT_EQ(quem::test::read_file(log_file()),
            "      42 -1.0000   1     0  0.0000  0.0000  0.0000 0.0000 11/14/23 22:13:20\n");
}

TEST_F(PifocAdc, LeakageUpdateRefusesAValueOutOfRange) {
  struct Case {
    const char *name;
    std::int32_t counts;
    const char *message;
  } cases[] = {
      {"positive", 2232489, "xr_update_pifoc_leakage: leakage = 1 uA is out of range [-14,0]\n"},
      {"-15 uA", static_cast<std::int32_t>(-15.0 / XR_PIFOC_UA_PER_COUNT),
       "xr_update_pifoc_leakage: leakage = -14 uA is out of range [-14,0]\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log_file());
    qp::globals().run_start = u_time_now_double();
    settled_at_level_b();
    // The stored value must survive a refused measurement, and the log entry shows it with flag 0
    // before the range line.
    pifoc().leakage = kMinusOneUa;
    queue_reads(0, std::vector<std::uint32_t>(10, static_cast<std::uint32_t>(c.counts)));
    CapturePrint cap;
    EXPECT_EQ(xr_update_pifoc_leakage(&rec(), 0), ERR_PIFOC_LEAKAGE);
    EXPECT_EQ(pifoc().leakage, kMinusOneUa);
    EXPECT_EQ(cap.text(), c.message);
    EXPECT_EQ(quem::test::read_file(log_file()),
              "       0 -1.0000   0     0  0.0000  0.0000  0.0000 0.0000 11/14/23 22:13:20\n"
              "### LEAKAGE IS OUT OF RANGE [-14,0] uA\n");
  }
}

TEST_F(PifocAdc, LeakageUpdateLogsAFailedMeasurement) {
  qp::globals().run_start = u_time_now_double();
  settled_at_level_b();
  pifoc().leakage = 0;
  // The dropped read is already invalid, so no averaged read is queued; the log gets the ADC line,
  // an entry with 0.0000, and the invalid-measurement line.
  queue_reads(0x80000000u, {});
  CapturePrint cap;
  EXPECT_EQ(xr_update_pifoc_leakage(&rec(), 0), ERR_PIFOC_LEAKAGE);
  EXPECT_EQ(quem::test::read_file(log_file()),
            "### uz_pifoc_adcRead: invalid ADC value = 0x80000000\n"
            "       0  0.0000   0     0  0.0000  0.0000  0.0000 0.0000 11/14/23 22:13:20\n"
            "### INVALID LEAKAGE MEASUREMENT\n");
}

// Each case misses one condition (an expansion board, more than 60 s at levelB, being at levelB,
// the scanner kind) and must return 0 without a command, print or log file.
TEST_F(PifocAdc, LeakageUpdateMeasuresOnlyAtLevelBAfterAMinute) {
  struct Case {
    const char *name;
    int kind, level;
    double since_level;
    std::uint8_t expansion;
  } cases[] = {
      {"no compensation board", 1, 30000, 61, 0},
      {"only 60 s at levelB", 1, 30000, 60, 1},
      {"at levelU", 1, 20000, 61, 1},
      {"PZT scanner", 2, 30000, 61, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    rec().scannerKind = c.kind;
    rec().expansionBd = c.expansion;
    pifoc().level = c.level;
    pifoc().levelTime = u_time_now_double() - c.since_level;
    const std::size_t first = board_.sent();
    CapturePrint cap;
    EXPECT_EQ(xr_update_pifoc_leakage(&rec(), 0), 0);
    EXPECT_TRUE(calls_from(first).empty());
    EXPECT_EQ(cap.text(), "");
    EXPECT_FALSE(std::filesystem::exists(log_file()));
  }
}

// With the force flag the entry text is always prepared in globals, but a successful update writes
// nothing to the log.
TEST_F(PifocAdc, ForcedUpdatePreparesTheEntryAndLogsOnlyFailures) {
  qp::globals().run_start = u_time_now_double() - 7;
  pifoc().leakage = kMinusOneUa;
  // No measurement possible: the entry carries leakage 0.
  pifoc().levelTime = u_time_now_double();
  EXPECT_EQ(xr_update_pifoc_leakage(&rec(), 1), 0);
  EXPECT_EQ(qp::globals().prefix, "       7  0.0000   0 ");
  EXPECT_FALSE(std::filesystem::exists(log_file()));
  // A good measurement: its value, flagged, nothing logged.
  settled_at_level_b();
  queue_reads(0, std::vector<std::uint32_t>(10, static_cast<std::uint32_t>(2 * kMinusOneUa)));
  EXPECT_EQ(xr_update_pifoc_leakage(&rec(), 1), 0);
  // Twice the -1 uA count gives -2.0000 with flag 1; the scan part is filled with zeros.
  EXPECT_EQ(qp::globals().prefix, "       7 -2.0000   1 ");
  EXPECT_EQ(qp::globals().scan, "   0  0.0000  0.0000  0.0000 0.0000");
  EXPECT_FALSE(std::filesystem::exists(log_file()));
  // A failed one is logged, with leakage 0.
  queue_reads(0xFF800000u, {});
  CapturePrint cap;
  // Only the failed forced update is logged, with leakage 0.0000 in its entry.
  EXPECT_EQ(xr_update_pifoc_leakage(&rec(), 1), ERR_PIFOC_LEAKAGE);
  EXPECT_EQ(quem::test::read_file(log_file()),
            "### uz_pifoc_adcRead: invalid ADC value = 0xff800000\n"
            "       7  0.0000   0     0  0.0000  0.0000  0.0000 0.0000 11/14/23 22:13:20\n"
            "### INVALID LEAKAGE MEASUREMENT\n");
}

TEST_F(PifocAdc, LogHeaderTextAndSizeLimit) {
  CapturePrint cap;
  // A null text writes only the column header when the log is created; later texts are appended
  // after it.
  ASSERT_EQ(xr_log_pifoc_diagnostic(&rec(), nullptr), 0);
  const std::string header =
      "#===========================================================================\n"
      "# Pifoc 4711 diagnostic log\n"
      "# Since  Leakage Meas Scan  First    Mid    Last    Gain    Date     Time  \n"
      "# Start  Current      Len  Current Current Current\n"
      "#------- ------- ---- ---- ------- ------- ------- ------ -------- --------\n";
  EXPECT_EQ(quem::test::read_file(log_file()), header);
  EXPECT_EQ(cap.text(), "Pifoc diagnostic log file is " + log_file() + "\n(size limited to 1000000 bytes)\n");
  ASSERT_EQ(xr_log_pifoc_diagnostic(&rec(), "### RESET\n"), 0);
  EXPECT_EQ(quem::test::read_file(log_file()), header + "### RESET\n");

  cap.clear();
  // A size of -1 is reported as unlimited.
  qp::globals().log_size = -1;
  ASSERT_EQ(xr_log_pifoc_diagnostic(&rec(), nullptr), 0);
  EXPECT_EQ(cap.text(), "Pifoc diagnostic log file is " + log_file() + "\n(size unlimited)\n");

  cap.clear();
  std::filesystem::remove(log_file());
  // A size of 0 disables the log: both calls print the disabled line, and no file is created.
  qp::globals().log_size = 0;
  ASSERT_EQ(xr_log_pifoc_diagnostic(&rec(), nullptr), 0);
  ASSERT_EQ(xr_log_pifoc_diagnostic(&rec(), "text\n"), 0);
  EXPECT_EQ(cap.text(), "Pifoc diagnostic log disabled\n");
  EXPECT_FALSE(std::filesystem::exists(log_file()));
}

TEST_F(PifocAdc, LogEntryPartsAndAFailedAppend) {
  qp::globals().run_start = u_time_now_double() - 12345678;
  // Seconds since start fill eight columns, leakage is shown to four decimals, then the
  // measurement flag.
  EXPECT_EQ(qp::entry_prefix(-31254837, true), "12345678 -14.0000   1 ");
  // The scan length is shown as a whole number, 10.2 as 10, in four columns; the other values to
  // four decimals.
  EXPECT_EQ(qp::entry_scan(10.2, 1.5, -2.25, 3.125, 0.97), "  10  1.5000 -2.2500  3.1250 0.9700");
  EXPECT_EQ(qp::date_text(), "11/14/23 22:13:20");
  // A directory where the log file should be makes the append fail, and the error code's name is
  // printed after the failing call's name.
  std::filesystem::create_directory(log_file());
  CapturePrint cap;
  EXPECT_NE(xr_log_pifoc_diagnostic(&rec(), "x\n"), 0);
  EXPECT_NE(cap.text().find("\nxr_log_pifoc_diagnostic: u_log_to_file failed: ERR_"), std::string::npos)
      << cap.text();
}

}  // namespace
