// The wave monitor on a pseudo-terminal in real time: the start-up exchange
// passes the reply bytes a cooked terminal would act on (CR, XON, XOFF,
// NAK inside data) through unchanged.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "quem/errors.h"
#include "quem/wavemon.h"
#include "serial_peer.h"
#include "wavemon_sim.h"

namespace qs = quem::sim;

namespace {

TEST(WaveMonPty, StartupOverATerminal) {
  qs::WaveMonSim sim;
  qs::PtyLink link(sim);
  ASSERT_TRUE(link.ok());
  sysInfo rec{};
  rec.sysType = 27;
  rec.instrBdType = SB_BOARD_HLX;
  quem_handle *h = wm_handle(&rec);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(wm_comm_open_fd(h, link.path().c_str()), 0);
  // Words holding 0D, 11, 13, 15 and 0A bytes.
  sim.set_status_words({0x40000001u, 0x0D111315u, 0x0A0D0A0Du, 0, 0, 0, 10, 0x15151515u, 0});
  sim.set_tune_limits_mhz(2000.0f, 0.5f, 125.0f);
  sim.set_calibration({std::bit_cast<float>(0x110D1315u), 1, 2, 3}, 2.5f, {0x0D11, 0x1315, 0, 0}, {0, 0, 0});
  ASSERT_EQ(wm_startup(&rec), 0);
  EXPECT_EQ(sim.commands(), (std::vector<std::string>{"MS?", "CC?"}));
  wm_calibration cal{};
  ASSERT_EQ(wm_get_calibration(&rec, &cal), 0);
  EXPECT_EQ(cal.statusValue[0], 0x0D111315);
  EXPECT_EQ(cal.statusValue[1], 0x0A0D0A0D);
  EXPECT_EQ(cal.statusValue[2], 0x15151515);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(cal.adcGain[0]), 0x110D1315u);
  EXPECT_EQ(cal.adcOffset[0], 0x0D11);
  EXPECT_EQ(cal.adcOffset[1], 0x1315);
  EXPECT_EQ(rec.wmSysGain, 2.5f);
  EXPECT_EQ(wm_set_laser(h, 1), 0);
  EXPECT_EQ(wm_free_state(&rec), 0);
  EXPECT_EQ(rec.wmState, nullptr);
}

}  // namespace
