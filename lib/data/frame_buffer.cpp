// The frame buffer: a stack of equal blocks, each holding a window aligned to
// 4 pixels, allocated either as one contiguous block or one block each.
#include <cstring>

#include "data/counts.h"
#include "quem/errors.h"
#include "quem/matrix.h"
#include "core/boundary.h"

namespace quem::data {
namespace {

// The 4-aligned cover of a window; false when a size is negative or the
// cover does not fit the 16-bit window.
bool aligned_cover(const wn_window &w, wn_window &out) {
  // Rounds the start down and the end up to multiples of 4, so for x=5 and width=6 the cover is
  // x=4 and width=8, since the end 11 rounds up to 12; a negative x rounds toward minus infinity,
  // so -3 becomes -4.
  if (w.width < 0 || w.height < 0) return false;
  int32_t x = w.x & ~3, y = w.y & ~3;
  int32_t width = ((w.x + w.width + 3) & ~3) - x;
  int32_t height = ((w.y + w.height + 3) & ~3) - y;
  if (width > INT16_MAX || height > INT16_MAX) return false;
  out = {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(width),
         static_cast<int16_t>(height)};
  return true;
}

// Gives back every block and the table; zeroes what described them. Keeps the
// request (window, n_buckets, qsize, elem_size, elem_res, separate) so that
// frame_buffer_realloc can allocate again, and leaves no dangling pointer.
void release(frame_buffer &fb) {
  // In separate mode matrix is the same pointer as blocks[0], so only the blocks are freed; in
  // one-allocation mode the table points into matrix, so matrix alone is freed.
  if (fb.separate) {
    if (fb.blocks != nullptr)
      for (int32_t i = 0; i < fb.alloc_blocks && i < fb.table_capacity; ++i)
        if (fb.blocks[i] != nullptr) u_free(fb.blocks[i]);
  } else if (fb.matrix != nullptr) {
    u_free(fb.matrix);
  }
  if (fb.blocks != nullptr) u_free(static_cast<void *>(fb.blocks));
  fb.matrix = nullptr;
  fb.blocks = nullptr;
  fb.alloc_size = 0;
  fb.alloc_win.width = fb.alloc_win.height = 0;
  fb.alloc_blocks = 0;
  fb.alloc_blocksize = 0;
  fb.alloc_elem_size = 0;
  fb.table_capacity = 0;
  fb.size = 0;
  fb.blocksize = 0;
  fb.stored.width = fb.stored.height = 0;
}

// The checks shared by alloc and resize. On success `stored` is the aligned
// window, `block` the bytes of one aligned block.
int check_request(const wn_window &window, int32_t count, int32_t elem_size, int32_t elem_res,
                  wn_window &stored, int64_t &block) {
  // A count of 0 passes here so that resize can treat it as a release; allocate rejects it
  // afterwards.
  if (elem_size <= 0 || elem_res < 1 || count < 0) return ERR_PARAM_OUT_OF_RANGE;
  // n_buckets carries the count in 16 bits.
  if (count > INT16_MAX) return ERR_PARAM_OUT_OF_RANGE;
  if (!aligned_cover(window, stored)) return ERR_PARAM_OUT_OF_RANGE;
  // The aligned block, for example an 8x4 cover with elem_size 4, gives 128 bytes.
  block = product({stored.width, stored.height, elem_size});
  return 0;
}

// Sets the fields that describe the request in use.
void describe(frame_buffer &fb, const wn_window &window, const wn_window &stored, int32_t count,
              int32_t elem_size, int32_t elem_res) {
  fb.elem_size = elem_size;
  fb.elem_res = elem_res;
  fb.window = window;
  fb.stored = stored;
  // blocksize is taken from the unaligned window, so it never exceeds the aligned block: a 6x3
  // window with elem_size 4 gives 72 bytes against a block of 128.
  int64_t blocksize = product({window.width, window.height, elem_size});
  fb.blocksize = static_cast<int32_t>(blocksize);
  fb.size = static_cast<int32_t>(blocksize * count);
  fb.n_blocks = count;
  fb.qsize = count;
  // check_request has already limited count to INT16_MAX, so this cast keeps its value.
  fb.n_buckets = static_cast<int16_t>(count);
}

int allocate(frame_buffer &fb, wn_window window, int32_t count, int32_t elem_size,
             int32_t elem_res) {
  // Releasing first means an error return leaves no memory held, while the request fields stay as
  // they were.
  release(fb);
  wn_window stored{};
  int64_t block = 0;
  if (int rc = check_request(window, count, elem_size, elem_res, stored, block)) return rc;
  if (count <= 0) return ERR_PARAM_OUT_OF_RANGE;
  int64_t total = product({count, block});
  if (total == 0) return ERR_PARAM_OUT_OF_RANGE;
  // alloc_size and size are 32-bit, so a larger total is reported as out of memory.
  if (total > INT32_MAX) return ERR_NO_MEM;

  fb.blocks = static_cast<void **>(u_calloc(static_cast<size_t>(count), sizeof(void *)));
  if (fb.blocks == nullptr) return ERR_NO_MEM;
  fb.alloc_blocks = count;
  fb.table_capacity = count;
  if (!fb.separate) {
    fb.matrix = u_malloc(static_cast<size_t>(total));
    if (fb.matrix == nullptr) {
      release(fb);
      return ERR_NO_MEM;
    }
    // With a block of 128 bytes, blocks[2] points 256 bytes into matrix.
    for (int32_t i = 0; i < count; ++i) fb.blocks[i] = static_cast<char *>(fb.matrix) + i * block;
  } else {
    for (int32_t i = 0; i < count; ++i) {
      fb.blocks[i] = u_malloc(static_cast<size_t>(block));
      if (fb.blocks[i] == nullptr) {
        release(fb);
        return ERR_NO_MEM;
      }
    }
    // Setting matrix lets every test of matrix != nullptr see the buffer as present in both modes.
    fb.matrix = fb.blocks[0];
  }
  // Each field of the stored window, position included, is scaled by elem_size.
  fb.alloc_win = {static_cast<int16_t>(stored.x * elem_size),
                  static_cast<int16_t>(stored.y * elem_size),
                  static_cast<int16_t>(stored.width * elem_size),
                  static_cast<int16_t>(stored.height * elem_size)};
  fb.alloc_elem_size = elem_size;
  fb.alloc_size = static_cast<int32_t>(total);
  fb.alloc_blocksize = static_cast<int32_t>(block);
  describe(fb, window, stored, count, elem_size, elem_res);
  return 0;
}

}  // namespace
}  // namespace quem::data

using namespace quem::data;

extern "C" {

// Zeroed pointers are what let the first alloc's release free nothing, so a buffer needs this call
// before its first alloc.
void frame_buffer_init(frame_buffer *fb) try {
  if (fb != nullptr) std::memset(static_cast<void *>(fb), 0, sizeof *fb);
} QUEM_CATCH_VOID

int frame_buffer_alloc(frame_buffer *fb, const wn_window *window, int32_t count, int32_t elem_size,
                       int32_t elem_res) try {
  if (fb == nullptr || window == nullptr) return ERR_INVALID_PARAM;
  return allocate(*fb, *window, count, elem_size, elem_res);
} QUEM_CATCH(ERR_NO_MEM)

int frame_buffer_resize(frame_buffer *fb, const wn_window *window, int32_t count, int32_t elem_size,
                        int32_t elem_res, int keep) try {
  if (fb == nullptr || window == nullptr) return ERR_INVALID_PARAM;
  wn_window stored{};
  int64_t block = 0;
  if (int rc = check_request(*window, count, elem_size, elem_res, stored, block)) return rc;

  const bool present = fb->matrix != nullptr && fb->blocks != nullptr;
  // In separate mode one block is compared with alloc_blocksize; otherwise the whole request is
  // compared with alloc_size.
  const int64_t needed = fb->separate ? block : product({count, block});
  const int64_t allocated = !present ? 0 : fb->separate ? fb->alloc_blocksize : fb->alloc_size;
  // Unlike alloc, an empty request here releases the buffer and counts as success.
  if (product({count, block}) == 0) {
    release(*fb);
    return 0;
  }
  // The memory is kept when it is large enough, and also when it is larger and keep is set: with
  // alloc_size 1024 and a 512-byte request, keep reuses it and keep=0 allocates 512.
  if (needed > allocated || (needed < allocated && !keep) ||
      (fb->separate && count > fb->alloc_blocks))
    return allocate(*fb, *window, count, elem_size, elem_res);

  // The request fits alloc_size but may need more table entries than were allocated; if the new
  // table cannot be had, everything is released.
  if (!fb->separate && fb->table_capacity < count) {
    auto *table = static_cast<void **>(u_calloc(static_cast<size_t>(count), sizeof(void *)));
    if (table == nullptr) {
      release(*fb);
      return ERR_NO_MEM;
    }
    u_free(static_cast<void *>(fb->blocks));
    fb->blocks = table;
    fb->table_capacity = count;
  }
  describe(*fb, *window, stored, count, elem_size, elem_res);
  // The entries are pointed again with the new block stride. In separate mode the blocks stay as
  // they are, and alloc_blocks keeps counting any extra ones so that release still frees them.
  if (!fb->separate)
    for (int32_t i = 0; i < count; ++i) fb->blocks[i] = static_cast<char *>(fb->matrix) + i * block;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int frame_buffer_realloc(frame_buffer *fb) try {
  if (fb == nullptr) return ERR_INVALID_PARAM;
  // n_buckets is the count here, since release leaves it and the other request fields in place.
  return allocate(*fb, fb->window, fb->n_buckets, fb->elem_size, fb->elem_res);
} QUEM_CATCH(ERR_NO_MEM)

int frame_buffer_realloc_qsize(frame_buffer *fb) try {
  if (fb == nullptr) return ERR_INVALID_PARAM;
  // n_buckets holds only 16 bits, so qsize must fit that range before it replaces n_buckets.
  if (fb->qsize < 0 || fb->qsize > INT16_MAX) return ERR_PARAM_OUT_OF_RANGE;
  fb->n_buckets = static_cast<int16_t>(fb->qsize);
  return frame_buffer_realloc(fb);
} QUEM_CATCH(ERR_NO_MEM)

int frame_buffer_resize_keep(frame_buffer *fb, const wn_window *window, int32_t count, int keep) try {
  if (fb == nullptr) return ERR_INVALID_PARAM;
  return frame_buffer_resize(fb, window, count, fb->elem_size, fb->elem_res, keep);
} QUEM_CATCH(ERR_NO_MEM)

void frame_buffer_clear(frame_buffer *fb) try {
  if (fb == nullptr) return;
  if (!fb->separate) {
    // Every allocated byte is cleared, not only the size in use.
    if (fb->matrix != nullptr && fb->alloc_size > 0)
      std::memset(fb->matrix, 0, static_cast<size_t>(fb->alloc_size));
  } else if (fb->blocks != nullptr && fb->alloc_blocksize > 0) {
    for (int32_t i = 0; i < fb->alloc_blocks && i < fb->table_capacity; ++i)
      if (fb->blocks[i] != nullptr)
        std::memset(fb->blocks[i], 0, static_cast<size_t>(fb->alloc_blocksize));
  }
} QUEM_CATCH_VOID

void frame_buffer_free(frame_buffer *fb) try {
  if (fb != nullptr) release(*fb);
} QUEM_CATCH_VOID

int frame_buffer_rows(const frame_buffer *fb, const wn_window *sub, int block, void **rows) try {
  if (fb == nullptr || rows == nullptr) return ERR_INVALID_PARAM;
  if (fb->matrix == nullptr || fb->blocks == nullptr) return ERR_INVALID_PARAM;
  if (block < 0 || block >= fb->n_blocks || block >= fb->alloc_blocks) return ERR_PARAM_OUT_OF_RANGE;
  const wn_window &st = fb->stored;
  const wn_window &s = sub != nullptr ? *sub : fb->window;
  // A missing sub means the whole window, and either one must lie inside the stored cover.
  if (s.width < 0 || s.height < 0 || s.x < st.x || s.y < st.y ||
      int32_t{s.x} + s.width > int32_t{st.x} + st.width ||
      int32_t{s.y} + s.height > int32_t{st.y} + st.height)
    return ERR_IMPROPER_WINDOW;
  // A row spans the stored cover: with a width of 8 and elem_size 4 the stride is 32 bytes.
  const int64_t stride = int64_t{st.width} * fb->elem_size;
  char *start = fb->separate ? static_cast<char *>(fb->blocks[block])
                             : static_cast<char *>(fb->matrix) + block * stride * st.height;
  // With the stored cover at x=4 and a sub one row down at x=5, the first row starts 32+4 bytes
  // into the block.
  char *row = start + (int64_t{s.y} - st.y) * stride + (int64_t{s.x} - st.x) * fb->elem_size;
  // rows must have room for s.height pointers.
  for (int i = 0; i < s.height; ++i) rows[i] = row + i * stride;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

}  // extern "C"
