// The line layer under the serial calls: the input status of any handle, the
// termios back end over pseudo-terminals, and the in-memory back end on the
// virtual clock.
#include "platform/serial_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qp = quem::platform;

namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
};

TEST(SerialInputStatus, PipeCountsWaitingBytes) {
  Pipe p;
  unsigned count = 99;
  bool error = true;
  ASSERT_TRUE(qp::serial_input_status(p.fd[0], count, error));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(error);
  ASSERT_EQ(write(p.fd[1], "abcde", 5), 5);
  ASSERT_TRUE(qp::serial_input_status(p.fd[0], count, error));
  EXPECT_EQ(count, 5u);
  EXPECT_FALSE(error);
}

TEST(SerialInputStatus, ClosedAndInvalidHandlesFail) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  close(fds[1]);
  for (quem_handle h : {quem_handle(fds[0]), INVALID_HANDLE_VALUE, quem_handle(-7),
                        quem_handle(INT64_C(1) << 40)}) {
    unsigned count = 99;
    bool error = true;
    EXPECT_FALSE(qp::serial_input_status(h, count, error)) << h;
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(error);
  }
}

}  // namespace
