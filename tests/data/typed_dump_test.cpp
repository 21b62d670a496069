// Typed vectors and arrays, the row block, the checksum and the dumps.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/fail_alloc.h"
#include "quem/errors.h"
#include "quem/matrix.h"

using quem::test::FailingAllocator;

namespace {

// Narrows each int to int16_t explicitly, because brace-initialising the int16_t window fields
// from non-constant ints would be a narrowing error; this lets the tables below pass plain int
// literals.
wn_window win(int x, int y, int w, int h) {
  return {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w),
          static_cast<int16_t>(h)};
}

// Copies sizeof(T) raw bytes out of the no-data buffer instead of casting the pointer, so the read
// does not depend on the buffer's alignment or on type aliasing.
template <class T>
T no_data_of(const void *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// For each of the ten type codes, a zeroed five-element vector must report its type, element size,
// count 5, flag 0 and the type's maximum as its no-data value, with all 5 * size data bytes zero.
// Codes 4 and 6 share the int32 maximum and 5 and 7 share the uint32 maximum.
TEST(TypedVector, ElementSizesAndNoDataValues) {
  struct {
    int type;
    int32_t size;
    // Each sentinel is held as a double; every integer maximum here fits exactly in a double, so
    // the EXPECT_EQ on doubles below is an exact comparison.
    double no_data;
  } types[] = {
      {0, 1, 127}, {1, 1, 255}, {2, 2, 32767}, {3, 2, 65535}, {4, 4, 2147483647.0},
      {5, 4, 4294967295.0}, {6, 4, 2147483647.0}, {7, 4, 4294967295.0}, {8, 4, FLT_MAX},
      {9, 8, HUGE_VAL},
  };
  for (const auto &t : types) {
    typed_vector *v = typed_vector_new_zeroed(5, t.type);
    ASSERT_NE(v, nullptr) << t.type;
    EXPECT_EQ(v->type, t.type);
    EXPECT_EQ(v->elem_size, t.size);
    EXPECT_EQ(v->count, 5);
    EXPECT_EQ(v->flag, 0);
    double got = 0;
    // Reads the no-data bytes at the width of the vector's type before widening them to double;
    // reading them at any other width would compare the wrong bytes.
    switch (t.type) {
      case 0: got = no_data_of<int8_t>(v->no_data); break;
      case 1: got = no_data_of<uint8_t>(v->no_data); break;
      case 2: got = no_data_of<int16_t>(v->no_data); break;
      case 3: got = no_data_of<uint16_t>(v->no_data); break;
      case 4: case 6: got = no_data_of<int32_t>(v->no_data); break;
      case 5: case 7: got = no_data_of<uint32_t>(v->no_data); break;
      case 8: got = no_data_of<float>(v->no_data); break;
      case 9: got = no_data_of<double>(v->no_data); break;
    }
    EXPECT_EQ(got, t.no_data) << t.type;
    const auto *data = static_cast<const unsigned char *>(v->data);
    // Checks 5 * size bytes, for example 40 bytes for type 9 with its 8-byte elements.
    for (int i = 0; i < 5 * t.size; ++i) ASSERT_EQ(data[i], 0);
    typed_vector_delete(v);
  }
  // The float sentinel is also compared as its four raw bytes, which pins the exact bit pattern.
  // typed_vector_new, the non-zeroed constructor, must fill no_data as well.
  uint32_t bits = 0;
  typed_vector *f = typed_vector_new(1, TV_FLOAT);
  std::memcpy(&bits, f->no_data, 4);
  EXPECT_EQ(bits, 0x7F7FFFFFu);
  typed_vector_delete(f);
  // Deleting a null vector must return without effect.
  typed_vector_delete(nullptr);
}

TEST(TypedVector, RefusalsYieldNoVector) {
  // Zero or negative counts and type codes outside 0..9 are refused with null.
  EXPECT_EQ(typed_vector_new(0, 1), nullptr);
  EXPECT_EQ(typed_vector_new(-3, 1), nullptr);
  EXPECT_EQ(typed_vector_new(3, 10), nullptr);
  EXPECT_EQ(typed_vector_new(3, -1), nullptr);
  // For arrays, a zero width or a negative height is refused in the same way.
  EXPECT_EQ(typed_array_new(0, 3, 1), nullptr);
  EXPECT_EQ(typed_array_new(3, -3, 1), nullptr);
  EXPECT_EQ(typed_array_new(65536, 65536, 1), nullptr);  // cells beyond 32 bits
  // Every allocation failing in turn: nothing leaks (the sanitizer build checks).
  for (int fail_at = 1; fail_at <= 3; ++fail_at) {
    // Each fail_at value makes a different allocation fail: 1 to 3 for a vector and 1 to 4 for the
    // array below. The constructor must return null every time.
    FailingAllocator failing(fail_at);
    EXPECT_EQ(typed_vector_new(4, TV_DOUBLE), nullptr) << fail_at;
  }
  for (int fail_at = 1; fail_at <= 4; ++fail_at) {
    FailingAllocator failing(fail_at);
    EXPECT_EQ(typed_array_new(4, 3, TV_INT16), nullptr) << fail_at;
  }
}

// A 3 x 4 int16 array has 12 cells, its origin at 0,0, and its row pointers one row apart: 3 cells
// * 2 bytes = 6 bytes. Row 2, for example, starts at data + 12.
TEST(TypedArray, RowsPointIntoTheData) {
  typed_array *a = typed_array_new_zeroed(3, 4, TV_INT16);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->count, 12);
  EXPECT_EQ(a->x, 0);
  EXPECT_EQ(a->y, 0);
  EXPECT_EQ(a->width, 3);
  EXPECT_EQ(a->height, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a->rows[i], static_cast<char *>(a->data) + i * 6);
  // An array picks up the same int16 sentinel as a vector of that type.
  EXPECT_EQ(no_data_of<int16_t>(a->no_data), 32767);
  typed_array_delete(a);
}

TEST(RowBlock, PointersThenRows) {
  // One allocation holds the 3 row pointers followed by 3 rows of 5 * 4 = 20 bytes.
  void **block = row_block_alloc(3, 5, 4);
  ASSERT_NE(block, nullptr);
  // The rows begin immediately after the pointer array, so the first row is at block + 3 pointers.
  char *rows = reinterpret_cast<char *>(block + 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(block[i], rows + i * 20);
  std::memset(block[2], 0x7F, 20);  // the last row is inside the block
  // The pointers and rows come from one allocation and are released with a single u_free.
  u_free(static_cast<void *>(block));
  // Zero rows, a negative row length and a zero element size are all refused.
  EXPECT_EQ(row_block_alloc(0, 5, 4), nullptr);
  EXPECT_EQ(row_block_alloc(3, -5, 4), nullptr);
  EXPECT_EQ(row_block_alloc(3, 5, 0), nullptr);
  EXPECT_EQ(row_block_alloc(65536, 65536, 8), nullptr);  // beyond 32 bits
}

TEST(Crc32, KnownValues) {
  // With no bytes to process, the result is the starting register, 0.
  EXPECT_EQ(u_crc32(0, "abc"), 0u);
  EXPECT_EQ(u_crc32(9, "123456789"), 0x2DFD2D88u);  // register 0, no final inversion
  const unsigned char bytes[] = {1, 2, 3, 4};
  // A second known value, over four bytes, pins the byte order the checksum processes.
  EXPECT_EQ(u_crc32(4, bytes), 0x977824D1u);
}

// ---- dumps ------------------------------------------------------------------------

// What a dump prints, captured through a memory stream.
template <class F>
std::string dumped(F f) {
  // open_memstream is POSIX: text and size describe the captured output only once the stream is
  // flushed or closed.
  char *text = nullptr;
  size_t size = 0;
  std::FILE *stream = open_memstream(&text, &size);
  f(stream);
  // Closing the stream first flushes it and finalises text and size; building the string any
  // earlier could miss output. The buffer belongs to the caller and is freed once it has been
  // copied.
  std::fclose(stream);
  std::string out(text, size);
  std::free(text);
  return out;
}

// Formats a value as "0x" and exactly eight upper-case hex digits, for example 1 as "0x00000001".
// The 16-byte buffer holds those ten characters and the terminator.
std::string hex32(uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%8.8X", v);
  return buffer;
}

// The dumps print only the low 32 bits of a pointer, so the expected text truncates the address
// the same way through uintptr_t.
std::string pointer_low32(const void *p) {
  return hex32(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
}

// Each window value is right-aligned in four columns, as %4d would print it; -2, for example,
// becomes "  -2".
const char *kWindow = "x      =    1\ny      =   -2\nwidth  =    2\nheight =    1\n";

TEST(Dump, WindowAndNull) {
  wn_window w = win(1, -2, 2, 1);
  EXPECT_EQ(dumped([&](FILE *s) { wn_dump(s, &w); }), kWindow);
  // Every dump prints just "NULL" for a null object.
  EXPECT_EQ(dumped([](FILE *s) { wn_dump(s, nullptr); }), "NULL\n");
  EXPECT_EQ(dumped([](FILE *s) { phase_matrix_dump(s, nullptr); }), "NULL\n");
  EXPECT_EQ(dumped([](FILE *s) { frame_buffer_dump(s, nullptr); }), "NULL\n");
}

TEST(Dump, PhaseMatrixWithChecksum) {
  int32_t cells[2] = {0x01020304, -1};
  phase_matrix m{2, win(1, -2, 2, 1), cells};
  // Two int32 cells hold 8 bytes, so the checksum line covers size * 4 bytes.
  std::string want = std::string("size   = 2\n") + kWindow + "matrix = " + pointer_low32(cells) +
                     "\ncrc    = " + hex32(u_crc32(8, cells)) + "\n";
  EXPECT_EQ(dumped([&](FILE *s) { phase_matrix_dump(s, &m); }), want);
  // No block: no checksum line.
  phase_matrix empty{0, win(1, -2, 2, 1), nullptr};
  // With no cell block, the pointer prints as eight zeros and the checksum line is left out.
  EXPECT_EQ(dumped([&](FILE *s) { phase_matrix_dump(s, &empty); }),
            std::string("size   = 0\n") + kWindow + "matrix = 0x00000000\n");
}

TEST(Dump, IntensityChecksumsTheFirstFrameOnly) {
  uint16_t cells[4] = {1, 2, 3, 4};
  intens_matrix m{4, win(1, -2, 2, 1), 2, 0, cells};
  // The checksum covers only 4 of the 8 bytes held by the four uint16 cells, so the intensity dump
  // does not checksum size * element bytes. The short matrix below covers all 4 bytes of its two
  // cells.
  std::string want = std::string("size   = 4\n") + kWindow + "matrix = " + pointer_low32(cells) +
                     "\ncrc    = " + hex32(u_crc32(4, cells)) + "\n";
  EXPECT_EQ(dumped([&](FILE *s) { intens_matrix_dump(s, &m); }), want);
  int16_t shorts[2] = {7, 8};
  short_matrix sm{2, win(1, -2, 2, 1), shorts};
  EXPECT_EQ(dumped([&](FILE *s) { short_matrix_dump(s, &sm); }),
            std::string("size   = 2\n") + kWindow + "matrix = " + pointer_low32(shorts) +
                "\ncrc    = " + hex32(u_crc32(4, shorts)) + "\n");
}

TEST(Dump, Mask) {
  uint8_t cells[4] = {};
  mask_matrix m{4, win(1, -2, 2, 1), 0x0A, cells};
  // The mask dump pads its labels differently from the other dumps and prints no checksum. Its
  // bits field appears as two lower-case hex digits, so 0x0A becomes "0x0a".
  EXPECT_EQ(dumped([&](FILE *s) { mask_matrix_dump(s, &m); }),
            std::string("size = 4\n") + kWindow + "matrix = " + pointer_low32(cells) +
                "\nbits = 0x0a\n");
}

// Rebuilds the expected frame-buffer dump from the struct's own fields. The test then checks the
// layout, the order and the checksum line rather than particular field values. Each window is
// printed between "[ name" and "] name" lines.
std::string frame_buffer_text(const frame_buffer &f, const std::string &crc_line) {
  auto window = [](const char *name, const wn_window &w) {
    char buffer[200];
    std::snprintf(buffer, sizeof buffer,
                  "[ %s\nx      = %4d\ny      = %4d\nwidth  = %4d\nheight = %4d\n] %s\n", name,
                  w.x, w.y, w.width, w.height, name);
    return std::string(buffer);
  };
  // 1000 bytes is comfortably more than the 13 labelled lines plus three window blocks of about 80
  // bytes each.
  char buffer[1000];
  std::snprintf(buffer, sizeof buffer,
                "alloc_size       = %d\n%salloc_blocks     = %d\nalloc_blocksize  = %d\n"
                "alloc_elem_size  = %d\nelem_size        = %d\nelem_res         = %d\n"
                "size             = %d\nblocksize        = %d\nn_blocks         = %d\n%s%s"
                "matrix           = %s\nqsize            = %d\nn_buckets        = %d\n",
                f.alloc_size, window("alloc_win", f.alloc_win).c_str(), f.alloc_blocks,
                f.alloc_blocksize, f.alloc_elem_size, f.elem_size, f.elem_res, f.size, f.blocksize,
                f.n_blocks, window("window", f.window).c_str(), window("stored", f.stored).c_str(),
                pointer_low32(f.matrix).c_str(), f.qsize, f.n_buckets);
  // crc_line is appended as given; it is empty when the buffer holds no data.
  return buffer + crc_line;
}

TEST(Dump, FrameBufferContiguousAndSeparate) {
  for (bool separate : {false, true}) {
    // The struct starts zeroed so that the only setting that differs between the two passes is
    // separate.
    frame_buffer f{};
    f.separate = separate;
    // Blocks of exactly the aligned size: 3 x 32 bytes in all, more than one
    // separate block holds.
    wn_window w = win(0, 0, 4, 4);
    // The existing comment states what these arguments produce: three blocks of 32 bytes each for
    // a 4 x 4 window.
    ASSERT_EQ(frame_buffer_alloc(&f, &w, 3, 2, 1), 0);
    ASSERT_EQ(f.blocksize, 32);
    // A single 96-byte copy holds the same fill bytes (0x10, 0x11, 0x12) in block order. One
    // checksum over it must equal a checksum carried across the separate blocks.
    unsigned char joined[96];
    for (int i = 0; i < 3; ++i) {
      std::memset(f.blocks[i], 0x10 + i, 32);
      std::memset(joined + 32 * i, 0x10 + i, 32);
    }
    // Contiguous: n_blocks x blocksize bytes from the start; separate: each
    // block in turn with the register carried on. Both checksum the same bytes.
    const uint32_t crc = u_crc32(sizeof joined, joined);
    EXPECT_EQ(dumped([&](FILE *s) { frame_buffer_dump(s, &f); }),
              frame_buffer_text(f, "crc    = " + hex32(crc) + "\n"))
        << separate;
    // After the buffer is freed, the dump must leave out the checksum line. The expected text is
    // rebuilt from f, so it reflects whatever fields the free resets.
    frame_buffer_free(&f);
    EXPECT_EQ(dumped([&](FILE *s) { frame_buffer_dump(s, &f); }), frame_buffer_text(f, ""));
  }
}

}  // namespace
