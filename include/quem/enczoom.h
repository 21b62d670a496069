/* Encoded zoom calibration file. */
#ifndef QUEM_ENCZOOM_H
#define QUEM_ENCZOOM_H

#include "quem/common.h"

QUEM_BEGIN_DECLS

/* (declarations of this module follow as it is built) */

QUEM_END_DECLS

#endif
