/* System calibration file reader and writer. */
#ifndef QUEM_CALFILE_H
#define QUEM_CALFILE_H

#include "quem/common.h"

QUEM_BEGIN_DECLS

/* (declarations of this module follow as it is built) */

QUEM_END_DECLS

#endif
