/* Zernike fringe file writer and the grid and fringe file readers. */
#ifndef QUEM_FRINGEFILE_H
#define QUEM_FRINGEFILE_H

#include "quem/common.h"

QUEM_BEGIN_DECLS

/* (declarations of this module follow as it is built) */

QUEM_END_DECLS

#endif
