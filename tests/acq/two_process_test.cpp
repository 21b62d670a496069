// The process lock keeps the acquisition system to one process: a second
// process gives up after the lock's wait, and gets it once the first is
// killed. A lock that cannot be taken at all is an error of its own.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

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

// From now on every flock of this process fails with ENOLCK (the kernel out
// of lock records), through a seccomp filter; false when the kernel refuses
// the filter.
bool fail_every_flock() {
#if defined(__x86_64__)
  constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_flock, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOLCK & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST_F(AcqTest, ALockThatCannotBeTakenIsAnErrorOfItsOwnAndLeavesNothingLoaded) {
  standard();
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The lock file opens, but the kernel refuses to lock it: start-up in a
    // process of its own (the filter cannot be taken back), which reports
    // what it saw.
    close(report[0]);
    std::string text;
    if (!fail_every_flock()) {
      text = "no seccomp";
    } else {
      CapturePrint sink;
      const int code = start();
      text = "code=" + std::to_string(code) +
             " lock=" + std::to_string(acq::module().process_lock != nullptr) +
             " library=" + std::to_string(acq::api() != nullptr) +
             " initialised=" + std::to_string(static_cast<int>(st().acqInitialised)) +
             " InitDeviceMgr=" + std::to_string(sim.trace().find("InitDeviceMgr") != std::string::npos) +
             "\n" + sink.text();
    }
    const ssize_t n = write(report[1], text.data(), text.size());
    _exit(n == static_cast<ssize_t>(text.size()) ? 0 : 2);
  }
  close(report[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  if (text == "no seccomp") GTEST_SKIP() << "the kernel refuses seccomp filters";
  // 12 at once (no wait for the lock), its own message, and the lock, the
  // device library and the acquisition all given back.
  EXPECT_EQ(text.substr(0, text.find('\n')), "code=12 lock=0 library=0 initialised=0 InitDeviceMgr=0") << text;
  EXPECT_NE(text.find("acq_mgrinit: Cannot take the acquisition lock (errno " + std::to_string(ENOLCK) + ")\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("in use by another process"), std::string::npos) << text;
  // Here, where locks work, the same start-up succeeds.
  CapturePrint sink;
  EXPECT_EQ(start(), 0) << sink.text();
}

}  // namespace
}  // namespace quem::test
