// Directory listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "quem/dirs.h"
#include "support/capture.h"

using quem::test::TempDir;
using quem::test::write_file;
namespace fs = std::filesystem;

namespace {

// Reads the rest of a listing, checking each entry record on the way.
std::vector<std::string> read_all(u_dir *dir) {
  std::vector<std::string> names;
  while (u_dirent *e = u_readdir(dir)) {
    // Each entry's d_ino equals the position after reading it: the first entry has 1, so after n
    // entries tell gives n.
    EXPECT_EQ(e->d_ino, u_telldir(dir));
    EXPECT_EQ(e->d_namlen, std::strlen(e->d_name));
    // The record length is the name length, not a byte size of the record.
    EXPECT_EQ(e->d_reclen, e->d_namlen);
    names.push_back(e->d_name);
  }
  return names;
}

// The listing order is not fixed, so names are sorted before comparison.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(DirList, EveryNameWithDotAndDotDot) {
  TempDir tmp;
  write_file(tmp.file("b.txt"), "");
  write_file(tmp.file("a.dat"), "");
  fs::create_directory(tmp.file("sub"));
  std::string long_name(255, 'n');
  write_file(tmp.file(long_name), "");
  // A trailing slash gives the same listing.
  for (const std::string &path : {tmp.path().string(), tmp.path().string() + "/"}) {
    u_dir *dir = u_opendir(path.c_str());
    ASSERT_NE(dir, nullptr) << path;
    EXPECT_EQ(u_telldir(dir), 0);
    std::vector<std::string> names = read_all(dir);
    EXPECT_EQ(sorted(names), (std::vector<std::string>{".", "..", "a.dat", "b.txt", long_name, "sub"}));
    // Reading past the end keeps returning null and does not move the position.
    EXPECT_EQ(u_readdir(dir), nullptr);
    EXPECT_EQ(u_readdir(dir), nullptr);
    // Six entries: ".", "..", the three files and "sub".
    EXPECT_EQ(u_telldir(dir), 6);
    u_closedir(dir);
  }
}

TEST(DirList, EmptyFolderAndRoot) {
  TempDir tmp;
  u_dir *dir = u_opendir(tmp.path().c_str());
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(sorted(read_all(dir)), (std::vector<std::string>{".", ".."}));
  u_closedir(dir);
  dir = u_opendir("/");  // a lone slash is kept
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> names = read_all(dir);
  // Checks for "proc", which is present on Linux systems.
  EXPECT_NE(std::find(names.begin(), names.end(), "proc"), names.end());
  u_closedir(dir);
}

TEST(DirList, NoListingForWhatIsNotAFolder) {
  TempDir tmp;
  write_file(tmp.file("file"), "");
  // A regular file, a missing name, the empty text and null all give no listing.
  EXPECT_EQ(u_opendir(tmp.file("file").c_str()), nullptr);
  EXPECT_EQ(u_opendir(tmp.file("missing").c_str()), nullptr);
  EXPECT_EQ(u_opendir(""), nullptr);
  EXPECT_EQ(u_opendir(nullptr), nullptr);
  EXPECT_EQ(u_readdir(nullptr), nullptr);
  // Closing null must not crash.
  u_closedir(nullptr);
}

TEST(DirList, SeekAndTell) {
  TempDir tmp;
  for (const char *name : {"a", "b", "c"}) write_file(tmp.file(name), "");
  u_dir *dir = u_opendir(tmp.path().c_str());
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> all = read_all(dir);
  ASSERT_EQ(all.size(), 5u);
  u_seekdir(dir, 2);
  EXPECT_EQ(u_telldir(dir), 2);
  u_dirent *e = u_readdir(dir);
  ASSERT_NE(e, nullptr);
  // Seeking to 2 and reading gives the third entry, all[2], with d_ino 3.
  EXPECT_EQ(e->d_ino, 3);
  EXPECT_EQ(std::string(e->d_name), all[2]);
  u_seekdir(dir, -1);  // ignored
  // The position stays 3.
  EXPECT_EQ(u_telldir(dir), 3);
  u_seekdir(dir, 99);  // past the end: at the end
  // Any position past the end is clamped to the entry count, 5 here.
  EXPECT_EQ(u_telldir(dir), 5);
  EXPECT_EQ(u_readdir(dir), nullptr);
  u_seekdir(dir, 0);
  // Seeking to 0 replays the full listing in the same order.
  EXPECT_EQ(read_all(dir), all);
  u_closedir(dir);
}

TEST(DirList, TwoListingsKeepTheirOwnEntry) {
  TempDir one, two;
  write_file(one.file("x"), "");
  u_dir *a = u_opendir(one.path().c_str());
  u_dir *b = u_opendir(two.path().c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  u_dirent *ea = u_readdir(a);
  ASSERT_NE(ea, nullptr);
  std::string first = ea->d_name;
  ASSERT_NE(u_readdir(b), nullptr);
  // Reading from b does not overwrite the entry already returned by a.
  EXPECT_EQ(std::string(ea->d_name), first);
  u_closedir(a);
  u_closedir(b);
}
