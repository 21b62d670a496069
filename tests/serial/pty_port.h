// A serial port opened on a pseudo-terminal whose far end is a simulated
// peer, for the serial tests.
#pragma once

#include <gtest/gtest.h>

#include "quem/serial.h"
#include "serial_peer.h"

namespace quem::test {

// The peer, its pseudo-terminal and the port the library opened on it;
// closed at the end of the scope unless the test closed it.
template <typename Peer>
struct PtyPortOf {
  Peer peer;
  quem::sim::PtyLink link{peer};
  quem_handle h = INVALID_HANDLE_VALUE;

  PtyPortOf() {
    EXPECT_TRUE(link.ok());
    EXPECT_EQ(sio_open(link.path().c_str(), &h), 0);
  }
  ~PtyPortOf() {
    if (h != INVALID_HANDLE_VALUE) sio_close(&h);
  }
  PtyPortOf(const PtyPortOf &) = delete;
  PtyPortOf &operator=(const PtyPortOf &) = delete;

  // The device modules' sequence: XON/XOFF while configuring (the baud rate
  // too, when given), then off. Fails fatally, the port not open first:
  // call it under ASSERT_NO_FATAL_FAILURE.
  void configure(int baud = 0) {
    ASSERT_TRUE(link.ok());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_EQ(sio_init_xon(h, nullptr), 0);
    if (baud != 0) {
      ASSERT_EQ(sio_set_baud(h, baud), 0);
    }
    ASSERT_EQ(sio_xon_disable(h), 0);
  }
};

}  // namespace quem::test
