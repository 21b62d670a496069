// Dumps of windows, matrices and frame buffers in their fixed text formats.
#include <cstdint>

#include "data/counts.h"
#include "core/crc32.h"
#include "quem/errors.h"
#include "quem/matrix.h"
#include "core/boundary.h"

namespace {

// A pointer as the dumps print it: its low 32 bits.
unsigned low32(const void *p) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p) & 0xFFFFFFFFu);
}

// Checksum line over the first `cells` cells, bounded by the block's capacity.
void crc_line(FILE *stream, const void *block, int64_t cells, int32_t capacity, size_t cell) {
  if (cells > capacity) cells = capacity;
  if (block == nullptr || cells <= 0) return;
  u_print_stream(stream, "crc    = 0x%8.8X\n",
                 quem::data::crc32_update(0, block, static_cast<size_t>(cells) * cell));
}

// A record that is not there prints as "NULL".
bool is_null(FILE *stream, const void *record) {
  if (record != nullptr) return false;
  u_print_stream(stream, "NULL\n");
  return true;
}

template <class M>
void dump_matrix(FILE *stream, const M *m, size_t cell) {
  if (is_null(stream, m)) return;
  u_print_stream(stream, "size   = %d\n", m->size);
  wn_dump(stream, &m->window);
  u_print_stream(stream, "matrix = 0x%8.8X\n", low32(m->matrix));
  crc_line(stream, m->matrix, quem::data::window_cells(m->window), m->size, cell);
}

void dump_window_block(FILE *stream, const char *name, const wn_window &w) {
  u_print_stream(stream, "[ %s\n", name);
  wn_dump(stream, &w);
  u_print_stream(stream, "] %s\n", name);
}

}  // namespace

extern "C" {

void wn_dump(FILE *stream, const wn_window *w) try {
  if (is_null(stream, w)) return;
  u_print_stream(stream, "x      = %4d\n", w->x);
  u_print_stream(stream, "y      = %4d\n", w->y);
  u_print_stream(stream, "width  = %4d\n", w->width);
  u_print_stream(stream, "height = %4d\n", w->height);
} QUEM_CATCH_VOID

void phase_matrix_dump(FILE *stream, const phase_matrix *m) try { dump_matrix(stream, m, 4); } QUEM_CATCH_VOID
// Only the first frame of an intensity matrix is checksummed.
void intens_matrix_dump(FILE *stream, const intens_matrix *m) try { dump_matrix(stream, m, 2); } QUEM_CATCH_VOID
void short_matrix_dump(FILE *stream, const short_matrix *m) try { dump_matrix(stream, m, 2); } QUEM_CATCH_VOID

void mask_matrix_dump(FILE *stream, const mask_matrix *m) try {
  if (is_null(stream, m)) return;
  u_print_stream(stream, "size = %d\n", m->size);
  wn_dump(stream, &m->window);
  u_print_stream(stream, "matrix = 0x%8.8X\n", low32(m->matrix));
  u_print_stream(stream, "bits = %#2.2x\n", static_cast<unsigned>(static_cast<uint16_t>(m->bits)));
} QUEM_CATCH_VOID

void frame_buffer_dump(FILE *stream, const frame_buffer *fb) try {
  if (is_null(stream, fb)) return;
  u_print_stream(stream, "alloc_size       = %d\n", fb->alloc_size);
  dump_window_block(stream, "alloc_win", fb->alloc_win);
  u_print_stream(stream, "alloc_blocks     = %d\n", fb->alloc_blocks);
  u_print_stream(stream, "alloc_blocksize  = %d\n", fb->alloc_blocksize);
  u_print_stream(stream, "alloc_elem_size  = %d\n", fb->alloc_elem_size);
  u_print_stream(stream, "elem_size        = %d\n", fb->elem_size);
  u_print_stream(stream, "elem_res         = %d\n", fb->elem_res);
  u_print_stream(stream, "size             = %d\n", fb->size);
  u_print_stream(stream, "blocksize        = %d\n", fb->blocksize);
  u_print_stream(stream, "n_blocks         = %d\n", fb->n_blocks);
  dump_window_block(stream, "window", fb->window);
  dump_window_block(stream, "stored", fb->stored);
  u_print_stream(stream, "matrix           = 0x%8.8X\n", low32(fb->matrix));
  u_print_stream(stream, "qsize            = %d\n", fb->qsize);
  u_print_stream(stream, "n_buckets        = %d\n", fb->n_buckets);

  if (fb->matrix == nullptr || fb->n_blocks <= 0 || fb->blocksize <= 0) return;
  if (!fb->separate) {
    // One allocation: n_blocks x blocksize bytes from its start, within it.
    int64_t bytes = int64_t{fb->n_blocks} * fb->blocksize;
    if (bytes > fb->alloc_size) bytes = fb->alloc_size;
    if (bytes <= 0) return;
    u_print_stream(stream, "crc    = 0x%8.8X\n",
                   quem::data::crc32_update(0, fb->matrix, static_cast<size_t>(bytes)));
    return;
  }
  // Separate blocks: blocksize bytes of each block, the register carried from
  // one block to the next; never past the end of a block.
  if (fb->blocks == nullptr) return;
  const int32_t per_block = fb->blocksize < fb->alloc_blocksize ? fb->blocksize : fb->alloc_blocksize;
  uint32_t reg = 0;
  for (int32_t i = 0; i < fb->n_blocks && i < fb->alloc_blocks && i < fb->table_capacity; ++i)
    if (fb->blocks[i] != nullptr && per_block > 0)
      reg = quem::data::crc32_update(reg, fb->blocks[i], static_cast<size_t>(per_block));
  u_print_stream(stream, "crc    = 0x%8.8X\n", reg);
} QUEM_CATCH_VOID

}  // extern "C"
