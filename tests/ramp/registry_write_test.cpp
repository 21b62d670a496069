// Writing the registry back as a configuration file: the file reads back
// line for line, and a registry built from it has the same ramps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registry_fixture.h"

using quem::test::CapturePrint;
using quem::test::RampFileBuilder;
using quem::test::RegistryTest;
using quem::test::cfg_line;
using quem::test::kPifocSerial;
using quem::test::kPztSerial;

namespace {

TEST_F(RegistryTest, WrittenConfigurationReadsBackAndRebuildsTheSameRegistry) {
  start_board(SB_BOARD_XRHX);
  ramp_file("d10s81c50.b12345", RampFileBuilder::usable(RR_TYPE_SWLI, kPifocSerial, 10.0f, 200));
  ramp_file("p5c50.p777", RampFileBuilder::usable(RR_TYPE_PMI, kPztSerial));
  // Three lines: a SWLI pattern, a "+" line of scan length 5 with hide 1, and a PMI pattern with
  // slope 0.
  config(cfg_line("SWLI", "d10s81c50.b*", 10, 50, 81) + cfg_line("SWLI", "+", 5, 50, 81, 1) +
         cfg_line("PMI", "p5c50.p*", 0, 50, 0));
  ASSERT_EQ(rr_get_ramp_info(&rec()), 0);
  ASSERT_EQ(rr_ramp_count(&rec()), 3);

  const std::string out = dir_.file("written.txt");
  // The registry is written out as a configuration file, and reading it back must give the three
  // entries.
  ASSERT_EQ(rr_write_cfg_from_registry(&rec(), out.c_str()), 0);
  rr_ramp_cfg *cfgs = nullptr;
  int count = 0;
  ASSERT_EQ(rr_read_ramp_cfg(out.c_str(), &cfgs, &count), 0);
  ASSERT_EQ(count, 3);
  // The written lines carry the matched file names rather than the patterns and keep "+". They
  // give scan cal 1 for SWLI and 0 for PMI, and 81 as the PMI slope, taken from the ramp file
  // rather than the configured 0.
  const struct {
    int type;
    const char *name;
    float scanLen, slope, scanCal;
    int hide;
  } want[] = {{RR_TYPE_SWLI, "d10s81c50.b12345", 10, 81, 1, 0},
              {RR_TYPE_SWLI, "+", 5, 81, 1, 1},
              {RR_TYPE_PMI, "p5c50.p777", 0, 81, 0, 0}};  // the file's slope
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cfgs[i].rampType, want[i].type);
    EXPECT_STREQ(cfgs[i].fileName, want[i].name);
    EXPECT_FLOAT_EQ(cfgs[i].scanLen, want[i].scanLen);
    EXPECT_FLOAT_EQ(cfgs[i].cameraRate, 50.0f);
    EXPECT_FLOAT_EQ(cfgs[i].fringesPerFrame, 0.25f);
    EXPECT_FLOAT_EQ(cfgs[i].rampSlope, want[i].slope);
    EXPECT_FLOAT_EQ(cfgs[i].scanCal, want[i].scanCal);
    EXPECT_EQ(cfgs[i].hide, want[i].hide);
  }
  // The array came from rr_read_ramp_cfg and is released with u_free.
  u_free(cfgs);

  // The written file as the configuration: the same ramps again.
  std::vector<std::string> names;
  // The names are kept before the registry is rebuilt from the written file.
  for (int i = 0; i < 3; ++i) names.emplace_back(rr_ramp_name(&rec(), i));
  config_name_ = "written.txt";
  // rampConfig points into the fixture's string, which outlives the read.
  rec().rampConfig = config_name_.data();
  CapturePrint cap;
  ASSERT_EQ(rr_get_ramp_info(&rec()), 0);
  // Reading the written file must print no error.
  EXPECT_EQ(cap.text().find("error"), std::string::npos) << cap.text();
  ASSERT_EQ(rr_ramp_count(&rec()), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(names[i], rr_ramp_name(&rec(), i));
}

TEST_F(RegistryTest, WriteBackNeedsARegistryAndAPath) {
  start_board(SB_BOARD_XRHX);
  const std::string out = dir_.file("none.txt");
  EXPECT_EQ(rr_write_cfg_from_registry(&rec(), out.c_str()), ERR_NO_RAMP_INFO);
  // A null path fails on the path even with no registry, so that check comes first.
  EXPECT_EQ(rr_write_cfg_from_registry(&rec(), nullptr), ERR_INVALID_PARAM);
  // Neither call creates the file.
  EXPECT_EQ(quem::test::names_in(dir_.path()).count("none.txt"), 0u);
  // A directory-mode name longer than a configuration line holds.
  rr_registry &reg = quem::ramp::ensure_registry(rec());
  quem::ramp::RegistryEntry e;
  // 81 characters, one more than the 80 a line holds.
  e.name = std::string(81, 'n');
  reg.entries.push_back(e);
  CapturePrint cap;
  EXPECT_EQ(rr_write_cfg_from_registry(&rec(), out.c_str()), ERR_INVALID_PARAM);
  EXPECT_EQ(cap.text(), "rr_write_cfg_from_registry: ramp name " + e.name + " is longer than 80 characters\n");
  // More entries than a registry holds.
  reg.entries.assign(255, quem::ramp::RegistryEntry{});
  EXPECT_EQ(rr_write_cfg_from_registry(&rec(), out.c_str()), ERR_INVALID_RAMP_INDEX);
}

}  // namespace
