// The matrix, 2-D array and list kinds: one implementation of init, alloc,
// resize and free, parameterised by each kind's cell size and shape.
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "data/counts.h"
#include "data/extremes.h"
#include "quem/errors.h"
#include "quem/matrix.h"
#include "core/boundary.h"

namespace quem::data {
namespace {

// What differs between the kinds. Each Kind<R> gives:
//   cell           bytes per cell
//   clear_on_fail  whether a failed alloc also empties the shape
//   cells(r)       cell count of the record's current shape (64-bit, may be
//                  kNegative)
//   copy_shape(r, from), clear_shape(r)
//   capacity(r), block(r)
template <class R>
struct Kind;

// Shared Kind for records whose shape is a wn_window, whose capacity is the int32 size field and
// whose block is matrix. The cell count comes from window_cells, which gives kNegative for a shape
// that cannot be counted, and that count is then rejected by alloc and resize.
template <class R, size_t Cell, bool ClearOnFail>
struct WindowKind {
  static constexpr size_t cell = Cell;
  static constexpr bool clear_on_fail = ClearOnFail;
  static int64_t cells(const R &r) { return window_cells(r.window); }
  static void copy_shape(R &r, const R &from) { r.window = from.window; }
  static void clear_shape(R &r) { r.window.width = r.window.height = 0; }
  static int32_t &capacity(R &r) { return r.size; }
  static auto &block(R &r) { return r.matrix; }
};
// Phase, cell4 and cell8 matrices keep their window after a failed alloc. Short and mask matrices
// have their width and height zeroed.
template <> struct Kind<phase_matrix> : WindowKind<phase_matrix, 4, false> {};
template <> struct Kind<short_matrix> : WindowKind<short_matrix, 2, true> {};
template <> struct Kind<cell4_matrix> : WindowKind<cell4_matrix, 4, false> {};
template <> struct Kind<cell8_matrix> : WindowKind<cell8_matrix, 8, false> {};
template <>
struct Kind<mask_matrix> : WindowKind<mask_matrix, 1, true> {
  // Each row padded to a multiple of 4 bytes.
  static int64_t cells(const mask_matrix &r) {
    // A negative width is turned down here, before stride4 can see it, so padding never turns a
    // bad width into a positive count.
    if (r.window.width < 0) return kNegative;
    // Counts bytes including row padding. For example, width 5 and height 3 give 8 bytes per row
    // and 24 cells in all.
    return product({stride4(r.window.width), r.window.height});
  }
};
template <>
struct Kind<intens_matrix> : WindowKind<intens_matrix, 2, true> {
  // One width × height plane per bucket. For example, 3 buckets over a 10×4 window give 120
  // two-byte cells.
  static int64_t cells(const intens_matrix &r) {
    return product({r.n_buckets, r.window.width, r.window.height});
  }
  // n_buckets is part of the shape, so resize and free carry it along with the window to keep it
  // in step with the block.
  static void copy_shape(intens_matrix &r, const intens_matrix &from) {
    r.window = from.window;
    r.n_buckets = from.n_buckets;
  }
  static void clear_shape(intens_matrix &r) {
    r.window.width = r.window.height = 0;
    r.n_buckets = 0;
  }
};
// A plain_array has no window. Its 16-bit width and height fields are the shape, and a failed
// alloc zeroes both.
template <>
struct Kind<plain_array> {
  static constexpr size_t cell = 4;
  static constexpr bool clear_on_fail = true;
  static int64_t cells(const plain_array &r) { return product({r.width, r.height}); }
  static void copy_shape(plain_array &r, const plain_array &from) {
    r.width = from.width;
    r.height = from.height;
  }
  static void clear_shape(plain_array &r) { r.width = r.height = 0; }
  static int32_t &capacity(plain_array &r) { return r.size; }
  static auto &block(plain_array &r) { return r.matrix; }
};

// Lists are shaped by count alone. A negative count maps to kNegative so that alloc and resize
// reject it, and a failed alloc leaves count unchanged.
template <class L, size_t Elem>
struct ListKind {
  static constexpr size_t cell = Elem;
  static constexpr bool clear_on_fail = false;
  static int64_t cells(const L &l) { return l.count < 0 ? kNegative : l.count; }
  static void copy_shape(L &l, const L &from) { l.count = from.count; }
  static void clear_shape(L &l) { l.count = 0; }
  static int32_t &capacity(L &l) { return l.capacity; }
  static auto &block(L &l) { return l.data; }
};
template <> struct Kind<list1> : ListKind<list1, 1> {};
template <> struct Kind<list2> : ListKind<list2, 2> {};
template <> struct Kind<list4> : ListKind<list4, 4> {};
template <> struct Kind<list8> : ListKind<list8, 8> {};
template <> struct Kind<list12> : ListKind<list12, 12> {};

// Frees the block and zeroes the capacity but leaves the shape as it is. Each caller decides
// whether the shape is cleared, replaced or kept.
template <class R>
void give_back(R &r) {
  using K = Kind<R>;
  if (K::block(r) != nullptr) u_free(K::block(r));
  K::block(r) = nullptr;
  K::capacity(r) = 0;
}

// Allocates `count` cells (already checked to fit) as the record's block.
template <class R>
bool take_block(R &r, int64_t count) {
  using K = Kind<R>;
  using P = std::remove_reference_t<decltype(K::block(r))>;
  // count has passed count_error, so count × cell is taken to fit in size_t. The new block is
  // uninitialised.
  void *p = u_malloc(static_cast<size_t>(count) * K::cell);
  if (p == nullptr) return false;
  K::block(r) = static_cast<P>(p);
  // Capacity is recorded in cells, not bytes. resize compares it against cells(), which uses the
  // same unit.
  K::capacity(r) = static_cast<int32_t>(count);
  return true;
}

template <class R>
void init(R *r) {
  // An all-zero record has a null block, zero capacity and an empty shape, which is the state
  // alloc and resize expect to start from.
  if (r != nullptr) std::memset(static_cast<void *>(r), 0, sizeof *r);
}

template <class R>
int alloc(R *r) {
  using K = Kind<R>;
  if (r == nullptr) return ERR_INVALID_PARAM;
  int64_t count = K::cells(*r);
  // Zero cells counts as out of range here, unlike alloc_zeroed, so a successful alloc always
  // yields a non-empty block.
  if (count == 0 || count < 0) return ERR_PARAM_OUT_OF_RANGE;
  // The record's old block is not given back: a record handed to alloc is
  // fresh (or a copy whose block another record owns).
  K::block(*r) = nullptr;
  K::capacity(*r) = 0;
  // On failure the block is left null with zero capacity. Only the kinds whose clear_on_fail is
  // true also lose their shape.
  if (count_error(count) != 0 || !take_block(*r, count)) {
    if constexpr (K::clear_on_fail) K::clear_shape(*r);
    return ERR_NO_MEM;
  }
  return 0;
}

// Makes r hold the shape of `shaped`; see the header for the rules.
template <class R>
int resize(R *r, const R &shaped, int keep) {
  using K = Kind<R>;
  if (r == nullptr) return ERR_INVALID_PARAM;
  // A capacity left over without a block is treated as 0, so it can never make resize skip an
  // allocation.
  int64_t capacity = K::block(*r) != nullptr ? K::capacity(*r) : 0;
  int64_t needed = K::cells(shaped);
  if (needed < 0) return ERR_PARAM_OUT_OF_RANGE;
  // An empty target frees the block and adopts the shape, so resizing a list to 0 leaves it with
  // no block.
  if (needed == 0) {
    give_back(*r);
    K::copy_shape(*r, shaped);
    return 0;
  }
  // A new block is taken when growing, or when shrinking without keep. For example, with capacity
  // 100 and 60 needed, keep=1 reuses the block and leaves capacity at 100, while keep=0 takes a
  // fresh 60-cell block. The old cells are not carried over because the old block is freed first.
  if (needed > capacity || (needed < capacity && !keep)) {
    give_back(*r);
    // On failure the record keeps its old shape but has no block and zero capacity.
    if (count_error(needed) != 0 || !take_block(*r, needed)) return ERR_NO_MEM;
  }
  K::copy_shape(*r, shaped);
  return 0;
}

template <class R>
void free_record(R *r) {
  if (r == nullptr) return;
  give_back(*r);
  // Clearing the shape after the block is freed makes the record read as empty to later alloc or
  // resize calls.
  Kind<R>::clear_shape(*r);
}

template <class R>
R with_window(const wn_window *w) {
  // Only the shape fields of this value matter to resize, and a null window leaves width and
  // height at 0.
  R shaped{};
  if (w != nullptr) shaped.window = *w;
  return shaped;
}

template <class L>
L with_count(int32_t count) {
  L shaped{};
  // A negative count is passed through unchanged, and resize rejects it as out of range.
  shaped.count = count;
  return shaped;
}

// Zero-filled allocation of width x height cells.
template <class R>
int alloc_zeroed(R *r) {
  using K = Kind<R>;
  if (r == nullptr) return ERR_INVALID_PARAM;
  int64_t count = K::cells(*r);
  // Zero cells is accepted here, unlike alloc, and still leaves a block behind.
  if (count < 0) return ERR_PARAM_OUT_OF_RANGE;
  K::block(*r) = nullptr;
  K::capacity(*r) = 0;
  if (count_error(count) != 0) return ERR_NO_MEM;
  // calloc of 0 cells may give null; ask for at least one so that success
  // always yields a block.
  size_t n = count > 0 ? static_cast<size_t>(count) : 1;
  void *p = u_calloc(n, K::cell);
  if (p == nullptr) return ERR_NO_MEM;
  K::block(*r) = p;
  // Capacity holds the true count, possibly 0, even though at least one cell was allocated.
  K::capacity(*r) = static_cast<int32_t>(count);
  return 0;
}

template <class R>
int align4(R *r) {
  if (r == nullptr) return ERR_INVALID_PARAM;
  wn_window w = r->window;
  wn_align4_x(&w);
  wn_align4_y(&w);
  // keep=1, so when the aligned window still fits in the current capacity, the block is reused as
  // it is.
  return resize(r, with_window<R>(&w), 1);
}

}  // namespace
}  // namespace quem::data

using namespace quem::data;

extern "C" {

// Each entry point is a function-try-block closed by QUEM_CATCH, with ERR_NO_MEM as the value
// given by the int-returning ones.
#define QUEM_WINDOW_KIND(T)                                                          \
  void T##_init(T *r) try { init(r); } QUEM_CATCH_VOID                               \
  int T##_alloc(T *r) try { return alloc(r); } QUEM_CATCH(ERR_NO_MEM)                \
  int T##_resize(T *r, const wn_window *w, int keep) try {                           \
    return resize(r, with_window<T>(w), keep);                                       \
  } QUEM_CATCH(ERR_NO_MEM)                                                           \
  void T##_free(T *r) try { free_record(r); } QUEM_CATCH_VOID

QUEM_WINDOW_KIND(phase_matrix)
QUEM_WINDOW_KIND(mask_matrix)
QUEM_WINDOW_KIND(short_matrix)
QUEM_WINDOW_KIND(cell4_matrix)
QUEM_WINDOW_KIND(cell8_matrix)
#undef QUEM_WINDOW_KIND

#define QUEM_LIST_KIND(T)                                                            \
  void T##_init(T *l) try { init(l); } QUEM_CATCH_VOID                               \
  int T##_alloc(T *l) try { return alloc(l); } QUEM_CATCH(ERR_NO_MEM)                \
  int T##_resize(T *l, int32_t count, int keep) try { return resize(l, with_count<T>(count), keep); } QUEM_CATCH(ERR_NO_MEM) \
  void T##_free(T *l) try { free_record(l); } QUEM_CATCH_VOID

QUEM_LIST_KIND(list1)
QUEM_LIST_KIND(list2)
QUEM_LIST_KIND(list4)
QUEM_LIST_KIND(list8)
QUEM_LIST_KIND(list12)
#undef QUEM_LIST_KIND

void intens_matrix_init(intens_matrix *m) try { init(m); } QUEM_CATCH_VOID
int intens_matrix_alloc(intens_matrix *m) try { return alloc(m); } QUEM_CATCH(ERR_NO_MEM)
int intens_matrix_resize(intens_matrix *m, const wn_window *w, int n_buckets, int keep) try {
  // n_buckets is checked before it is narrowed to the int16_t field, so an out-of-range value is
  // refused rather than wrapped.
  if (n_buckets < 0 || n_buckets > INT16_MAX) return ERR_PARAM_OUT_OF_RANGE;
  intens_matrix shaped = with_window<intens_matrix>(w);
  shaped.n_buckets = static_cast<int16_t>(n_buckets);
  return resize(m, shaped, keep);
} QUEM_CATCH(ERR_NO_MEM)
void intens_matrix_free(intens_matrix *m) try { free_record(m); } QUEM_CATCH_VOID

void plain_array_init(plain_array *a) try { init(a); } QUEM_CATCH_VOID
int plain_array_alloc(plain_array *a) try { return alloc(a); } QUEM_CATCH(ERR_NO_MEM)
int plain_array_resize(plain_array *a, int width, int height, int keep) try {
  if (width < 0 || height < 0) return ERR_PARAM_OUT_OF_RANGE;
  // For example, 40000 would wrap to a negative 16-bit width if it were not rejected here.
  if (width > INT16_MAX || height > INT16_MAX) return ERR_PARAM_OUT_OF_RANGE;  // 16-bit fields
  plain_array shaped{};
  shaped.width = static_cast<int16_t>(width);
  shaped.height = static_cast<int16_t>(height);
  return resize(a, shaped, keep);
} QUEM_CATCH(ERR_NO_MEM)
void plain_array_free(plain_array *a) try { free_record(a); } QUEM_CATCH_VOID

int phase_matrix_min_max(const phase_matrix *m, int32_t *min, int32_t *max) try {
  CellExtremes found;
  // Only a block that holds the whole window is examined: a record without a
  // block, or whose block is smaller than its window, has no cells to find.
  if (m != nullptr && m->matrix != nullptr) {
    int64_t cells = window_cells(m->window);
    // cells <= size guards against a block smaller than its window, such as one reused after a
    // shape grew.
    if (cells > 0 && cells <= m->size) found.add(m->matrix, static_cast<std::size_t>(cells));
  }
  if (min != nullptr) *min = found.min;
  if (max != nullptr) *max = found.max;
  // min and max are written even when nothing was found, with CellExtremes' initial values. A null
  // record or an empty window yields ERR_ALL_BAD_DATA.
  return found.any() ? 0 : ERR_ALL_BAD_DATA;
} QUEM_CATCH(ERR_NO_MEM)

int phase_matrix_align4(phase_matrix *m) try { return align4(m); } QUEM_CATCH(ERR_NO_MEM)
int cell8_matrix_align4(cell8_matrix *m) try { return align4(m); } QUEM_CATCH(ERR_NO_MEM)
int cell4_matrix_alloc_zeroed(cell4_matrix *m) try { return alloc_zeroed(m); } QUEM_CATCH(ERR_NO_MEM)
int cell8_matrix_alloc_zeroed(cell8_matrix *m) try { return alloc_zeroed(m); } QUEM_CATCH(ERR_NO_MEM)

int ptr_list_alloc(ptr_list *l) try {
  if (l == nullptr) return ERR_INVALID_PARAM;
  // The previous ptrs array is not freed. calloc starts every entry null, which ptr_list_free
  // relies on to skip unset slots.
  if (l->count < 1) return ERR_PARAM_OUT_OF_RANGE;
  l->ptrs = static_cast<void **>(u_calloc(static_cast<size_t>(l->count), sizeof(void *)));
  if (l->ptrs == nullptr) return ERR_NO_MEM;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

void ptr_list_free(ptr_list *l) try {
  if (l == nullptr) return;
  if (l->ptrs != nullptr) {
    // The list owns its pointees: each non-null entry is freed before the array itself.
    for (int32_t i = 0; i < l->count; ++i)
      if (l->ptrs[i] != nullptr) u_free(l->ptrs[i]);
    u_free(static_cast<void *>(l->ptrs));
  }
  l->ptrs = nullptr;
  l->count = 0;
} QUEM_CATCH_VOID

int16_t *short_matrix_cell(const short_matrix *m, int px, int py) try {
  if (m == nullptr || m->matrix == nullptr) return nullptr;
  const wn_window &w = m->window;
  // Coordinates are absolute and are shifted by the window origin in 64-bit arithmetic. With
  // origin (10,20) and width 5, the point (12,21) gives cx 2, cy 1 and index 7.
  int64_t cx = int64_t{px} - w.x, cy = int64_t{py} - w.y;
  if (cx < 0 || cy < 0 || cx >= w.width || cy >= w.height) return nullptr;
  int64_t index = cy * w.width + cx;
  // Guards against a block smaller than the window.
  if (index >= m->size) return nullptr;
  return m->matrix + index;
} QUEM_CATCH(nullptr)

uint8_t *mask_matrix_cell(const mask_matrix *m, int px, int py) try {
  if (m == nullptr || m->matrix == nullptr) return nullptr;
  const wn_window &w = m->window;
  int64_t cx = int64_t{px} - w.x, cy = int64_t{py} - w.y;
  if (cx < 0 || cy < 0 || cx >= w.width || cy >= w.height) return nullptr;
  // Rows are stored bottom row first.
  int64_t index = (w.height - 1 - cy) * stride4(w.width) + cx;
  // With width 5, height 4 and origin (0,0), the point (2,0) maps to (4-1-0)*8+2 = 26.
  if (index >= m->size) return nullptr;
  return m->matrix + index;
} QUEM_CATCH(nullptr)

int cell4_matrix_rows(const cell4_matrix *m, const wn_window *sub, void **rows) try {
  if (m == nullptr || rows == nullptr) return ERR_INVALID_PARAM;
  const wn_window &w = m->window;
  // A null sub means the whole window. The rows array must have room for s.height pointers.
  const wn_window &s = sub != nullptr ? *sub : w;
  // The sub-window must be non-negative in size and lie inside the window. Edges are summed in 64
  // bits so that values near INT_MAX cannot overflow.
  if (s.width < 0 || s.height < 0 || s.x < w.x || s.y < w.y ||
      int64_t{s.x} + s.width > int64_t{w.x} + w.width ||
      int64_t{s.y} + s.height > int64_t{w.y} + w.height)
    return ERR_IMPROPER_WINDOW;
  // A block is needed only when at least one row pointer will be written, and it must hold the
  // whole window.
  if (s.height > 0 && (m->matrix == nullptr || window_cells(w) > m->size))
    return ERR_IMPROPER_WINDOW;
  auto *base = static_cast<char *>(m->matrix);
  for (int i = 0; i < s.height; ++i) {
    // Rows step by the full window width, not the sub width. For a window at (0,0) of width 10 and
    // a sub at (2,3), row 0 starts at cell 32 and row 1 at cell 42, each cell being 4 bytes.
    int64_t cell = (int64_t{s.y} - w.y + i) * w.width + (s.x - w.x);
    rows[i] = base + cell * 4;
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

}  // extern "C"

// cell4_matrix_rows takes a phase_matrix cast to cell4_matrix.
static_assert(sizeof(phase_matrix) == sizeof(cell4_matrix));
static_assert(offsetof(phase_matrix, window) == offsetof(cell4_matrix, window));
static_assert(offsetof(phase_matrix, matrix) == offsetof(cell4_matrix, matrix));
