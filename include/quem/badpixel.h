/* Camera bad-pixel file. */
#ifndef QUEM_BADPIXEL_H
#define QUEM_BADPIXEL_H

#include "quem/common.h"

QUEM_BEGIN_DECLS

/* (declarations of this module follow as it is built) */

QUEM_END_DECLS

#endif
