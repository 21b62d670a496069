/* Header description block of the grid and fringe text files. */
#ifndef QUEM_HDRBLOCK_H
#define QUEM_HDRBLOCK_H

#include "quem/common.h"

QUEM_BEGIN_DECLS

/* (declarations of this module follow as it is built) */

QUEM_END_DECLS

#endif
