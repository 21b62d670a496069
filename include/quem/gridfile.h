/* Code V grid data file writer. */
#ifndef QUEM_GRIDFILE_H
#define QUEM_GRIDFILE_H

#include "quem/common.h"

QUEM_BEGIN_DECLS

/* (declarations of this module follow as it is built) */

QUEM_END_DECLS

#endif
