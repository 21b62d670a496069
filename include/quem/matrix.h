/* Matrix types: windows, phase and intensity matrices, other matrices and
 * lists, the blocked frame buffer, typed vectors and arrays, and the window
 * arithmetic. Blocks come from the allocator table (alloc.h).
 *
 * Every block comes from the allocator table and goes back through u_free.
 * Cell and byte counts are computed in 64 bits: a negative dimension or count
 * gives ERR_PARAM_OUT_OF_RANGE, a count that does not fit the record's 32-bit
 * capacity gives ERR_NO_MEM. Operations that return a pointer return null for
 * the same conditions. */
#ifndef QUEM_MATRIX_H
#define QUEM_MATRIX_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "quem/alloc.h"
#include "quem/checksum.h"
#include "quem/common.h"

QUEM_BEGIN_DECLS

/* ---- Window ---------------------------------------------------------------
 * Where a data set lies on the camera: first column and row, and its size.
 * The last column is x + width - 1, the last row y + height - 1. */
typedef struct wn_window {
  int16_t x;
  int16_t y;
  int16_t width;
  int16_t height;
} wn_window;

/* A cell value of PM_INVALID or more means "no data" in a phase matrix. */
#define PM_INVALID ((int32_t)0x7FFFFFF8)

/* ---- Matrices ---------------------------------------------------------------
 * `size` is the capacity of the block in cells (0 without a block); the
 * window says where the data lies and how many cells are in use. Rows are
 * stored from the window's first row down, x fastest (the mask: bottom row
 * first, each row padded to a multiple of 4 bytes). */
typedef struct phase_matrix {
  int32_t size;
  wn_window window;
  int32_t *matrix;
} phase_matrix;

/* n_buckets frames of width x height cells, frame after frame. */
typedef struct intens_matrix {
  int32_t size;
  wn_window window;
  int16_t n_buckets;
  int16_t extra; /* carried with the frames, not interpreted */
  uint16_t *matrix;
} intens_matrix;

typedef struct mask_matrix {
  int32_t size;
  wn_window window;
  int16_t bits;
  uint8_t *matrix;
} mask_matrix;

typedef struct short_matrix {
  int32_t size;
  wn_window window;
  int16_t *matrix;
} short_matrix;

/* 4-byte cells, integer or single precision as the user stores them. Same
 * layout as phase_matrix: cell4_matrix_rows takes either (cast the pointer). */
typedef struct cell4_matrix {
  int32_t size;
  wn_window window;
  void *matrix;
} cell4_matrix;

/* 8-byte cells. */
typedef struct cell8_matrix {
  int32_t size;
  wn_window window;
  void *matrix;
} cell8_matrix;

/* Plain 2-D array of 4-byte cells, no origin. */
typedef struct plain_array {
  int32_t size;
  int16_t width;
  int16_t height;
  void *matrix;
} plain_array;

/* ---- Lists: `count` elements of a fixed size, stored contiguously ---------- */
typedef struct list1 {
  int32_t capacity;
  int32_t count;
  void *data; /* 1-byte elements */
} list1;

typedef struct list2 {
  int32_t capacity;
  int32_t count;
  void *data; /* 2-byte elements */
} list2;

typedef struct list4 {
  int32_t capacity;
  int32_t count;
  void *data; /* 4-byte elements */
} list4;

typedef struct list8 {
  int32_t capacity;
  int32_t count;
  void *data; /* 8-byte elements */
} list8;

typedef struct list12 {
  int32_t capacity;
  int32_t count;
  void *data; /* 12-byte elements */
} list12;

/* `count` pointers, each to a separately allocated element (or null). */
typedef struct ptr_list {
  int32_t count;
  void **ptrs;
} ptr_list;

/* ---- Frame buffer: a stack of equal blocks, each a 4-aligned window ------- */
typedef struct frame_buffer {
  int32_t alloc_size;      /* bytes of the contiguous allocation */
  wn_window alloc_win;     /* aligned window at allocation, each value x elem_size */
  int32_t alloc_blocks;    /* blocks allocated */
  int32_t alloc_blocksize; /* bytes per allocated (aligned) block */
  int32_t alloc_elem_size; /* element size at allocation */
  int32_t table_capacity;  /* entries of the block pointer table */
  int32_t separate;        /* 0: one allocation cut into blocks; else one per block */
  int32_t elem_size;       /* bytes per element */
  int32_t elem_res;        /* element resolution, stored for the user */
  int32_t size;            /* n_blocks x blocksize */
  int32_t blocksize;       /* bytes of one block of the requested window */
  int32_t n_blocks;        /* blocks in use */
  wn_window window;        /* the requested window */
  wn_window stored;        /* the requested window aligned to 4 pixels */
  void *matrix;            /* contiguous data, or the first separate block */
  void **blocks;           /* start of each block */
  int32_t qsize;           /* blocks asked for on re-allocation */
  int16_t n_buckets;       /* blocks, as a bucket count */
} frame_buffer;

/* ---- Typed vectors and arrays ------------------------------------------------
 * Type codes: */
enum {
  TV_INT8 = 0, TV_UINT8 = 1, TV_INT16 = 2, TV_UINT16 = 3, TV_INT32 = 4, TV_UINT32 = 5,
  TV_LONG = 6, TV_ULONG = 7, TV_FLOAT = 8, TV_DOUBLE = 9
};

typedef struct typed_vector {
  int32_t type;      /* type code */
  int32_t elem_size; /* bytes per element */
  int32_t count;     /* cells */
  void *data;
  void *no_data;     /* one element holding the type's no-data value */
  uint8_t flag;      /* 0 after creation */
} typed_vector;

typedef struct typed_array {
  int32_t type;
  int32_t elem_size;
  int32_t count; /* width x height */
  void *data;
  void *no_data;
  uint8_t flag;
  int32_t x; /* 0 after creation */
  int32_t y; /* 0 after creation */
  int32_t width;
  int32_t height;
  void **rows; /* row i starts i x width x elem_size bytes into data */
} typed_array;

/* ---- The four operations of every matrix, array and list kind ---------------
 * _init zeroes the record. _alloc allocates for the window (count) already in
 * the record: 0, ERR_PARAM_OUT_OF_RANGE (empty or negative), ERR_NO_MEM.
 * _resize makes the record hold the new window (count), reusing the block when
 * it is large enough and keep is set; it never copies contents; a size of 0
 * releases the block. _free gives the block back and empties the record. */
void phase_matrix_init(phase_matrix *m);
int phase_matrix_alloc(phase_matrix *m);
int phase_matrix_resize(phase_matrix *m, const wn_window *window, int keep);
void phase_matrix_free(phase_matrix *m);

void intens_matrix_init(intens_matrix *m);
int intens_matrix_alloc(intens_matrix *m);
int intens_matrix_resize(intens_matrix *m, const wn_window *window, int n_buckets, int keep);
void intens_matrix_free(intens_matrix *m);

void mask_matrix_init(mask_matrix *m);
int mask_matrix_alloc(mask_matrix *m);
int mask_matrix_resize(mask_matrix *m, const wn_window *window, int keep);
void mask_matrix_free(mask_matrix *m);

void short_matrix_init(short_matrix *m);
int short_matrix_alloc(short_matrix *m);
int short_matrix_resize(short_matrix *m, const wn_window *window, int keep);
void short_matrix_free(short_matrix *m);

void cell4_matrix_init(cell4_matrix *m);
int cell4_matrix_alloc(cell4_matrix *m);
int cell4_matrix_resize(cell4_matrix *m, const wn_window *window, int keep);
void cell4_matrix_free(cell4_matrix *m);

void cell8_matrix_init(cell8_matrix *m);
int cell8_matrix_alloc(cell8_matrix *m);
int cell8_matrix_resize(cell8_matrix *m, const wn_window *window, int keep);
void cell8_matrix_free(cell8_matrix *m);

void plain_array_init(plain_array *a);
int plain_array_alloc(plain_array *a);
int plain_array_resize(plain_array *a, int width, int height, int keep);
void plain_array_free(plain_array *a);

void list1_init(list1 *l);
int list1_alloc(list1 *l);
int list1_resize(list1 *l, int32_t count, int keep);
void list1_free(list1 *l);

void list2_init(list2 *l);
int list2_alloc(list2 *l);
int list2_resize(list2 *l, int32_t count, int keep);
void list2_free(list2 *l);

void list4_init(list4 *l);
int list4_alloc(list4 *l);
int list4_resize(list4 *l, int32_t count, int keep);
void list4_free(list4 *l);

void list8_init(list8 *l);
int list8_alloc(list8 *l);
int list8_resize(list8 *l, int32_t count, int keep);
void list8_free(list8 *l);

void list12_init(list12 *l);
int list12_alloc(list12 *l);
int list12_resize(list12 *l, int32_t count, int keep);
void list12_free(list12 *l);

/* ---- Further matrix operations ---------------------------------------------- */

/* Extremes of the valid cells (below PM_INVALID) of the window: 0, or
 * ERR_ALL_BAD_DATA when there is none (the outputs then hold 2147483647 and
 * -2147483648). A record without a block, or whose block is smaller than its
 * window, has no cells. Either output may be null. */
int phase_matrix_min_max(const phase_matrix *m, int32_t *min, int32_t *max);

/* Grow to the 4-aligned cover of the record's own window (resize with keep). */
int phase_matrix_align4(phase_matrix *m);
int cell8_matrix_align4(cell8_matrix *m);

/* width x height zero-filled cells: 0 or ERR_NO_MEM. */
int cell4_matrix_alloc_zeroed(cell4_matrix *m);
int cell8_matrix_alloc_zeroed(cell8_matrix *m);

/* `count` null pointers (count below 1: ERR_PARAM_OUT_OF_RANGE); free gives
 * back every non-null element, then the table. */
int ptr_list_alloc(ptr_list *l);
void ptr_list_free(ptr_list *l);

/* Address of cell (px, py), or null when the point lies outside the window or
 * the record has no block large enough. */
int16_t *short_matrix_cell(const short_matrix *m, int px, int py);
uint8_t *mask_matrix_cell(const mask_matrix *m, int px, int py);

/* Row addresses of a sub-window (null: the matrix's own window) of a 4-byte
 * matrix (cell4_matrix, or a phase_matrix cast to it): rows[i] for i below the
 * sub-window's height. ERR_INVALID_PARAM for a null record or table,
 * ERR_IMPROPER_WINDOW when the sub-window does not lie inside the matrix or
 * the block; the table is then untouched. */
int cell4_matrix_rows(const cell4_matrix *m, const wn_window *sub, void **rows);

/* ---- Frame buffer operations ------------------------------------------------
 * Set `separate` before allocating to get one allocation per block. */
void frame_buffer_init(frame_buffer *fb);
int frame_buffer_alloc(frame_buffer *fb, const wn_window *window, int32_t count, int32_t elem_size,
                       int32_t elem_res);
int frame_buffer_resize(frame_buffer *fb, const wn_window *window, int32_t count, int32_t elem_size,
                        int32_t elem_res, int keep);
int frame_buffer_realloc(frame_buffer *fb);
int frame_buffer_realloc_qsize(frame_buffer *fb);
int frame_buffer_resize_keep(frame_buffer *fb, const wn_window *window, int32_t count, int keep);
void frame_buffer_clear(frame_buffer *fb);
/* Gives everything back; keeps n_buckets, qsize, window, elem_size, elem_res
 * and the separate flag, so that frame_buffer_realloc can allocate again. */
void frame_buffer_free(frame_buffer *fb);
/* Row addresses of a sub-window (null: the buffer's window) in block `block`.
 * ERR_INVALID_PARAM (null record or table, no data), ERR_PARAM_OUT_OF_RANGE
 * (block index), ERR_IMPROPER_WINDOW (sub-window outside the stored window);
 * the table is then untouched. */
int frame_buffer_rows(const frame_buffer *fb, const wn_window *sub, int block, void **rows);

/* ---- Typed vectors and arrays (null on a zero or negative size, an unknown
 * type or a failed allocation) ------------------------------------------------ */
typed_vector *typed_vector_new(int32_t count, int type);
typed_vector *typed_vector_new_zeroed(int32_t count, int type);
void typed_vector_delete(typed_vector *v);
typed_array *typed_array_new(int32_t width, int32_t height, int type);
typed_array *typed_array_new_zeroed(int32_t width, int32_t height, int type);
void typed_array_delete(typed_array *a);

/* One allocation: `count` row pointers followed by `count` rows of
 * row_len x elem_size bytes; give it back with one u_free. Null on a zero or
 * negative argument, a size that does not fit, or a failed allocation. */
void **row_block_alloc(int32_t count, int32_t row_len, int32_t elem_size);

/* ---- Window arithmetic --------------------------------------------------------- */
enum {
  WN_DISJOINT = 1, WN_IDENTICAL = 2, WN_OVERLAP = 3, WN_A_INSIDE_B = 4, WN_B_INSIDE_A = 5
};
int wn_compare(const wn_window *a, const wn_window *b);
/* 0, or ERR_WINDOWS_DISJOINT (out unchanged). */
int wn_intersect(const wn_window *a, const wn_window *b, wn_window *out);
void wn_align4_x(wn_window *w);
void wn_align4_y(wn_window *w);
/* Maps `win` from the pixels of frame `src` to those of frame `dst`; a
 * positive factor multiplies, a negative one divides. 0, ERR_IMPROPER_WINDOW,
 * or ERR_INVALID_PARAM (null frame, or a frame with no positive size). */
int wn_map_window(const wn_window *src, const wn_window *win, const wn_window *dst, wn_window *out,
                  int *fx, int *fy);
/* Splits a frame at column `split` (0 or less: the middle) with a gap. */
int wn_split(int frame_width, int frame_height, int split, int gap, wn_window *left,
             wn_window *right);

/* ---- Dumps: print a record to a stream ("NULL" for a null record) ---------- */
void wn_dump(FILE *stream, const wn_window *w);
void phase_matrix_dump(FILE *stream, const phase_matrix *m);
void intens_matrix_dump(FILE *stream, const intens_matrix *m);
void short_matrix_dump(FILE *stream, const short_matrix *m);
void mask_matrix_dump(FILE *stream, const mask_matrix *m);
void frame_buffer_dump(FILE *stream, const frame_buffer *fb);

QUEM_END_DECLS

#endif
