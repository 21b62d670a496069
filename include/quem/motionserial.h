/* The serial motion controller: a stand-alone controller of up to six axes
 * on a serial port, spoken to in lines of two-letter commands. Each line is
 * ASCII text, one checksum character (the 8-bit sum of the text's bytes
 * masked with 0x3F and or-ed with 0x40) and a line feed. */
#ifndef QUEM_MOTIONSERIAL_H
#define QUEM_MOTIONSERIAL_H

#include "quem/common.h"

QUEM_BEGIN_DECLS

/* The name of the command whose two-letter code starts `code`
 * ("RS" -> "MC_GET_STATUS_CMD"); "MC_INVALID_CMD" for an unknown code or
 * NULL. The name is a constant text. */
const char *mc_cmd_name(const char *code);

QUEM_END_DECLS

#endif
