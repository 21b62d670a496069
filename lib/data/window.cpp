// Window arithmetic: compare, intersect, align to 4 pixels, map between
// camera formats, split a frame.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "quem/errors.h"
#include "quem/matrix.h"
#include "core/boundary.h"

namespace {

// Edges in 32 bits, so that x + width - 1 cannot wrap.
struct Edges {
  int32_t left, right, top, bottom;
};

Edges edges(const wn_window &w) {
  return {w.x, w.x + w.width - 1, w.y, w.y + w.height - 1};
}

bool disjoint(const Edges &a, const Edges &b) {
  return a.right < b.left || a.left > b.right || a.bottom < b.top || a.top > b.bottom;
}

int16_t i16(int32_t v) { return static_cast<int16_t>(v); }

// Rounds the start down and the end up to multiples of 4.
void align4(int16_t &start, int16_t &length) {
  int32_t s = start & ~3;
  int32_t end = (start + length + 3) & ~3;
  start = i16(s);
  length = i16(end - s);
}

// wn_map_window when the sizes along one axis (source `s`, destination `d`)
// divide evenly and those along the other (`s_other`, `d_other`) do not:
// one factor for both axes from the first (negative: the source shrinks by
// it), the other axis centred by `offset`.
int32_t fit_along(int32_t s, int32_t d, int32_t s_other, int32_t d_other, int32_t &offset) {
  if (s > d) {
    int32_t f = s / d;
    offset = (d_other - s_other / f) / 2;
    return -f;
  }
  int32_t f = d / s;
  offset = (d_other - f * s_other) / 2;
  return f;
}

}  // namespace

extern "C" {

int wn_compare(const wn_window *a, const wn_window *b) try {
  Edges ea = edges(*a), eb = edges(*b);
  if (disjoint(ea, eb)) return WN_DISJOINT;
  if (ea.left == eb.left && ea.right == eb.right && ea.top == eb.top && ea.bottom == eb.bottom)
    return WN_IDENTICAL;
  if (ea.left >= eb.left && ea.right <= eb.right && ea.top >= eb.top && ea.bottom <= eb.bottom)
    return WN_A_INSIDE_B;
  if (ea.left <= eb.left && ea.right >= eb.right && ea.top <= eb.top && ea.bottom >= eb.bottom)
    return WN_B_INSIDE_A;
  return WN_OVERLAP;
} QUEM_CATCH(0)

int wn_intersect(const wn_window *a, const wn_window *b, wn_window *out) try {
  Edges ea = edges(*a), eb = edges(*b);
  if (disjoint(ea, eb)) return ERR_WINDOWS_DISJOINT;
  int32_t x = std::max(ea.left, eb.left), y = std::max(ea.top, eb.top);
  if (out != nullptr) {
    out->x = i16(x);
    out->y = i16(y);
    out->width = i16(std::min(ea.right, eb.right) - x + 1);
    out->height = i16(std::min(ea.bottom, eb.bottom) - y + 1);
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

void wn_align4_x(wn_window *w) try {
  if (w != nullptr) align4(w->x, w->width);
} QUEM_CATCH_VOID

void wn_align4_y(wn_window *w) try {
  if (w != nullptr) align4(w->y, w->height);
} QUEM_CATCH_VOID

int wn_map_window(const wn_window *src, const wn_window *win, const wn_window *dst, wn_window *out,
                  int *fx, int *fy) try {
  if (fx != nullptr) *fx = 0;
  if (fy != nullptr) *fy = 0;
  if (src == nullptr || dst == nullptr) return ERR_INVALID_PARAM;
  // A frame without a positive size has no ratio to the other.
  if (src->width <= 0 || src->height <= 0 || dst->width <= 0 || dst->height <= 0)
    return ERR_INVALID_PARAM;
  const int32_t sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
  const int32_t rx = std::max(sw, dw) % std::min(sw, dw);
  const int32_t ry = std::max(sh, dh) % std::min(sh, dh);

  // out = (x op sx + ox, y op sy + oy, width op sx, height op sy); op divides
  // for a negative factor and multiplies for a positive one.
  int32_t fac_x, fac_y, ox = 0, oy = 0;
  if (rx == 0 && ry == 0) {
    if (dw < sw) {
      if (!(dh < sh)) return ERR_IMPROPER_WINDOW;
      fac_x = -(sw / dw);
      fac_y = -(sh / dh);
    } else {
      if (dh < sh) return ERR_IMPROPER_WINDOW;
      fac_x = dw / sw;
      fac_y = dh / sh;
    }
  } else if (rx == 0) {
    fac_x = fac_y = fit_along(sw, dw, sh, dh, oy);
  } else if (ry == 0) {
    fac_x = fac_y = fit_along(sh, dh, sw, dw, ox);
  } else {
    u_print("wn_map_window: cannot map windows\n");
    return ERR_IMPROPER_WINDOW;
  }
  auto apply = [](int32_t v, int32_t f) { return f < 0 ? v / -f : v * f; };
  if (out != nullptr && win != nullptr) {
    wn_window r;
    r.x = i16(apply(win->x, fac_x) + ox);
    r.y = i16(apply(win->y, fac_y) + oy);
    r.width = i16(apply(win->width, fac_x));
    r.height = i16(apply(win->height, fac_y));
    *out = r;
  }
  if (fx != nullptr) *fx = fac_x;
  if (fy != nullptr) *fy = fac_y;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int wn_split(int frame_width, int frame_height, int split, int gap, wn_window *left,
             wn_window *right) try {
  if (split > 0 && (split < frame_width / 4 || split > (3 * frame_width) / 4)) {
    u_print("Unreasonable split X coordinate = %d\n", split);
    return ERR_PARAM_OUT_OF_RANGE;
  }
  if (split <= 0) split = frame_width / 2;
  if (gap < 0) gap = 0;
  const int half = (gap + 1) / 2;
  if (left != nullptr) *left = {0, 0, i16(split - half), i16(frame_height)};
  if (right != nullptr)
    *right = {i16(split + half), 0, i16(frame_width - split - half), i16(frame_height)};
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

}  // extern "C"
