// Building the ramp registry against a simulated board: directory mode
// (which names qualify, the 254 limit, the summary), configuration mode
// ("+" derived ramps, "*" names, dropped lines), headers that fail the
// sanity check in both modes, and the reconcile with the board's slots with
// and without KEEP_RAMPS_LOADED_IN_INSTR.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "registry_fixture.h"
#include "support/fail_alloc.h"

namespace qs = quem::sim;
namespace qr = quem::ramp;
using quem::test::CapturePrint;
using quem::test::RampFileBuilder;
using quem::test::RegistryTest;
using quem::test::cfg_line;
using quem::test::kPifocSerial;
using quem::test::kPztSerial;

namespace {

// kRequest is the frame that opens the reconcile when the keep variable is set; kDelete carries
// one slot number.
constexpr std::uint8_t kRequest = 9, kDelete = 37;  // XRHX command codes

// Builds the summary block that rr_get_ramp_info prints, with each count right-aligned in three
// columns, so tests can compare it whole or search for it.
std::string summary(int total, int loaded, int derived, int swli, int btw, int pmi) {
  char buf[200];
  std::snprintf(buf, sizeof buf, "Ramp data sets:\n  %3d Total\n  %3d Loaded\n  %3d Derived\n  %3d SWLI\n  %3d BTW\n  %3d PMI\n",
                total, loaded, derived, swli, btw, pmi);
  return buf;
}

TEST_F(RegistryTest, DirectoryModeTakesOnlyFilesOfTheDrivesSerialNumbers) {
  start_board(SB_BOARD_XRHX);
  // A file qualifies only when its name ends in a dot, one letter and the decimal serial of a
  // drive on this record; each of the four files after the second fails one of these rules or is
  // hidden.
  ramp_file("d10s81c25.b12345", RampFileBuilder::usable(RR_TYPE_SWLI, kPifocSerial));
  ramp_file("p5c25.p777", RampFileBuilder::usable(RR_TYPE_PMI, kPztSerial));
  ramp_file("d10s81c25.b12346", RampFileBuilder::usable(RR_TYPE_SWLI, 12346));   // another PIFOC
  ramp_file(".d10s81c25.b12345", RampFileBuilder::usable(RR_TYPE_SWLI, kPifocSerial));  // hidden
  ramp_file("d10s81c25.12345", RampFileBuilder::usable(RR_TYPE_SWLI, kPifocSerial));    // no letter
  ramp_file("d10s81c25.b12345x", RampFileBuilder::usable(RR_TYPE_SWLI, kPifocSerial));  // not a number
  CapturePrint cap;
  ASSERT_EQ(rr_get_ramp_info(&rec()), 0);
  // Only the two qualifying files are loaded, in name order, then the summary: 2 in total, both
  // loaded, none derived, one SWLI and one PMI.
  EXPECT_EQ(cap.text(), "Ramp directory: " + dir() +
                            "\nChecking all files in ramp directory\n"
                            "Loaded ramp file \"d10s81c25.b12345\"\n"
                            "Loaded ramp file \"p5c25.p777\"\n" +
                            summary(2, 2, 0, 1, 0, 1));
  ASSERT_EQ(rr_ramp_count(&rec()), 2);
  // 0 means the registry was built from the directory, not from a configuration file.
  EXPECT_EQ(rr_registry_from_config(&rec()), 0);
  EXPECT_EQ(rr_pmi_ramp_count(&rec()), 1);
  // Sorted by sort key: the PMI ramp (5 buckets: 0.05) before the SWLI ramp
  // (10 - 64 x 81 / 1000 = 4.816); IDs are the load positions.
  EXPECT_STREQ(rr_ramp_name(&rec(), 0), "p5c25.p777");
  EXPECT_STREQ(rr_ramp_name(&rec(), 1), "d10s81c25.b12345");
  EXPECT_DOUBLE_EQ(rr_ramp_sort_key(&rec(), 0), 0.05);
  EXPECT_NEAR(rr_ramp_sort_key(&rec(), 1), 10.0 - 64 * 81.0 / 1000, 1e-9);
  rr_ramp_hdr_t h{};
  ASSERT_EQ(rr_ramp_header(&rec(), 0, &h), 0);
  // IDs follow the load order: the SWLI file, first by name, got ID 1 and the PMI file ID 2,
  // although sorting puts the PMI ramp at index 0.
  EXPECT_EQ(h.rampID, 2);
  ASSERT_EQ(rr_ramp_header(&rec(), 1, &h), 0);
  EXPECT_EQ(h.rampID, 1);
  EXPECT_FLOAT_EQ(h.fringesPerFrame, 0.25f);  // filled in from the slope
  // 40 samples at 10 kHz.
  EXPECT_EQ(rr_ramp_duration(&rec(), 1), 4);
}

TEST_F(RegistryTest, DirectoryModeWithoutAnyFileOfThisDriveHasNoRamps) {
  start_board(SB_BOARD_XRHX);
  // No file now carries a drive's serial, so nothing qualifies, the call fails with
  // ERR_NO_RAMP_INFO and no registry is left.
  pifoc_.id = 54321;
  ramp_file("d10s81c25.b12345", RampFileBuilder::usable(RR_TYPE_SWLI, kPifocSerial));
  CapturePrint cap;
  EXPECT_EQ(rr_get_ramp_info(&rec()), ERR_NO_RAMP_INFO);
  EXPECT_EQ(cap.text(), "Ramp directory: " + dir() +
                            "\nChecking all files in ramp directory\n"
                            "No usable ramp data\nrr_get_ramp_info: ERR_NO_RAMP_INFO\n");
  EXPECT_EQ(rec().rampRegistry, nullptr);
  EXPECT_EQ(rr_ramp_count(&rec()), 0);
}

TEST_F(RegistryTest, ThreeHundredFilesGive254AndTheWarning) {
  start_board(SB_BOARD_XRHX);
  const std::string bytes = RampFileBuilder::usable(RR_TYPE_SWLI, kPifocSerial).bytes();
  // All 300 files have the same content; the index is padded to three digits, so name order
  // matches number order.
  for (int i = 0; i < 300; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "r%03d.b%d", i, kPifocSerial);
    quem::test::write_file(dir_.file(name), bytes);
  }
  CapturePrint cap;
  ASSERT_EQ(rr_get_ramp_info(&rec()), 0);
  const std::string text = cap.text();
  const std::string warning = "Warning: too many ramp files (limit is 254), some files ignored\n";
  ASSERT_NE(text.find(warning), std::string::npos);
  // The warning appears exactly once, although 46 files go over the limit.
  EXPECT_EQ(text.find(warning), text.rfind(warning));
  // Files are taken in name order, so r253 is the last one loaded and r254 the first one skipped.
  EXPECT_NE(text.find("Loaded ramp file \"r253.b12345\"\n"), std::string::npos);
  EXPECT_EQ(text.find("r254.b12345"), std::string::npos);
  EXPECT_NE(text.find(summary(254, 254, 0, 254, 0, 0)), std::string::npos);
  ASSERT_EQ(rr_ramp_count(&rec()), 254);
  // Equal sort keys keep the name order; the IDs are 1..254.
  EXPECT_STREQ(rr_ramp_name(&rec(), 253), "r253.b12345");
  rr_ramp_hdr_t h{};
  ASSERT_EQ(rr_ramp_header(&rec(), 253, &h), 0);
  // The 254th ramp gets ID 254, since IDs start at 1.
  EXPECT_EQ(h.rampID, 254);
}

TEST_F(RegistryTest, ConfigModeDerivesFromTheLastLoadedRampAndReplacesStars) {
  start_board(SB_BOARD_XRHX);
  RampFileBuilder parent = RampFileBuilder::usable(RR_TYPE_SWLI, kPifocSerial, 10.0f, 200);
  ramp_file("d10s81c50.b12345", parent);
  // There are three lines: a "+" with nothing loaded yet, the parent with "*" in place of the
  // PIFOC serial, and a "+" with scan length 5 and hide 1 that derives from that parent.
  config("# ramps\n" + cfg_line("SWLI", "+", 5, 50, 81) + cfg_line("SWLI", "d10s81c50.b*", 10, 50, 81) +
         cfg_line("SWLI", "+", 5, 50, 81, 1));
  CapturePrint cap;
  ASSERT_EQ(rr_get_ramp_info(&rec()), 0);
  // The first line's error is printed before the parent loads; the summary counts the derived ramp
  // as SWLI but not as loaded.
  EXPECT_EQ(cap.text(), "Ramp directory: " + dir() + "\nReading ramp config file \"" + dir() +
                            "/rampcfg.txt\"\n"
                            "Ramp config error: no loaded ramp data from which to derive config ramp 1\n"
                            "Loaded ramp file \"d10s81c50.b12345\"\n" +
                            summary(2, 1, 1, 2, 0, 0));
  ASSERT_EQ(rr_ramp_count(&rec()), 2);
  // 1 marks a registry built from the configuration file.
  EXPECT_EQ(rr_registry_from_config(&rec()), 1);
  EXPECT_STREQ(rr_ramp_name(&rec(), 0), "d10s81c50.b12345");
  // A derived ramp is named after its parent with a leading "+".
  EXPECT_STREQ(rr_ramp_name(&rec(), 1), "+d10s81c50.b12345");

  const rr_registry *reg = qr::registry_of(&rec());
  ASSERT_NE(reg, nullptr);
  const qr::RegistryEntry &p = reg->entries[0], &d = reg->entries[1];
  // The derived entry keeps the line's hide flag, sits in no board slot and has never been used.
  EXPECT_TRUE(d.derived);
  EXPECT_EQ(d.hide, 1);
  EXPECT_EQ(d.slot, RR_NO_SLOT);
  EXPECT_EQ(d.lastUse, 0);
  EXPECT_FLOAT_EQ(d.hdr.scanLen, 5.0f);
  // It holds its own copy of the parent's samples: the same length in different storage.
  ASSERT_EQ(d.samples.size(), p.samples.size());
  EXPECT_NE(d.samples.data(), p.samples.data());
  // The derived ramp has an ID of its own (the parent's file says 0).
  EXPECT_EQ(p.hdr.rampID, 0);
  EXPECT_EQ(d.hdr.rampID, 1);
}

TEST_F(RegistryTest, ConfigLinesThatCannotBeUsedAreDroppedWithTheirMessage) {
  start_board(SB_BOARD_XRHX);
  rec().sysType = 5;  // no PZT on this system; its PIFOC record is there
  ramp_file("d10s81c50.b12345", RampFileBuilder::usable(RR_TYPE_SWLI, kPifocSerial));
  ramp_file("wrong.b12345", RampFileBuilder::usable(RR_TYPE_SWLI, kPifocSerial));
  // In order: a PMI line this system cannot use, a file that does not exist, a file whose camera
  // rate differs from the line's 60, an external profile this XRHX board refuses, and one usable
  // line.
  config(cfg_line("PMI", "p5c50.p777", 0, 50, 0) + cfg_line("SWLI", "missing.b12345", 10, 50, 81) +
         cfg_line("SWLI", "wrong.b12345", 10, 60, 81) + cfg_line("SWLI", "extprofile1.bp", 10, 50, 81) +
         cfg_line("SWLI", "d10s81c50.b12345", 10, 50, 81));
  CapturePrint cap;
  ASSERT_EQ(rr_get_ramp_info(&rec()), 0);
  const std::string text = cap.text();
  // Each dropped line prints its own message and the build goes on; the ramp numbers in these
  // messages count configuration lines from 1.
  for (const std::string &line : {
           std::string("Ramp config error: ramp 1 can only be used with a PZT\n"),
           "Ramp config error reading ramp data file \"missing.b12345\": " + std::string(err_name(ERR_CANT_OPEN_FILE)) +
               "\n",
           std::string("Error: mismatched cameraRate\n"
                       "Ramp config error: values not consistent with ramp data file \"wrong.b12345\"\n"),
           std::string("Ramp config error: ramp 4 \"extprofile1.bp\" is invalid for this instrument\n"),
           std::string("Loaded ramp file \"d10s81c50.b12345\"\n"),
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n--- got:\n" << text;
  // Only the last line yields a ramp.
  EXPECT_EQ(rr_ramp_count(&rec()), 1);
}

TEST_F(RegistryTest, HeaderFailingTheSanityCheckIsSkippedInBothModes) {
  struct Row {
    bool config;
    std::string message;
  } rows[] = {
      {false, "Error reading ramp data file \"bad.b12345\": ERR_CORRUPT_RAMP_FILE\n"},
      {true, "Ramp config error reading ramp data file \"bad.b12345\": ERR_CORRUPT_RAMP_FILE\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.config);
    start_board(SB_BOARD_XRHX);
    RampFileBuilder bad = RampFileBuilder::usable(RR_TYPE_SWLI, kPifocSerial);
    // A camera rate of 0 fails the same sanity check the reader applies, so this file is skipped
    // while the good one loads.
    bad.real(quem::test::ramp_offset::camera_rate, 0.0f);
    ramp_file("bad.b12345", bad);
    ramp_file("good.b12345", RampFileBuilder::usable(RR_TYPE_SWLI, kPifocSerial));
    // In config mode both files are named on lines; otherwise the directory scan finds them.
    if (row.config)
      config(cfg_line("SWLI", "bad.b12345", 10, 50, 81) + cfg_line("SWLI", "good.b12345", 10, 50, 81));
    CapturePrint cap;
    ASSERT_EQ(rr_get_ramp_info(&rec()), 0);
    EXPECT_NE(cap.text().find(row.message), std::string::npos) << cap.text();
    ASSERT_EQ(rr_ramp_count(&rec()), 1);
    EXPECT_STREQ(rr_ramp_name(&rec(), 0), "good.b12345");
    // Free the registry and drop the board so the next row starts from a fresh record.
    rr_free_ramp_info(&rec());
    board_.reset();
  }
}

TEST_F(RegistryTest, RecordsThatCannotHoldARegistry) {
  start_board(SB_BOARD_XRHX);
  ramp_file("d10s81c25.b12345", RampFileBuilder::usable(RR_TYPE_SWLI, kPifocSerial));
  ASSERT_EQ(rr_get_ramp_info(&rec()), 0);
  CapturePrint cap;
  // A null record and a record whose sysInfoAvail is 0 both give ERR_SYS_INFO_NOT_AVAIL.
  EXPECT_EQ(rr_get_ramp_info(nullptr), ERR_SYS_INFO_NOT_AVAIL);
  rec().sysInfoAvail = 0;
  EXPECT_EQ(rr_get_ramp_info(&rec()), ERR_SYS_INFO_NOT_AVAIL);
  EXPECT_EQ(rr_ramp_count(&rec()), 1);  // a refused record keeps its registry
  rec().sysInfoAvail = 1;
  rec().pifocInfo = nullptr;
  // Without a PIFOC record, each of these system types is refused.
  for (int type : {22, 28, 31, 34, 5, 7, 11, 13, 20}) {
    rec().sysType = type;
    EXPECT_EQ(rr_get_ramp_info(&rec()), ERR_WRONG_SYSTEM_TYPE) << type;
  }
  EXPECT_NE(cap.text().find("rr_get_ramp_info: ERR_WRONG_SYSTEM_TYPE\n"), std::string::npos);
  // None of the refusals touched the registry built first.
  EXPECT_EQ(rr_ramp_count(&rec()), 1);
}

TEST_F(RegistryTest, WithoutKeepVariableEveryXrhxSlotIsDeleted) {
  start_board(SB_BOARD_XRHX);
  ramp_file("d10s81c25.b12345", RampFileBuilder::usable(RR_TYPE_SWLI, kPifocSerial));
  // sent() counts the frames so far, so only the frames sent by rr_get_ramp_info are compared.
  const std::size_t before = board().sent();
  ASSERT_EQ(rr_get_ramp_info(&rec()), 0);
  std::vector<qs::Bytes> expected;
  // Without the keep variable, each of the board's 12 slots gets a delete frame, in order from 0
  // to 11.
  for (std::uint8_t s = 0; s < 12; ++s) expected.push_back(qs::board_frame(kDelete, qs::Bytes{s}));
  const std::vector<qs::Bytes> f = board().frames();
  EXPECT_EQ(std::vector<qs::Bytes>(f.begin() + static_cast<long>(before), f.end()), expected);
  // Afterwards no slot reports a ramp ID anywhere in the range 0 to 255.
  for (int s = 0; s < 256; ++s) ASSERT_EQ(rr_slot_ramp_id(&rec(), s), RR_NO_SLOT) << s;
}

TEST_F(RegistryTest, WithKeepVariableKnownIdsAreAdoptedAndUnknownSlotsDeleted) {
  // An empty value is enough; the variable only has to exist.
  ASSERT_EQ(setenv(RR_KEEP_RAMPS_ENV, "", 1), 0);
  start_board(SB_BOARD_XRHX);
  ramp_file("a.b12345", RampFileBuilder::usable(RR_TYPE_SWLI, kPifocSerial, 10.0f));  // ID 1
  ramp_file("b.b12345", RampFileBuilder::usable(RR_TYPE_SWLI, kPifocSerial, 20.0f));  // ID 2
  // Slot 0 holds ID 2, slot 1 an unknown 9, slot 3 ID 1; the rest are free.
  board().dev().set_ramp_status(qs::Bytes{2, 9, 0xFF, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  const std::size_t before = board().sent();
  CapturePrint cap;
  ASSERT_EQ(rr_get_ramp_info(&rec()), 0);
  const std::string text = cap.text();
  // The keep notice is the first text printed.
  EXPECT_EQ(text.find("Found env var KEEP_RAMPS_LOADED_IN_INSTR\n"), 0u) << text;
  // After the summary comes one line per adopted slot, in slot order: slot 0 (ID 2) before slot 3
  // (ID 1).
  EXPECT_NE(text.find(summary(2, 2, 0, 2, 0, 0) + "Ramp ID 2 already loaded in instr\n"
                                                   "Ramp ID 1 already loaded in instr\n"),
            std::string::npos)
      << text;
  const std::vector<qs::Bytes> f = board().frames();
  // One request frame, then a delete for slot 1 only, which holds ID 9 that no ramp has; the free
  // slots marked 0xFF are left alone.
  EXPECT_EQ(std::vector<qs::Bytes>(f.begin() + static_cast<long>(before), f.end()),
            (std::vector<qs::Bytes>{qs::board_frame(kRequest, qs::Bytes{}), qs::board_frame(kDelete, qs::Bytes{1})}));
  // Sorted: a (sort key 4.8) first, b second.
  EXPECT_EQ(rr_ramp_slot(&rec(), 0), 3);
  EXPECT_EQ(rr_ramp_slot(&rec(), 1), 0);
  // The slot table maps back: slot 0 to ID 2, slot 3 to ID 1, and the deleted slot 1 to
  // RR_NO_SLOT.
  EXPECT_EQ(rr_slot_ramp_id(&rec(), 0), 2);
  EXPECT_EQ(rr_slot_ramp_id(&rec(), 1), RR_NO_SLOT);
  EXPECT_EQ(rr_slot_ramp_id(&rec(), 3), 1);
}

}  // namespace

namespace {

TEST_F(RegistryTest, MissingConfigFileFallsBackToTheDirectory) {
  start_board(SB_BOARD_XRHX);
  ramp_file("d10s81c25.b12345", RampFileBuilder::usable(RR_TYPE_SWLI, kPifocSerial));
  // The file is never written, so the record names a configuration file that does not exist; the
  // record keeps only the pointer, so name must outlive the call.
  std::string name = "rampcfg.txt";
  rec().rampConfig = name.data();
  CapturePrint cap;
  ASSERT_EQ(rr_get_ramp_info(&rec()), 0);
  // rfind from position 0 checks that the output starts with this text: the missing file is
  // reported and the directory scan runs instead.
  EXPECT_EQ(cap.text().rfind("Ramp directory: " + dir() + "\nCannot access ramp config file \"" + dir() +
                                 "/rampcfg.txt\"\nChecking all files in ramp directory\n",
                             0),
            0u)
      << cap.text();
  // 0: the fallback registry counts as directory mode.
  EXPECT_EQ(rr_registry_from_config(&rec()), 0);
  EXPECT_EQ(rr_ramp_count(&rec()), 1);
}

TEST_F(RegistryTest, LongNamesWithStarAndPlusAreHeldWhole) {
  start_board(SB_BOARD_XRHX);
  const std::string stem(79, 'n');            // 80 characters with the star
  const std::string file = stem + "12345";    // 84 once the star is the serial
  ramp_file(file, RampFileBuilder::usable(RR_TYPE_SWLI, kPifocSerial, 10.0f, 200));
  // The star is replaced by the PIFOC serial, giving the 84-character file name, and the derived
  // ramp's name is one character longer; both must come back untruncated.
  config(cfg_line("SWLI", stem + "*", 10, 50, 81) + cfg_line("SWLI", "+", 5, 50, 81));
  CapturePrint cap;
  ASSERT_EQ(rr_get_ramp_info(&rec()), 0) << cap.text();
  ASSERT_EQ(rr_ramp_count(&rec()), 2);
  EXPECT_EQ(std::string(rr_ramp_name(&rec(), 0)), file);
  EXPECT_EQ(std::string(rr_ramp_name(&rec(), 1)), "+" + file);
}

TEST_F(RegistryTest, AllocationFailuresLeaveNoHalfBuiltRegistry) {
  start_board(SB_BOARD_XRHX);
  rec().instrBdType = SB_BOARD_DORN;  // no board traffic while allocations fail
  ramp_file("d10s81c50.b12345", RampFileBuilder::usable(RR_TYPE_SWLI, kPifocSerial, 10.0f, 200));
  config(cfg_line("SWLI", "d10s81c50.b*", 10, 50, 81) + cfg_line("SWLI", "+", 5, 50, 81));
  CapturePrint cap;
  // The loop runs once for each value of cpp_new, which selects the kind of allocation made to
  // fail.
  for (bool cpp_new : {true, false}) {
    SCOPED_TRACE(cpp_new);
    int failing_codes = 0;
    // The first callback frees the registry between runs, the second runs the build, and the third
    // checks each run's return code against its run number.
    const quem::test::LoopResult r = quem::test::allocation_failure_loop(
        cpp_new, [this] { rr_free_ramp_info(&rec()); }, [this] { return rr_get_ramp_info(&rec()); },
        [&](int n, int code) {
          // A failure inside one ramp drops that ramp; any other ends the
          // build with no registry left behind.
          if (code != 0) {
            ++failing_codes;
            EXPECT_EQ(rec().rampRegistry, nullptr) << n;
          } else {
            // A successful run may have lost a ramp to a failed allocation, but it never holds
            // more than the two configured.
            EXPECT_LE(rr_ramp_count(&rec()), 2) << n;
          }
        });
    // The final run returns 0 and builds both ramps; no exception escaped, and at least one run
    // failed.
    EXPECT_EQ(r.final_code, 0);
    EXPECT_TRUE(r.escaped.empty()) << r.escaped;
    EXPECT_GT(failing_codes, 0);
    EXPECT_EQ(rr_ramp_count(&rec()), 2);
  }
}

}  // namespace

namespace {

TEST_F(RegistryTest, ConfigBeyond254LinesIsCutWithAWarningAndEveryIdIsDistinct) {
  start_board(SB_BOARD_XRHX);
  ramp_file("d10s81c50.b12345", RampFileBuilder::usable(RR_TYPE_SWLI, kPifocSerial, 10.0f, 200));
  std::string text = cfg_line("SWLI", "d10s81c50.b12345", 10, 50, 81);
  // One file line and 255 "+" lines make 256 entries, and entries 255 and 256 are over the 254
  // limit.
  for (int i = 0; i < 255; ++i) text += cfg_line("SWLI", "+", 5, 50, 81);
  config(text);
  CapturePrint cap;
  ASSERT_EQ(rr_get_ramp_info(&rec()), 0);
  EXPECT_NE(cap.text().find("Ramp config warning: too many ramp config entries, ignoring entries 255 to 256\n"),
            std::string::npos);
  // 254 ramps: the loaded parent and 253 derived from it.
  EXPECT_NE(cap.text().find(summary(254, 1, 253, 254, 0, 0)), std::string::npos);
  ASSERT_EQ(rr_ramp_count(&rec()), 254);
  std::vector<bool> seen(256, false);
  for (int i = 0; i < 254; ++i) {
    rr_ramp_hdr_t h{};
    ASSERT_EQ(rr_ramp_header(&rec(), i, &h), 0);
    // Only the low byte is compared, since the board's slot status holds one byte per slot; no two
    // ramps may share it and none may equal RR_NO_SLOT.
    const int low = h.rampID & 0xFF;
    EXPECT_NE(low, RR_NO_SLOT);
    EXPECT_FALSE(seen[static_cast<std::size_t>(low)]) << "ID " << low << " twice";
    seen[static_cast<std::size_t>(low)] = true;
  }
}

}  // namespace
