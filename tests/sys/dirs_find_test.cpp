// The file search. The configuration directory is a process-wide value, so
// each case sets TQ_CONFIG_DIR before its first search (one process per case
// under ctest).
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quem/dirs.h"
#include "quem/errors.h"
#include "support/capture.h"

using quem::test::CapturePrint;
using quem::test::TempDir;
using quem::test::write_file;
namespace fs = std::filesystem;

namespace {

// Runs the search with the working directory set to `cwd`.
class FindFile : public ::testing::Test {
 protected:
  // Clearing the other two variables leaves TQ_CONFIG_DIR alone deciding the configuration
  // directory.
  void SetUp() override {
    unsetenv("TQ_INSTALL_DIR");
    unsetenv("TQ_RAMPS_DIR");
    setenv("TQ_CONFIG_DIR", config.path().c_str(), 1);
    // The old working directory is saved before moving into the temporary one, so TearDown can
    // return to it.
    saved_cwd = fs::current_path();
    fs::current_path(cwd.path());
  }
  // This runs before the TempDir members are destroyed, so the process is not left inside a
  // removed folder.
  void TearDown() override { fs::current_path(saved_cwd); }
  TempDir config, cwd;
  fs::path saved_cwd;
};

}  // namespace

TEST_F(FindFile, NullOrEmptyNameIsInvalid) {
  CapturePrint capture;
  const char *out = "untouched";
  EXPECT_EQ(u_find_file(nullptr, &out), ERR_INVALID_PARAM);
  EXPECT_EQ(u_find_file("", &out), ERR_INVALID_PARAM);
  EXPECT_EQ(u_find_file("x", nullptr), ERR_INVALID_PARAM);
  // None of the failed calls wrote to the output pointer.
  EXPECT_STREQ(out, "untouched");
  // Each of the three calls prints the same line, including the one with a null output pointer.
  EXPECT_EQ(capture.text(),
                                "u_find_file: no file name given\n"
                                "u_find_file: no file name given\n"
                                "u_find_file: no file name given\n");
}

TEST_F(FindFile, AbsoluteNameTriedAsItStandsOnly) {
  write_file(config.file("a.cfg"), "x");
  write_file(cwd.file("a.cfg"), "x");
  const char *out = nullptr;
  // Missing absolute name: not looked for elsewhere.
  EXPECT_EQ(u_find_file(config.file("missing/a.cfg").c_str(), &out), ERR_CANT_READ_FILE);
  // A missing absolute name fails even though "a.cfg" exists in both search places.
  EXPECT_EQ(u_find_file("/a.cfg", &out), ERR_CANT_READ_FILE);
  // The output stays null after a failure.
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(u_find_file(config.file("a.cfg").c_str(), &out), 0);
  EXPECT_EQ(std::string(out), config.file("a.cfg"));
  // "./name" is absolute: only the working directory.
  ASSERT_EQ(u_find_file("./a.cfg", &out), 0);
  // The found path is returned as given.
  EXPECT_EQ(std::string(out), "./a.cfg");
  fs::remove(cwd.file("a.cfg"));
  // Once the working-directory copy is gone, "./a.cfg" is not looked for in the configuration
  // directory.
  EXPECT_EQ(u_find_file("./a.cfg", &out), ERR_CANT_READ_FILE);
}

TEST_F(FindFile, RelativeNameWorkingDirectoryFirstThenConfig) {
  write_file(config.file("both.cfg"), "config");
  write_file(cwd.file("both.cfg"), "cwd");
  write_file(config.file("only.cfg"), "config");
  fs::create_directory(cwd.file("sub"));
  fs::create_directory(config.file("sub"));
  write_file(config.file("sub/deep.cfg"), "x");
  const char *out = nullptr;
  ASSERT_EQ(u_find_file("both.cfg", &out), 0);
  // The working directory wins and is reported with a "./" prefix.
  EXPECT_EQ(std::string(out), "./both.cfg");
  ASSERT_EQ(u_find_file("only.cfg", &out), 0);
  EXPECT_EQ(std::string(out), config.file("only.cfg"));
  // The working directory has "sub" but no deep.cfg, so the configuration directory supplies the
  // file.
  ASSERT_EQ(u_find_file("sub/deep.cfg", &out), 0);
  EXPECT_EQ(std::string(out), config.file("sub/deep.cfg"));
  EXPECT_EQ(u_find_file("none.cfg", &out), ERR_CANT_READ_FILE);
}

TEST_F(FindFile, WideNamesFoundAsNarrowPaths) {
  write_file(config.file("w\xC3\xA9.cfg"), "x");
  // Builds the wide form from UTF-16 units, low byte first, after the marker and before a two-byte
  // terminator.
  auto wide = [](const std::u16string &units) {
    std::string bytes("\xFF\xFE", 2);
    for (char16_t u : units) {
      bytes += static_cast<char>(u & 0xFF);
      bytes += static_cast<char>(u >> 8);
    }
    return bytes + std::string(2, '\0');
  };
  const char *out = nullptr;
  std::string relative = wide(u"w\u00e9.cfg");
  ASSERT_EQ(u_find_file(relative.c_str(), &out), 0);
  // The wide name is found under its UTF-8 spelling in the configuration directory.
  EXPECT_EQ(std::string(out), config.file("w\xC3\xA9.cfg"));
  std::string absolute = wide(std::u16string(u"") + u"/no/such/w\u00e9.cfg");
  // As with narrow names, an absolute wide name is tried only as it stands.
  EXPECT_EQ(u_find_file(absolute.c_str(), &out), ERR_CANT_READ_FILE);
}

TEST_F(FindFile, DirectoryWithTheNameIsNotAFile) {
  fs::create_directory(cwd.file("d"));
  fs::create_directory(config.file("d"));
  const char *out = nullptr;
  // A directory with the name does not count, in either place.
  EXPECT_EQ(u_find_file("d", &out), ERR_CANT_READ_FILE);
}

TEST_F(FindFile, EachSearchReplacesTheFoundPath) {
  write_file(config.file("one"), "1");
  write_file(config.file("two"), "2");
  const char *first = nullptr, *second = nullptr;
  ASSERT_EQ(u_find_file("one", &first), 0);
  // The first result is copied out before the second search; only the copy and the second pointer
  // are checked.
  std::string kept = first;
  ASSERT_EQ(u_find_file("two", &second), 0);
  EXPECT_EQ(kept, config.file("one"));
  EXPECT_EQ(std::string(second), config.file("two"));
}

TEST(FindFileWithoutConfig, RelativeNameNotInWorkingDirectory) {
  // An install directory that is refused leaves no configuration directory.
  unsetenv("TQ_CONFIG_DIR");
  // A 301-byte install path; per the comment above, it is refused and no configuration directory
  // results.
  setenv("TQ_INSTALL_DIR", ("/" + std::string(300, 'x')).c_str(), 1);
  CapturePrint capture;
  TempDir cwd;
  fs::path saved = fs::current_path();
  fs::current_path(cwd.path());
  write_file(cwd.file("here"), "x");
  const char *out = nullptr;
  // Without a configuration directory, a relative name not in the working directory gives
  // ERR_CANT_OPEN_FILE rather than ERR_CANT_READ_FILE.
  EXPECT_EQ(u_find_file("absent", &out), ERR_CANT_OPEN_FILE);
  ASSERT_EQ(u_find_file("here", &out), 0);
  EXPECT_EQ(std::string(out), "./here");
  // A plain TEST has no TearDown, so the working directory is restored here.
  fs::current_path(saved);
}
