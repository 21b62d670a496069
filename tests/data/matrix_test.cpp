// Matrix, array and list kinds: allocation, resize, free, extremes, cell
// accessors, alignment and the failure paths through a failing allocator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/fail_alloc.h"
#include "quem/errors.h"
#include "quem/matrix.h"

using quem::test::FailingAllocator;

namespace {

// Each argument is narrowed to int16_t, so callers pass values within that range.
wn_window win(int x, int y, int w, int h) {
  return {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w),
          static_cast<int16_t>(h)};
}

// One allocation case: what a kind's _alloc gives for a shape, as (code,
// capacity), run on a fresh record that is freed afterwards.
struct AllocCase {
  const char *name;
  // Returns the pair (code, capacity) for the case.
  std::function<std::pair<int, int32_t>()> run;
  int rc;
  int32_t size;
};

// Gives a zeroed record only a window and calls the kind's alloc. It reads size before release,
// because freeing resets it. On success the block must be non-null.
template <class M>
std::pair<int, int32_t> alloc_window(int (*alloc)(M *), void (*release)(M *), wn_window w) {
  M m{};
  m.window = w;
  int rc = alloc(&m);
  int32_t size = m.size;
  if (rc == 0) {
    EXPECT_NE(m.matrix, nullptr);
  }
  release(&m);
  return {rc, size};
}

// The list counterpart: the record gets a count, and capacity is read before the free.
template <class L>
std::pair<int, int32_t> alloc_list(int (*alloc)(L *), void (*release)(L *), int32_t count) {
  L l{};
  l.count = count;
  int rc = alloc(&l);
  int32_t cap = l.capacity;
  if (rc == 0) {
    EXPECT_NE(l.data, nullptr);
  }
  release(&l);
  return {rc, cap};
}

// The bucket count is narrowed to int16_t, and size is read before the free.
std::pair<int, int32_t> alloc_intens(int buckets, wn_window w) {
  intens_matrix m{};
  m.window = w;
  m.n_buckets = static_cast<int16_t>(buckets);
  int rc = intens_matrix_alloc(&m);
  int32_t size = m.size;
  intens_matrix_free(&m);
  return {rc, size};
}

// Capacity is width times height for phase, short, cell4 and cell8. The mask's 5 x 3 gives 24
// because each row is padded to a stride of 8, so 8 * 3 = 24. intens gives 8 * 640 * 480 =
// 2457600. A list's capacity equals its count.
TEST(MatrixAlloc, CellCountsOfEveryKind) {
  const AllocCase cases[] = {
      {"phase 3x2", [] { return alloc_window(phase_matrix_alloc, phase_matrix_free, win(0, 0, 3, 2)); }, 0, 6},
      {"short 3x2", [] { return alloc_window(short_matrix_alloc, short_matrix_free, win(0, 0, 3, 2)); }, 0, 6},
      {"cell4 3x2", [] { return alloc_window(cell4_matrix_alloc, cell4_matrix_free, win(0, 0, 3, 2)); }, 0, 6},
      {"cell8 3x2", [] { return alloc_window(cell8_matrix_alloc, cell8_matrix_free, win(0, 0, 3, 2)); }, 0, 6},
      {"mask 5x3 pads rows", [] { return alloc_window(mask_matrix_alloc, mask_matrix_free, win(0, 0, 5, 3)); }, 0, 24},
      {"intens 8x640x480", [] { return alloc_intens(8, win(0, 0, 640, 480)); }, 0, 2457600},
      {"list12 of 7", [] { return alloc_list(list12_alloc, list12_free, 7); }, 0, 7},
      {"list1 of 1", [] { return alloc_list(list1_alloc, list1_free, 1); }, 0, 1},
      // Empty and negative shapes are out of range.
      {"phase width 0", [] { return alloc_window(phase_matrix_alloc, phase_matrix_free, win(0, 0, 0, 5)); }, ERR_PARAM_OUT_OF_RANGE, 0},
      {"phase -2 x -3", [] { return alloc_window(phase_matrix_alloc, phase_matrix_free, win(0, 0, -2, -3)); }, ERR_PARAM_OUT_OF_RANGE, 0},
      {"mask width -1", [] { return alloc_window(mask_matrix_alloc, mask_matrix_free, win(0, 0, -1, 4)); }, ERR_PARAM_OUT_OF_RANGE, 0},
      {"intens -1 buckets", [] { return alloc_intens(-1, win(0, 0, 4, 4)); }, ERR_PARAM_OUT_OF_RANGE, 0},
      {"list4 of -5", [] { return alloc_list(list4_alloc, list4_free, -5); }, ERR_PARAM_OUT_OF_RANGE, 0},
      {"list8 of 0", [] { return alloc_list(list8_alloc, list8_free, 0); }, ERR_PARAM_OUT_OF_RANGE, 0},
      // 3 x 32767 x 32767 cells do not fit the 32-bit capacity.
      {"intens beyond 32 bits", [] { return alloc_intens(3, win(0, 0, 32767, 32767)); }, ERR_NO_MEM, 0},
  };
  for (const auto &c : cases) {
    auto [rc, size] = c.run();
    EXPECT_EQ(rc, c.rc) << c.name;
    EXPECT_EQ(size, c.size) << c.name;
  }
}

TEST(MatrixAlloc, CountBeyond32BitsNeverReachesTheAllocator) {
  // Built without an argument and used here only to count allocator calls.
  FailingAllocator counting;
  intens_matrix m{};
  m.window = win(0, 0, 32767, 32767);
  m.n_buckets = 3;  // 3 221 028 867 cells: wraps to a small count in 32 bits
  // The overflow is caught before any allocation: no call is made and the block stays null.
  EXPECT_EQ(intens_matrix_alloc(&m), ERR_NO_MEM);
  EXPECT_EQ(FailingAllocator::calls(), 0);
  EXPECT_EQ(m.matrix, nullptr);
}

TEST(MatrixAlloc, EmptyWindowChangesNothing) {
  // The record points at a stack array. The refusal below must neither release nor replace it.
  int32_t cells[1] = {0};
  phase_matrix m{};
  m.size = 1;
  m.matrix = cells;
  m.window = win(1, 2, 0, 7);
  EXPECT_EQ(phase_matrix_alloc(&m), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(m.matrix, cells);
  EXPECT_EQ(m.size, 1);
}

TEST(MatrixAlloc, FailureClearsTheWindowOfSomeKindsOnly) {
  // Set so that allocation fails, to show what each kind leaves behind.
  FailingAllocator failing(1);
  phase_matrix p{};
  p.window = win(1, 2, 3, 4);
  EXPECT_EQ(phase_matrix_alloc(&p), ERR_NO_MEM);
  EXPECT_EQ(p.matrix, nullptr);
  EXPECT_EQ(p.size, 0);
  // phase_matrix keeps its window after the failure.
  EXPECT_EQ(p.window.width, 3);
  EXPECT_EQ(p.window.height, 4);

  intens_matrix i{};
  i.window = win(1, 2, 3, 4);
  i.n_buckets = 5;
  EXPECT_EQ(intens_matrix_alloc(&i), ERR_NO_MEM);
  EXPECT_EQ(i.matrix, nullptr);
  // intens_matrix clears width, height and n_buckets but keeps x.
  EXPECT_EQ(i.window.width, 0);
  EXPECT_EQ(i.window.height, 0);
  EXPECT_EQ(i.n_buckets, 0);
  EXPECT_EQ(i.window.x, 1);

  list2 l{};
  l.count = 9;
  EXPECT_EQ(list2_alloc(&l), ERR_NO_MEM);
  EXPECT_EQ(l.data, nullptr);
  // list2 keeps its count.
  EXPECT_EQ(l.count, 9);
}

TEST(MatrixFree, EmptiesTheRecordAndIsHarmlessTwice) {
  intens_matrix m{};
  m.window = win(3, 4, 2, 2);
  m.n_buckets = 2;
  ASSERT_EQ(intens_matrix_alloc(&m), 0);
  // Free resets the block, size, width, height and n_buckets. A second free, a null record and an
  // empty list are all accepted.
  intens_matrix_free(&m);
  EXPECT_EQ(m.matrix, nullptr);
  EXPECT_EQ(m.size, 0);
  EXPECT_EQ(m.window.width, 0);
  EXPECT_EQ(m.window.height, 0);
  EXPECT_EQ(m.n_buckets, 0);
  intens_matrix_free(&m);
  intens_matrix_free(nullptr);
  list4 l{};
  list4_free(&l);
}

TEST(MatrixResize, ReallocatesOrKeepsAsTheRulesSay) {
  FailingAllocator counting;
  phase_matrix m{};
  wn_window big = win(0, 0, 4, 4), small = win(2, 2, 2, 2);
  // With keep set to 1, a window whose cells fit the capacity reuses the block. A larger one gets
  // a new block sized to it. With keep 0 the block is always replaced by one of the exact size.
  // The allocator counter shows which steps allocated.
  ASSERT_EQ(phase_matrix_resize(&m, &big, 1), 0);
  EXPECT_EQ(m.size, 16);
  EXPECT_EQ(FailingAllocator::calls(), 1);
  m.matrix[0] = 42;
  int32_t *block = m.matrix;

  // Smaller with keep: same block, capacity and contents; new window.
  ASSERT_EQ(phase_matrix_resize(&m, &small, 1), 0);
  EXPECT_EQ(m.matrix, block);
  EXPECT_EQ(m.size, 16);
  EXPECT_EQ(m.matrix[0], 42);
  EXPECT_EQ(m.window.x, 2);
  EXPECT_EQ(m.window.width, 2);
  EXPECT_EQ(FailingAllocator::calls(), 1);

  // Larger than the capacity: a new block.
  wn_window larger = win(0, 0, 5, 5);
  ASSERT_EQ(phase_matrix_resize(&m, &larger, 1), 0);
  EXPECT_EQ(m.size, 25);
  EXPECT_EQ(FailingAllocator::calls(), 2);

  // Smaller without keep: a new block of exactly the needed size.
  ASSERT_EQ(phase_matrix_resize(&m, &small, 0), 0);
  EXPECT_EQ(m.size, 4);
  EXPECT_EQ(FailingAllocator::calls(), 3);

  // Zero cells: the block is released, the window stored.
  wn_window empty = win(7, 7, 0, 3);
  // A window with zero cells releases the block but still stores the window.
  ASSERT_EQ(phase_matrix_resize(&m, &empty, 1), 0);
  EXPECT_EQ(m.matrix, nullptr);
  EXPECT_EQ(m.size, 0);
  EXPECT_EQ(m.window.width, 0);

  // A negative size is refused and changes nothing.
  ASSERT_EQ(phase_matrix_resize(&m, &big, 1), 0);
  block = m.matrix;
  wn_window negative = win(0, 0, -4, -4);
  EXPECT_EQ(phase_matrix_resize(&m, &negative, 1), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(m.matrix, block);
  EXPECT_EQ(m.window.width, 4);
  phase_matrix_free(&m);
}

TEST(MatrixResize, OtherKindsUseTheirOwnShape) {
  intens_matrix i{};
  wn_window w = win(0, 0, 10, 10);
  // intens resize takes the bucket count, giving 10 * 10 * 3 = 300 cells. A negative count is
  // refused and leaves n_buckets as it was.
  ASSERT_EQ(intens_matrix_resize(&i, &w, 3, 1), 0);
  EXPECT_EQ(i.size, 300);
  EXPECT_EQ(i.n_buckets, 3);
  EXPECT_EQ(intens_matrix_resize(&i, &w, -1, 1), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(i.n_buckets, 3);
  intens_matrix_free(&i);

  list8 l{};
  ASSERT_EQ(list8_resize(&l, 10, 1), 0);
  EXPECT_EQ(l.capacity, 10);
  EXPECT_EQ(l.count, 10);
  // Shrinking a list with keep sets count to 4 but keeps capacity 10.
  ASSERT_EQ(list8_resize(&l, 4, 1), 0);
  EXPECT_EQ(l.capacity, 10);
  EXPECT_EQ(l.count, 4);
  EXPECT_EQ(list8_resize(&l, -1, 1), ERR_PARAM_OUT_OF_RANGE);
  list8_free(&l);
  EXPECT_EQ(l.capacity, 0);
  EXPECT_EQ(l.count, 0);

  plain_array a{};
  // width and height are stored, and size is their product, 3 * 5 = 15.
  ASSERT_EQ(plain_array_resize(&a, 3, 5, 0), 0);
  EXPECT_EQ(a.size, 15);
  EXPECT_EQ(a.width, 3);
  EXPECT_EQ(a.height, 5);
  EXPECT_EQ(plain_array_resize(&a, 3, -5, 0), ERR_PARAM_OUT_OF_RANGE);
  plain_array_free(&a);
}

// After a failed grow the record holds no block and size 0, so the later free is still valid.
TEST(MatrixResize, FailureLeavesNoBlock) {
  phase_matrix m{};
  wn_window small = win(0, 0, 2, 2), big = win(0, 0, 8, 8);
  ASSERT_EQ(phase_matrix_resize(&m, &small, 1), 0);
  FailingAllocator failing(1);
  EXPECT_EQ(phase_matrix_resize(&m, &big, 1), ERR_NO_MEM);
  EXPECT_EQ(m.matrix, nullptr);
  EXPECT_EQ(m.size, 0);
  phase_matrix_free(&m);
}

// The window grows to the cover aligned on multiples of 4. x 5 goes down to 4, and the right edge
// 5 + 10 = 15 goes up to 16, so width is 12. y -3 goes down to -4, and the edge -3 + 2 = -1 goes
// up to 0, so height is 4. Size is 12 * 4 = 48.
TEST(MatrixAlign4, GrowsToTheAlignedCover) {
  phase_matrix m{};
  m.window = win(5, -3, 10, 2);
  ASSERT_EQ(phase_matrix_align4(&m), 0);
  EXPECT_EQ(m.window.x, 4);
  EXPECT_EQ(m.window.width, 12);
  EXPECT_EQ(m.window.y, -4);
  EXPECT_EQ(m.window.height, 4);
  EXPECT_EQ(m.size, 48);
  phase_matrix_free(&m);

  cell8_matrix c{};
  c.window = win(1, 1, 1, 1);
  // A 1 x 1 window at (1, 1) becomes 0 to 4 each way, so 4 * 4 = 16 cells.
  ASSERT_EQ(cell8_matrix_align4(&c), 0);
  EXPECT_EQ(c.size, 16);
  cell8_matrix_free(&c);
}

TEST(MatrixZeroed, CellsAreZero) {
  cell4_matrix c4{};
  c4.window = win(0, 0, 3, 3);
  ASSERT_EQ(cell4_matrix_alloc_zeroed(&c4), 0);
  EXPECT_EQ(c4.size, 9);
  const auto *b4 = static_cast<const unsigned char *>(c4.matrix);
  // 9 cells of 4 bytes are checked, 36 bytes.
  EXPECT_TRUE(std::all_of(b4, b4 + 36, [](unsigned char b) { return b == 0; }));
  cell4_matrix_free(&c4);

  cell8_matrix c8{};
  c8.window = win(0, 0, 2, 3);
  ASSERT_EQ(cell8_matrix_alloc_zeroed(&c8), 0);
  const auto *b8 = static_cast<const unsigned char *>(c8.matrix);
  // 2 * 3 cells of 8 bytes are checked, 48 bytes.
  EXPECT_TRUE(std::all_of(b8, b8 + 48, [](unsigned char b) { return b == 0; }));
  cell8_matrix_free(&c8);

  FailingAllocator failing(1);
  // The window is set again because the free above cleared width and height.
  c8.window = win(0, 0, 2, 3);
  EXPECT_EQ(cell8_matrix_alloc_zeroed(&c8), ERR_NO_MEM);
  EXPECT_EQ(c8.matrix, nullptr);
}

// ---- phase_matrix_min_max ----------------------------------------------------

struct MinMaxCase {
  const char *name;
  wn_window window;
  std::vector<int32_t> cells;  // the block; empty: no block
  int rc;
  int32_t min, max;
};

// PM_INVALID and 0x7FFFFFFF are skipped as invalid, while 0x7FFFFFF7 counts as a value. With no
// valid cell the result is ERR_ALL_BAD_DATA, with min INT32_MAX and max INT32_MIN. The same
// happens for an empty or negative window, no block, or a block with fewer cells than the window.
TEST(PhaseMinMax, Table) {
  const MinMaxCase cases[] = {
      {"mixed", win(0, 0, 3, 1), {5, -7, 2}, 0, -7, 5},
      {"0x7FFFFFF7 is valid", win(0, 0, 2, 1), {0x7FFFFFF7, PM_INVALID}, 0, 0x7FFFFFF7, 0x7FFFFFF7},
      {"all invalid", win(0, 0, 2, 1), {PM_INVALID, 0x7FFFFFFF}, ERR_ALL_BAD_DATA, INT32_MAX, INT32_MIN},
      {"width 0", win(0, 0, 0, 1), {1, 2}, ERR_ALL_BAD_DATA, INT32_MAX, INT32_MIN},
      {"negative sizes", win(0, 0, -1, -2), {1, 2}, ERR_ALL_BAD_DATA, INT32_MAX, INT32_MIN},
      {"no block", win(0, 0, 2, 2), {}, ERR_ALL_BAD_DATA, INT32_MAX, INT32_MIN},
      {"block smaller than window", win(0, 0, 4, 4), {1, 2, 3}, ERR_ALL_BAD_DATA, INT32_MAX, INT32_MIN},
  };
  for (const auto &c : cases) {
    std::vector<int32_t> cells = c.cells;
    phase_matrix m{};
    m.window = c.window;
    // Size comes from the vector, so the case of a block smaller than the window has 3 cells
    // against 16.
    m.size = static_cast<int32_t>(cells.size());
    m.matrix = cells.empty() ? nullptr : cells.data();
    int32_t lo = 0, hi = 0;
    EXPECT_EQ(phase_matrix_min_max(&m, &lo, &hi), c.rc) << c.name;
    EXPECT_EQ(lo, c.min) << c.name;
    EXPECT_EQ(hi, c.max) << c.name;
  }
}

// ---- accessors -------------------------------------------------------------------

TEST(CellAccess, ShortCellIsRowMajorFromTheOrigin) {
  // A cell's offset is (y - y0) * width + (x - x0). For (12, 21) that is 1 * 3 + 2 = 5. A point
  // right of the last column or left of the origin gives null.
  short_matrix m{};
  m.window = win(10, 20, 3, 2);
  ASSERT_EQ(short_matrix_alloc(&m), 0);
  EXPECT_EQ(short_matrix_cell(&m, 10, 20), m.matrix);
  EXPECT_EQ(short_matrix_cell(&m, 12, 21), m.matrix + 5);
  EXPECT_EQ(short_matrix_cell(&m, 13, 21), nullptr);
  EXPECT_EQ(short_matrix_cell(&m, 9, 20), nullptr);
  short_matrix_free(&m);
}

TEST(CellAccess, MaskRowsRunBottomUpWithPaddedStride) {
  // Rows 8 to 10 are stored from y = 10 downward with stride 8. The offset is (10 - y) * 8 + (x -
  // 4), so (6, 8) gives 2 * 8 + 2 = 18.
  mask_matrix m{};
  m.window = win(4, 8, 5, 3);  // stride 8
  ASSERT_EQ(mask_matrix_alloc(&m), 0);
  EXPECT_EQ(mask_matrix_cell(&m, 4, 10), m.matrix);          // bottom row first
  EXPECT_EQ(mask_matrix_cell(&m, 6, 8), m.matrix + 2 * 8 + 2);  // top row last
  EXPECT_EQ(mask_matrix_cell(&m, 9, 8), nullptr);
  mask_matrix_free(&m);
}

TEST(CellAccess, Cell4RowsOfASubWindow) {
  phase_matrix m{};
  m.window = win(10, 20, 4, 3);
  ASSERT_EQ(phase_matrix_alloc(&m), 0);
  void *rows[3] = {};
  wn_window sub = win(11, 21, 2, 2);
  // The phase matrix is passed as a cell4 matrix, and the table gets one row pointer per
  // sub-window row. The sub-window (11, 21) gives row 1, column 1 as its first entry, offset 1 * 4
  // + 1. A null sub-window means the whole window, so the third row starts at 2 * 4 = 8.
  ASSERT_EQ(cell4_matrix_rows(reinterpret_cast<cell4_matrix *>(&m), &sub, rows), 0);
  EXPECT_EQ(rows[0], m.matrix + 1 * 4 + 1);
  EXPECT_EQ(rows[1], m.matrix + 2 * 4 + 1);
  ASSERT_EQ(cell4_matrix_rows(reinterpret_cast<cell4_matrix *>(&m), nullptr, rows), 0);
  EXPECT_EQ(rows[2], m.matrix + 8);

  // A sub-window outside the matrix is refused and the table left untouched.
  const wn_window outside[] = {win(9, 20, 2, 2), win(13, 20, 2, 1), win(10, 22, 1, 2),
                               win(10, 19, 1, 1), win(10, 20, -1, 1)};
  for (const auto &o : outside) {
    void *table[3] = {&m, &m, &m};
    EXPECT_EQ(cell4_matrix_rows(reinterpret_cast<cell4_matrix *>(&m), &o, table),
              ERR_IMPROPER_WINDOW);
    EXPECT_EQ(table[0], &m);
  }
  phase_matrix_free(&m);
}

// ---- ptr_list ---------------------------------------------------------------------

TEST(PtrList, AllocatesNullsAndFreesElements) {
  ptr_list l{};
  l.count = 0;
  // A count of 0 is refused. A valid count gives pointers that all start null.
  EXPECT_EQ(ptr_list_alloc(&l), ERR_PARAM_OUT_OF_RANGE);
  l.count = 3;
  ASSERT_EQ(ptr_list_alloc(&l), 0);
  EXPECT_EQ(l.ptrs[0], nullptr);
  EXPECT_EQ(l.ptrs[2], nullptr);
  l.ptrs[0] = u_malloc(10);
  l.ptrs[2] = u_malloc(20);
  ptr_list_free(&l);  // the sanitizer build would show a leak of the elements
  EXPECT_EQ(l.count, 0);
  // Free releases the elements, then resets count and pointer.
  EXPECT_EQ(l.ptrs, nullptr);
}

}  // namespace
