// Window arithmetic: compare, intersect, align, map, split.
#include <gtest/gtest.h>

#include "quem/errors.h"
#include "quem/matrix.h"
#include "support/capture.h"

namespace {

// Narrows each int to int16_t explicitly, because brace-initialising the int16_t fields from
// non-constant ints would be a narrowing error.
wn_window win(int x, int y, int w, int h) {
  return {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w),
          static_cast<int16_t>(h)};
}

::testing::AssertionResult same(const wn_window &a, const wn_window &b) {
  // Returning an AssertionResult lets a failed comparison print both windows as
  // (x,y,width,height).
  if (a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << "," << a.y << "," << a.width << ","
                                       << a.height << ") != (" << b.x << "," << b.y << ","
                                       << b.width << "," << b.height << ")";
}

TEST(WindowCompare, Table) {
  // A window covers the columns from x to x + width - 1, so the boundary rows in the table fall
  // one cell outside base or exactly on its last cell.
  const wn_window base = win(10, 10, 10, 10);  // columns and rows 10..19
  struct {
    wn_window other;
    int result;
  } cases[] = {
      {win(10, 10, 10, 10), WN_IDENTICAL},
      {win(12, 12, 3, 3), WN_B_INSIDE_A},
      {win(0, 0, 40, 40), WN_A_INSIDE_B},
      {win(15, 15, 10, 10), WN_OVERLAP},
      {win(20, 10, 5, 5), WN_DISJOINT},  // starts just right of the last column
      {win(0, 10, 10, 5), WN_DISJOINT},  // ends just left of the first column
      {win(10, 20, 5, 5), WN_DISJOINT},
      {win(10, 0, 5, 10), WN_DISJOINT},
      {win(19, 19, 1, 1), WN_B_INSIDE_A},
  };
  // The comparison is asymmetric: a window inside the base window gives WN_B_INSIDE_A, and a
  // window containing it gives WN_A_INSIDE_B.
  for (const auto &c : cases) EXPECT_EQ(wn_compare(&base, &c.other), c.result);
  const wn_window inner = win(12, 12, 3, 3);
  // Swapping the arguments swaps the result: inner as the first argument gives WN_A_INSIDE_B.
  EXPECT_EQ(wn_compare(&inner, &base), WN_A_INSIDE_B);
}

TEST(WindowIntersect, OverlapAndDisjoint) {
  // out starts with junk so the test can see the call overwrite it. a spans x 0..9 and b spans x
  // 5..14 and y 6..15, so the overlap is x 5..9 and y 6..9, giving (5,6,5,4).
  wn_window a = win(0, 0, 10, 10), b = win(5, 6, 10, 10), out = win(1, 1, 1, 1);
  ASSERT_EQ(wn_intersect(&a, &b, &out), 0);
  EXPECT_TRUE(same(out, win(5, 6, 5, 4)));
  wn_window far = win(10, 0, 3, 3);
  wn_window kept = out;
  // far starts at column 10, just past a's last column. The call returns the disjoint code and
  // leaves out as it was.
  EXPECT_EQ(wn_intersect(&a, &far, &out), ERR_WINDOWS_DISJOINT);
  EXPECT_TRUE(same(out, kept));
}

// The start is rounded down to a multiple of four and the end up to one. For example, 5 with width
// 10 covers 5..14, becomes 4..15, and gives width 12. For -3 with width 2, the start rounds toward
// minus infinity to -4 and the width becomes 4.
TEST(WindowAlign, CoversTheWindowOnMultiplesOfFour) {
  struct {
    wn_window in, out;
  } cases[] = {
      {win(5, 0, 10, 1), win(4, 0, 12, 1)},
      {win(-3, 0, 2, 1), win(-4, 0, 4, 1)},
      {win(8, 0, 4, 1), win(8, 0, 4, 1)},
      {win(3, 0, 1, 1), win(0, 0, 4, 1)},
  };
  for (const auto &c : cases) {
    wn_window w = c.in;
    wn_align4_x(&w);
    EXPECT_TRUE(same(w, c.out));
    // The same rule on the other axis.
    wn_window v = {c.in.y, c.in.x, c.in.height, c.in.width};
    wn_align4_y(&v);
    EXPECT_TRUE(same(v, {c.out.y, c.out.x, c.out.height, c.out.width}));
  }
}

// fx and fy come back as a scale factor, where -2 means halve and 2 means double. When only one
// dimension grows by a non-multiple, the content is centred. For example, a 480 to 512 height adds
// (512 - 480) / 2 = 16 to y, turning 20 into 36. In the odd-height halving case, 480 / 2 = 240
// leaves 10 spare rows in 250, so y gains 5.
TEST(WindowMap, Table) {
  struct {
    const char *name;
    wn_window src, dst, in, out;
    int fx, fy;
  } cases[] = {
      {"halve", win(0, 0, 640, 480), win(0, 0, 320, 240), win(100, 50, 200, 100), win(50, 25, 100, 50), -2, -2},
      {"double", win(0, 0, 320, 240), win(0, 0, 640, 480), win(50, 25, 100, 50), win(100, 50, 200, 100), 2, 2},
      {"taller frame, centred", win(0, 0, 640, 480), win(0, 0, 640, 512), win(10, 20, 30, 40), win(10, 36, 30, 40), 1, 1},
      {"wider frame, centred", win(0, 0, 480, 640), win(0, 0, 512, 640), win(10, 20, 30, 40), win(26, 20, 30, 40), 1, 1},
      {"halved width, odd heights", win(0, 0, 640, 480), win(0, 0, 320, 250), win(100, 50, 200, 100), win(50, 25 + 5, 100, 50), -2, -2},
      {"doubled width, odd heights", win(0, 0, 320, 240), win(0, 0, 640, 490), win(50, 25, 100, 50), win(100, 50 + 5, 200, 100), 2, 2},
      {"halved height, odd widths", win(0, 0, 640, 480), win(0, 0, 330, 240), win(100, 50, 200, 100), win(50 + 5, 25, 100, 50), -2, -2},
      {"doubled height, odd widths", win(0, 0, 320, 240), win(0, 0, 650, 480), win(50, 25, 100, 50), win(100 + 5, 50, 200, 100), 2, 2},
  };
  for (const auto &c : cases) {
    wn_window out{};
    int fx = 0, fy = 0;
    // Both the return code and all three outputs are checked for every case.
    ASSERT_EQ(wn_map_window(&c.src, &c.in, &c.dst, &out, &fx, &fy), 0) << c.name;
    EXPECT_TRUE(same(out, c.out)) << c.name;
    EXPECT_EQ(fx, c.fx) << c.name;
    EXPECT_EQ(fy, c.fy) << c.name;
  }
}

TEST(WindowMap, Refusals) {
  wn_window in = win(1, 1, 2, 2), out = win(9, 9, 9, 9);
  int fx = 7, fy = 7;
  // Narrower but higher: no whole-multiple mapping.
  wn_window src = win(0, 0, 640, 240), dst = win(0, 0, 320, 480);
  // When one axis shrinks while the other grows, the mapping is refused, both factors are set to
  // 0, and out keeps its old value.
  EXPECT_EQ(wn_map_window(&src, &in, &dst, &out, &fx, &fy), ERR_IMPROPER_WINDOW);
  EXPECT_EQ(fx, 0);
  EXPECT_EQ(fy, 0);
  EXPECT_EQ(out.x, 9);

  quem::test::CapturePrint capture;
  // 640 / 300 and 480 / 200 are not whole numbers, so these frames cannot be mapped. The refusal
  // also prints the message captured below.
  wn_window odd = win(0, 0, 300, 200), other = win(0, 0, 640, 480);
  EXPECT_EQ(wn_map_window(&odd, &in, &other, &out, &fx, &fy), ERR_IMPROPER_WINDOW);
  EXPECT_EQ(capture.text(), "wn_map_window: cannot map windows\n");

  // A null source window is rejected before any arithmetic.
  EXPECT_EQ(wn_map_window(nullptr, &in, &other, &out, &fx, &fy), ERR_INVALID_PARAM);
  // A frame with no positive size would divide by zero.
  const wn_window empty[] = {win(0, 0, 0, 480), win(0, 0, 640, 0), win(0, 0, -640, 480)};
  for (const auto &e : empty) {
    // An empty frame is rejected whether it is the source or the destination.
    EXPECT_EQ(wn_map_window(&e, &in, &other, &out, &fx, &fy), ERR_INVALID_PARAM);
    EXPECT_EQ(wn_map_window(&other, &in, &e, &out, &fx, &fy), ERR_INVALID_PARAM);
  }
  // Outputs are optional.
  wn_window half = win(0, 0, 320, 240);
  // A null input window still returns 0 but leaves out untouched, as shown by out.x staying 9. The
  // factor pointers may be null.
  EXPECT_EQ(wn_map_window(&other, nullptr, &half, &out, nullptr, nullptr), 0);
  EXPECT_EQ(out.x, 9);
}

TEST(WindowSplit, MiddleGapAndRefusal) {
  wn_window left{}, right{};
  // A split at x 0 with gap 5 divides the 640 columns around the middle. The left window ends at
  // 316, the right one starts at 323, and both are 317 wide.
  ASSERT_EQ(wn_split(640, 480, 0, 5, &left, &right), 0);
  EXPECT_TRUE(same(left, win(0, 0, 317, 480)));
  EXPECT_TRUE(same(right, win(323, 0, 317, 480)));
  // A split at 300 with gap -4 gives a left window exactly 300 wide. The right output may be null.
  ASSERT_EQ(wn_split(640, 480, 300, -4, &left, nullptr), 0);
  EXPECT_TRUE(same(left, win(0, 0, 300, 480)));

  quem::test::CapturePrint capture;
  // A split at 100 is refused and its coordinate is reported in the printed message.
  EXPECT_EQ(wn_split(640, 480, 100, 0, &left, &right), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(capture.text(), "Unreasonable split X coordinate = 100\n");
  // 481 is refused while 480 is accepted with the same frame. The call also succeeds with both
  // outputs null.
  EXPECT_EQ(wn_split(640, 480, 481, 0, &left, &right), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(wn_split(640, 480, 480, 0, nullptr, nullptr), 0);
}

}  // namespace
