/*
 * Does all the work once in the constructor: the range in waves, the 256 map colours, a grey table
 * for the intensity frame, the layout and a pre-drawn colour-bar box. row() then only looks values
 * up and copies the stored box. draw_box depends on height_, scale_ and box_width_, so it runs
 * last in the constructor.
 */
#include "picture.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "colormap.h"
#include "font.h"
#include "quem/matrix.h"

namespace phaseview {

namespace {

// Copying the bytes fixes their order in memory as red, green, blue, alpha whatever the machine's
// byte order, which is the order row() promises the PNG writer.
std::uint32_t pack(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  const std::uint8_t bytes[4] = {r, g, b, a};
  std::uint32_t pixel;
  std::memcpy(&pixel, bytes, 4);
  return pixel;
}

const std::uint32_t kTransparent = 0;  // every byte zero
const std::uint32_t kWhite = pack(255, 255, 255, 255);
const std::uint32_t kBlack = pack(0, 0, 0, 255);

std::uint32_t map_entry(int i) {
  const Rgb &c = kColourMap[static_cast<std::size_t>(i)];
  return pack(c.r, c.g, c.b, 255);
}

// The last glyph has no spacing after it. For example, three characters measure 2 * kGlyphAdvance
// + kGlyphWidth.
int text_width(const std::string &text) {
  return text.empty() ? 0 : static_cast<int>(text.size()) * kGlyphAdvance - (kGlyphAdvance - kGlyphWidth);
}

}  // namespace

std::string wave_label(double waves) {
  // Adding 0.0 turns -0.0 into +0.0, so a zero is never printed with a sign.
  waves += 0.0;  // no "-0"
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, waves, std::chars_format::general, 4);
  std::string text = ec == std::errc() ? std::string(buffer, end) : std::string("0");
  return text + " waves";
}

Picture::Picture(const PhaseMap &phase, const Frame *frame) : phase_(phase) {
  if (frame != nullptr) {
    frame_ = *frame;
    have_frame_ = true;
  }
  // The range in waves; colours follow the waves, so a negative scale
  // counts from the highest cell down.
  reversed_ = phase.scale < 0;
  double a = phase.min / phase.scale, b = phase.max / phase.scale;
  min_waves_ = std::min(a, b);
  max_waves_ = std::max(a, b);
  base_ = reversed_ ? phase.max : phase.min;
  // The span is computed in 64 bits because max - min of two int32 values can overflow int32. For
  // example, min -5 and max 10 give a span of 16 and per_count_ of 16.
  span_ = static_cast<std::int64_t>(phase.max) - phase.min + 1;
  per_count_ = 256.0 / static_cast<double>(span_);
  for (int i = 0; i < 256; ++i) colours_[i] = map_entry(i);

  if (have_frame_) {
    std::size_t n = static_cast<std::size_t>(frame_.width) * static_cast<std::size_t>(frame_.height);
    std::uint16_t lo = 65535, hi = 0;
    for (std::size_t i = 0; i < n; ++i) {
      lo = std::min(lo, frame_.cells[i]);
      hi = std::max(hi, frame_.cells[i]);
    }
    // All 65536 possible values get an entry, so row() can index by any cell without a check. A
    // flat or empty frame stays mid grey.
    grey_.assign(65536, pack(128, 128, 128, 255));
    if (n > 0 && hi > lo) {
      for (int v = lo; v <= hi; ++v) {
        // For example, with lo 100, hi 300 and v 200, the grey is 100 * 255 / 200 = 127.
        auto g = static_cast<std::uint8_t>((v - lo) * 255 / (hi - lo));
        grey_[static_cast<std::size_t>(v)] = pack(g, g, g, 255);
      }
    }
  }

  int tall = std::max(phase.height, have_frame_ ? frame_.height : 0);
  height_ = std::max(tall, kMinHeight);
  // For example, a height of 480 gives 4 picture pixels per font pixel. The minimum height of 64
  // gives 0, which the clamp raises to 1.
  scale_ = std::clamp(height_ / 120, 1, 8);
  frame_x_ = phase.width + kGap;
  box_x_ = have_frame_ ? frame_x_ + frame_.width + kGap : frame_x_;
  int widest = std::max({text_width(wave_label(max_waves_)), text_width(wave_label(min_waves_)), kBarWidth});
  box_width_ = (2 * kMargin + widest) * scale_;
  width_ = box_x_ + box_width_;
  draw_box();
}

void Picture::draw_text(int x, int y, const std::string &text) {
  for (char c : text) {
    const Glyph *glyph = find_glyph(c);
    for (int gy = 0; glyph != nullptr && gy < kGlyphHeight; ++gy) {
      for (int gx = 0; gx < kGlyphWidth; ++gx) {
        // The most significant of the kGlyphWidth low bits is the glyph's leftmost column.
        if ((glyph->rows[static_cast<std::size_t>(gy)] >> (kGlyphWidth - 1 - gx) & 1) == 0) continue;
        for (int dy = 0; dy < scale_; ++dy) {
          std::uint32_t *p = &box_[static_cast<std::size_t>(y + gy * scale_ + dy) * box_width_ + x + gx * scale_];
          std::fill(p, p + scale_, kBlack);
        }
      }
    }
    x += kGlyphAdvance * scale_;
  }
}

void Picture::draw_box() {
  box_.assign(static_cast<std::size_t>(box_width_) * height_, kWhite);
  const int s = scale_, margin = kMargin * s, text_height = kGlyphHeight * s;
  draw_text(margin, margin, wave_label(max_waves_));
  draw_text(margin, height_ - margin - text_height, wave_label(min_waves_));
  const int top = 2 * margin + text_height;
  const int bottom = height_ - 1 - (2 * margin + text_height);  // inclusive
  const int n = bottom - top + 1;
  for (int i = 0; i < n; ++i) {
    // For example, with n = 3 the rows from the top take entries 255, 127 and 0. A one-row bar
    // takes 255.
    std::uint32_t colour = colours_[n > 1 ? (n - 1 - i) * 255 / (n - 1) : 255];
    std::uint32_t *p = &box_[static_cast<std::size_t>(top + i) * box_width_ + margin];
    std::fill(p, p + kBarWidth * s, colour);
  }
}

inline std::uint32_t Picture::cell_colour(std::int32_t v) const {
  if (v >= PM_INVALID) return kTransparent;
  std::int64_t t = reversed_ ? base_ - v : v - base_;
  // floor(256 t / span) by a multiplication, then made exact.
  std::int64_t q = static_cast<std::int64_t>(static_cast<double>(t) * per_count_);
  const std::int64_t scaled = t * 256;
  if ((q + 1) * span_ <= scaled) ++q;
  if (q * span_ > scaled) --q;
  return colours_[q];
}

void Picture::row(int y, std::uint32_t *pixels) const {
  std::uint32_t *p = pixels;
  const std::size_t pw = static_cast<std::size_t>(phase_.width);
  // Rows below a panel shorter than the picture are transparent.
  if (y < phase_.height) {
    const std::int32_t *cells = phase_.cells + static_cast<std::size_t>(y) * pw;
    for (std::size_t x = 0; x < pw; ++x) p[x] = cell_colour(cells[x]);
  } else {
    std::fill(p, p + pw, kTransparent);
  }
  p += pw;
  std::fill(p, p + kGap, kTransparent);
  p += kGap;
  if (have_frame_) {
    const std::size_t fw = static_cast<std::size_t>(frame_.width);
    if (y < frame_.height) {
      const std::uint16_t *cells = frame_.cells + static_cast<std::size_t>(y) * fw;
      for (std::size_t x = 0; x < fw; ++x) p[x] = grey_[cells[x]];
    } else {
      std::fill(p, p + fw, kTransparent);
    }
    p += fw;
    std::fill(p, p + kGap, kTransparent);
    p += kGap;
  }
  // The box is exactly as high as the picture, so every y has a box row to copy.
  const std::uint32_t *box = &box_[static_cast<std::size_t>(y) * box_width_];
  std::copy(box, box + box_width_, p);
}

}  // namespace phaseview
