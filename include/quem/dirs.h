/* Directories, file helpers, logs, coordinate-pair files and string helpers. */
#ifndef QUEM_DIRS_H
#define QUEM_DIRS_H

#include "quem/common.h"

QUEM_BEGIN_DECLS

/* (declarations of this module follow as it is built) */

QUEM_END_DECLS

#endif
