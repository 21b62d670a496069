// The process-wide directory values and names. Each value is computed on
// first use and kept for the life of the process, so every case here sets
// its environment before the first call; ctest runs each case in its own
// process.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "quem/dirs.h"
#include "support/capture.h"
#include "sys/dirs_internal.h"

using quem::test::CapturePrint;
using quem::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Each value is fixed at its first computation, so variables left in the environment of the runner
// would otherwise decide it.
void clear_dir_variables() {
  unsetenv("TQ_INSTALL_DIR");
  unsetenv("TQ_CONFIG_DIR");
  unsetenv("TQ_RAMPS_DIR");
}

bool is_dir(const std::string &path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string str(const char *text) { return text != nullptr ? text : "<none>"; }

}  // namespace

TEST(DirsInstall, DerivedFromProgramPathAsItStands) {
  struct Case {
    std::string program, expected;
  } cases[] = {
      {"/opt/quem/bin/tool", "/opt/quem"},
      {"/opt/Quem Dir/BIN/Tool", "/opt/Quem Dir"},  // case kept
      {"/bin/tool", "/"},                            // top-level directory: the root
      {"/tool", "/"},
      {"tool", ""},
      {"", ""},
      {"/" + std::string(260, 'a') + "/bin/tool", ""},  // 261 characters: refused, not cut
      {"/" + std::string(259, 'a') + "/bin/tool", "/" + std::string(259, 'a')},
  };
  // Streaming the program path names the failing case.
  for (const Case &c : cases) EXPECT_EQ(quem::derive_install_dir(c.program), c.expected) << c.program;
}

TEST(DirsInstall, ProgramPathAndDerivedInstallDirAnnouncedOnce) {
  clear_dir_variables();
  // Resolves the link to the running test binary's real path, which u_module_path must match.
  std::string exe = fs::canonical("/proc/self/exe").string();
  CapturePrint capture;
  EXPECT_EQ(std::string(u_module_path()), exe);
  // Two levels up: a binary at /build/tests/dirs_env_test gives /build.
  std::string expected = fs::path(exe).parent_path().parent_path().string();
  EXPECT_EQ(str(u_install_dir()), expected);
  // The second call must return the kept value without announcing it again, so the capture holds
  // one line.
  EXPECT_EQ(str(u_install_dir()), expected);
  EXPECT_EQ(capture.text(), "Install directory: " + expected + "\n");
}

TEST(DirsInstall, EmptyVariableCountsAsUnset) {
  clear_dir_variables();
  setenv("TQ_INSTALL_DIR", "", 1);
  std::string exe = fs::canonical("/proc/self/exe").string();
  // An empty variable falls back to the derived value rather than giving an empty directory.
  EXPECT_EQ(str(u_install_dir()), fs::path(exe).parent_path().parent_path().string());
}

TEST(DirsInstall, FromVariableWithoutMessageAndKeptForTheProcess) {
  clear_dir_variables();
  setenv("TQ_INSTALL_DIR", "/some/Where", 1);
  CapturePrint capture;
  EXPECT_EQ(str(u_install_dir()), "/some/Where");
  // Changing the variable after the first call has no effect on the kept value.
  setenv("TQ_INSTALL_DIR", "/elsewhere", 1);
  EXPECT_EQ(str(u_install_dir()), "/some/Where");
  // A value from the variable is taken without the announcement the derived one gets.
  EXPECT_EQ(capture.text(), "");
}

TEST(DirsInstall, VariableOf260CharactersAccepted) {
  clear_dir_variables();
  std::string value = "/" + std::string(259, 'x');
  setenv("TQ_INSTALL_DIR", value.c_str(), 1);
  // "/" plus 259 characters is exactly 260, the longest accepted.
  EXPECT_EQ(str(u_install_dir()), value);
}

TEST(DirsInstall, TooLongVariableRefusedNotCut) {
  clear_dir_variables();
  setenv("TQ_INSTALL_DIR", ("/" + std::string(260, 'x')).c_str(), 1);
  CapturePrint capture;
  // The refusal carries over: with no other variables set, the configuration and ramp directories
  // are unknown too.
  EXPECT_EQ(u_install_dir(), nullptr);
  EXPECT_EQ(u_config_dir(), nullptr);
  EXPECT_EQ(u_ramps_dir(), nullptr);
  // Three calls print one message.
  EXPECT_EQ(capture.text(), "u_install_dir: TQ_INSTALL_DIR is longer than 260 characters\n");
}

TEST(DirsConfig, CfgSubfolderWhenItExistsAndRampsCreatedInIt) {
  clear_dir_variables();
  TempDir tmp;
  fs::create_directory(tmp.path() / "cfg");
  setenv("TQ_INSTALL_DIR", tmp.path().c_str(), 1);
  EXPECT_EQ(str(u_config_dir()), tmp.file("cfg"));
  // The ramp folder does not exist until u_ramps_dir is asked for it.
  EXPECT_FALSE(is_dir(tmp.file("cfg/ramps")));
  EXPECT_EQ(str(u_ramps_dir()), tmp.file("cfg/ramps"));
  EXPECT_TRUE(is_dir(tmp.file("cfg/ramps")));
}

TEST(DirsConfig, InstallDirItselfWithoutCfgAndRampsCreatedThere) {
  clear_dir_variables();
  TempDir tmp;
  // A file named cfg is not a configuration directory.
  quem::test::write_file(tmp.file("cfg"), "x");
  setenv("TQ_INSTALL_DIR", (tmp.path().string() + "/").c_str(), 1);
  // The value is kept as given, trailing slash included, yet the ramp path below has a single
  // separator.
  EXPECT_EQ(str(u_config_dir()), tmp.path().string() + "/");
  EXPECT_EQ(str(u_ramps_dir()), tmp.file("ramps"));
  EXPECT_TRUE(is_dir(tmp.file("ramps")));
}

TEST(DirsConfig, MissingConfigVariableUsedUnchecked) {
  clear_dir_variables();
  TempDir tmp;
  std::string missing = tmp.file("no/such/dir");
  setenv("TQ_CONFIG_DIR", missing.c_str(), 1);
  EXPECT_EQ(str(u_config_dir()), missing);
  // The ramp folder cannot be made there; the value is still given.
  EXPECT_EQ(str(u_ramps_dir()), missing + "/ramps");
  EXPECT_FALSE(is_dir(missing + "/ramps"));
}

TEST(DirsConfig, RampsVariableUsedAsItIsAndNotCreated) {
  clear_dir_variables();
  TempDir tmp;
  setenv("TQ_INSTALL_DIR", tmp.path().c_str(), 1);
  setenv("TQ_RAMPS_DIR", tmp.file("r").c_str(), 1);
  EXPECT_EQ(str(u_ramps_dir()), tmp.file("r"));
  // A ramp folder given by variable is neither created nor replaced by a default under the install
  // directory.
  EXPECT_FALSE(fs::exists(tmp.file("r")));
  EXPECT_FALSE(fs::exists(tmp.file("ramps")));
}

TEST(DirsNames, ComputerNameIsHostNameUpToFirstDot) {
  struct utsname info {};
  ASSERT_EQ(uname(&info), 0);
  std::string host = info.nodename;
  // Cut at the first dot and to 15 characters: a host named station.local gives station.
  host = host.substr(0, host.find('.')).substr(0, 15);
  char buffer[U_NAME_SIZE];
  EXPECT_EQ(u_computer_name(buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(buffer), host);
  // No buffer is still a success.
  EXPECT_EQ(u_computer_name(nullptr, 0), 0);
  // A small buffer gets as much as fits and a terminator, never more.
  char small[4] = {'#', '#', '#', '#'};
  // Room for two characters and the terminator; small[3] stays '#' as a guard against writing past
  // size.
  EXPECT_EQ(u_computer_name(small, 3), 0);
  EXPECT_EQ(std::string(small), host.substr(0, 2));
  EXPECT_EQ(small[3], '#');
}

TEST(DirsNames, StationFileNameTakesTheFirstValidDigit) {
  char computer[U_NAME_SIZE];
  u_computer_name(computer, sizeof computer);
  CapturePrint capture;
  // Numbers outside 0 to 9 are refused, each with its own message.
  EXPECT_EQ(u_station_file_name(10), nullptr);
  EXPECT_EQ(u_station_file_name(-1), nullptr);
  EXPECT_EQ(capture.text(),
            "u_station_file_name: station number 10 is not 0 to 9\n"
            "u_station_file_name: station number -1 is not 0 to 9\n");
  ASSERT_NE(u_station_file_name(3), nullptr);
  EXPECT_EQ(std::string(u_station_file_name(3)), std::string(computer) + ".3");
  // The first valid number is kept: later calls with 9 or 0 still give the .3 name.
  EXPECT_EQ(std::string(u_station_file_name(9)), std::string(computer) + ".3");
  EXPECT_EQ(std::string(u_station_file_name(0)), std::string(computer) + ".3");
  EXPECT_LE(std::string(u_station_file_name(0)).size(), U_STATION_NAME_SIZE - 1u);
}

TEST(DirsNames, UserNameFromPasswordDatabase) {
  struct passwd *entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  std::string expected = std::string(entry->pw_name).substr(0, 15);
  // A different $USER proves the database entry wins when one exists.
  setenv("USER", "not-this-one", 1);
  char buffer[U_NAME_SIZE] = {};
  // The result is the caller's buffer; with null, non-null storage of the function's own is
  // returned.
  EXPECT_EQ(u_user_name(buffer), buffer);
  EXPECT_EQ(std::string(buffer), expected);
  ASSERT_NE(u_user_name(nullptr), nullptr);
  EXPECT_EQ(std::string(u_user_name(nullptr)), expected);
}

// Without an entry in the password database the name comes from $USER, cut
// to 15 characters; without either it is unknown. Changing to a user id that
// has no entry needs root; the check runs in a child process.
TEST(DirsNames, UserNameFallsBackToTheEnvironment) {
  // Only root can switch to a user id without a password entry.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take a user id without a password entry";
  struct Case {
    const char *user;  // nullptr: unset
    const char *expected;
  } cases[] = {
      {"operator-on-shift-2", "operator-on-shi"},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const Case &c : cases) {
    // The block runs in a child process so setuid cannot affect the test program; the child
    // searches down from 3999999 for an unmapped id, exits 2 if setuid fails and 1 on a wrong
    // name, and 19 characters are cut to 15 while an empty or unset $USER gives null.
    EXPECT_EXIT(
        {
          uid_t unmapped = 3999999;
          while (getpwuid(unmapped) != nullptr) --unmapped;
          if (c.user != nullptr) setenv("USER", c.user, 1);
          else unsetenv("USER");
          if (setuid(unmapped) != 0) std::exit(2);
          char *name = u_user_name(nullptr);
          bool ok = c.expected == nullptr ? name == nullptr : name != nullptr && std::string(name) == c.expected;
          std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << (c.user != nullptr ? c.user : "(unset)");
  }
}
