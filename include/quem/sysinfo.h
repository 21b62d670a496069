/* System information record and name tables. */
#ifndef QUEM_SYSINFO_H
#define QUEM_SYSINFO_H

#include "quem/common.h"

QUEM_BEGIN_DECLS

/* (declarations of this module follow as it is built) */

QUEM_END_DECLS

#endif
