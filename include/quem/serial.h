/* Serial port access. */
#ifndef QUEM_SERIAL_H
#define QUEM_SERIAL_H

#include "quem/common.h"

QUEM_BEGIN_DECLS

/* (declarations of this module follow as it is built) */

QUEM_END_DECLS

#endif
