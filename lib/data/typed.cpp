// Typed vectors and arrays that carry their own no-data value, and the row
// block (row pointers and rows in one allocation).
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>

#include "data/counts.h"
#include "quem/matrix.h"
#include "core/boundary.h"

namespace quem::data {
namespace {

// An element size and the function that writes that type's no-data value.
struct TypeInfo {
  int32_t size;
  void (*fill_no_data)(void *);
};

template <class T, T V>
void fill(void *p) {
  // Written through memcpy, so the target needs no alignment for T.
  T v = V;
  std::memcpy(p, &v, sizeof v);
}
void fill_float(void *p) {
  // The float no-data value is FLT_MAX, not an infinity.
  float v = FLT_MAX;
  std::memcpy(p, &v, sizeof v);
}
void fill_double(void *p) {
  // The double no-data value is HUGE_VAL, positive infinity on IEEE platforms.
  double v = HUGE_VAL;
  std::memcpy(p, &v, sizeof v);
}

// Indexed by type code.
constexpr TypeInfo kTypes[] = {
    {1, fill<int8_t, INT8_MAX>},     {1, fill<uint8_t, UINT8_MAX>},
    {2, fill<int16_t, INT16_MAX>},   {2, fill<uint16_t, UINT16_MAX>},
    {4, fill<int32_t, INT32_MAX>},   {4, fill<uint32_t, UINT32_MAX>},
    {4, fill<int32_t, INT32_MAX>},   {4, fill<uint32_t, UINT32_MAX>},
    {4, fill_float},                 {8, fill_double},
};

const TypeInfo *type_info(int type) {
  // Codes outside 0..9 give null, so new_vector and new_array return null for them.
  if (type < 0 || type >= static_cast<int>(std::size(kTypes))) return nullptr;
  return &kTypes[type];
}

// Fills the common part of a vector or array record (already zeroed):
// type, element size, count, no-data element and data. False on failure,
// with whatever was allocated left in the record for the caller to delete.
template <class R>
bool fill_common(R &r, int64_t count, const TypeInfo &info, bool zeroed) {
  r.elem_size = info.size;
  r.count = static_cast<int32_t>(count);
  // On failure, each allocation already made is freed by the caller's delete, which skips the null
  // pointers of the zeroed record.
  r.no_data = u_malloc(static_cast<size_t>(info.size));
  if (r.no_data == nullptr) return false;
  info.fill_no_data(r.no_data);
  size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(info.size);
  r.data = u_malloc(bytes);
  if (r.data == nullptr) return false;
  // Without zeroed, the data is left as u_malloc gives it.
  if (zeroed) std::memset(r.data, 0, bytes);
  return true;
}

typed_vector *new_vector(int32_t count, int type, bool zeroed) {
  if (count <= 0) return nullptr;
  const TypeInfo *info = type_info(type);
  if (info == nullptr) return nullptr;
  // u_calloc zeroes the record, so a delete after a partial fill frees only what was allocated.
  auto *v = static_cast<typed_vector *>(u_calloc(1, sizeof(typed_vector)));
  if (v == nullptr) return nullptr;
  v->type = type;
  if (!fill_common(*v, count, *info, zeroed)) {
    typed_vector_delete(v);
    return nullptr;
  }
  return v;
}

typed_array *new_array(int32_t width, int32_t height, int type, bool zeroed) {
  if (width <= 0 || height <= 0) return nullptr;
  int64_t count = product({width, height});
  // width * height is formed in 64 bits and checked by count_error before fill_common narrows it.
  if (count_error(count) != 0) return nullptr;
  const TypeInfo *info = type_info(type);
  if (info == nullptr) return nullptr;
  auto *a = static_cast<typed_array *>(u_calloc(1, sizeof(typed_array)));
  if (a == nullptr) return nullptr;
  a->type = type;
  a->width = width;
  a->height = height;
  if (!fill_common(*a, count, *info, zeroed)) {
    typed_array_delete(a);
    return nullptr;
  }
  // The row pointers are a separate allocation pointing into data, and typed_array_delete frees
  // them.
  a->rows = static_cast<void **>(u_malloc(static_cast<size_t>(height) * sizeof(void *)));
  if (a->rows == nullptr) {
    typed_array_delete(a);
    return nullptr;
  }
  const size_t row_bytes = static_cast<size_t>(width) * static_cast<size_t>(info->size);
  // Row i starts i * row_bytes into data: width 10 of a 2-byte type gives row_bytes 20, so rows[3]
  // is data + 60.
  for (int32_t i = 0; i < height; ++i) a->rows[i] = static_cast<char *>(a->data) + i * row_bytes;
  return a;
}

}  // namespace
}  // namespace quem::data

using namespace quem::data;

extern "C" {

typed_vector *typed_vector_new(int32_t count, int type) try { return new_vector(count, type, false); } QUEM_CATCH(nullptr)
typed_vector *typed_vector_new_zeroed(int32_t count, int type) try {
  return new_vector(count, type, true);
} QUEM_CATCH(nullptr)

void typed_vector_delete(typed_vector *v) try {
  // Null is accepted, as returned by a failed new.
  if (v == nullptr) return;
  if (v->no_data != nullptr) u_free(v->no_data);
  if (v->data != nullptr) u_free(v->data);
  u_free(v);
} QUEM_CATCH_VOID

typed_array *typed_array_new(int32_t width, int32_t height, int type) try {
  return new_array(width, height, type, false);
} QUEM_CATCH(nullptr)
typed_array *typed_array_new_zeroed(int32_t width, int32_t height, int type) try {
  return new_array(width, height, type, true);
} QUEM_CATCH(nullptr)

void typed_array_delete(typed_array *a) try {
  if (a == nullptr) return;
  if (a->no_data != nullptr) u_free(a->no_data);
  if (a->data != nullptr) u_free(a->data);
  // Only the pointer array is freed here; the rows it points to lie in data.
  if (a->rows != nullptr) u_free(static_cast<void *>(a->rows));
  u_free(a);
} QUEM_CATCH_VOID

void **row_block_alloc(int32_t count, int32_t row_len, int32_t elem_size) try {
  // Non-positive sizes give null before any product is formed.
  if (count <= 0 || row_len <= 0 || elem_size <= 0) return nullptr;
  const int64_t row_bytes = product({row_len, elem_size});
  // One block holds count row pointers followed by the rows: count 3, row_len 4 and elem_size 2
  // with 8-byte pointers give 24 + 24 = 48 bytes.
  const int64_t total = product({count, static_cast<int64_t>(sizeof(void *))}) +
                        product({count, row_bytes});
  if (count_error(total) != 0) return nullptr;
  auto **block = static_cast<void **>(u_malloc(static_cast<size_t>(total)));
  if (block == nullptr) return nullptr;
  // The rows begin right after the pointer table, in the same allocation.
  char *row = reinterpret_cast<char *>(block + count);
  for (int32_t i = 0; i < count; ++i) block[i] = row + i * row_bytes;
  return block;
} QUEM_CATCH(nullptr)

}  // extern "C"
