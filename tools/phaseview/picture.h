// The picture phaseview draws, one cell a pixel, row by row for the PNG
// writer. Left to right, top-aligned, each panel kGap transparent pixels
// from the next:
//   - the phase map, coloured through the colour map (colormap.h): entry
//     floor(256 t / (R + 1)) for a cell t counts above the lowest cell
//     (below the highest when the scale is negative, so that high colours are
//     always high waves), R being the range of the cells in counts; cells
//     without data (PM_INVALID or more) are transparent (alpha 0);
//   - with an intensity frame: its cells in grey, the frame's lowest value
//     black and its highest white (floor(255 (v - lo) / (hi - lo))), a flat
//     frame mid grey (128); opaque;
//   - the colour bar: an opaque white box, as high as the picture, holding
//     the highest value in waves at its top ("<number> waves", black), under
//     it a bar of the colour map from entry 255 at its top row to entry 0 at
//     its bottom row (row i of n: entry (n - 1 - i) * 255 / (n - 1)), and the
//     lowest value in waves at its bottom.
// The picture is as high as the highest panel, at least kMinHeight. Text,
// margins and the bar's width grow with the picture: one font pixel is
// text_scale() x text_scale() pixels, text_scale() = height / 120, from 1 to 8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace phaseview {

inline constexpr int kGap = 8;
inline constexpr int kMinHeight = 64;
// The box's margins and the bar's width, in font pixels.
inline constexpr int kMargin = 2;
inline constexpr int kBarWidth = 12;

struct PhaseMap {
  const std::int32_t *cells;  // rows from the top, x fastest
  int width;
  int height;
  std::int32_t min;  // the lowest and highest valid cells
  std::int32_t max;
  double scale;  // counts per wave: finite, not zero
};

struct Frame {
  const std::uint16_t *cells;  // rows from the top, x fastest
  int width;
  int height;
};

// A value in waves as the colour bar writes it: up to four significant
// digits in the shorter of the fixed and exponent forms, then " waves".
std::string wave_label(double waves);

class Picture {
 public:
  // `frame` may be null (no intensity panel).
  Picture(const PhaseMap &phase, const Frame *frame);

  int width() const { return width_; }
  int height() const { return height_; }
  int text_scale() const { return scale_; }
  // The range of the map in waves: lowest and highest.
  double min_waves() const { return min_waves_; }
  double max_waves() const { return max_waves_; }
  // Where the colour-bar box begins.
  int box_x() const { return box_x_; }

  // Fills row y (0 at the top) with width() pixels, each four bytes in
  // memory: red, green, blue, alpha (the PNG's order).
  void row(int y, std::uint32_t *pixels) const;

 private:
  void draw_box();
  void draw_text(int x, int y, const std::string &text);
  std::uint32_t cell_colour(std::int32_t v) const;

  PhaseMap phase_;
  Frame frame_{};
  bool have_frame_ = false;
  int width_ = 0, height_ = 0, scale_ = 1;
  int frame_x_ = 0, box_x_ = 0, box_width_ = 0;
  double min_waves_ = 0, max_waves_ = 0;
  // Cell to colour: t = cell - base (or base - cell), then the entry.
  std::int64_t base_ = 0;
  bool reversed_ = false;
  std::int64_t span_ = 1;  // R + 1
  double per_count_ = 0;   // 256 / (R + 1)
  std::uint32_t colours_[256] = {};
  std::vector<std::uint32_t> grey_;  // 65536 entries: intensity value to pixel
  std::vector<std::uint32_t> box_;   // box_width_ x height_ pixels
};

}  // namespace phaseview
