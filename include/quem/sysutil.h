/* Time, timers, console prompts, token parsers, texts and system queries. */
#ifndef QUEM_SYSUTIL_H
#define QUEM_SYSUTIL_H

#include "quem/common.h"

QUEM_BEGIN_DECLS

/* (declarations of this module follow as it is built) */

QUEM_END_DECLS

#endif
