/* FTP materials file. */
#ifndef QUEM_MATERIALS_H
#define QUEM_MATERIALS_H

#include "quem/common.h"

QUEM_BEGIN_DECLS

/* (declarations of this module follow as it is built) */

QUEM_END_DECLS

#endif
