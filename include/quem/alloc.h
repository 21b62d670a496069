/* The allocator table: every block the library hands out or takes back goes
 * through these four pointers. */
#ifndef QUEM_ALLOC_H
#define QUEM_ALLOC_H

#include <stddef.h>

#include "quem/common.h"

QUEM_BEGIN_DECLS

/* ---- Allocator table ------------------------------------------------------
 * Process-wide; start as malloc, realloc, calloc and free. A host may replace
 * all four before it allocates anything; the library never changes them. */
extern void *(*u_malloc)(size_t size);
extern void *(*u_realloc)(void *block, size_t size);
extern void *(*u_calloc)(size_t count, size_t elem_size);
extern void (*u_free)(void *block);

QUEM_END_DECLS

#endif
