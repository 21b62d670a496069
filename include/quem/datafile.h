/* Binary measurement data file: header records and the reader. */
#ifndef QUEM_DATAFILE_H
#define QUEM_DATAFILE_H

#include "quem/common.h"

QUEM_BEGIN_DECLS

/* (declarations of this module follow as it is built) */

QUEM_END_DECLS

#endif
