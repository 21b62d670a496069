// Allocation-failure loops over the calibration, materials and bad-pixel
// files: every allocation of a read or write is made to fail in turn, first
// through the allocator table (u_malloc and its kin), then through C++
// operator new. Each failing run must return the documented code and leave
// the record as documented; run under AddressSanitizer, nothing may leak.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cal_fixtures.h"
#include "quem/badpixel.h"
#include "quem/calfile.h"
#include "quem/calwrite.h"
#include "quem/errors.h"
#include "quem/materials.h"
#include "quem/sysinfo.h"
#include "support/capture.h"
#include "support/fail_alloc.h"

namespace {

namespace fs = std::filesystem;
using quem::test::LoopResult;
using quem::test::read_file;
using quem::test::TempDir;
using quem::test::names_in;
using quem::test::write_file;

using quem::test::cal::fresh_slot;
using quem::test::cal::rec0;

// One operation under test: how to start each run, the run itself, what a
// failing run must leave.
struct Operation {
  const char *name;
  std::function<void()> reset;
  std::function<int()> run;
  std::function<void(int n, int code)> check;
  bool uses_table;   // allocates through u_malloc and its kin
  int final_code;    // what the run that meets no failure returns
};

class AllocFail : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_print_ = u_print;
    u_print = u_print_none;
    cal_path_ = dir_.file("system.cal");
    write_file(cal_path_, quem::test::cal::board1_head() + quem::test::cal::common_block());
    // The text the writer gives for a clean read: what every recovered read
    // must give again.
    fresh_slot();
    ASSERT_EQ(sb_readCal(0, cal_path_.c_str()), 0);
    ASSERT_EQ(sb_writeCal(0, dir_.file("reference.cal").c_str()), 0);
    reference_ = read_file(dir_.file("reference.cal"));
    ASSERT_FALSE(reference_.empty());
    mat_path_ = dir_.file("materials.txt");
    write_file(mat_path_, "## Vantoris FTP Materials File - Format 1\n"
                          "\"Aluminum\"  23.0  85.0  0.035766  0  0  0  0  # 606\n"
                          "\"Glass\" 1.5 0 0 0 0 0 0\n"
                          "\"Silicon\" 3.9 0.02 0.1 0 0 0 0\n");
    bpix_path_ = dir_.file("bpix.dat");
    write_file(bpix_path_, "# two geometries\n[full 3 0 1024 768 29.97\n10 20\n5 7\n"
                           "[half 4 2 512 384 60\n511 383\n1 1\n");
    std::string many;
    for (int i = 0; i <= SB_BPIX_MAX_SECTIONS; ++i) many += "[s" + std::to_string(i) + " 1 0 64 64 30\n1 2\n3 4\n";
    bpix_many_path_ = dir_.file("bpix_many.dat");
    write_file(bpix_many_path_, many);
    {
      bpix_section table[SB_BPIX_MAX_SECTIONS]{};
      int32_t count = -1;
      char msg[BPIX_MSG_SIZE];
      ASSERT_EQ(bpix_read_file(bpix_many_path_.c_str(), table, &count, msg, sizeof msg), ERR_CB_FILE_INVALID);
      EXPECT_NE(std::strstr(msg, "More than"), nullptr) << msg;
    }
  }
  void TearDown() override {
    ftp_free_materials(&table_);
    for (bpix_section &s : bpix_) list12_free(&s.points);
    fresh_slot();
    u_print = saved_print_;
  }

  // What a recovered read of the calibration file writes.
  std::string written_after_clean_read() {
    fresh_slot();
    if (sb_readCal(0, cal_path_.c_str()) != 0) return "read failed";
    if (sb_writeCal(0, dir_.file("again.cal").c_str()) != 0) return "write failed";
    std::string text = read_file(dir_.file("again.cal"));
    fs::remove(dir_.file("again.cal"));
    return text;
  }

  void operator_new_loop(const char *name);

  std::vector<Operation> operations() {
    std::vector<Operation> ops;
    ops.push_back({"sb_readCal", [] { fresh_slot(); }, [this] { return sb_readCal(0, cal_path_.c_str()); },
                   [this](int n, int code) {
                     EXPECT_EQ(code, ERR_NO_MEM) << "allocation " << n;
                     // Nothing of the failed read stays in the way of the next.
                     EXPECT_EQ(written_after_clean_read(), reference_) << "allocation " << n;
                   },
                   true, 0});
    const std::string dest = dir_.file("out.cal");
    ops.push_back({"sb_writeCal",
                   [this, dest] {
                     fresh_slot();
                     ASSERT_EQ(sb_readCal(0, cal_path_.c_str()), 0);
                     write_file(dest, "old\n");
                     before_ = names_in(dir_.path());
                   },
                   [dest] { return sb_writeCal(0, dest.c_str()); },
                   [this, dest](int n, int code) {
                     EXPECT_EQ(code, ERR_NO_MEM) << "allocation " << n;
                     EXPECT_EQ(read_file(dest), "old\n") << "allocation " << n;
                     EXPECT_EQ(names_in(dir_.path()), before_) << "allocation " << n;
                   },
                   false, 0});
    ops.push_back({"ftp_read_materials",
                   [this] {
                     // A table from an earlier read, which a failure must leave.
                     ftp_free_materials(&table_);
                     ASSERT_EQ(ftp_read_materials(mat_path_.c_str(), &table_), 0);
                     old_table_ = table_;
                   },
                   [this] { return ftp_read_materials(mat_path_.c_str(), &table_); },
                   [this](int n, int code) {
                     EXPECT_EQ(code, ERR_NO_MEM) << "allocation " << n;
                     EXPECT_EQ(table_, old_table_) << "allocation " << n;
                     EXPECT_EQ(ftp_materials_count(table_), 3) << "allocation " << n;
                   },
                   true, 0});
    auto bpix_reset = [this] {
      for (bpix_section &s : bpix_) list12_free(&s.points);
      std::memset(static_cast<void *>(bpix_), 0, sizeof bpix_);
      bpix_count_ = -1;
    };
    auto bpix_run = [this](const std::string &path) {
      return [this, path] {
        char msg[BPIX_MSG_SIZE];
        return bpix_read_file(path.c_str(), bpix_, &bpix_count_, msg, sizeof msg);
      };
    };
    auto bpix_check = [this](int n, int code) {
      EXPECT_EQ(code, ERR_NO_MEM) << "allocation " << n;
      EXPECT_EQ(bpix_count_, 0) << "allocation " << n;
      for (const bpix_section &s : bpix_) {
        EXPECT_EQ(s.points.count, 0) << "allocation " << n;
        EXPECT_EQ(s.points.data, nullptr) << "allocation " << n;
      }
    };
    ops.push_back({"bpix_read_file", bpix_reset, bpix_run(bpix_path_), bpix_check, true, 0});
    // One section more than the table holds: read beside the table, then
    // refused; a failure while reading it must free it too.
    ops.push_back({"bpix_read_file, too many sections", bpix_reset, bpix_run(bpix_many_path_), bpix_check,
                   true, ERR_CB_FILE_INVALID});
    return ops;
  }

  TempDir dir_;
  u_print_fn saved_print_ = nullptr;
  std::string cal_path_, mat_path_, bpix_path_, bpix_many_path_, reference_;
  std::set<std::string> before_;
  ftp_material *table_ = nullptr;
  ftp_material *old_table_ = nullptr;
  bpix_section bpix_[SB_BPIX_MAX_SECTIONS]{};
  int32_t bpix_count_ = -1;
};

// Every allocation through the allocator table fails in turn.
TEST_F(AllocFail, AllocatorTable) {
  for (const Operation &op : operations()) {
    SCOPED_TRACE(op.name);
    LoopResult r = quem::test::allocation_failure_loop(false, op.reset, op.run, op.check);
    EXPECT_EQ(r.final_code, op.final_code);
    EXPECT_EQ(r.failing_runs > 0, op.uses_table) << r.failing_runs;
    EXPECT_TRUE(r.escaped.empty()) << r.escaped;
  }
  EXPECT_EQ(written_after_clean_read(), reference_);
}

// Every operator new fails in turn, for one operation of the table. An entry
// point's guard must turn every escaping bad_alloc into its failure code.
void AllocFail::operator_new_loop(const char *name) {
  for (const Operation &op : operations()) {
    if (std::strcmp(op.name, name) != 0) continue;
    LoopResult r = quem::test::expect_guarded_under_new(name, op.reset, op.run, op.check, op.final_code);
    EXPECT_GT(r.failing_runs, 0);  // each of them allocates with new
    return;
  }
  ADD_FAILURE() << "no operation " << name;
}

TEST_F(AllocFail, OperatorNewReadCal) { operator_new_loop("sb_readCal"); }
TEST_F(AllocFail, OperatorNewWriteCal) { operator_new_loop("sb_writeCal"); }
TEST_F(AllocFail, OperatorNewMaterials) { operator_new_loop("ftp_read_materials"); }
TEST_F(AllocFail, OperatorNewBadPixels) { operator_new_loop("bpix_read_file"); }
TEST_F(AllocFail, OperatorNewBadPixelsTooMany) { operator_new_loop("bpix_read_file, too many sections"); }

}  // namespace
