// The phasexport command line, run as the built binary: one table row per
// case with the arguments, the expected status, the exact standard-error
// text, an empty standard output, and whether the output file was touched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../../examples/sample_data.h"
#include "support/capture.h"
#include "support/datafile_builder.h"
#include "tool_run.h"

namespace {

namespace fs = std::filesystem;
using quem::test::DataFileBuilder;
using quem::test::entries_of;
using quem::test::read_file;
using quem::test::TempDir;
using quem::test::write_file;

const std::string kUsage =
    "\nUsage:  phasexport [options] input output\n"
    "\tinput  = existing Quem binary data file\n"
    "\toutput = Code V grid data file to create\n"
    "\n\tOptions:\n"
    "\t\t-f\twrites output even if file already exists\n";

std::string unable(const std::string &in, const std::string &out) {
  return "Unable to convert \"" + in + "\" to \"" + out + "\" because...\n";
}
std::string converted(const std::string &in, const std::string &out) {
  return "Converting \"" + in + "\" to \"" + out + "\"\nConversion from \"" + in + "\" to \"" +
         out + "\" successful\n";
}
std::string read_error(const std::string &in, const std::string &out, const char *name) {
  return "Converting \"" + in + "\" to \"" + out + "\"\n" + unable(in, out) +
         "\tthere was an error reading the file \"" + in + "\"\n\t" + name + "\n";
}
std::string write_error(const std::string &in, const std::string &out, const char *name) {
  return "Converting \"" + in + "\" to \"" + out + "\"\n" + unable(in, out) +
         "\tthere was an error writing to the file \"" + out + "\"\n\t" + name + "\n";
}

using Result = quem::test::ToolResult;

// Runs phasexport in `dir` with the arguments; a file-size limit if given,
// at which the write fails.
Result run(const fs::path &dir, const std::vector<std::string> &args,
           std::optional<rlim_t> size_limit = std::nullopt) {
  quem::test::ToolRun how;
  how.size_limit = size_limit;
  how.ignore_size_signal = true;
  return quem::test::run_tool(QUEM_PHASEXPORT, dir, args, how);
}

// The files every row starts with.
const std::string kOld = "old grid file\r\n";

void make_files(const fs::path &dir) {
  auto file = [&](const char *name) { return (dir / name).string(); };
  ASSERT_TRUE(quem::example::sample_builder(40, 30).write(file("in.dat")));
  write_file(file("old.grd"), kOld);
  fs::create_directory(dir / "sub");
  // A header without sections: an empty phase map.
  ASSERT_TRUE(DataFileBuilder(0x881B036Fu).write(file("empty.dat")));
  // A phase map with no valid cell.
  ASSERT_TRUE(DataFileBuilder()
                  .phase(wn_window{0, 0, 3, 2}, std::vector<std::int32_t>(6, 0x7FFFFFF8))
                  .write(file("nodata.dat")));
  write_file(file("junk.dat"), "this is not a measurement\n");
}

// State of a path before and after a run: absent, or its bytes.
std::optional<std::string> state_of(const fs::path &path) {
  std::error_code ec;
  if (!fs::exists(path, ec) || !fs::is_regular_file(path, ec)) return std::nullopt;
  return read_file(path.string());
}

struct Row {
  const char *what;
  std::vector<std::string> args;
  int status;
  std::string err;
  const char *output;  // the file to watch, relative to the folder
  bool touched;
  std::optional<rlim_t> size_limit = std::nullopt;
};

std::vector<Row> rows() {
  return {
      {"no arguments", {}, 1, kUsage, "new.grd", false},
      {"one argument", {"in.dat"}, 1, kUsage, "new.grd", false},
      {"-f and one name", {"-f", "in.dat"}, 1, kUsage, "new.grd", false},
      {"only options", {"-f", "-f"}, 1, kUsage, "new.grd", false},
      {"unknown option first", {"-x", "in.dat", "new.grd"}, 1, kUsage, "new.grd", false},
      {"unknown option last", {"in.dat", "new.grd", "-x"}, 1, kUsage, "new.grd", false},
      {"unknown option with existing output", {"in.dat", "old.grd", "-q"}, 1, kUsage, "old.grd", false},
      {"lone dash", {"-", "in.dat", "new.grd"}, 1, kUsage, "new.grd", false},
      {"capital F", {"-F", "in.dat", "old.grd"}, 1, kUsage, "old.grd", false},
      {"three names", {"in.dat", "a.grd", "new.grd"}, 1, kUsage, "new.grd", false},
      {"plain conversion", {"in.dat", "new.grd"}, 0, converted("in.dat", "new.grd"), "new.grd", true},
      {"-f before", {"-f", "in.dat", "old.grd"}, 0, converted("in.dat", "old.grd"), "old.grd", true},
      {"-f between", {"in.dat", "-f", "old.grd"}, 0, converted("in.dat", "old.grd"), "old.grd", true},
      {"-force after", {"in.dat", "old.grd", "-force"}, 0, converted("in.dat", "old.grd"), "old.grd", true},
      {"repeated options", {"-fx", "in.dat", "-f", "old.grd", "-f"}, 0, converted("in.dat", "old.grd"),
       "old.grd", true},
      {"-f with a new output", {"-f", "in.dat", "new.grd"}, 0, converted("in.dat", "new.grd"), "new.grd", true},
      {"output exists", {"in.dat", "old.grd"}, 3, unable("in.dat", "old.grd") + "\t\"old.grd\" already exists\n",
       "old.grd", false},
      {"input missing", {"missing.dat", "new.grd"}, 2,
       unable("missing.dat", "new.grd") + "\t\"missing.dat\" does not exist\n", "new.grd", false},
      {"input missing, output exists", {"missing.dat", "old.grd"}, 2,
       unable("missing.dat", "old.grd") + "\t\"missing.dat\" does not exist\n", "old.grd", false},
      {"input is a directory", {"sub", "new.grd"}, 2, unable("sub", "new.grd") + "\t\"sub\" does not exist\n",
       "new.grd", false},
      {"output is a directory", {"in.dat", "sub"}, 5, write_error("in.dat", "sub", "ERR_CANT_CREATE_FILE"),
       "sub", false},
      {"output in a missing folder", {"in.dat", "nowhere/new.grd"}, 5,
       write_error("in.dat", "nowhere/new.grd", "ERR_CANT_CREATE_FILE"), "nowhere/new.grd", false},
      {"input is output", {"in.dat", "in.dat"}, 3, unable("in.dat", "in.dat") + "\t\"in.dat\" already exists\n",
       "in.dat", false},
      {"input is output with -f", {"-f", "in.dat", "in.dat"}, 0, converted("in.dat", "in.dat"), "in.dat", true},
      {"empty phase section", {"empty.dat", "new.grd"}, 5, write_error("empty.dat", "new.grd", "ERR_ALL_BAD_DATA"),
       "new.grd", false},
      {"no valid cell", {"-f", "nodata.dat", "old.grd"}, 5,
       write_error("nodata.dat", "old.grd", "ERR_ALL_BAD_DATA"), "old.grd", false},
      {"not a data file", {"junk.dat", "new.grd"}, 4, read_error("junk.dat", "new.grd", "ERR_NOT_A_DATA_FILE"),
       "new.grd", false},
      {"full device", {"in.dat", "/dev/full"}, 5, write_error("in.dat", "/dev/full", "ERR_CANT_WRITE_FILE"),
       "new.grd", false},
      {"file-size limit, new output", {"in.dat", "new.grd"}, 5,
       write_error("in.dat", "new.grd", "ERR_CANT_WRITE_FILE"), "new.grd", false, rlim_t{4096}},
      {"file-size limit, replacing", {"-f", "in.dat", "old.grd"}, 5,
       write_error("in.dat", "old.grd", "ERR_CANT_WRITE_FILE"), "old.grd", false, rlim_t{4096}},
  };
}

TEST(Phasexport, CommandLineTable) {
  for (const Row &row : rows()) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    make_files(dir.path());
    std::vector<std::string> before_entries;
    for (const auto &e : fs::directory_iterator(dir.path())) before_entries.push_back(e.path().filename());
    std::optional<std::string> before = state_of(dir.path() / row.output);
    Result r = run(dir.path(), row.args, row.size_limit);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.out, "");
    std::optional<std::string> after = state_of(dir.path() / row.output);
    EXPECT_EQ(after != before, row.touched);
    if (row.touched) {
      ASSERT_TRUE(after.has_value());
      EXPECT_EQ(after->rfind("! QUEMGRD\r\n", 0), 0u);
    }
    // Nothing else appears in the folder (no temporary file is left behind).
    std::size_t entries = 0;
    for (const auto &e : fs::directory_iterator(dir.path())) {
      (void)e;
      ++entries;
    }
    bool created = row.touched && !before.has_value();
    EXPECT_EQ(entries, before_entries.size() + (created ? 1 : 0));
  }
}

// The converted example equals the grid written by the library for the same
// measurement, and the input-is-output case replaces the data file by it.
TEST(Phasexport, OutputIsTheGridOfTheInput) {
  TempDir dir;
  make_files(dir.path());
  ASSERT_EQ(run(dir.path(), {"in.dat", "a.grd"}).status, 0);
  ASSERT_EQ(run(dir.path(), {"-f", "in.dat", "in.dat"}).status, 0);
  std::string grid = read_file(dir.file("a.grd"));
  EXPECT_EQ(read_file(dir.file("in.dat")), grid);
  EXPECT_NE(grid.find("\r\nGRD 40 30 WFR WVL 0.6328 SSZ "), std::string::npos);
}

// The bundled example is what its generator makes, and phasexport converts it.
TEST(Phasexport, BundledExample) {
  std::string sample = std::string(QUEM_TEST_DIR) + "/../../examples/sample.dat";
  std::string committed = read_file(sample);
  ASSERT_FALSE(committed.empty());
  EXPECT_EQ(committed, quem::example::sample_builder().bytes());
  TempDir dir;
  Result r = run(dir.path(), {sample, "sample.grd"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string grid = read_file(dir.file("sample.grd"));
  EXPECT_NE(grid.find("\r\n! SCF 1 3\r\n"), std::string::npos);  // the values needed halving
  EXPECT_NE(grid.find("-32768"), std::string::npos);              // the no-data border
}

}  // namespace

namespace {

// Names that begin with the bytes of a UTF-16 byte-order mark are still
// narrow file names on the command line.
TEST(Phasexport, NamesAreAlwaysNarrow) {
  TempDir dir;
  make_files(dir.path());
  const std::string in = "\xFF\xFE" "in.dat", out = "\xFE\xFF" "out.grd";
  fs::copy_file(dir.path() / "in.dat", dir.path() / in);
  Result r = run(dir.path(), {in, out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, converted(in, out));
  EXPECT_EQ(read_file(dir.file(out)).rfind("! QUEMGRD\r\n", 0), 0u);
}

}  // namespace

namespace {

// Runs phasexport in `dir`. With `send` set, the tool stops itself right
// after making its temporary file (a hook for tests); the signal is sent
// then and the tool continued, so it arrives in the middle of the write.
// With `size_limit` set, the file-size limit cuts the write (SIGXFSZ left at
// its default).
Result run_until_signal(const fs::path &dir, const std::vector<std::string> &args, int send,
                        std::optional<rlim_t> size_limit) {
  quem::test::ToolRun how;
  how.size_limit = size_limit;
  how.stop_variable = "QUEM_PHASEXPORT_STOP_AT_TEMP";
  how.send = send;
  return quem::test::run_tool(QUEM_PHASEXPORT, dir, args, how);
}

// A conversion ended by a signal in the middle of its write removes its
// temporary file: the folder holds what it held before, an output it was
// to replace is unchanged, and the run ends by that signal.
TEST(Phasexport, InterruptedConversionLeavesTheFolderAsItWas) {
  struct Case {
    const char *what;
    int send;                          // sent at the temporary file, or 0
    std::optional<rlim_t> size_limit;  // or cut by the file-size limit
    bool replace;                      // -f over an existing output
    int expected_signal;
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM, std::nullopt, false, SIGTERM},
      {"SIGINT", SIGINT, std::nullopt, false, SIGINT},
      {"SIGHUP while replacing", SIGHUP, std::nullopt, true, SIGHUP},
      {"file-size limit", 0, rlim_t{64 * 1024}, false, SIGXFSZ},
      {"file-size limit while replacing", 0, rlim_t{64 * 1024}, true, SIGXFSZ},
  };
  TempDir dir;
  // About 1.5 MB of grid text: far beyond the file-size limit above.
  ASSERT_TRUE(quem::example::sample_builder(500, 400).write(dir.file("big.dat")));
  write_file(dir.file("old.grd"), kOld);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> before = entries_of(dir.path());
    std::vector<std::string> args = c.replace ? std::vector<std::string>{"-f", "big.dat", "old.grd"}
                                              : std::vector<std::string>{"big.dat", "new.grd"};
    Result r = run_until_signal(dir.path(), args, c.send, c.size_limit);
    EXPECT_EQ(r.signal, c.expected_signal) << "exit status " << r.status;
    if (c.send != 0) {
      // It did stop with its temporary file made: one more name then.
      EXPECT_TRUE(r.stopped);
      EXPECT_EQ(r.while_stopped.size(), before.size() + 1);
    }
    EXPECT_EQ(entries_of(dir.path()), before);
    EXPECT_EQ(read_file(dir.file("old.grd")), kOld);
  }
}

// Without the hook and the limit, the same conversion completes, so the
// cases above were cut in the middle of a write that would have succeeded.
TEST(Phasexport, LargeConversionCompletes) {
  TempDir dir;
  ASSERT_TRUE(quem::example::sample_builder(500, 400).write(dir.file("big.dat")));
  Result r = run_until_signal(dir.path(), {"big.dat", "new.grd"}, 0, std::nullopt);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_GT(fs::file_size(dir.path() / "new.grd"), 64u * 1024);
  EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"big.dat", "new.grd"}));
}

}  // namespace
