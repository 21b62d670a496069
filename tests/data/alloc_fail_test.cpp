// Allocation-failure loops over the grid and fringe files: every allocation
// of a read (and of the grid writer) is made to fail in turn, first through
// the allocator table (u_malloc and its kin), then through C++ operator new.
// Each failing run must return ERR_NO_MEM and leave its records as
// documented; run under AddressSanitizer, nothing may leak.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "quem/errors.h"
#include "quem/fringefile.h"
#include "quem/gridfile.h"
#include "support/capture.h"
#include "support/fail_alloc.h"
#include "textfile_fixture.h"

namespace {

namespace fs = std::filesystem;
using quem::test::LoopResult;
using quem::test::read_file;
using quem::test::TempDir;
using quem::test::names_in;
using quem::test::write_file;

struct Operation {
  const char *name;
  std::function<void()> reset;
  std::function<int()> run;
  std::function<void(int n, int code)> check;
  bool uses_table;   // allocates through u_malloc and its kin
};

class DataAllocFail : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_print_ = u_print;
    u_print = u_print_none;
    // A grid large enough that its values take more than one buffer of text.
    quem::test::TextFile grid = quem::test::small_grid();
    grid.line = "GRD 40 30 WFR WVL 0.6328 SSZ 65536 NDA -32768";
    grid.values.clear();
    for (int i = 0; i < 40 * 30; ++i) grid.values += std::to_string(i * 7 - 2000) + (i % 10 == 9 ? "\r\n" : " ");
    grid_path_ = dir_.file("in.grd");
    write_file(grid_path_, grid.bytes());
    zfr_path_ = dir_.file("in.zfr");
    write_file(zfr_path_, quem::test::small_fringe().bytes());
    out_path_ = dir_.file("out.grd");
  }
  void TearDown() override {
    phase_matrix_free(&phase_);
    phase_matrix_free(&source_);
    u_print = saved_print_;
  }

  // Records filled with a byte no reader leaves, to see that a failure
  // zeroes them as the grid reader promises.
  void scribble() {
    phase_matrix_free(&phase_);
    std::memset(&header_, 0xA5, sizeof header_);
    std::memset(&sw_, 0xA5, sizeof sw_);
    phase_ = phase_matrix{};
    phase_.size = 77;
    phase_.window = wn_window{1, 2, 3, 4};
  }

  std::vector<Operation> operations() {
    std::vector<Operation> ops;
    ops.push_back({"grd_read_file", [this] { scribble(); },
                   [this] { return grd_read_file(grid_path_.c_str(), &header_, &phase_, &sw_); },
                   [this](int n, int code) {
                     EXPECT_EQ(code, ERR_NO_MEM) << "allocation " << n;
                     EXPECT_EQ(phase_.matrix, nullptr) << "allocation " << n;
                     EXPECT_EQ(phase_.size, 0) << "allocation " << n;
                     EXPECT_EQ(phase_.window.width, 0) << "allocation " << n;
                     EXPECT_EQ(phase_.window.height, 0) << "allocation " << n;
                   },
                   true});
    ops.push_back({"zfr_read_file", [this] { coefs_ = zfr_coefs{}; },
                   [this] {
                     wn_window window{0, 0, 0, 0};
                     return zfr_read_file(zfr_path_.c_str(), &header_, &coefs_, &sw_, &window);
                   },
                   [](int n, int code) { EXPECT_EQ(code, ERR_NO_MEM) << "allocation " << n; },
                   false});
    ops.push_back({"grd_write_file",
                   [this] {
                     if (source_.matrix == nullptr) {
                       ASSERT_EQ(grd_read_file(grid_path_.c_str(), &source_header_, &source_, &source_sw_), 0);
                     }
                     write_file(out_path_, "old\r\n");
                     before_ = names_in(dir_.path());
                   },
                   [this] { return grd_write_file(out_path_.c_str(), &source_header_, &source_, &source_sw_); },
                   [this](int n, int code) {
                     EXPECT_EQ(code, ERR_NO_MEM) << "allocation " << n;
                     EXPECT_EQ(read_file(out_path_), "old\r\n") << "allocation " << n;
                     EXPECT_EQ(names_in(dir_.path()), before_) << "allocation " << n;
                   },
                   false});
    return ops;
  }

  void operator_new_loop(const char *name);

  TempDir dir_;
  u_print_fn saved_print_ = nullptr;
  std::string grid_path_, zfr_path_, out_path_;
  std::set<std::string> before_;
  df_header header_{}, source_header_{};
  df_sw_info sw_{}, source_sw_{};
  phase_matrix phase_{}, source_{};
  zfr_coefs coefs_{};
};

// Every allocation through the allocator table fails in turn.
TEST_F(DataAllocFail, AllocatorTable) {
  for (const Operation &op : operations()) {
    SCOPED_TRACE(op.name);
    LoopResult r = quem::test::allocation_failure_loop(false, op.reset, op.run, op.check);
    EXPECT_EQ(r.final_code, 0);
    EXPECT_EQ(r.failing_runs > 0, op.uses_table) << r.failing_runs;
    EXPECT_TRUE(r.escaped.empty()) << r.escaped;
  }
  // The last runs succeeded: what they made is whole.
  EXPECT_EQ(phase_.window.width, 40);
  EXPECT_EQ(coefs_.n_terms, 4);
  EXPECT_EQ(read_file(out_path_).rfind("! QUEMGRD\r\n", 0), 0u);
}

// Every operator new fails in turn, for one operation of the table. An entry
// point's guard must turn every escaping bad_alloc into its failure code.
void DataAllocFail::operator_new_loop(const char *name) {
  for (const Operation &op : operations()) {
    if (std::strcmp(op.name, name) != 0) continue;
    quem::test::expect_guarded_under_new(name, op.reset, op.run, op.check, 0);
    return;
  }
  ADD_FAILURE() << "no operation " << name;
}

TEST_F(DataAllocFail, OperatorNewGridRead) { operator_new_loop("grd_read_file"); }
TEST_F(DataAllocFail, OperatorNewFringeRead) { operator_new_loop("zfr_read_file"); }
TEST_F(DataAllocFail, OperatorNewGridWrite) { operator_new_loop("grd_write_file"); }

}  // namespace
