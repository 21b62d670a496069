/* Checksums of byte blocks. */
#ifndef QUEM_CHECKSUM_H
#define QUEM_CHECKSUM_H

#include <stddef.h>
#include <stdint.h>

#include "quem/common.h"

QUEM_BEGIN_DECLS

/* Reflected CRC-32 (polynomial 0xEDB88320), register starting at 0, no final
 * inversion. */
uint32_t u_crc32(size_t n, const void *bytes);

QUEM_END_DECLS

#endif
