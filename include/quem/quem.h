/* The whole public interface of the quem instrument-support library. */
#ifndef QUEM_QUEM_H
#define QUEM_QUEM_H

#include "quem/common.h"
#include "quem/errors.h"
#include "quem/alloc.h"
#include "quem/checksum.h"
#include "quem/matrix.h"
#include "quem/datafile.h"
#include "quem/hdrblock.h"
#include "quem/gridfile.h"
#include "quem/fringefile.h"
#include "quem/dirs.h"
#include "quem/sysutil.h"
#include "quem/devevent.h"
#include "quem/serial.h"
#include "quem/sysinfo.h"
#include "quem/calfile.h"
#include "quem/calwrite.h"
#include "quem/materials.h"
#include "quem/enczoom.h"
#include "quem/badpixel.h"
#include "quem/instrbd.h"
#include "quem/instrcmd.h"
#include "quem/wavemon.h"
#include "quem/tempsensor.h"
#include "quem/ramp.h"
#include "quem/canbridge.h"
#include "quem/dornhw.h"
#include "quem/motion.h"
#include "quem/motionserial.h"

#endif
