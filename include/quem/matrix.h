/* Matrix types: windows, phase and intensity matrices, lists, frame buffers, typed vectors, the allocator table. */
#ifndef QUEM_MATRIX_H
#define QUEM_MATRIX_H

#include "quem/common.h"

QUEM_BEGIN_DECLS

/* (declarations of this module follow as it is built) */

QUEM_END_DECLS

#endif
