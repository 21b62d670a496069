// Existence test, directory creation, file copy and echo.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "quem/dirs.h"
#include "quem/errors.h"
#include "support/capture.h"

using quem::test::CapturePrint;
using quem::test::read_file;
using quem::test::TempDir;
using quem::test::names_in;
using quem::test::write_file;
namespace fs = std::filesystem;

namespace {

// A path text in the wide-path convention (UTF-16 little-endian) for an
// ASCII path.
std::string wide_path(const std::string &ascii) {
  // The text opens with the two bytes 0xFF 0xFE that mark the wide form, and each ASCII character
  // is followed by a zero high byte. For example, "ab" becomes FF FE 61 00 62 00, then the
  // terminator.
  std::string bytes("\xFF\xFE", 2);
  for (char c : ascii) {
    bytes += c;
    bytes += '\0';
  }
  // The last character's zero byte belongs to its own 16-bit unit, so two more zero bytes are
  // needed to give a full 16-bit terminator.
  bytes += std::string(2, '\0');
  return bytes;
}

// Lowers the file-size limit for one scope; writes beyond it fail (EFBIG).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // The current limits are read before any change so the destructor can put back exactly what
    // was there.
    getrlimit(RLIMIT_FSIZE, &saved_);
    // Without ignoring SIGXFSZ, a write past the limit would end the test process with that signal
    // instead of failing with EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lower = saved_;
    // Only the soft limit is lowered and the hard limit is kept, so the destructor is allowed to
    // raise the soft limit back.
    lower.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  // Holds the limits read at construction; the destructor restores them.
  rlimit saved_{};
};

}  // namespace

// Only regular files count, whether reached directly, through a symlink or through a wide path.
// Directories, links to them, FIFOs, devices, dangling links, missing names and the empty text all
// give false.
TEST(FileExists, OnlyExistingRegularFiles) {
  TempDir tmp;
  write_file(tmp.file("file"), "x");
  fs::create_directory(tmp.file("dir"));
  // ASSERT stops the test if the FIFO cannot be made, so the fifo case below never checks a path
  // that does not exist.
  ASSERT_EQ(mkfifo(tmp.file("fifo").c_str(), 0600), 0);
  fs::create_symlink(tmp.file("file"), tmp.file("good-link"));
  // The target "gone" is never created, so this link dangles.
  fs::create_symlink(tmp.file("gone"), tmp.file("dangling-link"));
  fs::create_symlink(tmp.file("dir"), tmp.file("dir-link"));
  struct Case {
    std::string path;
    bool exists;
  } cases[] = {
      {tmp.file("file"), true},
      {tmp.file("good-link"), true},
      {wide_path(tmp.file("file")), true},
      {tmp.file("dir"), false},
      {tmp.file("dir-link"), false},
      {tmp.file("fifo"), false},
      {"/dev/null", false},
      {tmp.file("dangling-link"), false},
      {tmp.file("missing"), false},
      {wide_path(tmp.file("missing")), false},
      {"", false},
  };
  // Each path is streamed on failure so the failing case can be told apart; wide paths show their
  // raw bytes.
  for (const Case &c : cases) EXPECT_EQ(u_file_exists(c.path.c_str()), c.exists) << c.path;
  EXPECT_FALSE(u_file_exists(nullptr));
}

// The return is 0 when the directory is made, and 17 when the name already exists, as a directory
// or as a file. It is -1 for a missing parent or a null path.
TEST(MakeDir, CreatedExistsOrFailed) {
  TempDir tmp;
  EXPECT_EQ(u_make_dir(tmp.file("new").c_str()), 0);
  EXPECT_TRUE(fs::is_directory(tmp.file("new")));
  EXPECT_EQ(u_make_dir(tmp.file("new").c_str()), 17);
  write_file(tmp.file("file"), "x");
  EXPECT_EQ(u_make_dir(tmp.file("file").c_str()), 17);
  // Only one level is made, so the missing "no" parent makes this call fail.
  EXPECT_EQ(u_make_dir(tmp.file("no/parent").c_str()), -1);
  EXPECT_EQ(u_make_dir(nullptr), -1);
  // A wide path is accepted, and the directory appears under its narrow name.
  EXPECT_EQ(u_make_dir(wide_path(tmp.file("wide")).c_str()), 0);
  EXPECT_TRUE(fs::is_directory(tmp.file("wide")));
}

TEST(CopyFile, CopiesBytesOverALongerFileAndKeepsTheSourceMode) {
  TempDir tmp;
  std::string data;
  // Since 7 is odd, i * 7 truncated to a char runs through all 256 byte values, zero included. A
  // copy that stopped at a zero byte or changed any byte would differ.
  for (int i = 0; i < 200000; ++i) data += static_cast<char>(i * 7);  // binary, several buffers
  write_file(tmp.file("src"), data);
  chmod(tmp.file("src").c_str(), 0640);
  // The destination starts longer than the source (300000 against 200000 bytes). Without
  // truncation, trailing 'z' bytes would remain after the copied data.
  write_file(tmp.file("dst"), std::string(300000, 'z'));
  CapturePrint capture;
  EXPECT_EQ(u_copy_file(tmp.file("src").c_str(), tmp.file("dst").c_str()), 0);
  EXPECT_EQ(read_file(tmp.file("dst")), data);
  // The destination takes the source's mode 0640.
  EXPECT_EQ(fs::status(tmp.file("dst")).permissions(), fs::perms(0640));
  // No temporary or extra file is left in the folder after the copy.
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"src", "dst"}));
  // A successful copy prints nothing.
  EXPECT_EQ(capture.text(), "");
  // An empty source gives an empty destination.
  write_file(tmp.file("empty"), "");
  // The earlier 200000-byte content must be gone entirely.
  EXPECT_EQ(u_copy_file(tmp.file("empty").c_str(), tmp.file("dst").c_str()), 0);
  EXPECT_EQ(read_file(tmp.file("dst")), "");
}

// Copying a file onto itself is refused with ERR_CANT_WRITE_FILE and a message naming both paths.
// This holds for the same path, a hard link, a symlink to it and a relative spelling.
TEST(CopyFile, OntoItselfRefusedAndLeftIntact) {
  TempDir tmp;
  write_file(tmp.file("f"), "keep me");
  fs::create_hard_link(tmp.file("f"), tmp.file("hard"));
  fs::create_symlink(tmp.file("f"), tmp.file("soft"));
  CapturePrint capture;
  for (const char *other : {"f", "hard", "soft"}) {
    // The capture is emptied on each pass, so each message is checked on its own.
    capture.clear();
    EXPECT_EQ(u_copy_file(tmp.file("f").c_str(), tmp.file(other).c_str()), ERR_CANT_WRITE_FILE) << other;
    EXPECT_EQ(capture.text(), "u_copy_file: '" + tmp.file("f") + "' and '" + tmp.file(other) +
                                  "' are the same file\n");
  }
  // A "./"-prefixed path relative to the working directory is a different spelling of the same
  // file, so the check cannot rest on comparing texts.
  std::string relative = "./" + fs::relative(tmp.file("f")).string();
  EXPECT_EQ(u_copy_file(tmp.file("f").c_str(), relative.c_str()), ERR_CANT_WRITE_FILE);
  // After all refused copies the content and the folder are unchanged.
  EXPECT_EQ(read_file(tmp.file("f")), "keep me");
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"f", "hard", "soft"}));
}

// A source that is not a regular file (a FIFO without a writer, a device)
// is refused at once; the destination is left as it was.
TEST(CopyFile, SourceThatIsNotARegularFileIsRefused) {
  TempDir tmp;
  ASSERT_EQ(mkfifo(tmp.file("fifo").c_str(), 0600), 0);
  write_file(tmp.file("dst"), "before");
  CapturePrint capture;
  for (const char *source : {"fifo", "/dev/zero"}) {
    capture.clear();
    // "fifo" is a name inside the temporary folder, while "/dev/zero" is used as it stands; the
    // leading slash picks which.
    const std::string path = source[0] == '/' ? std::string(source) : tmp.file(source);
    EXPECT_EQ(u_copy_file(path.c_str(), tmp.file("dst").c_str()), ERR_CANT_WRITE_FILE) << source;
    EXPECT_EQ(capture.text(), "u_copy_file failed: win_err = 22\n") << source;  // EINVAL
  }
  // The destination keeps its old content after both refusals.
  EXPECT_EQ(read_file(tmp.file("dst")), "before");
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"fifo", "dst"}));
}

// 255 bytes is the usual maximum length of one name component on Linux filesystems, so the
// destination name sits at that limit.
TEST(CopyFile, LongestFileNameStillCopies) {
  TempDir tmp;
  std::string name(255, 'n');
  write_file(tmp.file("src"), "data");
  write_file(tmp.file(name), "old");
  EXPECT_EQ(u_copy_file(tmp.file("src").c_str(), tmp.file(name).c_str()), 0);
  EXPECT_EQ(read_file(tmp.file(name)), "data");
  // Only the two names remain, so nothing else was created beside the destination.
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"src", name}));
}

// Copying onto a symlink writes into the file it points to, and the link itself stays a link.
TEST(CopyFile, DestinationLinkKeptAndItsTargetReplaced) {
  TempDir tmp;
  write_file(tmp.file("src"), "new");
  write_file(tmp.file("target"), "old");
  fs::create_symlink(tmp.file("target"), tmp.file("link"));
  EXPECT_EQ(u_copy_file(tmp.file("src").c_str(), tmp.file("link").c_str()), 0);
  EXPECT_TRUE(fs::is_symlink(tmp.file("link")));
  EXPECT_EQ(read_file(tmp.file("target")), "new");
}

// Failures return ERR_CANT_WRITE_FILE and print the system error number in a "win_err" message.
// Null arguments return ERR_INVALID_PARAM instead.
TEST(CopyFile, FailuresReportedWithTheSystemErrorNumber) {
  TempDir tmp;
  write_file(tmp.file("src"), "data");
  fs::create_directory(tmp.file("dir"));
  struct Case {
    std::string source, destination, message;
  } cases[] = {
      {tmp.file("missing"), tmp.file("dst"), "u_copy_file failed: win_err = 2\n"},
      {tmp.file("src"), tmp.file("no/such/dst"), "u_copy_file failed: win_err = 2\n"},
      {tmp.file("dir"), tmp.file("dst"), "u_copy_file failed: win_err = 21\n"},  // EISDIR on read
      {tmp.file("src"), tmp.file("dir"), "u_copy_file failed: win_err = 22\n"},  // not a regular file
      {tmp.file("src"), "/dev/null", "u_copy_file failed: win_err = 22\n"},
  };
  CapturePrint capture;
  for (const Case &c : cases) {
    capture.clear();
    EXPECT_EQ(u_copy_file(c.source.c_str(), c.destination.c_str()), ERR_CANT_WRITE_FILE) << c.source;
    EXPECT_EQ(capture.text(), c.message) << c.source << " -> " << c.destination;
  }
  // None of the failed cases created "dst", and the directory used as a destination is still a
  // directory.
  EXPECT_FALSE(fs::exists(tmp.file("dst")));
  EXPECT_TRUE(fs::is_directory(tmp.file("dir")));
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"src", "dir"}));
  // Null arguments are checked after the table; their output is not compared.
  EXPECT_EQ(u_copy_file(nullptr, tmp.file("dst").c_str()), ERR_INVALID_PARAM);
  EXPECT_EQ(u_copy_file(tmp.file("src").c_str(), nullptr), ERR_INVALID_PARAM);
}

TEST(CopyFile, WriteCutShortLeavesTheDestinationUntouched) {
  TempDir tmp;
  write_file(tmp.file("src"), std::string(100000, 's'));
  write_file(tmp.file("dst"), "old contents");
  CapturePrint capture;
  {
    // The 100000-byte source cannot fit under a 4096-byte limit, so the write fails partway. The
    // limit is restored when the block closes, before the checks below.
    FileSizeLimit limit(4096);
    EXPECT_EQ(u_copy_file(tmp.file("src").c_str(), tmp.file("dst").c_str()), ERR_CANT_WRITE_FILE);
  }
  EXPECT_EQ(capture.text(), "u_copy_file failed: win_err = 27\n");  // EFBIG
  // The destination keeps its old contents and no partial file is left beside it.
  EXPECT_EQ(read_file(tmp.file("dst")), "old contents");
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"src", "dst"}));
}

TEST(EchoFile, EveryLineThroughTheSink) {
  TempDir tmp;
  std::string long_line(700, 'L');
  // The file mixes CRLF and LF endings with an empty line and a 700-byte line. Its last line has
  // no line feed and ends in a 0x1A byte.
  write_file(tmp.file("text"), "one\r\ntwo\n\n" + long_line + "\nlast without end\x1a");
  CapturePrint capture;
  u_echo_file(tmp.file("text").c_str(), "> ");
  // Each line gets the prefix and ends with one LF. The CR and the trailing 0x1A byte are dropped,
  // the 700-byte line arrives whole, and the last line gains a line feed.
  EXPECT_EQ(capture.text(), "> one\n> two\n> \n> " + long_line + "\n> last without end\n");
  capture.clear();
  // A null prefix prints the lines with nothing before them.
  u_echo_file(tmp.file("text").c_str(), nullptr);
  EXPECT_EQ(capture.text(), "one\ntwo\n\n" + long_line + "\nlast without end\n");
  capture.clear();
  write_file(tmp.file("percent"), "%s %d %n\n");
  // Both the prefix "%s" and the percent signs in the file come out literally, so neither is used
  // as a format.
  u_echo_file(tmp.file("percent").c_str(), "%s");
  EXPECT_EQ(capture.text(), "%s%s %d %n\n");
}

TEST(EchoFile, MissingFileSaysSo) {
  TempDir tmp;
  CapturePrint capture;
  u_echo_file(tmp.file("missing").c_str(), "> ");
  EXPECT_EQ(capture.text(), "Cannot read file " + tmp.file("missing") + "\n");
  capture.clear();
  // A directory can be opened but not read, and gives the same message as a missing file.
  u_echo_file(tmp.path().c_str(), "> ");  // opens, but cannot be read
  EXPECT_EQ(capture.text(), "Cannot read file " + tmp.path().string() + "\n");
}
