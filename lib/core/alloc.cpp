// The allocator table: every block of the matrix, list and buffer types comes
// from here. A host may replace the pointers before it allocates anything.
#include <cstdlib>

#include "quem/matrix.h"

extern "C" {
void *(*u_malloc)(size_t) = std::malloc;
void *(*u_realloc)(void *, size_t) = std::realloc;
void *(*u_calloc)(size_t, size_t) = std::calloc;
void (*u_free)(void *) = std::free;
}
