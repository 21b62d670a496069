/* Device event manager: which registered device has input. */
#ifndef QUEM_DEVEVENT_H
#define QUEM_DEVEVENT_H

#include "quem/common.h"

QUEM_BEGIN_DECLS

/* (declarations of this module follow as it is built) */

QUEM_END_DECLS

#endif
