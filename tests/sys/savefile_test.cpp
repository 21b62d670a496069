// The atomic save and its policies: what is kept of the file it replaces,
// when it syncs, what becomes of devices and FIFOs, and that a failed save
// leaves the old file and no temporary file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/capture.h"
#include "sys/savefile.h"

using quem::SaveFile;
using quem::SavePolicy;
using quem::test::read_file;
using quem::test::TempDir;
using quem::test::names_in;
using quem::test::write_file;
namespace fs = std::filesystem;

namespace {

// Records the descriptors a save syncs (as what they are: file or folder).
std::vector<std::string> synced;
// The errno value that record_sync fails with; zero lets every sync succeed.
int fail_sync_with = 0;
// Stands in for the sync call and uses fstat to record whether each descriptor is a file or a
// folder, so a test can check the order: the config policy expects {"file", "folder"}. When
// fail_sync_with is set, it returns -1 with that errno, as a failed sync would.
int record_sync(int fd) {
  struct stat st {};
  fstat(fd, &st);
  synced.push_back(S_ISDIR(st.st_mode) ? "folder" : "file");
  if (fail_sync_with != 0) {
    errno = fail_sync_with;
    return -1;
  }
  return 0;
}

// Installs record_sync and clears the record for the life of the spy; the destructor hands nullptr
// back to set_sync_function, so later saves in the same test no longer go through the spy.
struct SyncSpy {
  SyncSpy() {
    synced.clear();
    fail_sync_with = 0;
    SaveFile::set_sync_function(record_sync);
  }
  ~SyncSpy() { SaveFile::set_sync_function(nullptr); }
};

// The && chain stops at the first step that fails, so a refused open skips write and commit, and
// errno is what that step left.
bool save(SaveFile &out, const std::string &path, const std::string &bytes) {
  return out.open(path) && out.write(bytes.data(), bytes.size()) && out.commit();
}

}  // namespace

TEST(SaveFile, ReplacesAndKeepsModeAndOwner) {
  TempDir tmp;
  std::string path = tmp.file("cfg");
  write_file(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  // Only root may chown to arbitrary ids, so the owner half of the test runs only as root.
  bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(path.c_str(), 4321, 4322), 0);
  }
  SaveFile out;
  ASSERT_TRUE(save(out, path, "new contents")) << errno;
  EXPECT_EQ(read_file(path), "new contents");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
  // Only "cfg" is left in the folder: no temporary file is left beside it.
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"cfg"});
}

TEST(SaveFile, StreamAndNewFileWithTheUmaskMode) {
  TempDir tmp;
  std::string path = tmp.file("new");
  // With umask 027, a new file gets 0666 & ~027 = 0640. The old mask is put back right after open,
  // so the expected 0640 shows the mode is fixed when the file is opened, not at commit.
  mode_t old_mask = umask(027);
  SaveFile out(SavePolicy::data_stream());
  ASSERT_TRUE(out.open(path));
  umask(old_mask);
  ASSERT_NE(out.stream(), nullptr);
  ASSERT_GE(std::fputs("through the stream\n", out.stream()), 0);
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(read_file(path), "through the stream\n");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
}

TEST(SaveFile, SyncsFileAndFolderOnlyWhenThePolicySaysSo) {
  TempDir tmp;
  SyncSpy spy;
  struct Case {
    SavePolicy policy;
    std::vector<std::string> syncs;
  } cases[] = {
      {SavePolicy::config(), {"file", "folder"}},
      {SavePolicy::data_stream(), {}},
  };
  for (const Case &c : cases) {
    synced.clear();
    SaveFile out(c.policy);
    // Both cases save to the same "f", so the second save replaces the file the first one made.
    ASSERT_TRUE(save(out, tmp.file("f"), "x"));
    EXPECT_EQ(synced, c.syncs);
  }
}

TEST(SaveFile, FailureLeavesTheOldFileAndNoTemporaryFile) {
  TempDir tmp;
  std::string path = tmp.file("cfg");
  write_file(path, "old");
  {
    // A failed sync fails the save before the rename.
    SyncSpy spy;
    fail_sync_with = EIO;
    SaveFile out;
    EXPECT_FALSE(save(out, path, "new"));
    EXPECT_EQ(errno, EIO);
    // Only the file sync is recorded: the failed file sync ends the save before the folder is
    // synced.
    EXPECT_EQ(synced, std::vector<std::string>{"file"});
  }
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"cfg"});
  {
    // A save dropped without commit.
    SaveFile out;
    // This SaveFile is destroyed at the brace without commit or discard; the names_in check below
    // shows that destruction removes its temporary file.
    ASSERT_TRUE(out.open(path));
    ASSERT_TRUE(out.write("half", 4));
    EXPECT_TRUE(fs::exists(out.temp_path()));
    EXPECT_EQ(fs::path(out.temp_path()).parent_path(), tmp.path());
  }
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"cfg"});
}

TEST(SaveFile, DevicesFifosAndFoldersByPolicy) {
  TempDir tmp;
  ASSERT_EQ(mkfifo(tmp.file("fifo").c_str(), 0600), 0);
  fs::create_directory(tmp.file("dir"));
  fs::create_symlink(tmp.file("gone"), tmp.file("dangling"));
  struct Case {
    std::string path;
    SavePolicy policy;
    bool opens;
  } cases[] = {
      {"/dev/null", SavePolicy::config(), false},
      {tmp.file("fifo"), SavePolicy::config(), false},
      {tmp.file("dir"), SavePolicy::config(), false},
      {tmp.file("dir"), SavePolicy::data_stream(), false},
  };
  for (const Case &c : cases) {
    SaveFile out(c.policy);
    // errno is cleared first, so the EINVAL check shows that open itself set it.
    errno = 0;
    EXPECT_EQ(out.open(c.path), c.opens) << c.path;
    // The config policy refuses even /dev/null and the FIFO, and both policies refuse a folder,
    // each with EINVAL.
    EXPECT_EQ(errno, EINVAL) << c.path;
  }
  // In place: written straight to the device, no temporary file.
  SaveFile in_place(SavePolicy::data_stream());
  // Under data_stream a device is accepted and written in place, with no temporary file.
  ASSERT_TRUE(in_place.open("/dev/null"));
  EXPECT_TRUE(in_place.in_place());
  EXPECT_TRUE(in_place.write("x", 1));
  EXPECT_TRUE(in_place.commit());
  SaveFile full(SavePolicy::data_stream());
  // /dev/full opens but every write fails with ENOSPC, so the write error comes back through
  // SaveFile::write.
  ASSERT_TRUE(full.open("/dev/full"));
  EXPECT_FALSE(full.write("x", 1));
  EXPECT_EQ(errno, ENOSPC);
}

TEST(SaveFile, LinkIsFollowedAndKept) {
  TempDir tmp;
  write_file(tmp.file("target"), "old");
  // The link's target is relative, so it resolves from the link's own folder.
  fs::create_symlink("target", tmp.file("link"));
  SaveFile out;
  ASSERT_TRUE(save(out, tmp.file("link"), "new"));
  // The link itself is not replaced: the rename lands on the target.
  EXPECT_TRUE(fs::is_symlink(tmp.file("link")));
  EXPECT_EQ(read_file(tmp.file("target")), "new");
  // A link to nowhere (through a second link): its target is created by the
  // same rename, under either policy; a loop of links is refused.
  fs::create_symlink("gone", tmp.file("dangling"));
  fs::create_symlink("dangling", tmp.file("to-dangling"));
  for (SavePolicy policy : {SavePolicy::config(), SavePolicy::data_stream()}) {
    // "gone" is removed at the start of each pass, so under each policy the rename has to create
    // the target again.
    fs::remove(tmp.file("gone"));
    SaveFile made(policy);
    ASSERT_TRUE(made.open(tmp.file("to-dangling")));
    EXPECT_FALSE(made.in_place());  // a temporary file beside the target
    EXPECT_EQ(fs::path(made.temp_path()).parent_path(), tmp.path());
    ASSERT_TRUE(made.write("made", 4) && made.commit());
    EXPECT_EQ(read_file(tmp.file("gone")), "made");
    EXPECT_TRUE(fs::is_symlink(tmp.file("dangling")));
  }
  // Two links naming each other: open reports ELOOP instead of following them.
  fs::create_symlink("loop-b", tmp.file("loop-a"));
  fs::create_symlink("loop-a", tmp.file("loop-b"));
  SaveFile loop;
  errno = 0;
  EXPECT_FALSE(loop.open(tmp.file("loop-a")));
  EXPECT_EQ(errno, ELOOP);
}
