// System queries: absent registry and versions, "/" roots, volumes, relative
// names, commands and the loaded-module report.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "quem/sysutil.h"
#include "support/capture.h"

namespace {

TEST(SystemQuery, RegistryAndVersionResourcesAreAbsent) {
  char buffer[16] = "x";
  // Registry lookups and version resources return 1, and the registry lookup leaves an empty text
  // in the buffer.
  EXPECT_EQ(u_registry_text(0, "Software\\Quem", "InstallDir", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(u_file_internal_name("/bin/sh", buffer, sizeof buffer), 1);
}

TEST(SystemQuery, DrivesAndRoots) {
  char buffer[8];
  // The list is the single root "/" followed by two NULs, and the call returns 2. A 2-byte buffer
  // is too small, and the call returns 0.
  EXPECT_EQ(u_drive_strings(sizeof buffer, buffer), 2u);
  EXPECT_EQ(std::string(buffer, 3), std::string("/\0\0", 3));
  EXPECT_EQ(u_drive_strings(2, buffer), 0u);
  // Any absolute path has the root "/"; an empty path, or a buffer of 1 byte with no room for "/"
  // and its NUL, gives 0.
  EXPECT_EQ(u_path_root("/usr/lib/x", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "/");
  EXPECT_EQ(u_path_root("", buffer, sizeof buffer), 0);
  EXPECT_EQ(u_path_root("/x", buffer, 1), 0);
}

TEST(SystemQuery, VolumeCheck) {
  quem::test::TempDir dir;
  // A path that does not exist yet passes, as long as it is under an existing folder; an empty or
  // nullptr path gives 2.
  EXPECT_EQ(u_volume_check(dir.path().c_str()), 0);
  EXPECT_EQ(u_volume_check(dir.file("not/yet/there.dat").c_str()), 0);
  EXPECT_EQ(u_volume_check(""), 2);
  EXPECT_EQ(u_volume_check(nullptr), 2);
}

TEST(SystemQuery, RelativeFileName) {
  quem::test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "sub");
  auto saved = std::filesystem::current_path();
  // Relative names are measured from the working directory, so it is moved into the test folder
  // here and put back at the end.
  std::filesystem::current_path(dir.path());
  char out[512];
  struct Case { std::string path; int result; std::string name; } cases[] = {
      {"file.dat", 1, "file.dat"},
      {dir.file("file.dat"), 1, "file.dat"},
      {dir.file("sub/x.dat"), 1, "sub/x.dat"},
      {"/etc/hostname", 1, "/etc/hostname"},  // the relative form would be longer
      {"sub/", 0, ""},
  };
  for (const auto &c : cases) {
    out[0] = '\0';
    EXPECT_EQ(u_relative_file_name(c.path.c_str(), out, sizeof out), c.result) << c.path;
    if (c.result == 1) {
      EXPECT_STREQ(out, c.name.c_str()) << c.path;
    }
  }
  // The answer "file.dat" needs 9 bytes, and a capacity of 4 gives 0.
  EXPECT_EQ(u_relative_file_name(dir.file("file.dat").c_str(), out, 4), 0);  // does not fit
  std::filesystem::current_path(saved);
}

TEST(SystemQuery, RunCommandThroughTheShell) {
  quem::test::TempDir dir;
  std::string out = dir.file("out.txt");
  // The leading blanks and the quoting go to the shell as written, and the shell's exit status 3
  // is returned.
  std::string command = "   echo hello > '" + out + "'; exit 3";
  EXPECT_EQ(u_run_command(command.c_str(), 2), 3);
  EXPECT_EQ(quem::test::read_file(out), "hello\n");
  // A child killed by signal 9 is reported as 128 + 9, the way shells report it; a command the
  // shell cannot find gives 127.
  EXPECT_EQ(u_run_command("kill -9 $$", 0), 128 + 9);
  EXPECT_EQ(u_run_command("no-such-command-here 2>/dev/null", 0), 127);
}

TEST(SystemQuery, StartProcessWithAndWithoutWaiting) {
  quem::test::TempDir dir;
  // The double quotes keep the space in "a b". A third argument of 1 waits, so the file exists as
  // soon as the call returns.
  std::string command = "touch \"" + dir.file("a b") + "\"";
  EXPECT_EQ(u_start_process(command.c_str(), 0, 1), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.file("a b")));
  // After waiting, the call returns the program's exit status (1 for false), or an errno value
  // when the program cannot be started (ENOENT), or EINVAL for an empty command.
  EXPECT_EQ(u_start_process("false", 0, 1), 1);
  EXPECT_EQ(u_start_process("/no/such/program", 0, 1), ENOENT);
  EXPECT_EQ(u_start_process("", 0, 1), EINVAL);
}

// Children of this process: all of them, or those that have ended but were
// never waited for (zombies).
std::vector<pid_t> children(bool zombies_only) {
  std::vector<pid_t> found;
  DIR *proc = opendir("/proc");
  // Without /proc the result is {-1}, which the ASSERT_GT in the reaping test catches.
  if (proc == nullptr) return {-1};
  const std::string self = std::to_string(getpid());
  while (dirent *e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name in /proc/<pid>/stat sits in parentheses and may itself hold blanks or ')'.
    // Searching from the last ')' finds where the state letter and parent pid begin.
    auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(line.c_str() + close_paren + 1, " %c %ld", &state, &ppid) != 2) continue;
    // The parent pid is compared as text with this process's pid.
    if (std::to_string(ppid) == self && (!zombies_only || state == 'Z'))
      found.push_back(static_cast<pid_t>(std::atol(e->d_name)));
  }
  closedir(proc);
  return found;
}

int zombie_children() { return static_cast<int>(children(true).size()); }

TEST(SystemQuery, ProcessStartedWithoutWaitingIsReaped) {
  // A third argument of 0 starts each child without waiting for it.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(u_start_process("true", 0, 0), 0);
  // Each child's end is an event: its process descriptor becomes readable.
  for (pid_t pid : children(false)) {
    ASSERT_GT(pid, 0);
    // pidfd_open gives a descriptor that poll reports readable once the process has ended; the
    // poll waits up to 10 s.
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) continue;  // ended and reaped already
    pollfd ended{fd, POLLIN, 0};
    EXPECT_EQ(poll(&ended, 1, 10'000), 1) << pid;
    EXPECT_EQ(close(fd), 0);
  }
  // The library's reaper waits as soon as a child ends; nothing tells the
  // test when it has, so look again after growing pauses (1 s at most).
  int zombies = zombie_children();
  // The pauses are 1, 2, 4, … 512 ms, 1023 ms in all, and the loop stops as soon as no zombie is
  // left.
  for (int pause = 1; zombies != 0 && pause <= 512; pause *= 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    zombies = zombie_children();
  }
  EXPECT_EQ(zombies, 0);
}

TEST(SystemQuery, LoadedModuleReport) {
  quem::test::CapturePrint capture;
  // CapturePrint collects the report text; the test expects the heading, the C library among the
  // modules and no "failed" line.
  ntGetLoadedModules();
  const std::string &text = capture.text();
  EXPECT_NE(text.find(" loaded DLLs (file name, version, size in bytes, last modified, location):\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("libc.so.6"), std::string::npos) << text;
  EXPECT_EQ(text.find("failed"), std::string::npos) << text;
}

TEST(SystemQuery, ModuleVersionFromTheFileName) {
  u_module_version_t v;
  // The major number 6 comes from the file name's suffix; an unknown file gives 1 and leaves -1 in
  // each field.
  EXPECT_EQ(u_module_version("libstdc++.so.6", &v), 0);
  EXPECT_EQ(v.major, 6);
  EXPECT_GE(v.minor, 0);  // the resolved file name carries more numbers
  EXPECT_EQ(u_module_version("/no/such/libfoo.so", &v), 1);
  EXPECT_EQ(v.major, -1);
  EXPECT_EQ(v.revision, -1);
}

}  // namespace
