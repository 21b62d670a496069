// The process lock keeps the acquisition system to one process: a second
// process gives up after the lock's wait, and gets it once the first is
// killed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "acq_fixture.h"
#include "platform/clock.h"
#include "quem/errors.h"

namespace quem::test {
namespace {

TEST_F(AcqTest, ASecondProcessIsRefusedUntilTheFirstIsKilled) {
  standard();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The first process: start up, say so, then hold the system until killed.
    close(ready[0]);
    char ok = acq_mgrinit(1, "+Camera Type tm6705", 0) == 0 ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    for (;;) pause();
  }
  close(ready[1]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  close(ready[0]);
  EXPECT_EQ(answer, 'y');

  {
    platform::VirtualClock clock;
    platform::ScopedClock use(clock);
    CapturePrint sink;
    EXPECT_EQ(start(), ERR_ACQ_INIT_DEV);
    EXPECT_NE(sink.text().find("acq_mgrinit: Acquisition system in use by another process\n"),
              std::string::npos)
        << sink.text();
    // It waited the lock's 500 ms, and no longer.
    EXPECT_GE(clock.elapsed(), 500 * platform::kNanosPerMilli);
    EXPECT_LT(clock.elapsed(), 600 * platform::kNanosPerMilli);
    EXPECT_EQ(sim.trace().find("InitDeviceMgr"), std::string::npos);
  }

  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  CapturePrint sink;
  EXPECT_EQ(start(), 0) << sink.text();
  EXPECT_EQ(st().acqInitialised, 1);
}

}  // namespace
}  // namespace quem::test
