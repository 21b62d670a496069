// Fixture of the PIFOC book tests: a virtual clock, a simulated XRHX board
// of a PIFOC system (type 5) on a memory line with the record of slot 0 and
// its pifocInfo, the ramp folder (one per test program, emptied for each
// test) and the process-wide PIFOC values put back before and after.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "quem/alloc.h"
#include "quem/dirs.h"
#include "quem/pifoc.h"
#include "quem/sysinfo.h"
#include "quem/sysutil.h"
#include "ramp/pifoc_internal.h"
#include "support/board_fixture.h"
#include "support/capture.h"
#include "support/shared_folder.h"

namespace quem::test {

// The ramp folder is read once per process (u_ramps_dir), so every test of
// the program shares one (the registry tests too), removed when the program
// ends. The time zone is set with it, before the library first loads it.
inline const std::filesystem::path &pifoc_ramp_folder() {
  static const bool set = [] {
    ::setenv(U_ENV_RAMPS_DIR, SharedTestFolder::location().c_str(), 1);
    ::setenv("TZ", "UTC", 1);  // the log's date texts in a known zone
    return true;
  }();
  (void)set;
  return SharedTestFolder::location();
}

// A request as the board saw it: code and data (length byte and checksum
// dropped).
using Call = std::pair<int, quem::sim::Bytes>;

class PifocTest : public ::testing::Test {
 protected:
  static constexpr int kId = 4711;
  static constexpr int kLevelCode = 42;  // the PIFOC level command of the PIFOC systems

  PifocTest() {
    const auto &folder = pifoc_ramp_folder();
    for (const auto &e : std::filesystem::directory_iterator(folder)) std::filesystem::remove_all(e.path());
    quem::ramp::pifoc::reset_globals();
    sysInfo &r = rec();
    r.sysType = 5;
    r.scannerKind = 1;
    r.expansionBd = 1;
    EXPECT_EQ(sb_ensurePifocInfo(&r), 0);
    pifoc_info &p = *r.pifocInfo;
    p.id = kId;
    p.factor = 0.928655;
    p.beta = 0.0144;
    p.levelB = 30000;
    p.levelU = 20000;
    p.level = 30000;
    p.mode = 1;
    p.state = 1;
    p.timeOn = 1000;
    p.lastUpdate = now_s() - 100;
  }
  ~PifocTest() override {
    u_free(rec().pifocInfo);
    rec().pifocInfo = nullptr;
    quem::ramp::pifoc::reset_globals();
  }

  sysInfo &rec() { return board_.rec(); }
  pifoc_info &pifoc() { return *rec().pifocInfo; }
  std::int64_t now_s() { return vc_.wall() / quem::platform::kNanosPerSecond; }
  std::string info_file() const { return (pifoc_ramp_folder() / ("pifoc." + std::to_string(kId))).string(); }
  std::string log_file() const { return (pifoc_ramp_folder() / ("pifoclog." + std::to_string(kId))).string(); }

  // The requests the board received from the n-th on.
  std::vector<Call> calls_from(std::size_t first) const {
    std::vector<Call> out;
    const auto frames = board_.frames();
    for (std::size_t i = first; i < frames.size(); ++i) {
      const auto &f = frames[i];
      out.emplace_back(f[1], quem::sim::Bytes(f.begin() + 2, f.end() - 1));
    }
    return out;
  }

  quem::platform::VirtualClock vc_;
  quem::platform::ScopedClock use_{vc_};
  SimBoard board_{SB_BOARD_XRHX, "/sim/pifoc"};
};

inline quem::sim::Bytes be16_bytes(int v) {
  return {static_cast<std::uint8_t>((v >> 8) & 0xFF), static_cast<std::uint8_t>(v & 0xFF)};
}

}  // namespace quem::test
