// The frame buffer: contiguous and separate blocks, resize, free and
// re-allocation, rows of a sub-window.
#include <gtest/gtest.h>

#include <cstring>

#include "support/fail_alloc.h"
#include "quem/errors.h"
#include "quem/matrix.h"

using quem::test::FailingAllocator;

namespace {

// Packs plain ints into a wn_window, narrowing each to int16_t, so tests can write zero or
// negative sizes without casts.
wn_window win(int x, int y, int w, int h) {
  return {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w),
          static_cast<int16_t>(h)};
}

// Owns one frame_buffer for a test. It starts zero-initialised, sets the separate flag before any
// frame_buffer_alloc, and frees the record when it goes out of scope, even after a failed ASSERT.
struct Buffer {
  frame_buffer fb{};
  explicit Buffer(bool separate = false) { fb.separate = separate ? 1 : 0; }
  ~Buffer() { frame_buffer_free(&fb); }
};

TEST(FrameBuffer, AllocationFillsTheRecord) {
  for (bool separate : {false, true}) {
    Buffer b(separate);
    // Traced: window (5,2,10,3) with 2-byte elements is widened to stored (4,0,12,8), so each
    // stored block holds 12*8*2 = 192 bytes, while the window itself covers only 10*3*2 = 60.
    wn_window w = win(5, 2, 10, 3);  // stored: (4, 0, 12, 8)
    ASSERT_EQ(frame_buffer_alloc(&b.fb, &w, 3, 2, 12), 0);
    const frame_buffer &f = b.fb;
    EXPECT_EQ(f.stored.x, 4);
    EXPECT_EQ(f.stored.y, 0);
    EXPECT_EQ(f.stored.width, 12);
    EXPECT_EQ(f.stored.height, 8);
    EXPECT_EQ(f.alloc_blocksize, 12 * 8 * 2);
    EXPECT_EQ(f.alloc_size, 3 * 12 * 8 * 2);
    // alloc_win is the stored rectangle measured in bytes along x: width 12*2 = 24 and x 4*2 = 8.
    EXPECT_EQ(f.alloc_win.width, 24);
    EXPECT_EQ(f.alloc_win.x, 8);
    EXPECT_EQ(f.alloc_blocks, 3);
    EXPECT_EQ(f.table_capacity, 3);
    EXPECT_EQ(f.blocksize, 10 * 3 * 2);
    EXPECT_EQ(f.size, 3 * 60);
    EXPECT_EQ(f.n_blocks, 3);
    EXPECT_EQ(f.qsize, 3);
    EXPECT_EQ(f.n_buckets, 3);
    EXPECT_EQ(f.elem_res, 12);
    EXPECT_EQ(f.matrix, f.blocks[0]);
    if (!separate) {
      // Only the shared layout puts blocks end to end, with block i at matrix + i*192; separate
      // blocks have no fixed distance between them.
      EXPECT_EQ(static_cast<char *>(f.blocks[2]), static_cast<char *>(f.matrix) + 2 * 192);
    }
    // Every byte of every block is writable (the sanitizer build checks).
    for (int i = 0; i < 3; ++i) std::memset(f.blocks[i], 0x11 * (i + 1), 192);
    frame_buffer_clear(&b.fb);
    // Byte 191 is the last of each 192-byte stored block, so this shows clear zeroes the whole
    // stored block and not just the 60 bytes of the window.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(static_cast<unsigned char *>(f.blocks[i])[191], 0);
  }
}

TEST(FrameBuffer, AllocationRefusals) {
  Buffer b;
  wn_window w = win(0, 0, 4, 4), empty = win(0, 0, 0, 4), negative = win(0, 0, -4, 4);
  EXPECT_EQ(frame_buffer_alloc(nullptr, &w, 1, 1, 1), ERR_INVALID_PARAM);
  EXPECT_EQ(frame_buffer_alloc(&b.fb, &w, 0, 1, 1), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(frame_buffer_alloc(&b.fb, &w, -2, 1, 1), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(frame_buffer_alloc(&b.fb, &w, 1, 0, 1), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(frame_buffer_alloc(&b.fb, &w, 1, 1, 0), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(frame_buffer_alloc(&b.fb, &empty, 1, 1, 1), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(frame_buffer_alloc(&b.fb, &negative, 1, 1, 1), ERR_PARAM_OUT_OF_RANGE);
  // 1000 blocks of 32768 x 32768 x 4 bytes do not fit the 32-bit sizes.
  wn_window huge = win(0, 0, 32764, 32764);
  // Counting only (fail_at 0), so the check below shows that the size overflow is caught before
  // the allocator is asked for anything.
  FailingAllocator counting;
  EXPECT_EQ(frame_buffer_alloc(&b.fb, &huge, 1000, 4, 1), ERR_NO_MEM);
  EXPECT_EQ(FailingAllocator::calls(), 0);
}

TEST(FrameBuffer, OutOfMemoryAtEachAllocationLeavesNothing) {
  for (bool separate : {false, true}) {
    // The shared layout makes two allocations and the separate layout four. Failing each of them
    // in turn checks that every partial result is released.
    for (int fail_at = 1; fail_at <= (separate ? 4 : 2); ++fail_at) {
      Buffer b(separate);
      wn_window w = win(0, 0, 4, 4);
      // Sticky by default, so every allocation from fail_at on also fails.
      FailingAllocator failing(fail_at);
      EXPECT_EQ(frame_buffer_alloc(&b.fb, &w, 3, 1, 1), ERR_NO_MEM) << separate << fail_at;
      EXPECT_EQ(b.fb.matrix, nullptr);
      EXPECT_EQ(b.fb.blocks, nullptr);
      EXPECT_EQ(b.fb.alloc_size, 0);
    }
  }
}

TEST(FrameBuffer, FreeThenReallocateNeverFreesTwice) {
  for (bool separate : {false, true}) {
    Buffer b(separate);
    wn_window w = win(1, 1, 6, 6);
    ASSERT_EQ(frame_buffer_alloc(&b.fb, &w, 2, 4, 1), 0);
    frame_buffer_free(&b.fb);
    EXPECT_EQ(b.fb.matrix, nullptr);
    EXPECT_EQ(b.fb.blocks, nullptr);
    EXPECT_EQ(b.fb.alloc_size, 0);
    // Free clears stored but keeps n_buckets, qsize, window and elem_size, which is what
    // frame_buffer_realloc rebuilds from.
    EXPECT_EQ(b.fb.stored.width, 0);
    // What re-allocation needs is kept.
    EXPECT_EQ(b.fb.n_buckets, 2);
    EXPECT_EQ(b.fb.qsize, 2);
    EXPECT_EQ(b.fb.window.width, 6);
    EXPECT_EQ(b.fb.elem_size, 4);
    // A second free of a released record must do nothing; the Buffer destructor frees it a third
    // time.
    frame_buffer_free(&b.fb);  // harmless twice
    ASSERT_EQ(frame_buffer_realloc(&b.fb), 0);
    // Window (1,1,6,6) is stored as 8x8, so two blocks of 4-byte elements give 2*8*8*4 = 512
    // bytes.
    EXPECT_EQ(b.fb.alloc_size, 2 * 8 * 8 * 4);
    b.fb.qsize = 5;
    // realloc_qsize takes the new block count from qsize, so qsize is set first.
    ASSERT_EQ(frame_buffer_realloc_qsize(&b.fb), 0);
    EXPECT_EQ(b.fb.n_blocks, 5);
    EXPECT_EQ(b.fb.alloc_blocks, 5);
  }
  // Both calls accept a null record without crashing.
  frame_buffer_free(nullptr);
  frame_buffer_init(nullptr);
}

TEST(FrameBuffer, ResizeKeepsOrReallocates) {
  Buffer b;
  wn_window big = win(0, 0, 8, 8), small = win(0, 0, 4, 4);
  ASSERT_EQ(frame_buffer_alloc(&b.fb, &big, 2, 1, 1), 0);
  void *block = b.fb.matrix;
  FailingAllocator counting;
  // Smaller and more blocks with keep: same allocation, new table, re-pointed.
  ASSERT_EQ(frame_buffer_resize(&b.fb, &small, 5, 1, 1, 1), 0);
  EXPECT_EQ(b.fb.matrix, block);
  EXPECT_EQ(FailingAllocator::calls(), 1);  // the table of 5
  EXPECT_EQ(b.fb.table_capacity, 5);
  EXPECT_EQ(b.fb.n_blocks, 5);
  EXPECT_EQ(b.fb.alloc_size, 128);
  EXPECT_EQ(static_cast<char *>(b.fb.blocks[4]), static_cast<char *>(block) + 4 * 16);
  // Larger than allocated: anew.
  wn_window larger = win(0, 0, 12, 12);
  // 12x12 one-byte elements need 144 bytes, more than the 128 held, so the data is allocated anew.
  ASSERT_EQ(frame_buffer_resize_keep(&b.fb, &larger, 1, 1), 0);
  EXPECT_EQ(b.fb.alloc_size, 144);
  // Negative count is refused and changes nothing.
  EXPECT_EQ(frame_buffer_resize(&b.fb, &larger, -1, 1, 1, 1), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(b.fb.alloc_size, 144);
  EXPECT_NE(b.fb.matrix, nullptr);
  // Zero needed: everything released.
  ASSERT_EQ(frame_buffer_resize(&b.fb, &larger, 0, 1, 1, 1), 0);
  EXPECT_EQ(b.fb.matrix, nullptr);
  EXPECT_EQ(b.fb.alloc_size, 0);
}

TEST(FrameBuffer, RowsOfASubWindow) {
  for (bool separate : {false, true}) {
    Buffer b(separate);
    wn_window w = win(2, 1, 6, 5);  // stored (0, 0, 8, 8), stride 16 bytes
    ASSERT_EQ(frame_buffer_alloc(&b.fb, &w, 3, 2, 1), 0);
    void *rows[5] = {};
    wn_window sub = win(3, 2, 2, 2);
    // Each row pointer is block + (y - stored.y)*16 + (x - stored.x)*2, so row 0 of sub (3,2,2,2)
    // starts at 2*16 + 3*2 = 38 bytes into block 2.
    ASSERT_EQ(frame_buffer_rows(&b.fb, &sub, 2, rows), 0);
    char *block2 = static_cast<char *>(b.fb.blocks[2]);
    EXPECT_EQ(rows[0], block2 + 2 * 16 + 3 * 2);
    EXPECT_EQ(rows[1], block2 + 3 * 16 + 3 * 2);
    // A null sub-window means the whole window in block 0; its fifth row (y 5) starts at 5*16 +
    // 2*2 = 84 bytes.
    ASSERT_EQ(frame_buffer_rows(&b.fb, nullptr, 0, rows), 0);
    EXPECT_EQ(rows[4], static_cast<char *>(b.fb.blocks[0]) + 5 * 16 + 2 * 2);

    // Refusals leave the table untouched.
    struct {
      wn_window sub;
      int block, rc;
    } bad[] = {
        {win(3, 2, 2, 2), 3, ERR_PARAM_OUT_OF_RANGE},
        {win(3, 2, 2, 2), -1, ERR_PARAM_OUT_OF_RANGE},
        {win(7, 0, 2, 1), 0, ERR_IMPROPER_WINDOW},
        {win(0, 7, 1, 2), 0, ERR_IMPROPER_WINDOW},
        {win(-1, 0, 1, 1), 0, ERR_IMPROPER_WINDOW},
    };
    // The cases cover a block index past the three blocks or below zero, and sub-windows that end
    // past the window's right edge (7+2 > 8), end past its bottom edge (7+2 > 6), or start left of
    // it.
    for (const auto &c : bad) {
      // Sentinel entries pointing at b show that a refusal writes nothing into the caller's table.
      void *table[2] = {&b, &b};
      EXPECT_EQ(frame_buffer_rows(&b.fb, &c.sub, c.block, table), c.rc);
      EXPECT_EQ(table[0], &b);
    }
  }
}

}  // namespace
