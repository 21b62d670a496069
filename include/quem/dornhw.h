/*
 * Dorn board hardware access. The Dorn instrument board is not reached over
 * the serial board protocol: the host program supplies its hardware layer as
 * a table of operations (dorn_set_hw). Until it does, every operation answers
 * ERR_HW_FAIL, so a Dorn power-on fails cleanly on a machine without the
 * hardware. Each operation returns 0 or a non-zero hardware status; the
 * library turns a failure into its own error code and message.
 */
#ifndef QUEM_DORNHW_H
#define QUEM_DORNHW_H

#include <stdint.h>

#include "quem/common.h"

QUEM_BEGIN_DECLS

/* dorn_zoom_ctrl statuses besides 0 (the library prints each). */
#define DORN_ZOOM_TIMEOUT 1
#define DORN_ZOOM_OVER_CURRENT 2

typedef struct dorn_hw_ops {
  void *user; /* passed back to every operation */
  /* Bring-up and shut-down of the hardware, and the Ruskel light-level
   * control's own start-up. */
  int (*init)(void *user);
  int (*shutdown)(void *user);
  int (*init_ruskel_llc)(void *user);
  /* The board's identity: its board type, and its hardware and software
   * versions. */
  int (*read_board_type)(void *user, int32_t *type);
  int (*read_board_versions)(void *user, int32_t *hardware, int32_t *software);
  /* The board's own start-up and stop steps. */
  int (*start)(void *user);
  int (*stop)(void *user);
  /* Faults: supplies (non-zero *fault = a supply fault), the PZT stack and
   * ground, the zoom motor's over-current trip. */
  int (*read_ctrlr_fault)(void *user, int32_t *fault);
  int (*read_inst_fault)(void *user, int32_t *fault);
  int (*read_pzt_faults)(void *user, int32_t *stack, int32_t *ground);
  int (*read_zoom_trip)(void *user, int32_t *tripped);
  /* Zoom to a position (0 first; DORN_ZOOM_* statuses), the shutter (1
   * open), the PZT drive value, the light level. */
  int (*zoom_ctrl)(void *user, int32_t position);
  int (*shutter)(void *user, int32_t open);
  int (*set_pzt)(void *user, int32_t value);
  int (*set_llc_level)(void *user, int32_t level);
  /* Ramps: load one (PMI gain, update rate, samples), start it, and the
   * ramp-complete flag (*done non-zero when no ramp runs). */
  int (*ramp_load)(void *user, int32_t gain, int32_t updateRate, int32_t nPoints,
                   const uint16_t *samples);
  int (*ramp_start)(void *user);
  int (*ramp_done)(void *user, int32_t *done);
} dorn_hw_ops;

/* Installs the host's hardware layer (copied; operations left NULL answer
 * ERR_HW_FAIL). NULL puts the stand-in back. */
void dorn_set_hw(const dorn_hw_ops *ops);

QUEM_END_DECLS

#endif
