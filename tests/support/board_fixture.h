// A simulated serial board with device state on a memory line, and the
// record of slot 0 pointing at it with its port open (ur_initUZ); the record
// and the device event manager are put back at the end of the scope. Tests
// install a virtual clock first, so the board's waits run in virtual time.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "board_device.h"
#include "quem/devevent.h"
#include "quem/instrbd.h"
#include "quem/sysinfo.h"

namespace quem::test {

class SimBoard {
 public:
  SimBoard(int type, const char *port_name)
      : saved_(sb_sysInfoTable[0]), dev_(type), link_(dev_, port_name) {
    EXPECT_EQ(dev_init_cntrl(1), 0);
    comm_ = link_.name();
    sysInfo &r = rec();
    r.instrBdType = type;
    r.instrComm = comm_.data();
    r.instrBdLink.handle = INVALID_HANDLE_VALUE;
    r.cameraType = 0;
    r.sysType = 0;
    r.instrBdSwVersion = 13;
    r.ringSpot = 1;
    EXPECT_EQ(ur_initUZ(&r), 0);
  }
  ~SimBoard() {
    if (rec().instrBdLink.handle != INVALID_HANDLE_VALUE) ur_closeUZ(&rec().instrBdLink.handle);
    sb_sysInfoTable[0] = saved_;
    dev_close_cntrl();
  }
  SimBoard(const SimBoard &) = delete;
  SimBoard &operator=(const SimBoard &) = delete;

  sysInfo &rec() { return sb_sysInfoTable[0]; }
  quem::sim::BoardDevice &dev() { return dev_; }
  std::vector<quem::sim::Bytes> frames() const { return dev_.frames(); }
  std::size_t sent() const { return dev_.frames().size(); }
  quem::sim::Bytes last() const { return dev_.frames().back(); }

 private:
  sysInfo saved_;
  quem::sim::BoardDevice dev_;
  quem::sim::MemoryLink link_;
  std::string comm_;
};

}  // namespace quem::test
