// The conversion as phasexport runs it (two passes over the file, formatting
// beside a writer thread) against the matrix reader and grd_write_file: the
// same bytes for every shape, the same answers for bad inputs, and no file
// left behind when reading or writing fails part-way.
#include "data/convert.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <set>
#include <utility>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../../examples/sample_data.h"
#include "data/extremes.h"
#include "data/phaseread.h"
#include "quem/datafile.h"
#include "quem/errors.h"
#include "quem/gridfile.h"
#include "quem/matrix.h"
#include "support/capture.h"
#include "support/datafile_builder.h"
#include "sys/filehandle.h"

namespace {

namespace fs = std::filesystem;
using quem::data::CellExtremes;
using quem::data::ConvertStep;
using quem::test::read_file;
using quem::test::TempDir;
using quem::test::write_file;

constexpr std::int32_t kNoData = PM_INVALID;

// The grid the matrix reader and grd_write_file make of a data file.
int grid_through_matrix(const std::string &input, const std::string &output) {
  df_sw_info sw{};
  df_header header{};
  phase_matrix phase{};
  int code = df_read_file(input.c_str(), &sw, &header, nullptr, &phase);
  if (code != 0) return code;
  code = grd_write_file(output.c_str(), &header, &phase, &sw);
  phase_matrix_free(&phase);
  return code;
}

std::uint32_t to_stored(std::int32_t v) { return __builtin_bswap32(static_cast<std::uint32_t>(v)); }

// Shapes around the piece (64000 cells, whole lines), the writer's blocks
// (1 MiB) and the reader's split (a section of 16 MiB and more is read in
// two halves): lines of ten cut anywhere, halves that are not whole pieces.
TEST(Convert, SameBytesAsTheMatrixReaderAndWriter) {
  struct Shape {
    int width, height;
  };
  const Shape shapes[] = {{1, 1}, {3, 4}, {320, 200}, {321, 200}, {1001, 131}, {1500, 1501}, {2100, 2049}};
  TempDir dir;
  for (const Shape &s : shapes) {
    SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
    ASSERT_TRUE(quem::example::sample_builder(s.width, s.height, 300000).write(dir.file("in.dat")));
    ASSERT_EQ(grid_through_matrix(dir.file("in.dat"), dir.file("matrix.grd")), 0);
    ConvertStep step = ConvertStep::writing;
    ASSERT_EQ(quem::data::convert_to_grid(dir.file("in.dat").c_str(), dir.file("stream.grd").c_str(), &step), 0);
    std::string expected = read_file(dir.file("matrix.grd"));
    std::string got = read_file(dir.file("stream.grd"));
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_NE(got.find("\r\n! SCF 1 4\r\n"), std::string::npos);  // 300000 needs four halvings
  }
}

// Into a FIFO (written in place, where no piece can be written at its
// offset) the pieces go in order: the bytes read from it equal the file.
TEST(Convert, IntoAFifoThePiecesGoInOrder) {
  TempDir dir;
  ASSERT_TRUE(quem::example::sample_builder(700, 300, 300000).write(dir.file("in.dat")));  // 4 pieces
  ASSERT_EQ(grid_through_matrix(dir.file("in.dat"), dir.file("expected.grd")), 0);
  ASSERT_EQ(::mkfifo(dir.file("out.fifo").c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    int fd = ::open(dir.file("out.fifo").c_str(), O_RDONLY);
    if (fd < 0) return;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
  });
  ConvertStep step = ConvertStep::reading;
  int code = quem::data::convert_to_grid(dir.file("in.dat").c_str(), dir.file("out.fifo").c_str(), &step);
  reader.join();
  ASSERT_EQ(code, 0);
  std::string expected = read_file(dir.file("expected.grd"));
  ASSERT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
}

// The matrix reader reads a large section of a regular file in two halves at
// once: the cells and their extremes equal a read of the same bytes through a
// pipe, which reads in one stream.
TEST(Convert, SplitReadEqualsStreamRead) {
  TempDir dir;
  ASSERT_TRUE(quem::example::sample_builder(2100, 2049, 300000).write(dir.file("in.dat")));
  df_sw_info sw{};
  df_header header{};
  phase_matrix split{};
  CellExtremes split_extremes;
  ASSERT_EQ(quem::data::read_data_file(dir.file("in.dat").c_str(), &sw, &header, nullptr, &split,
                                       &split_extremes),
            0);
  std::string command = "cat '" + dir.file("in.dat") + "'";
  FILE *pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  phase_matrix streamed{};
  CellExtremes streamed_extremes;
  int code = quem::data::read_data_stream(pipe, nullptr, nullptr, nullptr, &streamed, &streamed_extremes);
  ::pclose(pipe);
  ASSERT_EQ(code, 0);
  std::size_t cells = std::size_t{2100} * 2049;
  ASSERT_EQ(std::memcmp(split.matrix, streamed.matrix, cells * 4), 0);
  std::vector<std::int32_t> expected = quem::example::synthetic_phase(2100, 2049, 300000);
  EXPECT_EQ(std::memcmp(split.matrix, expected.data(), cells * 4), 0);
  std::int32_t min = 0, max = 0;
  ASSERT_EQ(phase_matrix_min_max(&split, &min, &max), 0);
  EXPECT_EQ(split_extremes.min, min);
  EXPECT_EQ(split_extremes.max, max);
  EXPECT_EQ(streamed_extremes.min, min);
  EXPECT_EQ(streamed_extremes.max, max);
  phase_matrix_free(&split);
  phase_matrix_free(&streamed);
}

// Inputs the two passes cannot take go through the matrix reader, with its
// answers: a FIFO, a file shorter than its phase section, no phase section.
TEST(Convert, OtherInputsGiveTheMatrixReadersAnswers) {
  TempDir dir;
  quem::test::DataFileBuilder sample = quem::example::sample_builder(40, 30, 300000);
  ASSERT_TRUE(sample.write(dir.file("in.dat")));
  ASSERT_EQ(grid_through_matrix(dir.file("in.dat"), dir.file("expected.grd")), 0);

  // A FIFO, fed by a thread.
  ASSERT_EQ(::mkfifo(dir.file("fifo.dat").c_str(), 0600), 0);
  std::string bytes = sample.bytes();
  std::thread feeder([&] {
    int fd = ::open(dir.file("fifo.dat").c_str(), O_WRONLY);
    if (fd >= 0) {
      EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      ::close(fd);
    }
  });
  ConvertStep step = ConvertStep::writing;
  int code = quem::data::convert_to_grid(dir.file("fifo.dat").c_str(), dir.file("fifo.grd").c_str(), &step);
  feeder.join();
  ASSERT_EQ(code, 0);
  EXPECT_EQ(read_file(dir.file("fifo.grd")), read_file(dir.file("expected.grd")));

  struct Case {
    const char *what;
    std::string bytes;
    int code;
    ConvertStep step;
  };
  const Case cases[] = {
      {"section cut short", bytes.substr(0, bytes.size() - 10), ERR_CORRUPT_DATA_FILE, ConvertStep::reading},
      {"no phase section",
       quem::test::DataFileBuilder().phase(wn_window{0, 0, 0, 0}, {}).bytes(), ERR_ALL_BAD_DATA,
       ConvertStep::writing},
      {"only cells without data",
       quem::test::DataFileBuilder().phase(wn_window{0, 0, 2, 2}, {kNoData, kNoData, INT32_MAX, kNoData}).bytes(),
       ERR_ALL_BAD_DATA, ConvertStep::writing},
      {"not a data file", std::string(5000, 'x'), ERR_NOT_A_DATA_FILE, ConvertStep::reading},
      // The phase window is judged before the intensity section is read.
      {"phase window beyond its limits, intensity section cut short",
       quem::test::DataFileBuilder().phase(wn_window{0, 0, -2, 3}, {1, 2}).intensity_bytes(1000).bytes(),
       ERR_DATASET_DIM_TOO_LARGE, ConvertStep::reading},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("bad.dat"), c.bytes);
    EXPECT_EQ(grid_through_matrix(dir.file("bad.dat"), dir.file("bad.grd")), c.code);
    step = c.step == ConvertStep::reading ? ConvertStep::writing : ConvertStep::reading;
    EXPECT_EQ(quem::data::convert_to_grid(dir.file("bad.dat").c_str(), dir.file("bad.grd").c_str(), &step), c.code);
    EXPECT_EQ(step, c.step);
    EXPECT_FALSE(fs::exists(dir.file("bad.grd")));
  }
  step = ConvertStep::writing;
  EXPECT_EQ(quem::data::convert_to_grid(dir.file("missing.dat").c_str(), dir.file("x.grd").c_str(), &step),
            ERR_CANT_OPEN_FILE);
  EXPECT_EQ(step, ConvertStep::reading);
  EXPECT_EQ(quem::data::convert_to_grid(dir.file("in.dat").c_str(), dir.file("no/such/x.grd").c_str(), &step),
            ERR_CANT_CREATE_FILE);
  EXPECT_EQ(step, ConvertStep::writing);
}

// A file that changes between the two passes: a cell of the second pass lies
// beyond the extremes of the first, so the halving would be wrong. The
// conversion stops as a reading failure and leaves nothing behind.
TEST(Convert, FileChangedBetweenThePassesIsAReadingError) {
  TempDir dir;
  ASSERT_TRUE(quem::example::sample_builder(500, 400, 300000).write(dir.file("in.dat")));
  quem::UniqueFile stream(std::fopen(dir.file("in.dat").c_str(), "rb"));
  ASSERT_TRUE(stream);
  df_sw_info sw{};
  df_header header{};
  quem::data::PhaseSection section;
  ASSERT_EQ(quem::data::locate_phase_section(stream.get(), &sw, &header, &section), 0);
  ASSERT_EQ(section.cells, 200000u);
  // Extremes as a first pass would have found them before a cell grew.
  CellExtremes seen;
  std::vector<std::int32_t> cells = quem::example::synthetic_phase(500, 400, 300000);
  seen.add(cells.data(), cells.size());
  for (auto [min, max] : {std::pair{seen.min + 1, seen.max}, std::pair{seen.min, seen.max - 1}}) {
    CellExtremes narrow;
    narrow.min = min;
    narrow.max = max;
    ConvertStep step = ConvertStep::writing;
    EXPECT_EQ(quem::data::write_grid_from_section(::fileno(stream.get()), section, narrow, header, sw,
                                                  dir.file("out.grd").c_str(), &step),
              ERR_CORRUPT_DATA_FILE);
    EXPECT_EQ(step, ConvertStep::reading);
    EXPECT_EQ(quem::test::names_in(dir.path()), (std::set<std::string>{"in.dat"}));
  }
  ConvertStep step = ConvertStep::reading;
  EXPECT_EQ(quem::data::write_grid_from_section(::fileno(stream.get()), section, seen, header, sw,
                                                dir.file("out.grd").c_str(), &step),
            0);
  ASSERT_EQ(grid_through_matrix(dir.file("in.dat"), dir.file("expected.grd")), 0);
  EXPECT_EQ(read_file(dir.file("out.grd")), read_file(dir.file("expected.grd")));
}

// A write that fails part-way, with blocks still in flight on the writer
// thread: the file-size limit cuts a 16 MiB grid at 3 MiB. The old file stays
// and no temporary file is left.
TEST(Convert, WriteFailingPartWayLeavesTheFolderAsItWas) {
  TempDir dir;
  ASSERT_TRUE(quem::example::sample_builder(1500, 1501, 300000).write(dir.file("in.dat")));
  write_file(dir.file("old.grd"), "previous grid");
  for (const char *name : {"old.grd", "new.grd"}) {
    SCOPED_TRACE(name);
    std::string output = dir.file(name);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit rl{3u << 20, 3u << 20};
      setrlimit(RLIMIT_FSIZE, &rl);
      ConvertStep step = ConvertStep::reading;
      int code = quem::data::convert_to_grid(dir.file("in.dat").c_str(), output.c_str(), &step);
      _exit(code == ERR_CANT_WRITE_FILE && step == ConvertStep::writing ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(read_file(dir.file("old.grd")), "previous grid");
  EXPECT_EQ(quem::test::names_in(dir.path()), (std::set<std::string>{"in.dat", "old.grd"}));
}

// The extremes of cells with data, found four and eight at a time, from host
// order and from the stored (big-endian) order alike.
TEST(CellExtremes, Table) {
  struct Case {
    std::vector<std::int32_t> cells;
    bool any;
    std::int32_t min, max;
  };
  const Case cases[] = {
      {{}, false, 0, 0},
      {{kNoData}, false, 0, 0},
      {{kNoData, INT32_MAX, kNoData + 3, kNoData, kNoData, kNoData, kNoData, kNoData, kNoData}, false, 0, 0},
      {{5}, true, 5, 5},
      {{INT32_MIN}, true, INT32_MIN, INT32_MIN},
      {{kNoData - 1, kNoData}, true, kNoData - 1, kNoData - 1},
      {{kNoData, 7, INT32_MAX, -7, kNoData, 0, 1, 2}, true, -7, 7},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, -17}, true, -17, 16},
      {{INT32_MIN, kNoData - 1, kNoData, INT32_MAX, 0, 0, 0, 0, 0}, true, INT32_MIN, kNoData - 1},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 99999}, true,
       0, 99999},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.cells));
    std::vector<std::int32_t> stored;
    for (std::int32_t v : c.cells) stored.push_back(static_cast<std::int32_t>(to_stored(v)));
    CellExtremes host, file;
    host.add(c.cells.data(), c.cells.size());
    file.add_stored(stored.data(), stored.size());
    for (const CellExtremes *e : {&host, &file}) {
      EXPECT_EQ(e->any(), c.any);
      if (c.any) {
        EXPECT_EQ(e->min, c.min);
        EXPECT_EQ(e->max, c.max);
      }
    }
    // Found in two parts and merged, the same.
    CellExtremes a, b;
    std::size_t half = c.cells.size() / 2;
    a.add(c.cells.data(), half);
    b.add(c.cells.data() + half, c.cells.size() - half);
    a.merge(b);
    EXPECT_EQ(a.any(), c.any);
    if (c.any) {
      EXPECT_EQ(a.min, c.min);
      EXPECT_EQ(a.max, c.max);
    }
    quem::data::to_host_order(stored.data(), stored.size());
    EXPECT_EQ(stored, c.cells);
  }
}

}  // namespace
